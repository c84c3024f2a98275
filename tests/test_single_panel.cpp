// The single panel in the real window on the offscreen platform: its grid as built,
// the labels and the preview line following the inputs, and the two check boxes.
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include "window/production_tool.h"
#include "window/hands_free_controls.h"
#include "provisioning/single_provision.h"
#include "records/identity.h"
#include "support/production_tool_probe.h"

using namespace korvane;

namespace {

// A widget's place in a grid as row, column and spans. The equality operator is what lets QCOMPARE
// check all four numbers in one go.
struct Cell {
    int row, column, row_span, column_span;
    bool operator==(const Cell &o) const {
        return row == o.row && column == o.column && row_span == o.row_span && column_span == o.column_span;
    }
};

// Finds the grid through the widget's parent, so the widget needs a parent and must sit directly
// in that parent's own layout, not in a nested one. Without a grid every field stays -1, which
// equals no real cell, so the comparison fails instead of crashing.
Cell cell_of(QWidget *w) {
    auto *grid = qobject_cast<QGridLayout *>(w->parentWidget()->layout());
    Cell c{-1, -1, -1, -1};
    if (!grid)
        return c;
    grid->getItemPosition(grid->indexOf(w), &c.row, &c.column, &c.row_span, &c.column_span);
    return c;
}

// Gives an empty string for an empty cell and for a cell whose item is not a label, so a
// comparison with real text fails cleanly in both cases.
QString text_at(QGridLayout *grid, int row, int column) {
    QLayoutItem *item = grid->itemAtPosition(row, column);
    auto *label = item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
    return label ? label->text() : QString();
}

// The expected PN comes from assemble_pn itself with today's date, so these tests check which
// inputs reach the label, not the format of the PN.
QString pn_now(int batch) { return assemble_pn("KV", "R20", batch, QDate::currentDate()); }

}  // namespace

// QtTest calls init before and cleanup after each test function, so each starts with a newly built
// window and no inputs left over from another test. The temporary directory is shared by them all,
// and what a window stores there outlives that window.
class TestSinglePanel : public QObject {
    Q_OBJECT
private slots:
    // The window must exist before the probe is made from it, and the probe must be replaced along
    // with the window.
    void init() {
        window = std::make_unique<ProductionTool>(dir.path());
        probe = ProductionToolProbe(*window);
    }
    // Destroys the window between tests. The probe was made from it and must not be used again
    // until init assigns a new one.
    void cleanup() { window.reset(); }

    void built_as_laid_out();
    void labels_follow_batch_and_sequence();
    void preview_follows_every_input();
    void check_boxes_show_and_enable();

private:
    // Declared before the window so that it is destroyed after it: members go in reverse order,
    // and the directory is deleted with this object.
    QTemporaryDir dir;
    std::unique_ptr<ProductionTool> window;
    ProductionToolProbe probe;  // its widgets and state
};

void TestSinglePanel::built_as_laid_out() {
    auto *group = qobject_cast<QGroupBox *>(probe.single_batch_no()->parentWidget());
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("单台配置"));
    auto *grid = qobject_cast<QGridLayout *>(group->layout());
    QVERIFY(grid);

    // The tab's frame, in a scroll area: the single panel (over the batch's slot tiles,
    // hidden but in a batch of slots, and its choice of slots) and (when built) the batch panel side by side, then
    // the progress bar, its label, the hands-free line and a stretch.
    QCOMPARE(probe.tabs()->tabText(0), QStringLiteral("🏭 配置"));
    auto *scroll = qobject_cast<QScrollArea *>(probe.tabs()->widget(0));
    QVERIFY(scroll);
    auto *tab_layout = qobject_cast<QVBoxLayout *>(scroll->widget()->layout());
    QVERIFY(tab_layout);
    auto *panels = qobject_cast<QHBoxLayout *>(tab_layout->itemAt(0)->layout());
    QVERIFY(panels);
    auto *single_column = qobject_cast<QVBoxLayout *>(panels->itemAt(0)->layout());
    QVERIFY(single_column);
    QCOMPARE(single_column->itemAt(0)->widget(), group);
    QCOMPARE(single_column->itemAt(1)->widget(), window->findChild<QWidget *>(QStringLiteral("slot_tiles")));
    QVERIFY(single_column->itemAt(1)->widget()->isHidden());
    // Under them the choice of slots, hidden without two adapters in the subnet.
    QCOMPARE(single_column->itemAt(2)->widget(), window->findChild<QWidget *>(QStringLiteral("slot_chooser")));
    QVERIFY(single_column->itemAt(2)->widget()->isHidden());
    QCOMPARE(panels->itemAt(1)->widget(), probe.batch_start_sn()->parentWidget());
    QCOMPARE(tab_layout->itemAt(1)->widget(), static_cast<QWidget *>(probe.progress_bar()));
    QCOMPARE(tab_layout->itemAt(2)->widget(), static_cast<QWidget *>(probe.progress_label()));
    // With the batch panel, the hands-free line ("请更换下一台设备") sits under the progress.
    if (probe.hands_free())
        QCOMPARE(tab_layout->itemAt(3)->widget(), probe.hands_free()->wait_label());
    QCOMPARE(tab_layout->count(), probe.hands_free() ? 5 : 4);
    QVERIFY(tab_layout->itemAt(tab_layout->count() - 1)->spacerItem());

    QCOMPARE(text_at(grid, 0, 0), QStringLiteral("批次:"));
    QCOMPARE(cell_of(probe.single_batch_no()), (Cell{0, 1, 1, 1}));
    QCOMPARE(probe.single_batch_no()->minimum(), 1);
    QCOMPARE(probe.single_batch_no()->maximum(), 26);
    QCOMPARE(probe.single_batch_no()->value(), 1);
    QCOMPARE(probe.single_batch_no()->maximumWidth(), 60);
    QCOMPARE(probe.single_batch_no()->toolTip(), QStringLiteral("1→A, 2→B, ... 26→Z"));
    QCOMPARE(cell_of(probe.single_batch_letter()), (Cell{0, 2, 1, 1}));
    QCOMPARE(probe.single_batch_letter()->styleSheet(), QStringLiteral("color:#1976D2; font-weight:bold;"));
    QCOMPARE(text_at(grid, 0, 3), QStringLiteral("序号:"));
    QCOMPARE(cell_of(probe.single_seq()), (Cell{0, 4, 1, 1}));
    QCOMPARE(probe.single_seq()->minimum(), 1);
    QCOMPARE(probe.single_seq()->maximum(), 65535);
    QCOMPARE(probe.single_seq()->value(), 1);
    QCOMPARE(probe.single_seq()->maximumWidth(), 80);

    QCOMPARE(cell_of(probe.single_pn_preview()), (Cell{1, 0, 1, 3}));
    QCOMPARE(probe.single_pn_preview()->styleSheet(), QStringLiteral("color: #666;"));
    QCOMPARE(cell_of(probe.single_ic_preview()), (Cell{1, 3, 1, 3}));
    QCOMPARE(probe.single_ic_preview()->styleSheet(), QStringLiteral("color: #666;"));

    QCOMPARE(cell_of(probe.single_assign_mac()), (Cell{2, 0, 1, 1}));
    QCOMPARE(probe.single_assign_mac()->text(), QStringLiteral("分配 MAC"));
    QVERIFY(!probe.single_assign_mac()->isChecked());
    QCOMPARE(cell_of(probe.single_mac_label_model()), (Cell{2, 1, 1, 1}));
    QCOMPARE(probe.single_mac_label_model()->text(), QStringLiteral("型号 (hex):"));
    QCOMPARE(cell_of(probe.prov_model()), (Cell{2, 2, 1, 1}));
    QCOMPARE(probe.prov_model()->text(), QStringLiteral("01"));
    QCOMPARE(probe.prov_model()->maximumWidth(), 60);
    QCOMPARE(cell_of(probe.single_mac_label_sn()), (Cell{3, 1, 1, 1}));
    QCOMPARE(probe.single_mac_label_sn()->text(), QStringLiteral("MAC 序号:"));
    QCOMPARE(cell_of(probe.prov_sn()), (Cell{3, 2, 1, 2}));
    QCOMPARE(probe.prov_sn()->minimum(), 0);
    QCOMPARE(probe.prov_sn()->maximum(), 16777215);
    QCOMPARE(probe.prov_sn()->value(), 1);
    for (QWidget *hidden :
         {static_cast<QWidget *>(probe.single_mac_label_model()), static_cast<QWidget *>(probe.prov_model()),
          static_cast<QWidget *>(probe.single_mac_label_sn()), static_cast<QWidget *>(probe.prov_sn())})
        QVERIFY(hidden->isHidden());

    QCOMPARE(cell_of(probe.single_assign_ip()), (Cell{4, 0, 1, 1}));
    QCOMPARE(probe.single_assign_ip()->text(), QStringLiteral("分配 IP"));
    QVERIFY(!probe.single_assign_ip()->isChecked());
    QCOMPARE(cell_of(probe.prov_new_ip()), (Cell{4, 1, 1, 2}));
    QCOMPARE(probe.prov_new_ip()->text(), QStringLiteral("10.10.10.101"));
    QCOMPARE(probe.prov_new_ip()->placeholderText(), QStringLiteral("如 10.10.10.101"));
    QVERIFY(!probe.prov_new_ip()->isEnabled());

    QCOMPARE(cell_of(probe.single_preview()), (Cell{5, 0, 1, 4}));
    QCOMPARE(probe.single_preview()->styleSheet(), QStringLiteral("color: #0066cc; font-weight: bold;"));
    QCOMPARE(cell_of(probe.btn_single_write()), (Cell{5, 4, 1, 2}));
    QCOMPARE(probe.btn_single_write()->text(), QStringLiteral("写入设备"));
    QCOMPARE(probe.btn_single_write()->styleSheet(),
             QStringLiteral("background-color: #4CAF50; color: white; font-weight: bold; padding: 8px;"));

    // Both rebuilds ran at construction.
    QCOMPARE(probe.single_batch_letter()->text(), QStringLiteral("→ A"));
    QCOMPARE(probe.single_pn_preview()->text(), "PN: " + pn_now(1));
    QCOMPARE(probe.single_ic_preview()->text(), QStringLiteral("内部编号: A-0001"));
    QCOMPARE(probe.single_preview()->text(), QStringLiteral("→ (仅写入内部编号，不修改 MAC/IP)"));
}

void TestSinglePanel::labels_follow_batch_and_sequence() {
    probe.single_batch_no()->setValue(26);
    QCOMPARE(probe.single_batch_letter()->text(), QStringLiteral("→ Z"));
    QCOMPARE(probe.single_pn_preview()->text(), "PN: " + pn_now(26));
    QCOMPARE(probe.single_ic_preview()->text(), QStringLiteral("内部编号: Z-0001"));
    probe.single_seq()->setValue(65535);
    QCOMPARE(probe.single_ic_preview()->text(), QStringLiteral("内部编号: Z-65535"));
    probe.single_batch_no()->setValue(2);
    probe.single_seq()->setValue(42);
    QCOMPARE(probe.single_ic_preview()->text(), QStringLiteral("内部编号: B-0042"));

    // A new unit's brand and model reach the PN as soon as the memory learns them.
    probe.remember_device_brand(QStringLiteral("X1"));
    QCOMPARE(probe.single_pn_preview()->text(), "PN: " + assemble_pn("X1", "R20", 2, QDate::currentDate()));
}

// One long sequence on one window: each step builds on the inputs left by the steps before it, so
// moving or removing a step changes what later lines expect.
void TestSinglePanel::preview_follows_every_input() {
    const QString only_ic = QStringLiteral("→ (仅写入内部编号，不修改 MAC/IP)");
    probe.single_assign_mac()->setChecked(true);
    QCOMPARE(probe.single_preview()->text(), QStringLiteral("→ MAC: 02:4B:01:00:00:01"));
    // 258 is 0x000102, shown as the last three bytes 00:01:02.
    probe.prov_sn()->setValue(258);
    QCOMPARE(probe.single_preview()->text(), QStringLiteral("→ MAC: 02:4B:01:00:01:02"));
    // Only the low byte of the model code is used: 0x1FF becomes FF. setText emits textChanged but
    // not textEdited, so a preview listening to the latter alone would fail here.
    probe.prov_model()->setText(QStringLiteral("1FF"));
    QCOMPARE(probe.single_preview()->text(), QStringLiteral("→ MAC: 02:4B:FF:00:01:02"));
    probe.single_assign_ip()->setChecked(true);
    QCOMPARE(probe.single_preview()->text(), QStringLiteral("→ MAC: 02:4B:FF:00:01:02  IP: 10.10.10.101"));
    probe.prov_new_ip()->setText(QStringLiteral("  192.168.7.150 "));
    QCOMPARE(probe.single_preview()->text(), QStringLiteral("→ MAC: 02:4B:FF:00:01:02  IP: 192.168.7.150"));
    // A ticked IP box with a blank field: the write's own refusal, in the error colour.
    probe.prov_new_ip()->setText(QStringLiteral("   "));
    QCOMPARE(probe.single_preview()->text(), single_ip_error(true, QStringLiteral("   ")));
    QVERIFY(probe.single_preview()->styleSheet().contains(QStringLiteral("#C62828")));
    // The address is still blank, yet the line is empty instead of showing the refusal: an invalid
    // model code takes precedence.
    probe.prov_model()->setText(QStringLiteral("G1"));
    QCOMPARE(probe.single_preview()->text(), QString());
    probe.single_assign_mac()->setChecked(false);  // an invalid code empties the line either way
    QCOMPARE(probe.single_preview()->text(), QString());
    probe.prov_model()->setText(QStringLiteral("01"));
    QCOMPARE(probe.single_preview()->text(), single_ip_error(true, QString()));  // the field is still blank
    probe.prov_new_ip()->setText(QStringLiteral("192.168.7.150"));
    QCOMPARE(probe.single_preview()->text(), QStringLiteral("→ IP: 192.168.7.150"));
    // The normal colour has to come back once the error is gone.
    QVERIFY(probe.single_preview()->styleSheet().contains(QStringLiteral("#0066cc")));
    probe.single_assign_ip()->setChecked(false);
    QCOMPARE(probe.single_preview()->text(), only_ic);
}

// Ticks and unticks each box, so that both directions are covered and not just the state at
// construction.
void TestSinglePanel::check_boxes_show_and_enable() {
    const QList<QWidget *> mac_widgets{probe.single_mac_label_model(), probe.prov_model(), probe.single_mac_label_sn(),
                                       probe.prov_sn()};
    probe.single_assign_mac()->setChecked(true);
    for (QWidget *m : mac_widgets)
        QVERIFY(!m->isHidden());
    probe.single_assign_mac()->setChecked(false);
    for (QWidget *m : mac_widgets)
        QVERIFY(m->isHidden());

    probe.single_assign_ip()->setChecked(true);
    QVERIFY(probe.prov_new_ip()->isEnabled());
    probe.single_assign_ip()->setChecked(false);
    QVERIFY(!probe.prov_new_ip()->isEnabled());

    // The handlers follow the state they are given.
    probe.toggle_single_mac(Qt::Checked);
    QVERIFY(!probe.prov_sn()->isHidden());
    probe.toggle_single_ip(Qt::Checked);
    QVERIFY(probe.prov_new_ip()->isEnabled());
}

// Creates a QApplication, which widgets need. The class is declared in a source file, so its moc
// output has to be included below.
QTEST_MAIN(TestSinglePanel)
#include "test_single_panel.moc"

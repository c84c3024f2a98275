// The batch panel in the real window on the offscreen platform, with its ledger in a
// temporary directory: the grid, the previews, auto-fill and its dialogs, the checks
// and the confirmation before a start, what a started worker is given, and the
// handlers of the worker's prompts, progress and totals. Message boxes are answered
// from the test.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <memory>

#include "device_io/tcp_client.h"
#include "window/production_tool.h"
#include "window/hands_free_controls.h"
#include "provisioning/provision_worker.h"
#include "records/identity.h"
#include "support/modal_answerer.h"
#include "support/log_reader.h"
#include "support/production_tool_probe.h"
#include "support/scripted_peer.h"

using namespace korvane;

namespace {

const QString kYes = QStringLiteral("&Yes");
const QString kNo = QStringLiteral("&No");

// The order of the members matters: they are destroyed from the last to the first, so the window
// goes before the temporary directory that holds its ledger. The probe is made again in the
// constructor because it needs a window to look into.
struct Panel {
    QTemporaryDir dir;
    std::unique_ptr<ProductionTool> w;
    ProductionToolProbe probe;  // its widgets and state
    Panel() {
        w = std::make_unique<ProductionTool>(dir.path());
        probe = ProductionToolProbe(*w);
        // The batch takes its subnet from this field, so a worker started by a test looks for
        // units on loopback and not on the network of the machine that runs the tests.
        probe.conn_ip()->setText(QStringLiteral("127.0.0.1"));
    }
    // Ledger rows for these sequence numbers, one MAC each.
    void seed(const QList<int> &sns, const QString &status = QStringLiteral("OK"), QChar letter = QChar('A')) {
        // A QVERIFY that fails in here returns from seed only, so the test goes on with fewer
        // rows. The letter goes into the MAC as well as into the internal code, so A and B rows do
        // not share a MAC.
        for (int sn : sns) {
            QVERIFY(probe.ledger().append(QStringLiteral("10.10.10.100"),
                                          mac_to_str(generate_mac(letter.unicode(), sn)), QString(),
                                          QStringLiteral("PN"), internal_code(letter, sn), QString(), status));
        }
    }
    QVector<LogLine> log() const { return read_log_after_start(probe.log_text()); }
    QStringList log_lines() const { return log_texts_after_start(probe.log_text()); }
    // The Ledger tab's line after a refresh.
    QString refresh_line(int records) const {
        // Qt keeps paths with forward slashes on Windows too, while the window's line shows the
        // system's own separators, so the path is converted before the comparison.
        return QStringLiteral("记录: %1 条 (%2)").arg(records).arg(QDir::toNativeSeparators(probe.ledger().path));
    }
};

// Lets a test write a list inside QCOMPARE: the preprocessor splits macro arguments at commas
// within braces, but not at those within the parentheses of a call.
QList<qint64> longs(std::initializer_list<qint64> list) { return QList<qint64>(list); }

// No list and an empty list both come out empty here. A test that must tell them apart asks
// pending_gap_seq for has_value as well.
QList<qint64> pending(const ProductionToolProbe &probe) { return probe.pending_gap_seq().value_or(QList<qint64>()); }

// The confirmation's lines.
QStringList confirm_lines(const ModalAnswerer &script, int index = 0) {
    // The index counts the boxes answered so far, from 0. If that box did not open, value gives a
    // default one and the result is a single empty line, so a caller that reads further lines
    // needs the box to have opened.
    return script.seen().value(index).text.split(QLatin1Char('\n'));
}

}  // namespace

// Qt Test runs the slots in the order they are declared here, which is what keeps the closing test
// at the end. Most tests build a Panel of their own, with a fresh ledger and fields at their
// defaults.
class TestBatchPanel : public QObject {
    Q_OBJECT
private slots:
    void grid_as_built();
    void toggles_refresh_the_preview();
    void pn_preview_follows_batch_and_memory();
    void auto_fill_dialogs_data();
    void auto_fill_dialogs();
    void auto_fill_counts_only_ok_rows();
    void auto_fill_empty_ledger();
    void auto_fill_invalid_model();
    void start_hands_the_worker_its_inputs();
    void fill_then_start_provisions_the_gaps();
    void declined_confirmation_consumes_gap_list();
    void invalid_model_refuses_start();
    void hands_free_needs_a_mac_or_an_ip();
    void refused_addresses_data();
    void refused_addresses();
    void base_ip_field_preview_and_start_agree_data();
    void base_ip_field_preview_and_start_agree();
    void start_disconnects_the_client();
    void prompt_box();
    void progress_shows_everywhere();
    void totals_data();
    void totals();
    void abort_logs_only_with_a_worker();
    void declining_first_prompt_data();
    void declining_first_prompt();
    // Last: a close asks the application to quit, after which no modal box opens.
    void close_stops_a_waiting_worker();
};

void TestBatchPanel::grid_as_built() {
    Panel p;
    ProductionToolProbe probe(*p.w);
    // The group box has no name to look up, so it is reached as the parent of one of its fields.
    // This holds as long as the start number stands directly in the group and not in a nested
    // widget.
    auto *group = qobject_cast<QGroupBox *>(probe.batch_start_sn()->parentWidget());
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("批量配置（逐台上电，依次写入）"));
    auto *grid = qobject_cast<QGridLayout *>(group->layout());
    QVERIFY(grid);

    // Rows and columns count from 0, as in QGridLayout; rows and cols are spans, 1 for a widget in
    // a single cell.
    struct Place {
        QWidget *widget;
        int row, col, rows, cols;
    };
    const QList<Place> places{
        {probe.batch_start_sn(), 0, 1, 1, 1},
        {probe.btn_auto(), 0, 2, 1, 1},
        {probe.batch_count(), 0, 4, 1, 1},
        {probe.btn_abort(), 0, 5, 1, 1},
        // The long check boxes span two columns (the panel stands beside the single one).
        {probe.batch_assign_mac(), 1, 0, 1, 2},
        {probe.batch_mac_label_model(), 1, 2, 1, 1},
        {probe.batch_model(), 1, 3, 1, 2},
        {probe.batch_assign_ip(), 2, 0, 1, 2},
        {probe.batch_base_ip(), 2, 2, 1, 3},
        {probe.batch_no(), 3, 1, 1, 1},
        {probe.batch_batch_letter(), 3, 2, 1, 1},
        {probe.batch_pn_preview(), 3, 3, 1, 3},
        {probe.batch_preview(), 4, 0, 1, 6},
        {probe.btn_batch(), 5, 0, 1, 6},
    };
    for (const Place &place : places) {
        int row, col, rows, cols;
        grid->getItemPosition(grid->indexOf(place.widget), &row, &col, &rows, &cols);
        QCOMPARE(QList<int>({row, col, rows, cols}), QList<int>({place.row, place.col, place.rows, place.cols}));
    }
    // The cell asked for must be occupied, since itemAtPosition gives null for an empty one. A
    // cell with another kind of widget gives an empty text, which then fails the comparison.
    auto label_at = [grid](int row, int col) {
        auto *label = qobject_cast<QLabel *>(grid->itemAtPosition(row, col)->widget());
        return label ? label->text() : QString();
    };
    QCOMPARE(label_at(0, 0), QStringLiteral("起始序号:"));
    QCOMPARE(label_at(0, 3), QStringLiteral("数量:"));
    QCOMPARE(label_at(3, 0), QStringLiteral("批次:"));

    QCOMPARE(probe.batch_start_sn()->minimum(), 0);
    // 16777215 is FF:FF:FF, the largest number that fits the last three bytes of a MAC, where the
    // previews below show the sequence number.
    QCOMPARE(probe.batch_start_sn()->maximum(), 16777215);
    QCOMPARE(probe.batch_start_sn()->value(), 1);
    QCOMPARE(probe.btn_auto()->text(), QStringLiteral("自动填充 (从记录)"));
    QCOMPARE(probe.batch_count()->minimum(), 1);
    QCOMPARE(probe.batch_count()->maximum(), 1000);
    QCOMPARE(probe.batch_count()->value(), 10);
    QCOMPARE(probe.btn_abort()->text(), QStringLiteral("中止"));
    QCOMPARE(probe.btn_abort()->styleSheet(),
             QStringLiteral("background-color: #f44336; color: white; font-weight: bold;"));
    QVERIFY(!probe.btn_abort()->isEnabled());
    QCOMPARE(probe.batch_assign_mac()->text(), QStringLiteral("分配 MAC（自动递增）"));
    QVERIFY(!probe.batch_assign_mac()->isChecked());
    QCOMPARE(probe.batch_mac_label_model()->text(), QStringLiteral("型号 (hex):"));
    // isHidden tells whether the widget itself was hidden. isVisible would also be false for a
    // widget of a window that is not shown, and so could not tell the two states apart.
    QVERIFY(probe.batch_mac_label_model()->isHidden());
    QCOMPARE(probe.batch_model()->text(), QStringLiteral("01"));
    QCOMPARE(probe.batch_model()->maximumWidth(), 60);
    QVERIFY(probe.batch_model()->isHidden());
    QCOMPARE(probe.batch_assign_ip()->text(), QStringLiteral("分配 IP（自动递增）"));
    QVERIFY(!probe.batch_assign_ip()->isChecked());
    QCOMPARE(probe.batch_base_ip()->text(), QStringLiteral("10.10.10.101"));
    QCOMPARE(probe.batch_base_ip()->placeholderText(), QStringLiteral("e.g. 10.10.10.101 → .101, .102, ..."));
    QVERIFY(!probe.batch_base_ip()->isEnabled());
    QCOMPARE(probe.batch_no()->minimum(), 1);
    // One batch number for one letter, 1 for A up to 26 for Z; the letter begins the internal
    // code.
    QCOMPARE(probe.batch_no()->maximum(), 26);
    QCOMPARE(probe.batch_no()->value(), 1);
    QCOMPARE(probe.batch_no()->maximumWidth(), 60);
    QCOMPARE(probe.batch_no()->toolTip(), QStringLiteral("1→A, 2→B, ... 26→Z"));
    QCOMPARE(probe.batch_batch_letter()->text(), QStringLiteral("→ A"));
    QCOMPARE(probe.batch_batch_letter()->styleSheet(), QStringLiteral("color:#1976D2; font-weight:bold;"));
    QCOMPARE(probe.batch_pn_preview()->text(), QStringLiteral("PN: (brand/model from device)"));
    QCOMPARE(probe.batch_pn_preview()->styleSheet(), QStringLiteral("color: #666;"));
    QCOMPARE(probe.batch_preview()->styleSheet(), QStringLiteral("color: #0066cc;"));
    // The range includes both ends: start 1 and count 10 end at 1 + 10 - 1 = 10.
    QCOMPARE(probe.batch_preview()->text(), QStringLiteral("内部编号: A-0001 ~ A-0010"));
    QCOMPARE(probe.btn_batch()->text(), QStringLiteral("开始批量"));
    QCOMPARE(probe.btn_batch()->styleSheet(),
             QStringLiteral("background-color: #2196F3; color: white; font-weight: bold; padding: 8px;"));
    QCOMPARE(probe.progress_bar()->format(), QStringLiteral("%v/%m - %p%"));
    QVERIFY(probe.progress_label()->text().isEmpty());
    QVERIFY(!probe.pending_gap_seq());
    QVERIFY(!probe.provision_worker());
    QVERIFY(!probe.batch_running());
    // Building the panel writes nothing to the log.
    QVERIFY(p.log().isEmpty());
}

void TestBatchPanel::toggles_refresh_the_preview() {
    Panel p;
    ProductionToolProbe probe(*p.w);
    // The preview is not refreshed by the test: the change of the check box alone has to do it,
    // and the same holds for the edits below.
    probe.batch_assign_mac()->setChecked(true);
    QVERIFY(!probe.batch_mac_label_model()->isHidden());
    QVERIFY(!probe.batch_model()->isHidden());
    // The sequence number stands in hex in the MAC and in decimal in the internal code, so the
    // tenth unit is 0A in one and 0010 in the other.
    QCOMPARE(probe.batch_preview()->text(),
             QStringLiteral("内部编号: A-0001 ~ A-0010  |  MAC 02:4B:01:00:00:01 ~ 02:4B:01:00:00:0A"));

    // IP assignment shows at once, with the base's last octet moved by the count.
    probe.batch_assign_ip()->setChecked(true);
    QVERIFY(probe.batch_base_ip()->isEnabled());
    QVERIFY(probe.batch_preview()->text().endsWith(QStringLiteral("  |  IP 10.10.10.101 ~ ...110")));

    // Every field edit refreshes it.
    probe.batch_count()->setValue(3);
    probe.batch_start_sn()->setValue(254);
    probe.batch_model()->setText(QStringLiteral("2a"));
    probe.batch_base_ip()->setText(QStringLiteral("10.10.10.250"));
    // 254 is FE, and two units on 256 is 01:00: the number carries into the next byte of the MAC.
    // The last octet of the IP moves by the same two, from 250 to 252.
    QCOMPARE(probe.batch_preview()->text(),
             QStringLiteral("内部编号: A-0254 ~ A-0256  |  MAC 02:4B:2A:00:00:FE ~ 02:4B:2A:00:01:00"
                            "  |  IP 10.10.10.250 ~ ...252"));
    probe.batch_no()->setValue(3);
    QVERIFY(probe.batch_preview()->text().startsWith(QStringLiteral("内部编号: C-0254 ~ C-0256")));

    // Unreadable input blanks the preview; a fixed field brings it back.
    probe.batch_model()->setText(QStringLiteral("G1"));
    // A model that is not hex empties the whole line, the internal codes and the IP range
    // included, though those could still be worked out.
    QCOMPARE(probe.batch_preview()->text(), QString());
    probe.batch_model()->setText(QStringLiteral("01"));
    probe.batch_base_ip()->setText(QStringLiteral("10.10.10"));
    // A bad base IP takes the place of the whole line too, but with the reason written out, the
    // same text that a start would log.
    QCOMPARE(probe.batch_preview()->text(),
             QStringLiteral("无效的起始 IP: \"10.10.10\"（应为四段 0-255 的十进制数字，如 10.10.10.101）"));

    probe.batch_assign_ip()->setChecked(false);
    QVERIFY(!probe.batch_base_ip()->isEnabled());
    // The field still holds the three-part address. With IP assignment off it is no longer read,
    // so the refusal goes and the ranges come back.
    QCOMPARE(probe.batch_preview()->text(),
             QStringLiteral("内部编号: C-0254 ~ C-0256  |  MAC 02:4B:01:00:00:FE ~ 02:4B:01:00:01:00"));
    probe.batch_assign_mac()->setChecked(false);
    QVERIFY(probe.batch_model()->isHidden());
    QVERIFY(probe.batch_mac_label_model()->isHidden());
    QCOMPARE(probe.batch_preview()->text(), QStringLiteral("内部编号: C-0254 ~ C-0256"));
}

void TestBatchPanel::pn_preview_follows_batch_and_memory() {
    Panel p;
    ProductionToolProbe probe(*p.w);
    // The part number carries the current month, so the expected text is built from the clock and
    // not written as a constant.
    const QString month = QDate::currentDate().toString(QStringLiteral("yyyyMM"));
    probe.batch_no()->setValue(26);
    QCOMPARE(probe.batch_batch_letter()->text(), QStringLiteral("→ Z"));
    // Changing the batch number replaces the placeholder of a new panel. With no brand remembered
    // the PN begins with KV, and the batch number is padded to three digits.
    QCOMPARE(probe.batch_pn_preview()->text(), QStringLiteral("PN: KV-R20-%1-026").arg(month));
    QCOMPARE(probe.batch_preview()->text(), QStringLiteral("内部编号: Z-0001 ~ Z-0010"));

    // What the Discover tab does for a new unit: remember; the preview follows.
    probe.remember_device_brand(QStringLiteral("<b>X1</b>"));
    // The brand comes from a device and may hold markup. The label has to show it letter by
    // letter, which is why its text format is checked as well as its text.
    QCOMPARE(probe.batch_pn_preview()->text(), QStringLiteral("PN: <b>X1</b>-R20-%1-026").arg(month));
    QCOMPARE(probe.batch_pn_preview()->textFormat(), Qt::PlainText);
}

void TestBatchPanel::auto_fill_dialogs_data() {
    QTest::addColumn<QList<int>>("used");
    QTest::addColumn<QStringList>("steps");  // "escape", "close" or a button's text
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<int>("ignored");  // steps the box ignored
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<qint64>>("pending");
    QTest::addColumn<QString>("line");

    const QString gap_title = QStringLiteral("检测到序号缺口");
    // Gaps are counted from 1 up to the highest used number: with 1, 2, 5, 6 and 10 used, the
    // missing ones are 3, 4, 7, 8 and 9, and the next free number is 11.
    const QString gap_text = QStringLiteral("记录中有 5 条 (seq 1~10)\n缺失序号: 3, 4, 7, 8, 9\n");
    const QStringList gap_buttons{QStringLiteral("从 11 继续"), QStringLiteral("填充 5 个缺口"),
                                  QStringLiteral("从 0 重新开始")};
    const QList<int> usual{1, 2, 5, 6, 10};
    const QString fill_line = QStringLiteral("填充缺口: 5 个 → 3, 4, 7, 8, 9");
    const QString reset_line = QStringLiteral("重置: 从 seq 0 开始（忽略记录）");
    const QList<qint64> none;

    // Continuing sets the start to the highest number plus 1, here 11. The count keeps its default
    // of 10 and no gap list is left behind.
    QTest::newRow("gaps: continue") << usual << QStringList{"从 11 继续"} << gap_title << gap_text << gap_buttons << 0
                                    << 11 << 10 << none << "从 max+1 继续: seq 11（跳过缺口）";
    // Filling sets the start to the first gap and the count to the number of gaps, and keeps the
    // gaps themselves as the pending list, since 3 to 9 is not one unbroken range.
    QTest::newRow("gaps: fill") << usual << QStringList{"填充 5 个缺口"} << gap_title << gap_text << gap_buttons << 0
                                << 3 << 5 << longs({3, 4, 7, 8, 9}) << fill_line;
    // A reset goes to 0, not to 1, and leaves the count as it was.
    QTest::newRow("gaps: reset") << usual << QStringList{"从 0 重新开始"} << gap_title << gap_text << gap_buttons << 0
                                 << 0 << 10 << none << reset_line;
    QTest::newRow("gaps: Escape is fill") << usual << QStringList{"escape"} << gap_title << gap_text << gap_buttons << 0
                                          << 3 << 5 << longs({3, 4, 7, 8, 9}) << fill_line;
    QTest::newRow("gaps: close is fill") << usual << QStringList{"close"} << gap_title << gap_text << gap_buttons << 0
                                         << 3 << 5 << longs({3, 4, 7, 8, 9}) << fill_line;
    // The used numbers 3 to 5 have no hole between them, but 1 and 2 are missing below the first,
    // so this opens the gap box and not the continuous one, with a note about the first number.
    QTest::newRow("first above 1")
        << QList<int>{3, 4, 5} << QStringList{"填充 2 个缺口"} << gap_title
        << "记录中有 3 条 (seq 3~5)\n缺失序号: 1, 2\n\n注意: 序号不是从 1 开始的 (首个 = 3)\n"
        << QStringList{"从 6 继续", "填充 2 个缺口", "从 0 重新开始"} << 0 << 1 << 2 << longs({1, 2})
        << "填充缺口: 2 个 → 1, 2";

    const QString cont_title = QStringLiteral("自动填充序号");
    const QString cont_text = QStringLiteral("记录连续 (1~6)，下一个: 7");
    const QStringList cont_buttons{QStringLiteral("从 7 继续"), QStringLiteral("从 0 重新开始")};
    const QList<int> one_to_six{1, 2, 3, 4, 5, 6};
    QTest::newRow("continuous: continue") << one_to_six << QStringList{"从 7 继续"} << cont_title << cont_text
                                          << cont_buttons << 0 << 7 << 10 << none << cont_text;
    QTest::newRow("continuous: reset") << one_to_six << QStringList{"从 0 重新开始"} << cont_title << cont_text
                                       << cont_buttons << 0 << 0 << 10 << none << reset_line;
    // No escape button: Escape and the close button do nothing until a button is pressed.
    QTest::newRow("continuous: Escape ignored")
        << one_to_six << QStringList{"escape", "close", "从 7 继续"} << cont_title << cont_text << cont_buttons << 2
        << 7 << 10 << none << cont_text;

    // The text names the first twenty gaps and then the total, while the pending list has to keep
    // all twenty-five. This row would catch a list cut to what is displayed.
    QList<qint64> gaps25;
    for (int i = 1; i <= 25; ++i)
        gaps25 << i;
    QTest::newRow("25 gaps") << QList<int>{26} << QStringList{"填充 25 个缺口"} << gap_title
                             << "记录中有 1 条 (seq 26~26)\n缺失序号: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, "
                                "15, 16, 17, 18, 19, 20 ... (25 total)\n\n注意: 序号不是从 1 开始的 (首个 = 26)\n"
                             << QStringList{"从 27 继续", "填充 25 个缺口", "从 0 重新开始"} << 0 << 1 << 25 << gaps25
                             << "填充缺口: 25 个 → 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, "
                                "20 ... (25 total)";

    // 1,498 gaps: the count field stops at 1000, the batch takes the first 1000 gaps.
    QList<qint64> first1000;
    // From 2 to 1001 is 1000 numbers. Between 1 and 1500 there are 1498 unused ones, so 498 of
    // them stay for a later fill.
    for (int i = 2; i <= 1001; ++i)
        first1000 << i;
    // The button, the text and the log line speak of all 1498 gaps; only the count field and the
    // pending list stop at 1000.
    QTest::newRow("more than 1000 gaps")
        << QList<int>{1, 1500} << QStringList{"填充 1498 个缺口"} << gap_title
        << "记录中有 2 条 (seq 1~1500)\n缺失序号: 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, "
           "21 ... (1498 total)\n"
        << QStringList{"从 1501 继续", "填充 1498 个缺口", "从 0 重新开始"} << 0 << 2 << 1000 << first1000
        << "填充缺口: 1498 个 → 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21 ... (1498 total)";
}

void TestBatchPanel::auto_fill_dialogs() {
    QFETCH(QList<int>, used);
    QFETCH(QStringList, steps);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QStringList, buttons);
    QFETCH(int, ignored);
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(QList<qint64>, pending);
    QFETCH(QString, line);

    Panel p;
    p.seed(used);
    // The answers must be set up before the click: the box is modal, so the click does not return
    // until something has closed it.
    ModalAnswerer script;
    for (const QString &step : steps) {
        if (step == QLatin1String("escape"))
            script.add(ModalAnswerer::escape());
        else if (step == QLatin1String("close"))
            script.add(ModalAnswerer::close_request());
        else
            script.add(ModalAnswerer::click(step));
    }
    // A pending list from an earlier fill is dropped first thing.
    p.probe.set_pending_gap_seq(longs({42}));
    QTest::mouseClick(p.probe.btn_auto(), Qt::LeftButton);

    QCOMPARE(script.seen().size(), 1);
    const SeenBox &box = script.seen().first();
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    QCOMPARE(box.button_texts, buttons);
    // Three buttons belong to the gap box and two to the continuous one, which has nothing to fill
    // and so lacks the button with NoRole.
    QList<QMessageBox::ButtonRole> roles{QMessageBox::YesRole, QMessageBox::NoRole, QMessageBox::ResetRole};
    if (buttons.size() == 2)
        roles = {QMessageBox::YesRole, QMessageBox::ResetRole};
    QCOMPARE(box.roles, roles);
    QCOMPARE(box.default_text, buttons.first());
    QCOMPARE(box.ignored_steps, ignored);
    QCOMPARE(script.unexpected(), 0);

    QCOMPARE(p.probe.batch_start_sn()->value(), start);
    QCOMPARE(p.probe.batch_count()->value(), count);
    // Where nothing is to be filled there must be no list at all, not an empty one; the comparison
    // on the next line could not tell these apart.
    QCOMPARE(p.probe.pending_gap_seq().has_value(), !pending.isEmpty());
    // The leading colons reach the function at the top of the file, which the fetched column of
    // the same name hides in here.
    QCOMPARE(::pending(p.probe), pending);
    const QVector<LogLine> log = p.log();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().text, line);
    QCOMPARE(log.first().color, log_color::black);
}

void TestBatchPanel::auto_fill_counts_only_ok_rows() {
    // Only "OK" rows count, whatever their batch letter; a 0 never counts.
    Panel p;
    p.seed({1});
    p.seed({3}, QStringLiteral("OK"), QChar('B'));
    // Number 2 was tried and failed, so it stays free and shows up as the gap between 1 and 3.
    p.seed({2}, QStringLiteral("WRITE_FAIL"));
    // This row lies above the highest OK number. If it counted, the range would end at 4 and three
    // records would be reported.
    p.seed({4}, QStringLiteral("VERIFY_WARN"));
    p.seed({0});
    ModalAnswerer script({ModalAnswerer::click(QStringLiteral("填充 1 个缺口"))});
    p.probe.auto_fill_sn();
    QCOMPARE(script.seen().size(), 1);
    QCOMPARE(script.seen().first().text, QStringLiteral("记录中有 2 条 (seq 1~3)\n缺失序号: 2\n"));
    QCOMPARE(pending(p.probe), longs({2}));
    QCOMPARE(p.probe.batch_count()->value(), 1);
}

void TestBatchPanel::auto_fill_empty_ledger() {
    Panel p;
    // The ledger file is not empty, but its one row is a failure. With no OK row the fill takes
    // the same path as for an empty ledger.
    p.seed({5}, QStringLiteral("DISCOVER_FAIL"));
    p.probe.batch_start_sn()->setValue(9);
    p.probe.batch_count()->setValue(7);
    p.probe.set_pending_gap_seq(longs({3}));
    ModalAnswerer script;
    p.probe.auto_fill_sn();
    QVERIFY(script.seen().isEmpty());
    QCOMPARE(p.probe.batch_start_sn()->value(), 1);
    // Only the start goes back to 1; the count the operator typed stays at 7.
    QCOMPARE(p.probe.batch_count()->value(), 7);
    QVERIFY(!p.probe.pending_gap_seq());
    QCOMPARE(p.log_lines(), QStringList{QStringLiteral("记录为空，从序号 1 开始")});
    QCOMPARE(p.log().first().color, log_color::black);
}

void TestBatchPanel::auto_fill_invalid_model() {
    // The model is read even with MAC assignment off.
    Panel p;
    p.seed({1, 2, 5});
    // A prefix with no digits after it is not a number, so the fill is refused before any box
    // opens, though the ledger has gaps to offer.
    p.probe.batch_model()->setText(QStringLiteral("0x"));
    p.probe.set_pending_gap_seq(longs({3, 4}));
    ModalAnswerer script;
    p.probe.auto_fill_sn();
    QVERIFY(script.seen().isEmpty());
    // A refused fill still drops the earlier list, while a start refused for its model keeps it
    // (see invalid_model_refuses_start).
    QVERIFY(!p.probe.pending_gap_seq());
    QCOMPARE(p.probe.batch_start_sn()->value(), 1);
    QCOMPARE(p.probe.batch_count()->value(), 10);
    const QVector<LogLine> log = p.log();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().text, QStringLiteral("无效型号代码"));
    QCOMPARE(log.first().color, log_color::err);
}

void TestBatchPanel::start_hands_the_worker_its_inputs() {
    Panel p;
    ProductionToolProbe probe(*p.w);
    probe.remember_device_brand(QStringLiteral("X1"));
    probe.batch_assign_mac()->setChecked(true);
    // The model, the base IP and the connection address are typed with blanks around them, and the
    // model with a 0x prefix; the worker has to get them trimmed and parsed.
    probe.batch_model()->setText(QStringLiteral(" 0x2A "));
    probe.batch_assign_ip()->setChecked(true);
    probe.batch_base_ip()->setText(QStringLiteral(" 10.10.10.250 "));
    probe.batch_start_sn()->setValue(5);
    probe.batch_count()->setValue(12);
    probe.batch_no()->setValue(2);
    probe.conn_ip()->setText(QStringLiteral(" 127.0.0.9 "));
    // Starts from the window's own timings and changes two of them, so that finding 2 and 7 in the
    // worker shows that it was given these and not its defaults.
    WorkerTimings timings = probe.worker_timings();
    timings.discovery_attempts = 2;
    timings.after_reboot_ms = 7;
    probe.set_worker_timings(timings);
    // Values left over from an earlier batch, so that the reset to 12 and 0 at the start can be
    // seen.
    probe.progress_bar()->setMaximum(99);
    probe.progress_bar()->setValue(50);

    ModalAnswerer script({ModalAnswerer::click(QMessageBox::Yes)});
    QTest::mouseClick(probe.btn_batch(), Qt::LeftButton);

    const QString pn = QStringLiteral("X1-R20-%1-002").arg(QDate::currentDate().toString(QStringLiteral("yyyyMM")));
    QVERIFY(!script.seen().isEmpty());
    const SeenBox &box = script.seen().first();
    QCOMPARE(box.title, QStringLiteral("确认批量"));
    QCOMPARE(box.button_texts, (QStringList{kYes, kNo}));
    // Batch 2 gives the letter B, and 5 + 12 - 1 = 16 ends the range. The MAC line stops after ten
    // numbers. The IP line adds 11 to 250 and shows 261 as it is; an end past the last valid octet
    // does not stop the start.
    QCOMPARE(confirm_lines(script), (QStringList{
                                        QStringLiteral("批量写入 12 台设备？"),
                                        QString(),
                                        QStringLiteral("PN: %1（整批相同）").arg(pn),
                                        QStringLiteral("内部编号: B-0005 ~ B-0016"),
                                        QStringLiteral("MAC seq: 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 ... (12 total)"),
                                        QStringLiteral("IP: 10.10.10.250 ~ ...261"),
                                        QString(),
                                        QStringLiteral("子网: 127.0.0.x（自动发现设备）"),
                                        QString(),
                                        QStringLiteral("注意：每次只上电一台设备！"),
                                    }));

    QVERIFY(probe.provision_worker());
    const ProvisionWorker &worker = *probe.provision_worker();
    QCOMPARE(worker.model, quint32(0x2A));
    // All twelve numbers go to the worker, though the confirmation wrote out only ten.
    QCOMPARE(worker.seq_list, longs({5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    QCOMPARE(worker.count, 12);
    QCOMPARE(worker.base_ip, QStringLiteral("10.10.10.250"));
    // The same object, compared by address: the worker writes through the window's ledger and not
    // through a second one on the same file.
    QCOMPARE(worker.ledger, &probe.ledger());
    QCOMPARE(worker.subnet, QStringLiteral("127.0.0"));
    QVERIFY(worker.assign_mac);
    QCOMPARE(worker.part_number, pn);
    QCOMPARE(worker.batch_code, QStringLiteral("B"));
    QCOMPARE(worker.timings.discovery_attempts, 2);
    QCOMPARE(worker.timings.after_reboot_ms, 7);
    QCOMPARE(probe.progress_bar()->maximum(), 12);
    QCOMPARE(probe.progress_bar()->value(), 0);
    QVERIFY(probe.btn_abort()->isEnabled());
}

void TestBatchPanel::fill_then_start_provisions_the_gaps() {
    // After a fill, the gap list decides the units even with another start and a raised
    // count; the count field still gives the first line and the progress bar's maximum.
    Panel p;
    ProductionToolProbe probe(*p.w);
    p.seed({1, 2, 5, 6, 10});
    ModalAnswerer script(
        {ModalAnswerer::click(QStringLiteral("填充 5 个缺口")), ModalAnswerer::click(QMessageBox::Yes)});
    probe.auto_fill_sn();
    // Both fields are moved away from what the fill set, to show which of them a start still reads
    // while a gap list is pending.
    probe.batch_start_sn()->setValue(40);
    probe.batch_count()->setValue(8);
    probe.provision_batch();
    QCOMPARE(script.seen().size(), 2);
    QCOMPARE(confirm_lines(script, 1).at(0), QStringLiteral("批量写入 8 台设备？"));
    // From the first to the last gap, 3 to 9. The start field's 40 is not used, and the line does
    // not show that 5 and 6 are left out.
    QCOMPARE(confirm_lines(script, 1).at(3), QStringLiteral("内部编号: A-0003 ~ A-0009"));
    QVERIFY(probe.provision_worker());
    QCOMPARE(probe.provision_worker()->seq_list, longs({3, 4, 7, 8, 9}));
    QVERIFY(!probe.provision_worker()->assign_mac);
    // With MAC assignment off the worker gets model 0, although the field still holds 01; the base
    // IP is likewise passed as empty while IP assignment is off.
    QCOMPARE(probe.provision_worker()->model, quint32(0));
    QCOMPARE(probe.provision_worker()->base_ip, QString());
    QCOMPARE(probe.progress_bar()->maximum(), 8);
    // A gap list serves one start. Had it stayed, the next batch would take the same numbers
    // again.
    QVERIFY(!probe.pending_gap_seq());
}

void TestBatchPanel::declined_confirmation_consumes_gap_list() {
    Panel p;
    ProductionToolProbe probe(*p.w);
    p.seed({1, 2, 5, 6, 10});
    probe.batch_assign_mac()->setChecked(true);
    // Three boxes in order: the fill, the confirmation declined with No, and the second
    // confirmation declined with Escape.
    ModalAnswerer script({ModalAnswerer::click(QStringLiteral("填充 5 个缺口")), ModalAnswerer::click(QMessageBox::No),
                          ModalAnswerer::escape()});
    probe.auto_fill_sn();
    probe.provision_batch();
    QCOMPARE(confirm_lines(script, 1).at(3), QStringLiteral("内部编号: A-0003 ~ A-0009"));
    QCOMPARE(confirm_lines(script, 1).at(4), QStringLiteral("MAC seq: 3, 4, 7, 8, 9"));
    QVERIFY(!probe.pending_gap_seq());
    QVERIFY(!probe.provision_worker());
    // The fields still show what the fill put there, first gap 3 and count 5, which now reads as a
    // plain range.
    QCOMPARE(probe.batch_start_sn()->value(), 3);
    QCOMPARE(probe.batch_count()->value(), 5);

    // The next start takes the contiguous range from the fields, used numbers included.
    probe.provision_batch();
    QCOMPARE(script.seen().size(), 3);
    // 3 + 5 - 1 = 7, so the range runs over 5 and 6, which the ledger already has. The list is
    // gone, and with it the knowledge of which numbers are free.
    QCOMPARE(confirm_lines(script, 2).at(4), QStringLiteral("MAC seq: 3, 4, 5, 6, 7"));
    QVERIFY(!probe.provision_worker());
    // Declining logs nothing beyond the fill line.
    QCOMPARE(p.log().size(), 1);
}

void TestBatchPanel::invalid_model_refuses_start() {
    Panel p;
    ProductionToolProbe probe(*p.w);
    probe.set_pending_gap_seq(longs({3, 4}));
    probe.batch_assign_mac()->setChecked(true);
    probe.batch_model()->setText(QStringLiteral("G1"));
    ModalAnswerer script;
    probe.provision_batch();
    QVERIFY(script.seen().isEmpty());
    QVERIFY(!probe.provision_worker());
    QCOMPARE(pending(probe), longs({3, 4}));  // survives for the corrected start
    const QVector<LogLine> log = p.log();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().text, QStringLiteral("无效型号代码"));
    QCOMPARE(log.first().color, log_color::err);

    // Without MAC assignment the model field is not read.
    probe.batch_assign_mac()->setChecked(false);
    // The batch now gets as far as its confirmation, so the answerer needs an answer that it did
    // not need for the refused start.
    script.add(ModalAnswerer::click(QMessageBox::No));
    probe.provision_batch();
    QCOMPARE(script.seen().size(), 1);
    // Getting to the confirmation is what uses up the list; the refusal above came earlier and
    // left it alone.
    QVERIFY(!probe.pending_gap_seq());
}

// Nothing a record-only batch writes tells a written unit from a new one: hands-free
// refuses it before any box, and the prompted batch's confirmation says so.
void TestBatchPanel::hands_free_needs_a_mac_or_an_ip() {
    Panel p;
    ProductionToolProbe probe(*p.w);
    QVERIFY(!probe.hands_free()->hands_free_box()->isChecked());  // off at each start
    probe.hands_free()->hands_free_box()->setChecked(true);
    probe.batch_count()->setValue(2);
    ModalAnswerer script;
    // Both assignments are off by default and the test leaves them so, which is the one
    // combination that hands-free refuses.
    probe.provision_batch();
    QVERIFY(script.seen().isEmpty());
    QVERIFY(!probe.provision_worker());
    const QVector<LogLine> log = p.log();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().text, QStringLiteral("自动接续需要分配 MAC 或 IP：只记录时无法分辨已写入的设备"));
    QCOMPARE(log.first().color, log_color::err);

    probe.hands_free()->hands_free_box()->setChecked(false);
    script.add(ModalAnswerer::click(QMessageBox::No));
    probe.provision_batch();
    QCOMPARE(script.seen().size(), 1);
    // The same batch is allowed with prompts, because a person can move each finished unit away;
    // the warning stands as the last line of the box.
    QCOMPARE(confirm_lines(script).last(),
             QStringLiteral("不分配 MAC 和 IP 时无法分辨已写入的设备：每台完成后请务必下电移走。"));
}

void TestBatchPanel::refused_addresses_data() {
    QTest::addColumn<QString>("conn");
    QTest::addColumn<bool>("assign_ip");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("line");

    QTest::newRow("base octet 256")
        << "127.0.0.1" << true << "10.10.10.256"
        << "无效的起始 IP: \"10.10.10.256\"（应为四段 0-255 的十进制数字，如 10.10.10.101）";
    QTest::newRow("base three parts") << "127.0.0.1" << true << " 10.10.10 "
                                      << "无效的起始 IP: \"10.10.10\"（应为四段 0-255 的十进制数字，如 10.10.10.101）";
    // An empty field has a message of its own, which also offers unticking the box, instead of the
    // one that quotes the bad text.
    QTest::newRow("base empty")
        << "127.0.0.1" << true << ""
        << "未填写起始 IP：已勾选“分配 IP（自动递增）”，请填写起始 IP（如 10.10.10.101），或取消勾选";
    // The base IP is garbage too, but with IP assignment off it must not be read, so the refusal
    // has to name the connection address.
    QTest::newRow("conn host name")
        << "localhost" << false << "garbage, unused"
        << "无效的连接地址: \"localhost\"（批量的子网取自此地址，应为四段 0-255 的十进制数字）";
    QTest::newRow("conn with port")
        << " 10.10.10.100:6000 " << true << "10.10.10.101"
        << "无效的连接地址: \"10.10.10.100:6000\"（批量的子网取自此地址，应为四段 0-255 的十进制数字）";
}

void TestBatchPanel::refused_addresses() {
    QFETCH(QString, conn);
    QFETCH(bool, assign_ip);
    QFETCH(QString, base);
    QFETCH(QString, line);
    Panel p;
    ProductionToolProbe probe(*p.w);
    probe.conn_ip()->setText(conn);
    probe.batch_assign_ip()->setChecked(assign_ip);
    probe.batch_base_ip()->setText(base);
    // A marker from an earlier fill: a start refused for an address must leave it in place, so
    // that the corrected start still fills the gap.
    probe.set_pending_gap_seq(longs({7}));
    ModalAnswerer script;
    probe.provision_batch();
    QVERIFY(script.seen().isEmpty());  // refused before the confirmation
    QVERIFY(!probe.provision_worker());
    // The button is enabled by a start that went through, so a disabled one shows that the refusal
    // came before the window switched to its running state.
    QVERIFY(!probe.btn_abort()->isEnabled());
    QCOMPARE(pending(probe), longs({7}));
    const QVector<LogLine> log = p.log();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().text, line);
    QCOMPARE(log.first().color, log_color::err);
}

void TestBatchPanel::base_ip_field_preview_and_start_agree_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("refusal");   // empty: the batch goes to its confirmation
    QTest::addColumn<QString>("ip_piece");  // the preview's IP piece when it is not refused

    const QString blank = QStringLiteral(
        "未填写起始 IP：已勾选“分配 IP（自动递增）”，请填写起始 IP（如 10.10.10.101），或取消勾选");
    const QString bad = QStringLiteral("无效的起始 IP: \"%1\"（应为四段 0-255 的十进制数字，如 10.10.10.101）");
    QTest::newRow("empty") << "" << blank << "";
    QTest::newRow("blanks") << "   " << blank << "";
    QTest::newRow("three parts") << "10.10.10" << bad.arg("10.10.10") << "";
    QTest::newRow("octet 256") << "10.10.10.256" << bad.arg("10.10.10.256") << "";
    QTest::newRow("a name") << " station " << bad.arg("station") << "";
    QTest::newRow("an address with blanks around") << " 10.10.10.101 "
                                                   << ""
                                                   << "IP 10.10.10.101 ~ ...103";
    // Past .254 the worker reports each unit; the start does not refuse it.
    QTest::newRow("last units past .254") << "10.10.10.253"
                                          << ""
                                          << "IP 10.10.10.253 ~ ...255";
}

void TestBatchPanel::base_ip_field_preview_and_start_agree() {
    // With "分配 IP（自动递增）" ticked, whatever the field holds, the preview and the
    // start say the same: either the same refusal, or a range that the start confirms.
    QFETCH(QString, field);
    QFETCH(QString, refusal);
    QFETCH(QString, ip_piece);
    Panel p;
    ProductionToolProbe probe(*p.w);
    probe.batch_count()->setValue(3);
    probe.batch_assign_ip()->setChecked(true);
    probe.batch_base_ip()->setText(field);

    // Read before the start, so that nothing the start does to the panel can make the two agree
    // afterwards.
    const QString preview = probe.batch_preview()->text();
    // Set up for the refused rows too, where no box may open and the answer stays unused.
    ModalAnswerer script({QMessageBox::No});
    probe.provision_batch();
    if (!refusal.isEmpty()) {
        QCOMPARE(preview, refusal);
        // The refusal is shown in a colour of its own, so it cannot be taken for a range; an
        // accepted field gets the usual blue back.
        QVERIFY(probe.batch_preview()->styleSheet().contains(QStringLiteral("#C62828")));
        QVERIFY(script.seen().isEmpty());
        QCOMPARE(p.log_lines(), QStringList{refusal});
    } else {
        QCOMPARE(preview, QStringLiteral("内部编号: A-0001 ~ A-0003  |  ") + ip_piece);
        QVERIFY(probe.batch_preview()->styleSheet().contains(QStringLiteral("#0066cc")));
        QVERIFY(script.wait_answered(1));
        QCOMPARE(script.seen().first().title, QStringLiteral("确认批量"));
        QVERIFY2(confirm_lines(script).contains(QStringLiteral("IP: ") + ip_piece.mid(3)),
                 qPrintable(script.seen().first().text));
        QVERIFY(p.log_lines().isEmpty());
    }
    QVERIFY(!probe.provision_worker());
}

void TestBatchPanel::start_disconnects_the_client() {
    using namespace peer;
    ScriptedPeer unit({{pause(waits::EVENT_MS)}});  // connected until the window closes the link
    Panel p;
    ProductionToolProbe probe(*p.w);
    probe.conn_port()->setValue(unit.port());
    probe.toggle_connection();
    // The connection is made in the background, so the test waits for it; otherwise the start
    // would find nothing to disconnect.
    QTRY_VERIFY_WITH_TIMEOUT(probe.tcp_client()->is_connected(), waits::EVENT_MS);
    QVERIFY(wait_for_log_line(probe.log_text(), QStringLiteral("已连接 127.0.0.1:%1").arg(unit.port())));

    ModalAnswerer script({ModalAnswerer::click(QMessageBox::Yes)});
    probe.provision_batch();
    // Checked without waiting: the client has to be disconnected by the time the start returns,
    // before the batch's worker needs the unit.
    QVERIFY(!probe.tcp_client()->is_connected());
    QVERIFY(unit.wait_for_finished(0));
    // The window's usual handling of the disconnection.
    QVERIFY(wait_for_log_line(probe.log_text(), QStringLiteral("已断开连接")));
    QCOMPARE(probe.conn_status()->text(), QStringLiteral("● 未连接"));
}

void TestBatchPanel::prompt_box() {
    Panel p;
    ModalAnswerer script({ModalAnswerer::escape()});
    const QString message = QStringLiteral("请连接第 1 台设备并上电。\n\n设备就绪后点击“是”。");
    // Called directly, with no worker behind it, so the box can be checked alone. The first
    // argument is 0-based, hence 0/3 in the title while the text speaks of unit 1.
    p.probe.on_batch_wait_for_user(0, 3, message);
    QCOMPARE(script.seen().size(), 1);
    const SeenBox &box = script.seen().first();
    QCOMPARE(box.title, QStringLiteral("设备 (0/3)"));
    // The worker supplies the message and the window adds the question below it, so a changed
    // wording in either one shows up here.
    QCOMPARE(box.text, message + QStringLiteral("\n\n设备已连接并上电？"));
    QCOMPARE(box.button_texts, (QStringList{kYes, kNo}));
    QCOMPARE(box.default_text, kYes);
    QCOMPARE(box.chosen, kNo);  // Escape is No
    // Answering writes nothing to the log.
    QVERIFY(p.log().isEmpty());
}

void TestBatchPanel::progress_shows_everywhere() {
    Panel p;
    // A start would set the maximum from the count field; without one it is set by hand, so that 3
    // of 10 gives 30%.
    p.probe.progress_bar()->setMaximum(10);
    p.probe.on_batch_progress(3, 10, QStringLiteral("连接 127.0.0.5..."));
    QCOMPARE(p.probe.progress_bar()->value(), 3);
    QCOMPARE(p.probe.progress_label()->text(), QStringLiteral("连接 127.0.0.5..."));
    QCOMPARE(p.w->statusBar()->currentMessage(), QStringLiteral("批量: 3/10 - 连接 127.0.0.5..."));
    QCOMPARE(p.probe.progress_bar()->text(), QStringLiteral("3/10 - 30%"));
    QVERIFY(p.log().isEmpty());
}

void TestBatchPanel::totals_data() {
    QTest::addColumn<int>("ok");
    QTest::addColumn<int>("fail");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("color");
    // The log line leaves the failures out when there are none. The label, the status bar and the
    // box name both numbers in any case.
    QTest::newRow("all good") << 4 << 0 << "批量完成: 4 成功" << log_color::ok;
    QTest::newRow("with failures") << 2 << 2 << "批量完成: 2 成功, 2 失败" << log_color::warn;
    // The worker's catch-all and a declined first prompt both end with 0 and 0.
    QTest::newRow("nothing done") << 0 << 0 << "批量完成: 0 成功" << log_color::ok;
}

void TestBatchPanel::totals() {
    QFETCH(int, ok);
    QFETCH(int, fail);
    QFETCH(QString, line);
    QFETCH(QString, color);
    Panel p;
    // No batch was started, so the button is enabled by hand; otherwise the check that the end
    // disables it would pass without any effect.
    p.probe.btn_abort()->setEnabled(true);
    // The totals box is modal and opens inside on_batch_finished, so its answer has to be ready
    // before the call.
    ModalAnswerer script({ModalAnswerer::click(QMessageBox::Ok)});
    p.probe.on_batch_finished(ok, fail);
    QVERIFY(!p.probe.btn_abort()->isEnabled());
    QCOMPARE(p.probe.progress_label()->text(), QStringLiteral("完成: %1 成功, %2 失败").arg(ok).arg(fail));
    QCOMPARE(p.w->statusBar()->currentMessage(), QStringLiteral("批量完成: %1 成功, %2 失败").arg(ok).arg(fail));
    // The totals line, then the Ledger tab's refresh, before the box.
    const QVector<LogLine> log = p.log();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.first().text, line);
    QCOMPARE(log.first().color, color);
    // The totals in this test are made up and nothing was written, so the refreshed ledger counts
    // 0 records whatever ok and fail say.
    QCOMPARE(log.at(1).text, p.refresh_line(0));
    QCOMPARE(script.seen().size(), 1);
    QCOMPARE(script.seen().first().title, QStringLiteral("批量完成"));
    QCOMPARE(script.seen().first().text, QStringLiteral("成功: %1\n失败: %2").arg(ok).arg(fail));
}

void TestBatchPanel::abort_logs_only_with_a_worker() {
    Panel p;
    ProductionToolProbe probe(*p.w);
    // With no worker there is nothing to abort, and the call has to be silent instead of reporting
    // an abort.
    probe.abort_batch();
    QVERIFY(p.log().isEmpty());

    ModalAnswerer script({ModalAnswerer::click(QMessageBox::Yes)});
    probe.provision_batch();
    QVERIFY(probe.provision_worker());
    QTest::mouseClick(probe.btn_abort(), Qt::LeftButton);
    const QVector<LogLine> log = p.log();
    // Just the abort line: the test does not go back to the event loop between the start and this
    // point, so the worker's line about waiting for the first unit, seen in
    // declining_first_prompt, is not there yet.
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().text, QStringLiteral("正在中止..."));
    QCOMPARE(log.first().color, log_color::warn);
}

void TestBatchPanel::declining_first_prompt_data() {
    QTest::addColumn<int>("answer");  // 0 No, 1 Escape, 2 close request
    QTest::newRow("No") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("close") << 2;
}

void TestBatchPanel::declining_first_prompt() {
    // The worker waits at its first prompt before it touches the network, so nothing
    // here binds a port or reaches a unit.
    QFETCH(int, answer);
    Panel p;
    ProductionToolProbe probe(*p.w);
    // The three ways of saying no must end alike, so the expected boxes, log lines and ledger
    // below do not depend on the row.
    const ModalAnswerer::Step decline = answer == 0   ? ModalAnswerer::click(QMessageBox::No)
                                        : answer == 1 ? ModalAnswerer::escape()
                                                      : ModalAnswerer::close_request();
    // These three are filled in while the prompt is open and checked after the batch, since a
    // failed check inside the callback would leave only the callback.
    bool running_while_prompted = false;
    bool abort_enabled_while_prompted = false;
    ProvisionWorker *started = nullptr;
    // Three boxes in order: the confirmation, the worker's first prompt and the totals. The
    // callback of the second runs while that prompt is open, before it is declined.
    ModalAnswerer boxes(
        QList<ModalAnswerer::Step>{ModalAnswerer::click(QMessageBox::Yes),
                                   ModalAnswerer::after(
                                       [&] {
                                           // A second press while the batch runs changes nothing.
                                           running_while_prompted = probe.batch_running();
                                           abort_enabled_while_prompted = probe.btn_abort()->isEnabled();
                                           started = probe.provision_worker();
                                           // A second start from within the prompt. It has to stop
                                           // at the line saying that a batch is running; a
                                           // confirmation of its own would take the answer meant
                                           // for the prompt and upset the order of the boxes.
                                           probe.provision_batch();
                                       },
                                       decline),
                                   ModalAnswerer::click(QMessageBox::Ok)});
    probe.batch_count()->setValue(3);
    probe.provision_batch();
    // The prompt and the totals come from the worker after provision_batch has returned, so they
    // open only while this wait runs the event loop.
    QVERIFY(boxes.wait_answered(3, waits::EVENT_MS));
    QCOMPARE(boxes.unexpected(), 0);
    QVERIFY(running_while_prompted);
    QVERIFY(abort_enabled_while_prompted);
    // The same worker as during the prompt: the second press neither replaced it nor started
    // another.
    QCOMPARE(probe.provision_worker(), started);

    const SeenBox &prompt = boxes.seen().at(1);
    QCOMPARE(prompt.title, QStringLiteral("设备 (0/3)"));
    QCOMPARE(prompt.text, QStringLiteral("请连接第 1 台设备并上电。\n\n设备就绪后点击“是”。\n\n设备已连接并上电？"));
    QCOMPARE(prompt.default_button, QMessageBox::Yes);
    QCOMPARE(boxes.seen().at(2).text, QStringLiteral("成功: 0\n失败: 0"));

    // The totals box can be answered a little before the worker itself has ended, so the end of
    // the run is waited for and not checked at once.
    QTRY_VERIFY_WITH_TIMEOUT(!probe.batch_running(), waits::EVENT_MS);
    QVERIFY(!probe.btn_abort()->isEnabled());
    QCOMPARE(probe.progress_label()->text(), QStringLiteral("完成: 0 成功, 0 失败"));
    const QVector<LogLine> log = p.log();
    QCOMPARE(log.at(0).text, QStringLiteral("等待第一台设备就绪..."));
    QCOMPARE(log.at(0).color, log_color::black);
    // Written by the second press, and therefore between the worker's waiting line and the totals.
    QCOMPARE(log.at(1).text, QStringLiteral("批量任务已在运行！"));
    QCOMPARE(log.at(1).color, log_color::warn);
    QCOMPARE(log.at(2).text, QStringLiteral("批量完成: 0 成功"));
    QCOMPARE(log.at(2).color, log_color::ok);
    QCOMPARE(log.at(3).text, p.refresh_line(0));
    QCOMPARE(log.size(), 4);  // no "[ABORT] Cancelled", no abort line from the prompt
    QVERIFY(probe.ledger()._read_all().isEmpty());
}

void TestBatchPanel::close_stops_a_waiting_worker() {
    Panel p;
    ProductionTool &w = *p.w;
    ProductionToolProbe probe(w);
    // One answer, for the confirmation. The worker's first prompt has none prepared, because the
    // window is closed before the event loop could open it.
    ModalAnswerer boxes({QMessageBox::Yes});
    probe.provision_batch();
    QVERIFY(probe.batch_running());
    // The window closes while the worker waits for its first unit: the close aborts it
    // and waits for its thread, so nothing is left running and no row is written.
    QCloseEvent event;
    // sendEvent calls the window's close handler directly and returns when it is done, so the
    // checks right after it show what the handler itself completed.
    QApplication::sendEvent(&w, &event);
    QVERIFY(event.isAccepted());
    QVERIFY(!probe.batch_running());
    QVERIFY(probe.ledger()._read_all().isEmpty());
}

// The panel is made of widgets, so this needs the full QApplication, unlike the engine's own test.
QTEST_MAIN(TestBatchPanel)
#include "test_batch_panel.moc"

// The Ledger tab on the offscreen platform with real ledger files: what a refresh shows,
// the colours and counts, deleting exactly the records shown (also when the ledger
// changed unseen), clearing, and the boxes that report a failing ledger.

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <memory>

#include "records/csv.h"
#include "records/ledger_view.h"
#include "support/log_reader.h"
#include "support/modal_answerer.h"
#include "support/production_tool_probe.h"
#include "window/ledger_row_color.h"
#include "window/production_tool.h"

using namespace korvane;

namespace {

// Fields follow the order of LEDGER_FIELDNAMES, so the MAC lands at index 2 and the status at
// index 7, the places the tests read back from the table. Apart from those two, the rows are
// identical, which makes the MAC the one thing that tells records apart.
QStringList row_for(const QString &mac, const QString &status = QStringLiteral("OK")) {
    return {"05-14 09:03:07", "10.10.10.100", mac, "", "KV-R20-202605-001", "A-0001", "1.0.3", status};
}

// The same row keyed by column name, for the functions that take records instead of a file.
// Pairing is by index, so row_for must not return more fields than LEDGER_FIELDNAMES has.
LedgerRecord record_for(const QString &mac, const QString &status = QStringLiteral("OK")) {
    LedgerRecord r;
    const QStringList fields = row_for(mac, status);
    for (int i = 0; i < fields.size(); ++i)
        r.insert(LEDGER_FIELDNAMES().at(i), fields.at(i));
    return r;
}

// MACs run from M1 to Mn in file order while table rows count from 0: in a ledger short enough to
// be shown whole, row r holds M(r+1). For n = 0 the list is empty.
QList<QStringList> numbered_rows(int n) {
    QList<QStringList> rows;
    for (int i = 1; i <= n; ++i)
        rows << row_for(QStringLiteral("M%1").arg(i));
    return rows;
}

// A window over its own temporary folder, so tests share no ledger. Helpers read either the
// widgets or the file, which lets a test compare what is shown with what is stored.
struct Fixture {
    // Declared before the window and so destroyed after it: the folder is removed once the window
    // is gone.
    QTemporaryDir dir;
    std::unique_ptr<ProductionTool> window;
    ProductionToolProbe probe;  // its widgets and state
    QString path;

    // nullopt writes no file at all, whereas an empty QByteArray would write one of zero bytes.
    explicit Fixture(const std::optional<QByteArray> &ledger_bytes = std::nullopt) {
        path = dir.filePath(QString::fromLatin1(DEFAULT_LEDGER_FILE));
        // The bytes must be on disk before the window is built, so that it starts on the ledger
        // under test. Without bytes, building the window itself leaves a ledger file, which the
        // "no file" case counts on when it removes it.
        if (ledger_bytes)
            write(*ledger_bytes);
        window = std::make_unique<ProductionTool>(dir.path());
        // The probe can be bound only now, since it needs an existing window.
        probe = ProductionToolProbe(*window);
    }
    // Replaces the whole content; nothing of an earlier file survives the truncation.
    void write(const QByteArray &bytes) const {
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
    // Raw bytes, so that comparisons also catch changes in quoting or line ends. A file that
    // cannot be opened gives an empty array, the same as an empty file.
    QByteArray bytes() const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTableWidget *table() const { return probe.ledger_table(); }
    // Searches the window's whole widget tree for an exact match of the label and gives nullptr
    // when there is none, so a renamed button fails the test that looks for it.
    QPushButton *button(const QString &text) const {
        for (QPushButton *b : window->findChildren<QPushButton *>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }
    // The click runs its handler before returning, boxes included, so a test has to set up its
    // ModalAnswerer first. A missing button fails the check and leaves this helper, but the
    // calling test runs on.
    void click(const QString &text) const {
        QPushButton *b = button(text);
        QVERIFY2(b, qPrintable(text));
        b->click();
    }
    // Column 2 is the logical MAC column, so the result does not depend on how the header's
    // columns were dragged.
    QStringList shown_macs() const {
        QStringList macs;
        for (int r = 0; r < table()->rowCount(); ++r)
            macs << table()->item(r, 2)->text();
        return macs;
    }
    // Reads through the window's own ledger object and not the table, so it also sees rows that no
    // refresh has shown yet, and rows beyond the 200 that the table displays.
    QStringList file_macs() const {
        QStringList macs;
        for (const LedgerRecord &r : probe.ledger()._read_all())
            macs << r.value("MAC");
        return macs;
    }
    // Adds one cell to the selection without clearing the earlier ones. Going straight to the
    // selection model bypasses the view's whole-row behaviour, so two calls on one row leave two
    // selected cells there.
    void select_cell(int row, int column) const {
        table()->selectionModel()->select(table()->model()->index(row, column), QItemSelectionModel::Select);
    }
    // Text and colour must match on the same line. The expected text goes through as_shown first
    // because the comparison is for equality, not for a part.
    bool logged(const QString &text, const QString &color) const {
        for (const LogLine &line : read_log(probe.log_text())) {
            if (line.text == as_shown(text) && line.color == color)
                return true;
        }
        return false;
    }
    // For messages with a variable part, such as a path or a reading error. The part is compared
    // as given, without as_shown.
    bool logged_containing(const QString &part, const QString &color) const {
        for (const LogLine &line : read_log(probe.log_text())) {
            if (line.text.contains(part) && line.color == color)
                return true;
        }
        return false;
    }
};

// Header plus rows as a current ledger file. With no rows it is the header alone, which is what
// the file must equal after a clear.
QByteArray ledger_of(const QList<QStringList> &rows) { return csv_write(LEDGER_FIELDNAMES(), rows); }

}  // namespace

// The first slots check plain functions without a window; from before_the_first_refresh on, the
// tests that need a window build a Fixture of their own, so none depends on what another left
// behind.
class TestLedgerTab : public QObject {
    Q_OBJECT
private slots:
    void status_colour_rule_data();
    void status_colour_rule();
    void positions_of_table_rows();

    void before_the_first_refresh();
    void refresh_of_an_empty_ledger_data();
    void refresh_of_an_empty_ledger();
    void newest_200_of_250();
    void rows_coloured_and_counted();
    void delete_two_rows_chosen_by_three_cells();
    void delete_among_250_removes_the_shown_records();
    void delete_with_nothing_selected_asks_nothing();
    void answering_no_changes_nothing();
    void delete_after_an_unseen_append_that_moved_rows();
    void delete_after_an_unseen_append_at_the_end();
    void clear_leaves_the_header();
    void failing_ledger_shows_a_warning_box();
    void clearing_a_legacy_ledger_tells_where_it_is_kept();
    void dragging_a_column_changes_only_the_display();
    void legacy_column_shown_under_data();
    void legacy_column_shown_under();
    void older_ledger_is_shown_under_the_current_columns();
};

// Exactly "OK" is green, a status with FAIL in it red, one with WARN yellow, and others get no
// colour. Case and blanks count: "ok" and "OK " stay plain.
void TestLedgerTab::status_colour_rule_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("colour");  // empty: none
    QTest::newRow("OK") << "OK"
                        << "#c8e6c9";
    QTest::newRow("WRITE_FAIL") << "WRITE_FAIL"
                                << "#ffcdd2";
    QTest::newRow("CONNECT_FAIL") << "CONNECT_FAIL"
                                  << "#ffcdd2";
    QTest::newRow("DISCOVER_FAIL") << "DISCOVER_FAIL"
                                   << "#ffcdd2";
    QTest::newRow("READ_FAIL") << "READ_FAIL"
                               << "#ffcdd2";
    QTest::newRow("VERIFY_WARN") << "VERIFY_WARN"
                                 << "#fff9c4";
    // Holds both words, so it pins the order of the tests: were WARN looked for first, this would
    // come out yellow.
    QTest::newRow("FAIL before WARN") << "FAIL_WARN"
                                      << "#ffcdd2";
    QTest::newRow("SUBNET_ERR") << "SUBNET_ERR"
                                << "";
    QTest::newRow("ok in lower case") << "ok"
                                      << "";
    QTest::newRow("OK with a blank") << "OK "
                                     << "";
    QTest::newRow("empty") << ""
                           << "";
}

// An empty expected colour stands for no value at all, so presence is compared before the name.
// QColor::name() gives lower-case #rrggbb, hence the lower-case strings in the data.
void TestLedgerTab::status_colour_rule() {
    QFETCH(QString, status);
    QFETCH(QString, colour);
    const auto c = ledger_status_color(status);
    QCOMPARE(c.has_value(), !colour.isEmpty());
    if (c)
        QCOMPARE(c->name(), colour);
}

void TestLedgerTab::positions_of_table_rows() {
    // The table shows the end of the file, so position = total - shown + row: 250 - 200 + 0 = 50,
    // and 250 - 200 + 199 = 249. When all is shown the offset is 0.
    QCOMPARE(ledger_position_of_row(250, 200, 0), 50);
    QCOMPARE(ledger_position_of_row(250, 200, 199), 249);
    QCOMPARE(ledger_position_of_row(10, 10, 3), 3);
    const QList<LedgerRecord> shown{record_for("A"), record_for("B"), record_for("C")};
    // Three records shown of a total of 7 start at position 4, so rows 0 and 2 become 4 and 6. Row
    // 9 lies past the shown records and is dropped. Each position carries the record shown there,
    // which lets a delete notice that the file has moved on.
    const QMap<int, LedgerRecord> chosen = ledger_rows_to_delete(shown, 7, {0, 2, 9});
    QCOMPARE(chosen.keys(), (QList<int>{4, 6}));
    QCOMPARE(chosen.value(4).value("MAC"), QStringLiteral("A"));
    QCOMPARE(chosen.value(6).value("MAC"), QStringLiteral("C"));
    // Success means exactly "OK", as with the green colour: "ok" counts towards the total but not
    // as a success.
    QCOMPARE(ledger_count_text({record_for("A"), record_for("B", "ok"), record_for("C", "SUBNET_ERR")}),
             QStringLiteral("总计: 3  成功: 1"));
}

// The file already has three rows, yet the table stays empty and the count label blank until a
// refresh; only the columns and the look are set up beforehand.
void TestLedgerTab::before_the_first_refresh() {
    Fixture f(ledger_of(numbered_rows(3)));
    QCOMPARE(f.table()->rowCount(), 0);
    QCOMPARE(f.table()->columnCount(), 8);
    for (int c = 0; c < 8; ++c)
        QCOMPARE(f.table()->horizontalHeaderItem(c)->text(), LEDGER_FIELDNAMES().at(c));
    QVERIFY(f.probe.ledger_count_label()->text().isEmpty());
    QHeaderView *header = f.table()->horizontalHeader();
    QVERIFY(header->sectionsMovable());
    QVERIFY(!header->stretchLastSection());
    QCOMPARE(header->sectionResizeMode(0), QHeaderView::ResizeToContents);
    QCOMPARE(f.table()->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(f.table()->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(f.table()->alternatingRowColors());
    QVERIFY(f.table()->verticalHeader()->isHidden());
    QVERIFY(f.button("删除选中")->styleSheet().contains("#FF9800"));
    QVERIFY(f.button("清空全部")->styleSheet().contains("#f44336"));
    QVERIFY(f.button("刷新"));
    QVERIFY(f.button("打开 CSV 文件"));
}

void TestLedgerTab::refresh_of_an_empty_ledger_data() {
    QTest::addColumn<bool>("remove_file");
    QTest::newRow("header only") << false;
    QTest::newRow("no file") << true;
}

// Both cases must look the same to the operator: an absent ledger is reported as zero records, not
// as a failure.
void TestLedgerTab::refresh_of_an_empty_ledger() {
    QFETCH(bool, remove_file);
    Fixture f;
    if (remove_file)
        QVERIFY(QFile::remove(f.path));
    f.click("刷新");
    QCOMPARE(f.table()->rowCount(), 0);
    QCOMPARE(f.probe.ledger_count_label()->text(), QStringLiteral("总计: 0  成功: 0"));
    QVERIFY(f.logged(QStringLiteral("记录: 0 条 (%1)").arg(QDir::toNativeSeparators(f.path)), log_color::black));
}

// Only the last 200 records are shown, in file order: row 0 is position 50, which holds M51. The
// label and the log count the rows shown, while total keeps the 250 needed to turn a row into a
// file position.
void TestLedgerTab::newest_200_of_250() {
    Fixture f(ledger_of(numbered_rows(250)));
    f.probe.refresh_ledger();
    QCOMPARE(f.table()->rowCount(), 200);
    QCOMPARE(f.table()->item(0, 2)->text(), QStringLiteral("M51"));
    QCOMPARE(f.table()->item(199, 2)->text(), QStringLiteral("M250"));
    QCOMPARE(f.probe.ledger_count_label()->text(), QStringLiteral("总计: 200  成功: 200"));
    QVERIFY(f.logged(QStringLiteral("记录: 200 条 (%1)").arg(QDir::toNativeSeparators(f.path)), log_color::black));
    QCOMPARE(f.probe.ledger_records().total, 250);
}

// Colour goes by status and covers all eight cells of a row. The count is 2 because the "ok" at
// index 4 is no success.
void TestLedgerTab::rows_coloured_and_counted() {
    const QStringList statuses{"OK", "VERIFY_WARN", "CONNECT_FAIL", "SUBNET_ERR", "ok", "WRITE_FAIL", "OK"};
    QList<QStringList> rows;
    for (int i = 0; i < statuses.size(); ++i)
        rows << row_for(QStringLiteral("M%1").arg(i), statuses.at(i));
    Fixture f(ledger_of(rows));
    f.probe.refresh_ledger();
    QCOMPARE(f.probe.ledger_count_label()->text(), QStringLiteral("总计: 7  成功: 2"));
    for (int r = 0; r < statuses.size(); ++r) {
        const auto expected = ledger_status_color(statuses.at(r));
        for (int c = 0; c < 8; ++c) {
            QTableWidgetItem *item = f.table()->item(r, c);
            // Cells must not be editable: typing into the table would show something the file does
            // not hold.
            QVERIFY(!(item->flags() & Qt::ItemIsEditable));
            // A row without a status colour must have no brush at all, not a white one, or the
            // table's alternating row colours would be painted over.
            if (expected)
                QCOMPARE(item->background().color(), *expected);
            else
                QCOMPARE(item->background().style(), Qt::NoBrush);
        }
    }
    QCOMPARE(f.table()->item(1, 7)->text(), QStringLiteral("VERIFY_WARN"));
    QCOMPARE(f.table()->item(1, 0)->text(), QStringLiteral("05-14 09:03:07"));
}

// Two of the three cells lie in row 1, so the rows are 1 and 4: the question must say 2 records,
// and M2 and M5 go.
void TestLedgerTab::delete_two_rows_chosen_by_three_cells() {
    Fixture f(ledger_of(numbered_rows(10)));
    f.probe.refresh_ledger();
    f.select_cell(1, 0);
    f.select_cell(1, 5);
    f.select_cell(4, 2);
    ModalAnswerer answerer({QMessageBox::Yes});
    f.click("删除选中");
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.unexpected(), 0);
    QCOMPARE(answerer.seen().at(0).title, QStringLiteral("删除记录"));
    QCOMPARE(answerer.seen().at(0).text, QStringLiteral("删除 2 条选中的记录？"));
    QCOMPARE(answerer.seen().at(0).icon, QMessageBox::Question);
    QCOMPARE(answerer.seen().at(0).buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(f.file_macs(), (QStringList{"M1", "M3", "M4", "M6", "M7", "M8", "M9", "M10"}));
    QVERIFY(f.logged(QStringLiteral("已删除 2 条记录"), log_color::ok));
    QCOMPARE(f.shown_macs(), f.file_macs());  // refreshed
}

// Rows 0 and 1 stand for positions 50 and 51. Taking table rows for file positions would delete M1
// and M2, which the operator never saw, so the first fifty are checked as well.
void TestLedgerTab::delete_among_250_removes_the_shown_records() {
    Fixture f(ledger_of(numbered_rows(250)));
    f.probe.refresh_ledger();
    f.select_cell(0, 0);
    f.select_cell(1, 0);
    ModalAnswerer answerer({QMessageBox::Yes});
    f.click("删除选中");
    QCOMPARE(answerer.seen().size(), 1);
    const QStringList macs = f.file_macs();
    QCOMPARE(macs.size(), 248);
    QStringList first_fifty;
    for (int i = 1; i <= 50; ++i)
        first_fifty << QStringLiteral("M%1").arg(i);
    QCOMPARE(macs.mid(0, 50), first_fifty);
    QCOMPARE(macs.at(50), QStringLiteral("M53"));
    QVERIFY(!macs.contains("M51") && !macs.contains("M52"));
}

void TestLedgerTab::delete_with_nothing_selected_asks_nothing() {
    Fixture f(ledger_of(numbered_rows(3)));
    f.probe.refresh_ledger();
    const QByteArray before = f.bytes();
    ModalAnswerer answerer;
    f.click("删除选中");
    QTest::qWait(30);  // a box, had one been opened, would have been seen by now
    QVERIFY(answerer.seen().isEmpty());
    QVERIFY(f.logged(QStringLiteral("未选择行"), log_color::warn));
    QCOMPARE(f.bytes(), before);
}

void TestLedgerTab::answering_no_changes_nothing() {
    Fixture f(ledger_of(numbered_rows(3)));
    f.probe.refresh_ledger();
    const QByteArray before = f.bytes();
    // One refusal for the delete and one for the clear, used in the order of the clicks.
    ModalAnswerer answerer({QMessageBox::No, QMessageBox::No});
    f.select_cell(0, 0);
    f.click("删除选中");
    f.click("清空全部");
    QCOMPARE(answerer.seen().size(), 2);
    QCOMPARE(answerer.unexpected(), 0);
    QCOMPARE(f.bytes(), before);
    QCOMPARE(f.table()->rowCount(), 3);
}

void TestLedgerTab::delete_after_an_unseen_append_that_moved_rows() {
    Fixture f(ledger_of(numbered_rows(5)));
    f.probe.refresh_ledger();
    // A batch writes a row for M1 without refreshing the tab: M1 moves to the end and
    // every later record moves up one place.
    QVERIFY(f.probe.ledger().append("10.10.10.100", "M1", "", "PN", "A-0009"));
    const QByteArray after_append = f.bytes();
    f.select_cell(2, 0);  // shows M3, whose place now holds M4
    // Confirm the delete, dismiss the warning that follows, and confirm the second delete further
    // down. The third answer is still unused when two boxes are checked.
    ModalAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Yes});
    f.click("删除选中");

    QCOMPARE(f.bytes(), after_append);  // nothing deleted
    QCOMPARE(answerer.seen().size(), 2);
    QCOMPARE(answerer.unexpected(), 0);
    QCOMPARE(answerer.seen().at(1).icon, QMessageBox::Warning);
    QCOMPARE(answerer.seen().at(1).title, QStringLiteral("删除记录"));
    QVERIFY(answerer.seen().at(1).text.contains(QStringLiteral("未删除任何记录")));
    QCOMPARE(f.shown_macs(), (QStringList{"M2", "M3", "M4", "M5", "M1"}));  // refreshed
    QVERIFY(f.logged_containing(QDir::toNativeSeparators(f.path), log_color::warn));

    // Chosen again from the fresh table, the delete goes through.
    f.select_cell(1, 0);
    // Row 1 now shows M3. The refresh must also have dropped the earlier selection: with row 2
    // still selected, M4 would be deleted too.
    f.click("删除选中");
    QCOMPARE(answerer.seen().size(), 3);
    QCOMPARE(f.file_macs(), (QStringList{"M2", "M4", "M5", "M1"}));
}

void TestLedgerTab::delete_after_an_unseen_append_at_the_end() {
    // A new MAC only adds a row at the end: the shown records keep their places.
    Fixture f(ledger_of(numbered_rows(250)));
    f.probe.refresh_ledger();
    QVERIFY(f.probe.ledger().append("10.10.10.100", "M999"));
    // The offset must come from the total at the last refresh: 250 - 200 + 0 = 50 is still M51.
    // Taken from the 251 records now in the file, it would be 51, which is M52. One row added and
    // one deleted leaves 250.
    f.select_cell(0, 0);
    ModalAnswerer answerer({QMessageBox::Yes});
    f.click("删除选中");
    QCOMPARE(answerer.seen().size(), 1);
    const QStringList macs = f.file_macs();
    QCOMPARE(macs.size(), 250);
    QVERIFY(!macs.contains("M51"));
    QCOMPARE(macs.last(), QStringLiteral("M999"));
}

void TestLedgerTab::clear_leaves_the_header() {
    Fixture f(ledger_of(numbered_rows(4)));
    f.probe.refresh_ledger();
    ModalAnswerer answerer({QMessageBox::Yes});
    f.click("清空全部");
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().at(0).title, QStringLiteral("清空全部记录"));
    QCOMPARE(answerer.seen().at(0).text, QStringLiteral("这将删除所有记录！\n\n确定吗？"));
    QCOMPARE(answerer.seen().at(0).icon, QMessageBox::Warning);
    QCOMPARE(answerer.seen().at(0).buttons, QMessageBox::Yes | QMessageBox::No);
    // Compared byte for byte with a ledger of no rows: the header has to stay, so the file remains
    // a current ledger.
    QCOMPARE(f.bytes(), ledger_of({}));
    QVERIFY(f.logged(QStringLiteral("记录已清空"), log_color::ok));
    QCOMPARE(f.table()->rowCount(), 0);
    QCOMPARE(f.probe.ledger_count_label()->text(), QStringLiteral("总计: 0  成功: 0"));
}

void TestLedgerTab::failing_ledger_shows_a_warning_box() {
    // A row saved in another encoding: reading stops before it.
    const QByteArray damaged = ledger_of(numbered_rows(2)) + "05-14 09:00:00,1,M\xe9,,PN,A-0003,1.0,OK\r\n" +
                               "05-14 09:00:01,1,M4,,PN,A-0004,1.0,OK\r\n";
    Fixture f(damaged);
    f.probe.refresh_ledger();
    QCOMPARE(f.shown_macs(), (QStringList{"M1", "M2"}));
    QVERIFY(f.logged_containing(QStringLiteral("line 4"), log_color::warn));

    ModalAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Ok});
    f.select_cell(0, 0);
    f.click("删除选中");
    f.click("清空全部");
    QCOMPARE(answerer.seen().size(), 4);  // question, failure, question, failure
    QCOMPARE(answerer.unexpected(), 0);
    for (int i : {1, 3}) {
        const SeenBox &box = answerer.seen().at(i);
        QCOMPARE(box.icon, QMessageBox::Warning);
        QVERIFY2(box.text.contains(QDir::toNativeSeparators(f.path)), qPrintable(box.text));
        QVERIFY2(box.text.contains(QStringLiteral("line 4: the text is not valid UTF-8")), qPrintable(box.text));
    }
    // Neither the delete nor the clear may rewrite a file that was not read to its end, since the
    // rows behind the damage would be lost.
    QCOMPARE(f.bytes(), damaged);
    QVERIFY(f.logged_containing(QStringLiteral("could not be read completely"), log_color::err));
}

// Clearing works without a refresh before it. The current header takes the old file's place,
// exactly one copy appears beside it, and the log must give that copy's path, as the operator
// could not find the old rows otherwise.
void TestLedgerTab::clearing_a_legacy_ledger_tells_where_it_is_kept() {
    const QByteArray legacy("timestamp,mac,serial_number\r\n2024-01-02 03:04:05,02:4B:01:00:00:07,7\r\n");
    Fixture f(legacy);
    ModalAnswerer answerer({QMessageBox::Yes});
    f.click("清空全部");
    const QStringList kept = QDir(f.dir.path()).entryList({"mac_ledger.legacy-*.csv"}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QVERIFY(f.logged_containing(QDir::toNativeSeparators(f.dir.filePath(kept.first())), log_color::warn));
    QCOMPARE(f.bytes(), ledger_of({}));
}

void TestLedgerTab::dragging_a_column_changes_only_the_display() {
    Fixture f(ledger_of(numbered_rows(2)));
    f.probe.refresh_ledger();
    const QByteArray before = f.bytes();
    // Moves the first column to the last visual place; its logical index stays 0. Items are
    // addressed by logical index, so the refresh still fills the time into column 0, and the
    // dragged order survives it.
    f.table()->horizontalHeader()->moveSection(0, 7);
    f.probe.refresh_ledger();
    QCOMPARE(f.table()->horizontalHeader()->logicalIndex(7), 0);
    QCOMPARE(f.table()->item(0, 0)->text(), QStringLiteral("05-14 09:03:07"));
    QCOMPARE(f.bytes(), before);
}

// Names match whatever their case and the blanks around them, and two old names, pn and
// part_number, lead to the same column. An unknown name gives an empty string, which means the
// column is left out.
void TestLedgerTab::legacy_column_shown_under_data() {
    QTest::addColumn<QString>("legacy");
    QTest::addColumn<QString>("current");  // empty: not shown
    QTest::newRow("timestamp") << "timestamp"
                               << "时间";
    QTest::newRow("ip") << "ip"
                        << "IP";
    QTest::newRow("MAC in capitals, blanks around") << " MAC "
                                                    << "MAC";
    QTest::newRow("new_ip") << "new_ip"
                            << "新IP";
    QTest::newRow("pn") << "pn"
                        << "PN";
    QTest::newRow("part_number") << "Part_Number"
                                 << "PN";
    QTest::newRow("internal_code") << "internal_code"
                                   << "内部编号";
    QTest::newRow("firmware_version") << "firmware_version"
                                      << "固件版本";
    QTest::newRow("status") << "status"
                            << "状态";
    // A MAC sequence number is not an internal code: left out rather than mislabelled.
    QTest::newRow("mac_seq") << "mac_seq"
                             << "";
    QTest::newRow("serial_number") << "serial_number"
                                   << "";
    QTest::newRow("anything else") << "operator"
                                   << "";
}

void TestLedgerTab::legacy_column_shown_under() {
    QFETCH(QString, legacy);
    QFETCH(QString, current);
    QCOMPARE(korvane::current_column_of(legacy), current);
}

void TestLedgerTab::older_ledger_is_shown_under_the_current_columns() {
    const QByteArray legacy(
        "timestamp,ip,mac,serial_number,status\r\n"
        "2024-01-05 10:00:00,10.10.10.100,02:4B:01:00:00:01,1,OK\r\n"
        "2024-01-05 10:01:00,10.10.10.101,02:4B:01:00:00:02,2,WRITE_FAIL\r\n");
    Fixture f(legacy);
    f.probe.refresh_ledger();

    QCOMPARE(f.table()->rowCount(), 2);
    // Columns 3 to 6 have no counterpart in the old header and stay empty. The serial number 1
    // must not turn up under any of them, and the timestamp keeps its old form with the year.
    const QStringList expected_first{"2024-01-05 10:00:00", "10.10.10.100", "02:4B:01:00:00:01", "", "", "", "", "OK"};
    for (int column = 0; column < 8; ++column)
        QCOMPARE(f.table()->item(0, column)->text(), expected_first.at(column));
    QCOMPARE(f.table()->item(1, 2)->text(), QStringLiteral("02:4B:01:00:00:02"));
    QCOMPARE(f.table()->item(1, 7)->text(), QStringLiteral("WRITE_FAIL"));
    // Coloured and counted by their status like any other rows.
    QCOMPARE(f.table()->item(0, 0)->background().color().name(), QStringLiteral("#c8e6c9"));
    QCOMPARE(f.table()->item(1, 0)->background().color().name(), QStringLiteral("#ffcdd2"));
    QCOMPARE(f.probe.ledger_count_label()->text(), QStringLiteral("总计: 2  成功: 1"));

    // The log says what is shown and what is not.
    QVERIFY(f.logged(QStringLiteral("旧格式台账 %1：按当前列显示 时间←timestamp, IP←ip, MAC←mac, 状态←status；"
                                    "未显示的列: serial_number。文件本身不会被修改。")
                         .arg(QDir::toNativeSeparators(f.path)),
                     log_color::warn));
    // Showing it changed nothing: the file as it was, no copy beside it.
    QCOMPARE(f.bytes(), legacy);
    // A copy is made when an old ledger is about to be replaced, as by a clear; a mere refresh
    // must not leave one.
    QVERIFY(QDir(f.dir.path()).entryList({"mac_ledger.legacy-*"}, QDir::Files).isEmpty());
}

// Creates a full QApplication, which the widgets need.
QTEST_MAIN(TestLedgerTab)
#include "test_ledger_tab.moc"

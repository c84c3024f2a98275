// The Ledger tab's "打印标签": the selected rows' labels into a PDF chosen as the
// operator does (the output box, then the save dialog), rows whose status is not OK
// only after the operator agrees, the box saying when there is no printer, and a file
// that cannot be written reported by its name.
#include <QDir>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <QPrinterInfo>

#include "labels/label_text.h"
#include "support/label_tools.h"
#include "support/log_reader.h"
#include "support/modal_answerer.h"
#include "support/production_tool_probe.h"
#include "support/save_dialog.h"
#include "window/label_output_dialog.h"
#include "window/production_tool.h"

using namespace korvane;
using namespace korvane::label_tools;

namespace {

// A production window on a temporary folder of its own, its ledger filled with four rows. Members
// are destroyed in reverse order, so the window goes before the folder it was given is removed;
// keep dir declared first.
struct Tab {
    QTemporaryDir dir;
    std::unique_ptr<ProductionTool> window;
    ProductionToolProbe probe;

    Tab() {
        window = std::make_unique<ProductionTool>(dir.path());
        // The window exists only from the line above, so the probe starts out default-made and is
        // bound to it here.
        probe = ProductionToolProbe(*window);
        window->show();
        // Four units: A-0002 failed, A-0004 is not selected in the tests.
        probe.ledger().append("10.10.10.100", "02:4B:01:00:00:01", "10.10.10.101", "KV-R20-202605-001", "A-0001");
        probe.ledger().append("10.10.10.100", "(unchanged)", "", "KV-R20-202605-001", "A-0002", "", "WRITE_FAIL");
        // This row carries text that could be taken for something else: markup in the PN and a
        // leading "=" in the code. Both must reach the label as plain characters.
        probe.ledger().append("10.10.10.100", "02:4B:01:00:00:03", "", "<b>KV</b>-R20-202605-001", "=A-0003");
        probe.ledger().append("10.10.10.100", "02:4B:01:00:00:04", "", "KV-R20-202605-001", "A-0004");
        // The rows went in through the ledger, not through the window, so the table is refreshed
        // before a test picks rows by index.
        probe.refresh_ledger();
    }
    // Takes table row numbers from 0 in the order appended, so {0, 2} is A-0001 and A-0003. The
    // Select flag adds to what is selected, which allows rows with gaps between them and is why
    // the old selection is cleared first.
    void select(const QList<int> &rows) {
        probe.ledger_table()->clearSelection();
        for (const int row : rows)
            probe.ledger_table()->selectionModel()->select(probe.ledger_table()->model()->index(row, 0),
                                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Only the path: nothing creates the file here, so its existence later shows that labels were
    // written.
    QString pdf() const { return dir.filePath("chosen.pdf"); }
};

}  // namespace

// Each test builds its own Tab, so no ledger rows, selection or files pass from one test to the
// next.
class TestLedgerLabels : public QObject {
    Q_OBJECT
private slots:
    void selected_rows_to_pdf_data();
    void selected_rows_to_pdf();
    void nothing_selected();
    void cancelled_output_writes_nothing();
    void output_box_says_when_there_is_no_printer();
    void pdf_that_cannot_be_written();
};

void TestLedgerLabels::selected_rows_to_pdf_data() {
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<int>("answer");         // to the question about rows not OK; NoButton: none asked
    QTest::addColumn<QStringList>("codes");  // page by page; empty: no file
    QTest::addColumn<QString>("question");   // the confirmation for rows not OK, if any

    const QString about_fail = QStringLiteral(
        "选中的 3 条记录中有 1 条状态不是 OK：\nA-0002 (WRITE_FAIL)\n\n这些标签上将印出其状态。是否也打印这些标签？\n"
        "（“否”只打印状态为 OK 的记录）");
    QTest::newRow("good rows only: no question")
        << QList<int>{0, 2} << int(QMessageBox::NoButton) << QStringList{"A-0001", "=A-0003"} << QString();
    QTest::newRow("failed row included on Yes")
        << QList<int>{0, 1, 2} << int(QMessageBox::Yes) << QStringList{"A-0001", "A-0002", "=A-0003"} << about_fail;
    // No drops only the failed row: three selected leave two labels. Cancel, on the same
    // selection, drops all three.
    QTest::newRow("failed row left out on No")
        << QList<int>{0, 1, 2} << int(QMessageBox::No) << QStringList{"A-0001", "=A-0003"} << about_fail;
    QTest::newRow("Cancel prints nothing")
        << QList<int>{0, 1, 2} << int(QMessageBox::Cancel) << QStringList{} << about_fail;
    // Here No leaves no label at all, so the output box must not follow the question.
    QTest::newRow("only a failed row, No: nothing")
        << QList<int>{1} << int(QMessageBox::No) << QStringList{}
        << QStringLiteral(
               "选中的 1 条记录中有 1 条状态不是 OK：\nA-0002 (WRITE_FAIL)\n\n"
               "这些标签上将印出其状态。是否也打印这些标签？\n（“否”只打印状态为 OK 的记录）");
}

// Builds the answers from the data row, clicks the button once and compares what was asked and
// what was written. Rows {0, 1, 2} with Yes need two answers, the question and then the output
// box; with Cancel the question is the only one.
void TestLedgerLabels::selected_rows_to_pdf() {
    QFETCH(QList<int>, rows);
    QFETCH(int, answer);
    QFETCH(QStringList, codes);
    QList<ModalAnswerer::Step> steps;
    // The steps stand in the order the boxes open, so the answer to the question goes in before
    // the choice of output.
    if (answer != QMessageBox::NoButton)
        steps.append(ModalAnswerer::click(static_cast<QMessageBox::StandardButton>(answer)));
    if (!codes.isEmpty())
        steps.append(ModalAnswerer::click(QStringLiteral("PDF 文件…")));
    QFETCH(QString, question);

    Tab tab;
    tab.select(rows);
    SaveDialogAnswer save(tab.pdf());
    ModalAnswerer boxes(steps);
    tab.probe.btn_print_labels()->click();
    QVERIFY(boxes.wait_answered(steps.size()));
    QCOMPARE(boxes.unexpected(), 0);

    // When the question is asked it is the first box seen; the output box is then the last.
    if (!question.isEmpty()) {
        QCOMPARE(boxes.seen().at(0).title, QStringLiteral("打印标签"));
        QCOMPARE(boxes.seen().at(0).text, question);
    }
    if (codes.isEmpty()) {
        QVERIFY(!save.seen().shown);
        QVERIFY(!QFileInfo::exists(tab.pdf()));
        return;
    }
    // The number is that of the labels left after the answer, not of the rows selected: three rows
    // with No give 2.
    QVERIFY(boxes.seen().last().text.startsWith(QStringLiteral("%1 张标签输出到：").arg(codes.size())));
    QVERIFY(QRegularExpression("^labels_\\d{8}_\\d{6}\\.pdf$").match(save.seen().proposed_name).hasMatch());
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(tab.pdf()); }, waits::EVENT_MS));

    SKIP_REST_WITHOUT_LABEL_TOOLS();
    QCOMPARE(pdf_info(tab.pdf()).value("Pages"), QString::number(codes.size()));
    // A form feed ends each page of the text, so piece i is page i and the labels must come out in
    // the order of codes.
    const QStringList pages = pdf_text(tab.pdf()).split('\f');
    for (int i = 0; i < codes.size(); ++i) {
        // value() gives an empty string for a page that is missing, so the check below fails with
        // a message instead of an index out of range.
        const QString page = without_blanks(pages.value(i));
        QVERIFY2(page.contains(codes.at(i)), qPrintable(page));
        // Compares two truths: the status must be on the failed unit's label and must be absent
        // from the others.
        QCOMPARE(page.contains("WRITE_FAIL"), codes.at(i) == "A-0002");
    }
    // Markup in a field is printed as its characters.
    if (codes.contains("=A-0003"))
        QVERIFY(without_blanks(pdf_text(tab.pdf())).contains("<b>KV</b>-R20-202605-001"));
    QVERIFY(
        log_has(tab.probe.log_text(),
                QStringLiteral("标签已保存: %1 张 → %2").arg(codes.size()).arg(QDir::toNativeSeparators(tab.pdf()))));
}

void TestLedgerLabels::nothing_selected() {
    Tab tab;
    tab.probe.ledger_table()->clearSelection();
    ModalAnswerer boxes;
    tab.probe.btn_print_labels()->click();
    QVERIFY(log_has(tab.probe.log_text(), QStringLiteral("未选择行")));
    QTest::qWait(50);  // no box opens (a slow machine can only make this pass wrongly)
    QCOMPARE(boxes.seen().size(), 0);
}

void TestLedgerLabels::cancelled_output_writes_nothing() {
    Tab tab;
    // Row 0 is OK, so no question comes first and the output box is the first box seen.
    tab.select({0});
    ModalAnswerer boxes(QList<ModalAnswerer::Step>{ModalAnswerer::escape()});
    tab.probe.btn_print_labels()->click();
    QVERIFY(boxes.wait_answered(1));
    QCOMPARE(boxes.seen().at(0).button_texts, (QStringList{"打印机…", "PDF 文件…", "取消"}));
    // Looks for a PDF of any name, since no name was ever chosen.
    QVERIFY(QDir(tab.dir.path()).entryList({"*.pdf"}).isEmpty());
}

void TestLedgerLabels::output_box_says_when_there_is_no_printer() {
    // The exact text below holds only without a printer, so the test cannot run where one is
    // installed.
    if (!QPrinterInfo::availablePrinters().isEmpty())
        QSKIP("this machine has a printer");
    Tab tab;
    tab.select({0});
    ModalAnswerer boxes(QList<ModalAnswerer::Step>{ModalAnswerer::escape()});
    tab.probe.btn_print_labels()->click();
    QVERIFY(boxes.wait_answered(1));
    QCOMPARE(boxes.seen().at(0).text, QStringLiteral("1 张标签输出到：\n\n") + NO_PRINTER_NOTE);
    QCOMPARE(boxes.seen().at(0).default_text, QStringLiteral("PDF 文件…"));
}

void TestLedgerLabels::pdf_that_cannot_be_written() {
    Tab tab;
    tab.select({0});
    // The folder exists while the path is being chosen, so the failure comes at the writing and
    // not in the dialog.
    QVERIFY(QDir(tab.dir.path()).mkdir("out"));
    const QString pdf = tab.dir.filePath("out/labels.pdf");
    // Between the choice and the writing, the folder goes away.
    SaveDialogAnswer save(pdf, QString(), [&] { QDir(tab.dir.filePath("out")).removeRecursively(); });
    // Two boxes are expected: the choice of output, then the error, which is therefore at index 1.
    ModalAnswerer boxes(QList<ModalAnswerer::Step>{
        ModalAnswerer::click(QStringLiteral("PDF 文件…")),
        ModalAnswerer::click(QMessageBox::Ok),
    });
    tab.probe.btn_print_labels()->click();
    QVERIFY(boxes.wait_answered(2));
    QCOMPARE(boxes.seen().at(1).title, QStringLiteral("打印标签"));
    // The message names the file.
    const QString why = QDir::toNativeSeparators(pdf) + QStringLiteral(": ");
    QVERIFY2(boxes.seen().at(1).text.startsWith(QStringLiteral("标签未保存: ") + why),
             qPrintable(boxes.seen().at(1).text));
#ifndef Q_OS_WIN
    // The reason after the file name is the system's own wording, so it is compared in full only
    // off Windows.
    QCOMPARE(boxes.seen().at(1).text,
             QStringLiteral("标签未保存: ") + why + QStringLiteral("No such file or directory"));
#endif
    const QStringList lines = log_texts(tab.probe.log_text());
    // Other lines may stand in the log, so one matching line anywhere is enough. It must name the
    // same file as the box.
    QVERIFY(std::any_of(lines.begin(), lines.end(), [&why](const QString &l) {
        return l.startsWith(QStringLiteral("[ERROR] Labels not written: ") + why);
    }));
    QVERIFY(!QFileInfo::exists(pdf));
}

// The tests show widgets, so they need the application object this macro makes. The moc file is
// included below because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestLedgerLabels)
#include "test_ledger_tab_labels.moc"

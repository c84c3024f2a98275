// Labels as they leave the tool: a picture at 300 dpi whose QR code a real decoder
// (zbarimg) reads back as the row's facts, PDFs whose pages and text poppler reads,
// the placement of labels on label rolls and office sheets, nothing drawn within 2 mm of
// the label's edge and what could not be drawn reported, and a batch's labels written
// unit by unit on the writer's thread (a printer that writes to a file becoming the
// batch's PDF, a job the printer does not take never counted as printed).

#include <QtTest>

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QTemporaryDir>

#include "labels/batch_labels.h"
#include "labels/label_file_writer.h"
#include "labels/label_output.h"
#include "labels/label_pdf_book.h"
#include "labels/label_renderer.h"
#include "support/file_bytes.h"
#include "support/label_tools.h"
#include "support/waits.h"

using namespace korvane;
using namespace korvane::label_tools;

class TestLabelRender : public QObject {
    Q_OBJECT
private slots:
    void init();
    void qr_code_reads_back_as_the_row_data();
    void qr_code_reads_back_as_the_row();
    void pdf_has_a_label_page_each_with_its_text();
    void layout_on_the_chosen_page_data();
    void layout_on_the_chosen_page();
    void printer_sheet_holds_a_grid_of_labels();
    void label_turned_for_an_upright_roll_still_scans();
    void batch_pdf_is_complete_after_each_unit();
    void batch_pdf_in_a_folder_that_cannot_be_written();
    void file_written_off_the_window_thread_keeps_earlier_pages();
    void pdf_that_cannot_be_written_names_the_file();
    void nothing_drawn_near_the_edge_data();
    void nothing_drawn_near_the_edge();
    void file_printer_becomes_the_batch_pdf();
    void printer_job_not_accepted_is_not_printed();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

namespace {

const QDate TODAY(2026, 5, 14);

LedgerRecord row(const QString &mac, const QString &new_ip, const QString &pn, const QString &code,
                 const QString &status = QStringLiteral("OK")) {
    return LedgerRecord{
        {"时间", "05-14 09:03:07"}, {"IP", "10.10.10.100"}, {"MAC", mac},    {"新IP", new_ip}, {"PN", pn},
        {"内部编号", code},         {"固件版本", ""},       {"状态", status}};
}

// Brand and model of 16 bytes each: the longest PN a unit can report, 44 bytes.
const QString LONGEST_PN = QStringLiteral("ABCDEFGHIJKLMNOP-QRSTUVWXYZ012345-202605-001");

LabelModel label_of(const LedgerRecord &record) { return label_from_record(record, TODAY); }

}  // namespace

void TestLabelRender::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Most checks read the labels back with zbarimg and poppler, which the Windows build's
    // suite (under Wine) cannot see; those checks are then skipped, saying why.
    const QByteArray test = QTest::currentTestFunction();
    const bool reads_back = test != "layout_on_the_chosen_page" &&
                            test != "batch_pdf_in_a_folder_that_cannot_be_written" &&
                            test != "pdf_that_cannot_be_written_names_the_file" &&
                            test != "file_written_off_the_window_thread_keeps_earlier_pages" &&
                            test != "printer_job_not_accepted_is_not_printed";
    const QString missing = missing_tools();
    if (reads_back && !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("reads labels back with %1, not found here").arg(missing)));
}

void TestLabelRender::qr_code_reads_back_as_the_row_data() {
    QTest::addColumn<LedgerRecord>("record");
    QTest::newRow("good unit with a new address")
        << row("02:4B:01:00:00:2A", "10.10.10.101", "KV-R20-202605-001", "A-0042");
    QTest::newRow("no new address") << row("02:4B:01:00:00:2B", "", "KV-R20-202605-001", "A-0043");
    QTest::newRow("longest PN, 44 bytes") << row("02:4B:FF:FF:FF:FF", "10.10.10.254", LONGEST_PN, "Z-16777215");
    QTest::newRow("Chinese brand and model")
        << row("02:4B:01:00:00:01", "10.10.10.102", "科沃激光-雷达R20-202605-001", "A-0001");
    QTest::newRow("fields starting with =") << row("=02:4B", "=1+1", "=HYPERLINK(\"http://x\")", "=A-0001");
    QTest::newRow("fields holding markup and separators")
        << row("<b>02:4B</b>", "", "<b>KV</b>;R20=x%41", "<i>A-0001</i>");
    QTest::newRow("failed unit") << row("(unchanged)", "", "KV-R20-202605-001", "A-0044", "WRITE_FAIL");
    QTest::newRow("line break kept in a ledger field") << row("02:4B:01:00:00:03", "", "KV\r\nR20", "A-0003");
}

void TestLabelRender::qr_code_reads_back_as_the_row() {
    QFETCH(LedgerRecord, record);
    const QImage image = label_image(label_of(record), 300);
    QCOMPARE(image.size(), QSize(591, 354));  // 50 x 30 mm at 300 dpi
    const QString png = dir_->filePath("label.png");
    QVERIFY(image.save(png));

    const QString decoded = decode_qr(png);
    QVERIFY2(!decoded.isEmpty(), "zbarimg read no QR code");
    QVERIFY2(!decoded.contains('\n') && !decoded.contains('\r'), qPrintable(decoded));

    QMap<QString, QString> fields;
    for (const auto &field : parse_label_qr_text(decoded))
        fields.insert(field.first, field.second);
    QCOMPARE(fields.value("MAC"), record.value("MAC"));
    QCOMPARE(fields.value("PN"), record.value("PN"));
    QCOMPARE(fields.value("SN"), record.value("内部编号"));
    QCOMPARE(fields.contains("IP"), !record.value("新IP").isEmpty());
    QCOMPARE(fields.value("IP"), record.value("新IP"));
    QCOMPARE(fields.value("DATE"), QStringLiteral("2026-05-14"));
    QCOMPARE(fields.contains("ST"), record.value("状态") != "OK");
    if (fields.contains("ST"))
        QCOMPARE(fields.value("ST"), record.value("状态"));
}

void TestLabelRender::pdf_has_a_label_page_each_with_its_text() {
    const QList<LedgerRecord> rows{
        row("02:4B:01:00:00:2A", "10.10.10.101", "KV-R20-202605-001", "A-0042"),
        row("02:4B:01:00:00:2B", "", LONGEST_PN, "A-0043", "CONNECT_FAIL"),
        row("02:4B:01:00:00:2C", "10.10.10.103", "科沃-<b>R20</b>-202605-001", "=A-0044"),
    };
    QList<LabelModel> labels;
    for (const LedgerRecord &r : rows)
        labels.append(label_of(r));
    const QString pdf = dir_->filePath("labels.pdf");
    QCOMPARE(write_labels_pdf(pdf, labels), QString());

    const QMap<QString, QString> info = pdf_info(pdf);
    QCOMPARE(info.value("Pages"), QStringLiteral("3"));
    // 50 x 30 mm is 141.73 x 85.04 pt; PDF page boxes come in whole points here.
    const QStringList size = info.value("Page size").split(' ');
    QVERIFY2(size.size() >= 3 && qAbs(size.at(0).toDouble() - 141.73) < 0.5 &&
                 qAbs(size.at(2).toDouble() - 85.04) < 0.5,
             qPrintable(info.value("Page size")));

    const QStringList pages = pdf_text(pdf).split('\f');
    QVERIFY(pages.size() >= 3);
    for (int i = 0; i < rows.size(); ++i) {
        const QString page = without_blanks(pages.at(i));
        for (const char *column : {"MAC", "PN", "内部编号", "新IP"})
            QVERIFY2(page.contains(without_blanks(rows.at(i).value(column))),
                     qPrintable(QStringLiteral("page %1 lacks %2: %3").arg(i + 1).arg(column, page)));
        QVERIFY(page.contains("2026-05-14"));
    }
    QVERIFY(without_blanks(pages.at(0)).contains("OK"));
    QVERIFY(without_blanks(pages.at(1)).contains("CONNECT_FAIL"));
    QVERIFY(!without_blanks(pages.at(1)).contains("OK"));

    // Each page's QR code, drawn as vector squares, scans from the printed page too.
    const QStringList pictures = pdf_pages_as_png(pdf, dir_->path());
    QCOMPARE(pictures.size(), 3);
    for (int i = 0; i < pictures.size(); ++i)
        QCOMPARE(decode_qr(pictures.at(i)), label_qr_text(labels.at(i)));
}

void TestLabelRender::layout_on_the_chosen_page_data() {
    QTest::addColumn<QSizeF>("area");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pages");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("rotated");
    QTest::addColumn<QPointF>("last_origin");
    QTest::newRow("label roll 50 x 30") << QSizeF(50, 30) << 3 << 3 << 1.0 << false << QPointF(0, 0);
    QTest::newRow("roll with margins") << QSizeF(48, 28) << 1 << 1 << 28.0 / 30 << false
                                       << QPointF((48 - 50 * 28.0 / 30) / 2, 0);
    QTest::newRow("roll loaded upright") << QSizeF(30, 50) << 2 << 2 << 1.0 << true << QPointF(0, 0);
    QTest::newRow("larger label scales up") << QSizeF(100, 60) << 1 << 1 << 2.0 << false << QPointF(0, 0);
    // A4 printable area: 3 columns of 52 mm, 9 rows of 32 mm.
    QTest::newRow("A4 sheet, 30 labels") << QSizeF(200, 287) << 30 << 2 << 1.0 << false << QPointF(104, 0);
    QTest::newRow("A4 sheet, one label") << QSizeF(200, 287) << 1 << 1 << 1.0 << false << QPointF(0, 0);
}

void TestLabelRender::layout_on_the_chosen_page() {
    QFETCH(QSizeF, area);
    QFETCH(int, count);
    QFETCH(int, pages);
    QFETCH(double, scale);
    QFETCH(bool, rotated);
    QFETCH(QPointF, last_origin);
    const QList<LabelPlacement> placements = label_layout(area, count);
    QCOMPARE(placements.size(), count);
    QCOMPARE(placements.last().page + 1, pages);
    QVERIFY(qFuzzyCompare(placements.last().scale, scale));
    QCOMPARE(placements.last().rotated, rotated);
    QVERIFY(qAbs(placements.last().origin_mm.x() - last_origin.x()) < 1e-9);
    QVERIFY(qAbs(placements.last().origin_mm.y() - last_origin.y()) < 1e-9);
    // Every label lies inside the area.
    for (const LabelPlacement &p : placements) {
        const QSizeF size = p.rotated ? QSizeF(30, 50) * p.scale : QSizeF(50, 30) * p.scale;
        QVERIFY(p.origin_mm.x() >= -1e-9 && p.origin_mm.y() >= -1e-9);
        QVERIFY(p.origin_mm.x() + size.width() <= area.width() + 1e-9);
        QVERIFY(p.origin_mm.y() + size.height() <= area.height() + 1e-9);
    }
}

void TestLabelRender::printer_sheet_holds_a_grid_of_labels() {
    // The printer path, on a printer that writes PDF: an A4 sheet of 27 labels a page.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir_->filePath("sheet.pdf"));
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(5, 5, 5, 5), QPageLayout::Millimeter);
    QList<LabelModel> labels;
    for (int i = 1; i <= 30; ++i)
        labels.append(label_of(row(QStringLiteral("02:4B:01:00:00:%1").arg(i, 2, 16, QChar('0')).toUpper(), "",
                                   "KV-R20-202605-001", QStringLiteral("A-%1").arg(i, 4, 10, QChar('0')))));
    QCOMPARE(print_labels(printer, labels), QString());

    const QMap<QString, QString> info = pdf_info(dir_->filePath("sheet.pdf"));
    QCOMPARE(info.value("Pages"), QStringLiteral("2"));
    QVERIFY2(info.value("Page size").contains("(A4)"), qPrintable(info.value("Page size")));
    const QStringList pages = pdf_text(dir_->filePath("sheet.pdf")).split('\f');
    QVERIFY(pages.value(0).contains("A-0001") && pages.value(0).contains("A-0027"));
    QVERIFY(!pages.value(0).contains("A-0028"));
    QVERIFY(pages.value(1).contains("A-0028") && pages.value(1).contains("A-0030"));
}

void TestLabelRender::label_turned_for_an_upright_roll_still_scans() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir_->filePath("upright.pdf"));
    printer.setPageSize(QPageSize(QSizeF(30, 50), QPageSize::Millimeter, "upright", QPageSize::ExactMatch));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    const LabelModel label = label_of(row("02:4B:01:00:00:2A", "10.10.10.101", "KV-R20-202605-001", "A-0042"));
    QCOMPARE(print_labels(printer, {label}), QString());
    const QStringList pictures = pdf_pages_as_png(dir_->filePath("upright.pdf"), dir_->path());
    QCOMPARE(pictures.size(), 1);
    const QImage page(pictures.first());
    QVERIFY(page.height() > page.width());
    QCOMPARE(decode_qr(pictures.first()), label_qr_text(label));
}

namespace {

LabelModel numbered_label(int i) {
    return label_of(
        row(QStringLiteral("02:4B:01:00:%1:%2").arg(i / 256, 2, 16, QChar('0')).arg(i % 256, 2, 16, QChar('0')), "",
            "KV-R20-202605-001", QStringLiteral("A-%1").arg(i, 4, 10, QChar('0'))));
}

// A printer that writes each job into the file at `path`.
LabelOutput file_printer(const QString &path) {
    LabelOutput output;
    output.printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    output.printer->setOutputFormat(QPrinter::PdfFormat);
    output.printer->setOutputFileName(path);
    return output;
}

// Adds the label and waits for its outcome.
LabelOutcome add_and_wait(BatchLabels &batch, const LabelModel &label) {
    QSignalSpy done(&batch, &BatchLabels::done);
    batch.add(label);
    if (done.isEmpty() && !done.wait(waits::EVENT_MS))
        return {label, QStringLiteral("no outcome reported"), {}};
    return done.first().first().value<LabelOutcome>();
}

// Whether every pixel within 2 mm of the picture's edge is white; else where the
// first one that is not lies.
QString ink_within_two_mm(const QImage &picture, int dpi) {
    const int margin = static_cast<int>(std::floor(2.0 / 25.4 * dpi));
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const bool near_edge = x < margin || y < margin || x >= picture.width() - margin ||
                                   y >= picture.height() - margin;
            if (near_edge && qGray(picture.pixel(x, y)) < 250)
                return QStringLiteral("ink at (%1, %2) of %3 x %4")
                    .arg(x)
                    .arg(y)
                    .arg(picture.width())
                    .arg(picture.height());
        }
    }
    return QString();
}

}  // namespace

void TestLabelRender::batch_pdf_is_complete_after_each_unit() {
    // More labels than the writer draws in one group: the file stays whole across groups.
    LabelOutput output;
    output.pdf_path = dir_->filePath("batch.pdf");
    BatchLabels batch(output);
    const int count = LabelPdfBook::GROUP_LABELS + 3;
    for (int i = 1; i <= count; ++i) {
        const LabelOutcome outcome = add_and_wait(batch, numbered_label(i));
        QCOMPARE(outcome.error, QString());
        QVERIFY(outcome.warnings.isEmpty());
        // Readable after every unit: all labels so far, in order.
        QCOMPARE(pdf_info(output.pdf_path).value("Pages"), QString::number(i));
    }
    const QStringList pages = pdf_text(output.pdf_path).split('\f');
    for (int i = 1; i <= count; ++i)
        QVERIFY2(pages.value(i - 1).contains(numbered_label(i).internal_code), qPrintable(pages.value(i - 1)));
    // A label of the second group scans as printed.
    const QStringList pictures = pdf_pages_as_png(output.pdf_path, dir_->path());
    QCOMPARE(pictures.size(), count);
    QCOMPARE(decode_qr(pictures.at(count - 1)), label_qr_text(numbered_label(count)));
    QCOMPARE(batch.printed().size(), count);
    QVERIFY(batch.not_printed().isEmpty());
}

void TestLabelRender::batch_pdf_in_a_folder_that_cannot_be_written() {
    // A plain file where the folder should be: not writable, even for root.
    QFile blocker(dir_->filePath("out"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LabelOutput output;
    output.pdf_path = dir_->filePath("out/batch.pdf");
    BatchLabels batch(output);
    for (int i = 1; i <= 2; ++i) {
        const LabelOutcome outcome = add_and_wait(batch, numbered_label(i));
        // The message names the file.
        QVERIFY2(outcome.error.startsWith(QDir::toNativeSeparators(output.pdf_path) + ": "), qPrintable(outcome.error));
    }
    QCOMPARE(batch.not_printed().size(), 2);
    QCOMPARE(batch.not_printed().at(1).internal_code, QStringLiteral("A-0002"));
    QVERIFY(batch.printed().isEmpty());

    // Once the folder is there, the next unit's label is written alone: the labels that
    // failed are not slipped into the file unannounced.
    QVERIFY(blocker.remove());
    QVERIFY(QDir(dir_->path()).mkdir("out"));
    QCOMPARE(add_and_wait(batch, numbered_label(3)).error, QString());
    batch.finish();
    SKIP_REST_WITHOUT_LABEL_TOOLS();
    QCOMPARE(pdf_info(output.pdf_path).value("Pages"), QStringLiteral("1"));
    QVERIFY(pdf_text(output.pdf_path).contains("A-0003"));
}

void TestLabelRender::file_written_off_the_window_thread_keeps_earlier_pages() {
    LabelFileWriter writer(dir_->filePath("written.pdf"));
    QSignalSpy written(&writer, &LabelFileWriter::label_written);
    QThread *writing = nullptr;
    connect(
        &writer, &LabelFileWriter::label_written, &writer,
        [&writing](const LabelModel &, const QStringList &) { writing = QThread::currentThread(); },
        Qt::DirectConnection);
    for (int i = 1; i <= 3; ++i)
        writer.add(numbered_label(i));
    writer.finish();
    QCOMPARE(written.count(), 3);
    QVERIFY(writing && writing != QThread::currentThread());

    // Pages of a full group are kept as bytes: later labels leave them as they are.
    LabelPdfBook book;
    for (int i = 1; i <= LabelPdfBook::GROUP_LABELS + 1; ++i)
        QCOMPARE(book.add({numbered_label(i)}), QString());
    const std::vector<ByteSpan> pieces = book.pieces();
    const QByteArray first_group = book.bytes().left(int(pieces.at(0).size + pieces.at(1).size));
    for (int i = LabelPdfBook::GROUP_LABELS + 2; i <= LabelPdfBook::GROUP_LABELS + 4; ++i)
        QCOMPARE(book.add({numbered_label(i)}), QString());
    QVERIFY(book.bytes().startsWith(first_group));
    QCOMPARE(book.page_count(), LabelPdfBook::GROUP_LABELS + 4);
}

void TestLabelRender::pdf_that_cannot_be_written_names_the_file() {
    const QString path = dir_->filePath("missing/labels.pdf");
    const QString error = write_labels_pdf(path, {numbered_label(1)});
    QVERIFY2(error.startsWith(QDir::toNativeSeparators(path) + QStringLiteral(": ")), qPrintable(error));
#ifndef Q_OS_WIN
    QCOMPARE(error, QDir::toNativeSeparators(path) + QStringLiteral(": No such file or directory"));
#endif
}

void TestLabelRender::nothing_drawn_near_the_edge_data() {
    QTest::addColumn<LedgerRecord>("record");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("code_end");  // what must show of the internal code's end
    QTest::newRow("usual label") << row("02:4B:01:00:00:2A", "10.10.10.101", "KV-R20-202605-001", "A-0042")
                                 << QStringList() << QString("A-0042");
    QTest::newRow("widest facts") << row("02:4B:FF:FF:FF:FF", "10.10.10.254", LONGEST_PN, "Z-16777215") << QStringList()
                                  << QString("Z-16777215");
    QTest::newRow("failed unit, status inverted")
        << row("(unchanged)", "", "科沃激光-雷达R20-202605-001", "A-0044", "CONNECT_FAIL") << QStringList()
        << QString("A-0044");
    QTest::newRow("long internal code: cut in the middle")
        << row("02:4B:01:00:00:2A", "10.10.10.101", "KV-R20-202605-001", "A-000000000000000000000000123457")
        << QStringList{QStringLiteral("内部编号 被截断（…）")} << QString("123457");
    QTest::newRow("QR text too long") << row("02:4B:01:00:00:2A", "", QString(3000, QChar('P')), "A-0045")
                                      << QStringList{QStringLiteral("QR: 内容过长"), QStringLiteral("PN 被截断（…）")}
                                      << QString("A-0045");
}

void TestLabelRender::nothing_drawn_near_the_edge() {
    QFETCH(LedgerRecord, record);
    QFETCH(QStringList, warnings);
    QFETCH(QString, code_end);
    const LabelModel label = label_of(record);

    // Drawn into a picture at a thermal printer's 300 dpi...
    const QImage image = label_image(label, 300);
    const QString near = ink_within_two_mm(image, 300);
    QVERIFY2(near.isEmpty(), qPrintable(near));
    // ... and into a PDF, rasterised as a printer would.
    const QString pdf = dir_->filePath("label.pdf");
    QList<QStringList> drawn;
    QCOMPARE(write_labels_pdf(pdf, {label}, &drawn), QString());
    QCOMPARE(drawn.value(0), warnings);
    const QStringList pictures = pdf_pages_as_png(pdf, dir_->path());
    QCOMPARE(pictures.size(), 1);
    const QString near_printed = ink_within_two_mm(QImage(pictures.first()), 300);
    QVERIFY2(near_printed.isEmpty(), qPrintable(near_printed));

    // The end of the internal code, which tells units apart, always shows.
    const QString text = without_blanks(pdf_text(pdf));
    QVERIFY2(text.contains(code_end), qPrintable(text));
    if (!warnings.contains(QStringLiteral("QR: 内容过长")))
        QCOMPARE(decode_qr(pictures.first()), label_qr_text(label));
}

void TestLabelRender::file_printer_becomes_the_batch_pdf() {
    // Qt's "Print to File (PDF)": every job goes to the same file.
    const LabelOutput chosen = file_printer(dir_->filePath("print.pdf"));
    // A file of an earlier batch started in the same second keeps its labels.
    const QString stamp = QStringLiteral("20260514_090307");
    QVERIFY(write_labels_pdf(dir_->filePath("labels_20260514_090307.pdf"), {numbered_label(9)}).isEmpty());
    const QByteArray earlier = read_bytes(dir_->filePath("labels_20260514_090307.pdf"));

    const LabelOutput output = batch_label_output(chosen, dir_->path(), stamp);
    QVERIFY(output.is_pdf());
    QCOMPARE(output.pdf_path, dir_->filePath("labels_20260514_090307_2.pdf"));
    QVERIFY2(output.note.contains(QDir::toNativeSeparators(dir_->filePath("print.pdf"))), qPrintable(output.note));

    BatchLabels batch(output);
    for (int i = 1; i <= 3; ++i)
        QCOMPARE(add_and_wait(batch, numbered_label(i)).error, QString());
    batch.finish();
    QVERIFY(!QFileInfo::exists(dir_->filePath("print.pdf")));
    QCOMPARE(read_bytes(dir_->filePath("labels_20260514_090307.pdf")), earlier);
    QCOMPARE(pdf_info(output.pdf_path).value("Pages"), QStringLiteral("3"));

    // A real printer (no output file) stays the choice.
    LabelOutput real;
    real.printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    real.printer->setOutputFileName(QString());
    QCOMPARE(batch_label_output(real, dir_->path(), stamp).printer, real.printer);
}

void TestLabelRender::printer_job_not_accepted_is_not_printed() {
    // A job the printer does not take (here: a file it cannot open) is no label printed.
    BatchLabels batch(file_printer(dir_->filePath("missing/print.pdf")));
    const LabelOutcome outcome = add_and_wait(batch, numbered_label(1));
    QVERIFY(!outcome.error.isEmpty());
    QVERIFY(batch.printed().isEmpty());
    QCOMPARE(batch.not_printed().size(), 1);
}

QTEST_MAIN(TestLabelRender)
#include "test_label_render.moc"

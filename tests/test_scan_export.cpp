// The scan exports without the window: the export rows, the CSV form with its formula
// guard, and the crash-safe file replacement that every export and the cache use.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>

#include "records/safe_write.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "window/scan_rows.h"

using namespace korvane;

namespace {

// Device records built by unit() go through scan_export_rows() and then scan_export_csv(), and the
// results are compared with literals written out here. BOM and HEADER are the shared start of the
// expected CSV output, so a change to the columns has to be made here as well as in the row tests.
// The data-driven field test sends one text at a time through the same path inside an otherwise
// fixed line. The file replacement tests are independent of the rows: they write into temporary
// directories and check the returned error text, the bytes on disk and the directory listing.
const QByteArray BOM("\xEF\xBB\xBF");
const QByteArray HEADER = QStringLiteral("#,状态,设备 IP,SN,PN,内部编号,固件版本,发现时间\r\n").toUtf8();

// The MAC fills the SN column and serial_number fills 内部编号. source_ip and tcp_port have no column,
// and source_ip differs from ip so that a mix-up of the two would show in the output.
DeviceInfo unit(int order, bool online, const QString &serial = QStringLiteral("A-0001")) {
    return DeviceInfo{{"_order", order},
                      {"_online", online},
                      {"ip", "10.10.10.100"},
                      {"mac_hex", "024B01000001"},
                      {"part_number", "KV-R20-202501-001"},
                      {"serial_number", serial},
                      {"firmware", "1.2.3.4"},
                      {"first_seen", "14:00:01"},
                      {"source_ip", "10.10.10.9"},
                      {"tcp_port", 6000}};
}

}  // namespace

class TestScanExport : public QObject {
    Q_OBJECT
private slots:
    void rows_follow_first_seen_order_and_logical_columns();
    void rows_for_missing_values_and_records();

    void csv_file_is_byte_exact();
    void field_forms_data();
    void field_forms();

    void safe_write_creates_and_replaces_whole();
    void safe_write_failure_leaves_old_file_data();
    void safe_write_failure_leaves_old_file();
};

void TestScanExport::rows_follow_first_seen_order_and_logical_columns() {
    // The order is the reverse of the map's own key order, since QMap iterates M1 first. Rows that
    // followed the map would put M2's record second and fail the comparison of rows[0].
    const QStringList order = {"M2", "M1"};
    const QMap<QString, DeviceInfo> info = {{"M1", unit(2, true, "A-0002")}, {"M2", unit(1, false)}};
    const QList<ScanExportRow> rows = scan_export_rows(order, info);
    QCOMPARE(rows.size(), 2);
    const ScanExportRow expected_first = {{"#", "1"},
                                          {"状态", "离线"},
                                          {"设备 IP", "10.10.10.100"},
                                          {"SN", "024B01000001"},
                                          {"PN", "KV-R20-202501-001"},
                                          {"内部编号", "A-0001"},
                                          {"固件版本", "1.2.3.4"},
                                          {"发现时间", "14:00:01"}};
    QCOMPARE(rows[0], expected_first);
    QCOMPARE(rows[1][0].second, QString("2"));
    QCOMPARE(rows[1][1].second, QString("在线"));
    QCOMPARE(rows[1][5].second, QString("A-0002"));
    QCOMPARE(scan_column_labels(),
             (QStringList{"#", "状态", "设备 IP", "SN", "PN", "内部编号", "固件版本", "发现时间"}));
}

void TestScanExport::rows_for_missing_values_and_records() {
    // A unit restored from the cache has no mac_hex and so an empty SN; a MAC without
    // a record gives empty fields and the offline status.
    DeviceInfo restored = unit(0, false);
    restored.remove("mac_hex");
    const QList<ScanExportRow> rows = scan_export_rows({"R", "X"}, {{"R", restored}});
    // The first column is the record's _order value and not the position in the list: this first
    // row shows 0, where counting rows would give 1.
    QCOMPARE(rows[0][0].second, QString("0"));
    QCOMPARE(rows[0][3].second, QString());
    const QStringList none = {"", "离线", "", "", "", "", "", ""};
    QStringList got;
    for (const auto &field : rows[1])
        got << field.second;
    QCOMPARE(got, none);
}

void TestScanExport::csv_file_is_byte_exact() {
    // The serial needs quoting for both its comma and its quotes, so B-0001, "x" is written with
    // the inner quotes doubled and one pair around the whole.
    DeviceInfo odd = unit(2, true, "B-0001, \"x\"");
    odd["part_number"] = "=HYPERLINK(\"http://example.invalid\")";
    // An empty last field still keeps its separator: the expected line ends in a comma directly
    // followed by CRLF.
    odd["first_seen"] = "";
    const QList<ScanExportRow> rows = scan_export_rows({"M1", "M2"}, {{"M1", unit(1, true)}, {"M2", odd}});
    const QByteArray expected =
        BOM + HEADER +
        QStringLiteral("1,在线,10.10.10.100,024B01000001,KV-R20-202501-001,A-0001,1.2.3.4,14:00:01\r\n").toUtf8() +
        QStringLiteral(
            "2,在线,10.10.10.100,024B01000001,"
            "\"'=HYPERLINK(\"\"http://example.invalid\"\")\","
            "\"B-0001, \"\"x\"\"\",1.2.3.4,\r\n")
            .toUtf8();
    QCOMPARE(scan_export_csv(rows), expected);
    // No rows still gives a complete file start, byte order mark and header line included.
    QCOMPARE(scan_export_csv({}), BOM + HEADER);
}

// How one text is written into the export: quoted only where needed, and guarded with
// an apostrophe where a spreadsheet would take it for a formula.
void TestScanExport::field_forms_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << "A-0001" << QByteArray("A-0001");
    QTest::newRow("empty") << "" << QByteArray("");
    QTest::newRow("blank and non-ASCII") << "激光 雷达" << QString("激光 雷达").toUtf8();
    QTest::newRow("comma") << "a,b" << QByteArray("\"a,b\"");
    QTest::newRow("quote") << "say \"hi\"" << QByteArray("\"say \"\"hi\"\"\"");
    QTest::newRow("LF") << "a\nb" << QByteArray("\"a\nb\"");
    QTest::newRow("=") << "=1+1" << QByteArray("'=1+1");
    QTest::newRow("+") << "+86" << QByteArray("'+86");
    QTest::newRow("-") << "-1" << QByteArray("'-1");
    QTest::newRow("@") << "@SUM(A1)" << QByteArray("'@SUM(A1)");
    QTest::newRow("tab") << "\tx" << QByteArray("'\tx");
    // CR triggers both rules. The apostrophe goes in first and the quotes go around it, so that it
    // is the first character of the field's content once a reader has removed the quotes.
    QTest::newRow("CR, quoted too") << "\rx" << QByteArray("\"'\rx\"");
    QTest::newRow("- and comma") << "-1,2" << QByteArray("\"'-1,2\"");
    // Only the first character decides about the guard: the minus inside this part number, and the
    // equals sign behind a blank in the next row, stay as they are.
    QTest::newRow("trigger inside") << "KV-R20" << QByteArray("KV-R20");
    QTest::newRow("after a blank") << " =1" << QByteArray(" =1");
    // A leading LF leads to quoting but not to the apostrophe, unlike a leading tab or CR.
    QTest::newRow("LF first") << "\nx" << QByteArray("\"\nx\"");
    QTest::newRow("apostrophe first") << "'x" << QByteArray("'x");
    QTest::newRow("apostrophe then =") << "'=x" << QByteArray("'=x");
    QTest::newRow("hash") << "#1" << QByteArray("#1");
}

void TestScanExport::field_forms() {
    QFETCH(QString, text);
    QFETCH(QByteArray, written);
    DeviceInfo info = unit(1, true);
    // The text under test travels as the part number, the fifth column, so text that broke out of
    // its field would also shift the fixed columns after it.
    info["part_number"] = text;
    const QByteArray csv = scan_export_csv(scan_export_rows({"M"}, {{"M", info}}));
    const QByteArray expected = BOM + HEADER + "1," + QString("在线").toUtf8() + ",10.10.10.100,024B01000001," +
                                written + ",A-0001,1.2.3.4,14:00:01\r\n";
    QCOMPARE(csv, expected);
}

void TestScanExport::safe_write_creates_and_replaces_whole() {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    QCOMPARE(write_file_safely(path, "first, long content\r\n"), QString());
    QCOMPARE(read_bytes(path), QByteArray("first, long content\r\n"));
    // The second content is shorter on purpose. Writing over the old file without cutting it would
    // leave "2nd" followed by the rest of the first text.
    QCOMPARE(write_file_safely(path, "2nd"), QString());
    QCOMPARE(read_bytes(path), QByteArray("2nd"));
    // Hidden files are listed too, so a temporary file left behind under a dot name would be
    // noticed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.csv"});
}

void TestScanExport::safe_write_failure_leaves_old_file_data() {
    // A small file sits in the write buffer until the end, a large one goes straight
    // through: the failure surfaces at different steps.
    QTest::addColumn<int>("size");
    QTest::newRow("buffered") << 200;
    QTest::newRow("large") << 100000;
}

void TestScanExport::safe_write_failure_leaves_old_file() {
    QFETCH(int, size);
    const QString name = QStringLiteral("scan_devices.csv");
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const QByteArray old_content = "old content that must survive\n";
    QVERIFY(write_bytes(path, old_content));
    QString error;
    {
        // The disk "fills up" after 64 bytes of the new file.
        FileSizeLimit full_disk(64);
        // Where the limit cannot be set the write would simply succeed, so the test is skipped
        // instead of failing. The limit lasts for this block only and is gone before the checks
        // below.
        if (!full_disk.active())
            QSKIP(FileSizeLimit::UNAVAILABLE);
        error = write_file_safely(path, QByteArray(size, 'x'));
    }
    QVERIFY(!error.isEmpty());
    // The system's own reason, although the write that failed had written part.
    QCOMPARE(error, qt_error_string(EFBIG));
    QCOMPARE(read_bytes(path), old_content);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});

    // A target that cannot be replaced at all (a directory stands there) fails, too.
    QVERIFY(QDir(dir.path()).mkdir("taken"));
    // Both cases need only some error text: the wording depends on which step fails. The second
    // one shows that a missing parent directory is reported to the caller.
    QVERIFY(!write_file_safely(dir.filePath("taken"), "x").isEmpty());
    QVERIFY(!write_file_safely(dir.filePath("no/such/dir/file.csv"), "x").isEmpty());
}

QTEST_GUILESS_MAIN(TestScanExport)
#include "test_scan_export.moc"

// The program folder of a station may hold Chinese characters and blanks, such as
// "C:\产线 工具\". Everything the tool keeps beside the program must work there: the
// ledger the window creates at start, the window icon, the scan cache written and read
// back, and the exports. On Windows this is where a narrow (code-page) file name would
// break; the test runs the same on Linux and under Windows.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "records/mac_ledger.h"
#include "records/safe_write.h"
#include "support/file_bytes.h"
#include "window/production_tool.h"
#include "window/scan_document.h"
#include "window/scan_rows.h"

namespace korvane {}
using namespace korvane;

namespace {

const QString FOLDER_NAME = QStringLiteral("产线 工具");

DeviceInfo unit(int n) {
    const QString hex = QStringLiteral("%1").arg(n, 2, 16, QLatin1Char('0')).toUpper();
    return DeviceInfo{{"mac", "02:4B:01:00:00:" + hex},
                      {"mac_hex", "024B010000" + hex},
                      {"ip", QStringLiteral("127.0.0.%1").arg(n)},
                      {"source_ip", QStringLiteral("127.0.0.%1").arg(n)},
                      {"tcp_port", 6000},
                      {"udp_port", 5000},
                      {"product_name", "激光雷达"},
                      {"product_model", "R20"},
                      {"serial_number", QStringLiteral("A-%1").arg(n, 4, 10, QLatin1Char('0'))},
                      {"firmware", "1.2.3.4"},
                      {"part_number", "KV-R20-202501-001"},
                      {"first_seen", "14:00:00"},
                      {"last_seen", "14:10:00"},
                      {"_online", true},
                      {"_order", n}};
}

}  // namespace

class ProgramFolderTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void window_keeps_its_ledger_and_shows_its_icon_there();
    void scan_cache_and_exports_are_written_and_read_there();

private:
    QTemporaryDir tmp_;
    QString folder_;
};

void ProgramFolderTest::init() {
    QVERIFY(tmp_.isValid());
    QVERIFY(QDir(tmp_.path()).mkpath(FOLDER_NAME + "/assets"));
    folder_ = QDir(tmp_.path()).filePath(FOLDER_NAME);
    QVERIFY(QFile::copy(QStringLiteral(KORVANE_SOURCE_DIR "/assets/logo.png"), folder_ + "/assets/logo.png"));
}

void ProgramFolderTest::cleanup() { QDir(folder_).removeRecursively(); }

void ProgramFolderTest::window_keeps_its_ledger_and_shows_its_icon_there() {
    const QString ledger_path = QDir(folder_).filePath(QString::fromLatin1(DEFAULT_LEDGER_FILE));
    {
        ProductionTool tool(folder_);
        // The ledger was created at start, in the folder, with its header.
        const QByteArray created = read_bytes(ledger_path);
        QVERIFY2(created.startsWith("\xEF\xBB\xBF"), created.toHex().constData());
        QVERIFY(QString::fromUtf8(created.mid(3)).startsWith(LEDGER_FIELDNAMES().join(',') + "\r\n"));

        // The icon came from assets/ in that folder: the window shows the same picture.
        const QImage logo(folder_ + "/assets/logo.png");
        QVERIFY(!logo.isNull());
        QVERIFY(!tool.windowIcon().isNull());
        const QImage shown = tool.windowIcon().pixmap(logo.size()).toImage();
        QCOMPARE(shown.size(), logo.size());
        QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 logo.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

    // Rows written there are read back from there by the next start.
    MacLedger ledger(ledger_path);
    QVERIFY(ledger.creation_error().isEmpty());
    QVERIFY(ledger.append("10.10.10.100", "02:4B:01:00:00:01", "10.10.10.201", "KV-R20-202605-001", "A-0001", "2.1.0",
                          "OK"));
    ProductionTool again(folder_);
    MacLedger reread(ledger_path);
    const LedgerPage page = reread.get_records();
    QCOMPARE(page.total, 1);
    QCOMPARE(page.records.first().value(QStringLiteral("内部编号")), QStringLiteral("A-0001"));
    // Only the ledger and its lock files are there, and nothing went to a mangled name
    // elsewhere.
    const QStringList files = QDir(folder_).entryList(QDir::Files | QDir::Hidden);
    QVERIFY(files.contains(QString::fromLatin1(DEFAULT_LEDGER_FILE)));
    for (const QString &name : files)
        QVERIFY2(name.startsWith(QString::fromLatin1(DEFAULT_LEDGER_FILE)), qPrintable(name));
    QCOMPARE(QDir(tmp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{FOLDER_NAME});
}

void ProgramFolderTest::scan_cache_and_exports_are_written_and_read_there() {
    QStringList order;
    QMap<QString, DeviceInfo> info;
    for (int n = 1; n <= 3; ++n) {
        order << unit(n).value("mac").toString();
        info.insert(order.last(), unit(n));
    }

    // The scan cache, as Stop writes it and the next start offers and restores it.
    const QString cache = QDir(folder_).filePath(QString::fromLatin1(SCAN_CACHE_FILE));
    const QByteArray document = scan_document(order, info, QDateTime(QDate(2026, 5, 4), QTime(14, 10, 0)));
    QCOMPARE(write_file_safely(cache, document), QString());
    QCOMPARE(read_bytes(cache), document);
    const std::optional<ScanCacheOffer> offer = read_scan_cache_offer(cache);
    QVERIFY(offer.has_value());
    QCOMPARE(offer->count, 3);
    QCOMPARE(offer->saved_at, QStringLiteral("2026-05-04 14:10:00"));
    const ScanCacheContents contents = read_scan_document(cache);
    QVERIFY2(contents.error.isEmpty(), qPrintable(contents.error));
    QCOMPARE(contents.units.size(), 3);
    QCOMPARE(contents.units.at(1).value("product_name").toString(), QStringLiteral("激光雷达"));

    // The exports: the fixed one and a name the operator chose, in Chinese too; then
    // replaced by a second export, as the buttons do.
    const QByteArray csv = scan_export_csv(scan_export_rows(order, info));
    for (const QString &name : {QStringLiteral("scan_devices.csv"), QStringLiteral("扫描 导出.csv")}) {
        const QString path = QDir(folder_).filePath(name);
        QCOMPARE(write_file_safely(path, "earlier"), QString());
        QCOMPARE(write_file_safely(path, csv), QString());
        QCOMPARE(read_bytes(path), csv);
    }
    QStringList expected{QStringLiteral("scan_cache.json"), QStringLiteral("scan_devices.csv"),
                         QStringLiteral("扫描 导出.csv")};
    QStringList files = QDir(folder_).entryList(QDir::Files);
    files.sort();
    expected.sort();
    QCOMPARE(files, expected);  // no temporary file left behind
}

QTEST_MAIN(ProgramFolderTest)
#include "test_program_folder.moc"

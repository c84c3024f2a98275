// The scan cache and the exports on the real window: what Stop writes, what the next
// start offers and restores, what the four export buttons write and log.
// uses-discovery-ports: one case starts and stops the scanner (bound to UDP 8082) to see
// that Start offers the cache and Stop saves it; the connection bar points at loopback.
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QGroupBox>
#include <QtTest>
#include <memory>

#include "support/discovery_ports.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/log_reader.h"
#include "support/modal_answerer.h"
#include "support/production_tool_probe.h"
#include "support/save_dialog.h"
#include "window/production_tool.h"
#include "window/scan_document.h"
#include "window/scan_rows.h"

using namespace korvane;

namespace {

// Builds one discovery record as the scanner would list it, with values derived from n so that
// units stay distinct. For n = 10 the MAC ends in 0A, the serial number is A-0010 and the TCP port
// 6010. Keep n between 1 and 255: it fills one hex octet of the MAC and the last number of both
// addresses. first_seen uses just the last digit of n, so units 1 and 11 share it.
DeviceInfo unit(int n, bool online) {
    const QString hex = QStringLiteral("%1").arg(n, 2, 16, QLatin1Char('0')).toUpper();
    return DeviceInfo{{"mac", "02:4B:01:00:00:" + hex},
                      {"mac_hex", "024B010000" + hex},
                      {"ip", QStringLiteral("127.0.0.%1").arg(n)},
                      {"source_ip", QStringLiteral("127.0.1.%1").arg(n)},
                      {"tcp_port", 6000 + n},
                      {"udp_port", 5000},
                      {"product_name", "激光雷达"},
                      {"product_model", "R20"},
                      {"serial_number", QStringLiteral("A-%1").arg(n, 4, 10, QLatin1Char('0'))},
                      {"firmware", "1.2.3.4"},
                      {"part_number", "KV-R20-202501-001"},
                      {"first_seen", "14:00:0" + QString::number(n % 10)},
                      {"last_seen", "14:10:00"},
                      {"_online", online},
                      {"_order", n}};
}

}  // namespace

class TestScanCacheWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void init();
    void cleanup();

    void stop_with_empty_table_keeps_cache();
    void stop_saves_cache_that_next_run_restores();
    void cache_write_failure_keeps_old_cache();
    void load_data();
    void load();
    void hand_edited_values_are_safe_in_every_use();

    void offer_data();
    void offer();
    void start_offers_cache_and_stop_saves_it();

    void empty_table_exports_nothing();
    void csv_export_in_logical_order();
    void cancelled_dialog_writes_and_logs_nothing();
    void excel_export_writes_the_csv_and_opens_nothing();
    void backup_format_by_suffix_data();
    void backup_format_by_suffix();
    void open_twice_replaces_fixed_file();
    void failed_exports_keep_old_files_data();
    void failed_exports_keep_old_files();

    void help_panel_beside_the_tabs();

private:
    void list_unit(const DeviceInfo &info);
    // Parses the log anew at every call, so a list taken earlier doesn't grow. The tests that
    // expect an empty list rely on the lines of the window's start being left out here.
    QStringList log_lines() const { return log_texts_after_start(probe.log_text()); }
    // Works on the whole log, start included, so it can return a colour while log_lines() is
    // empty. The tests therefore check the text of the last line along with its colour. An empty
    // log gives a null string.
    QString last_log_colour() const {
        const QVector<LogLine> lines = read_log(probe.log_text());
        return lines.isEmpty() ? QString() : lines.last().color;
    }
    QStringList row_texts(int row) const;
    void install_opener_recorder();
    // The cache lies in the directory handed to the window's constructor. A test can put a file
    // here after init(), because the window reads it when loading or offering the cache.
    QString cache_path() const { return dir->filePath("scan_cache.json"); }

    // Declared before the window, so that it is destroyed after it: members go in reverse order,
    // and the window keeps files in this directory.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ProductionTool> tool;
    // Bound to one window. Whoever replaces the tool must assign a new probe before using it
    // again.
    ProductionToolProbe probe;  // its widgets and state
};

void TestScanCacheWindow::init() {
    // A blank and non-ASCII in the program's path: paths must travel as one piece.
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/扫描 test-XXXXXX");
    QVERIFY(dir->isValid());
    // The window keeps its files in the temporary directory, so no test sees the cache or exports
    // of another.
    tool = std::make_unique<ProductionTool>(dir->path());
    probe = ProductionToolProbe(*tool);
    probe.conn_ip()->setText("127.0.0.1");
    // A marker for the load tests: a load that fails or finds nothing must leave this text in
    // place.
    probe.scan_time_label()->setText("before");
}

// The window goes first because it holds lock files in the directory; then the directory is
// removed with whatever the test wrote.
void TestScanCacheWindow::cleanup() {
    tool.reset();
    dir.reset();
}

void TestScanCacheWindow::list_unit(const DeviceInfo &info) { probe.list_unit(info); }

QStringList TestScanCacheWindow::row_texts(int row) const {
    QStringList texts;
    for (int c = 0; c < probe.device_table()->columnCount(); ++c) {
        const QTableWidgetItem *item = probe.device_table()->item(row, c);
        texts << (item ? item->text() : QString("<none>"));
    }
    return texts;
}

// The program that "打开" starts becomes a script that appends "{argument count}:{first
// argument}" to opened.txt beside it.
void TestScanCacheWindow::install_opener_recorder() {
    const QString recorder = dir->filePath("opener.sh");
    QVERIFY(write_bytes(recorder, "#!/bin/sh\necho \"$#:$1\" >> \"$(dirname \"$0\")/opened.txt\"\n"));
    QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    probe.set_file_open_command(recorder);
}

// ---- The cache -----------------------------------------------------------------------

void TestScanCacheWindow::stop_with_empty_table_keeps_cache() {
    QVERIFY(write_bytes(cache_path(), "earlier scan"));
    probe.stop_continuous_scan();
    QCOMPARE(read_bytes(cache_path()), QByteArray("earlier scan"));
    QVERIFY(!log_lines().join('\n').contains("Scan cache"));
    QCOMPARE(probe.discover_status()->text(), QString("已停止 — 0/0 在线"));

    // Listed, cleared, stopped again: the earlier cache survives.
    list_unit(unit(1, true));
    probe.clear_scan_results();
    probe.stop_continuous_scan();
    QCOMPARE(read_bytes(cache_path()), QByteArray("earlier scan"));
}

void TestScanCacheWindow::stop_saves_cache_that_next_run_restores() {
    list_unit(unit(1, true));
    list_unit(unit(2, false));
    probe.stop_continuous_scan();
    QVERIFY(log_lines().contains("Scan cache saved (2 devices)"));

    const QByteArray written = read_bytes(cache_path());
    const ScanCacheContents contents = parse_scan_document(written);
    QVERIFY2(contents.error.isEmpty(), qPrintable(contents.error));
    const QDateTime saved_at = QDateTime::fromString(contents.saved_at, "yyyy-MM-dd HH:mm:ss");
    QVERIFY(saved_at.isValid());
    QCOMPARE(written, scan_document(probe.scan_device_order(), probe.scan_device_info(), saved_at));

    // The next run of the program restores both, offline, with their ranks.
    tool = std::make_unique<ProductionTool>(dir->path());
    probe = ProductionToolProbe(*tool);
    probe.scan_time_label()->setText("before");
    QVERIFY(probe.load_scan_cache());
    QCOMPARE(probe.scan_device_order(), (QStringList{"02:4B:01:00:00:01", "02:4B:01:00:00:02"}));
    QCOMPARE(probe.device_table()->rowCount(), 2);
    QCOMPARE(row_texts(0),
             (QStringList{"1", "离线", "127.0.0.1", "", "KV-R20-202501-001", "A-0001", "1.2.3.4", "14:00:01"}));
    QCOMPARE(probe.device_table()->item(1, 0)->background().color(), QColor("#FFCDD2"));
    const QString label = "Loaded from cache (saved: " + contents.saved_at + ")  |  Total: 2 devices";
    QCOMPARE(probe.scan_time_label()->text(), label);
    QCOMPARE(log_lines().last(), "Loaded 2 devices from cache (saved: " + contents.saved_at + ")");
    QCOMPARE(last_log_colour(), log_color::ok);
    // The cache holds no mac_hex: restored units have an empty SN in the exports too.
    for (const auto &row : probe.get_scan_table_data())
        QCOMPARE(row[3], qMakePair(QString("SN"), QString()));
    QCOMPARE(probe.scan_device_info().value("02:4B:01:00:00:02").value("tcp_port").toInt(), 6002);
}

void TestScanCacheWindow::cache_write_failure_keeps_old_cache() {
    QVERIFY(write_bytes(cache_path(), "earlier scan"));
    for (int n = 1; n <= 5; ++n)
        list_unit(unit(n, true));
    {
        FileSizeLimit full_disk(64);
        if (!full_disk.active())
            QSKIP(FileSizeLimit::UNAVAILABLE);
        probe.save_scan_cache();
    }
    QVERIFY2(log_lines().last().startsWith("Save scan cache failed: "), qPrintable(log_lines().last()));
    QVERIFY(log_lines().last().size() > QString("Save scan cache failed: ").size());
    QCOMPARE(last_log_colour(), log_color::err);
    QCOMPARE(read_bytes(cache_path()), QByteArray("earlier scan"));
}

// Each row gives a cache file and what the window shows after loading it. Where the log column is
// empty, the test requires an empty log and does not look at the colour.
void TestScanCacheWindow::load_data() {
    QTest::addColumn<QByteArray>("json");  // empty: no cache file
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("ranks");  // the "#" column
    QTest::addColumn<QString>("label");      // the time label afterwards
    QTest::addColumn<QString>("log");        // the last log line, empty for none
    QTest::addColumn<QString>("colour");

    QTest::newRow("no file") << QByteArray() << false << QStringList() << "before"
                             << "" << QString();
    // A cache without units counts as nothing to load: the result is false, but no error is
    // logged. The next row shows the same for a document that lacks the list altogether.
    QTest::newRow("empty devices") << QByteArray(R"({"saved_at":"s","devices":[]})") << false << QStringList()
                                   << "before"
                                   << "" << QString();
    QTest::newRow("no devices") << QByteArray(R"({"saved_at":"s"})") << false << QStringList() << "before"
                                << "" << QString();
    // A MAC is enough for an entry. The missing stamp is shown as a question mark, and the missing
    // rank becomes the entry's position, 1.
    QTest::newRow("no saved_at") << QByteArray(R"({"devices":[{"mac":"A"}]})") << true << QStringList{"1"}
                                 << "Loaded from cache (saved: ?)  |  Total: 1 devices"
                                 << "Loaded 1 devices from cache (saved: ?)" << log_color::ok;
    // A stored rank is kept and a missing one is replaced by the position: A keeps 4, B as the
    // second entry gets 2, and C keeps 0, which counts as a stored rank and not as a missing one.
    QTest::newRow("ranks")
        << QByteArray(R"({"saved_at":"t","devices":[{"mac":"A","_order":4},{"mac":"B"},{"mac":"C","_order":0}]})")
        << true << QStringList{"4", "2", "0"} << "Loaded from cache (saved: t)  |  Total: 3 devices"
        << "Loaded 3 devices from cache (saved: t)" << log_color::ok;
    // Loading stops at the faulty entry but keeps what came before it: A and B stay listed, D is
    // not reached, and the label remains unchanged because the load failed. The message counts
    // entries from 1.
    QTest::newRow("third without mac")
        << QByteArray(R"({"saved_at":"t","devices":[{"mac":"A"},{"mac":"B"},{"ip":"127.0.0.3"},{"mac":"D"}]})") << false
        << QStringList{"1", "2"} << "before"
        << "Load scan cache failed: device entry 3 has no \"mac\"" << log_color::err;
    QTest::newRow("not JSON") << QByteArray("{\"devices\": [{\"mac\": \"A\"}") << false << QStringList() << "before"
                              << "Load scan cache failed: not valid JSON" << log_color::err;
    // Valid JSON of the wrong shape gets its own message, different from that for text that can't
    // be parsed.
    QTest::newRow("not an object") << QByteArray("[1,2]") << false << QStringList() << "before"
                                   << "Load scan cache failed: the file does not hold a JSON object" << log_color::err;
    // Three entries with two distinct MACs give two rows, and the totals in the label and the log
    // count the units restored, not the entries read.
    QTest::newRow("MAC twice")
        << QByteArray(
               R"({"saved_at":"t","devices":[{"mac":"A","ip":"127.0.0.1"},{"mac":"B"},{"mac":"A","ip":"127.0.0.9"}]})")
        << true << QStringList{"1", "2"} << "Loaded from cache (saved: t)  |  Total: 2 devices"
        << "Loaded 2 devices from cache (saved: t)" << log_color::ok;
}

void TestScanCacheWindow::load() {
    QFETCH(QByteArray, json);
    QFETCH(bool, result);
    QFETCH(QStringList, ranks);
    QFETCH(QString, log);
    QFETCH(QString, colour);
    if (!json.isEmpty())
        QVERIFY(write_bytes(cache_path(), json));

    QCOMPARE(probe.load_scan_cache(), result);
    QStringList shown;
    for (int row = 0; row < probe.device_table()->rowCount(); ++row) {
        shown << probe.device_table()->item(row, 0)->text();
        QCOMPARE(probe.device_table()->item(row, 1)->text(), QString("离线"));
    }
    QCOMPARE(shown, ranks);
    QCOMPARE(probe.scan_device_order().size(), ranks.size());
    QCOMPARE(probe.scan_device_info().size(), ranks.size());
    QCOMPARE(probe.scan_device_order().removeDuplicates(), 0);
    QTEST(probe.scan_time_label()->text(), "label");
    if (log.isEmpty()) {
        QVERIFY(log_lines().isEmpty());
    } else {
        QVERIFY2(log_lines().last().startsWith(log), qPrintable(log_lines().last()));
        QCOMPARE(last_log_colour(), colour);
    }
    if (QByteArray(QTest::currentDataTag()) == "MAC twice") {
        // The first entry wins, and the operator is told about the second.
        QCOMPARE(probe.scan_device_info().value("A").value("ip").toString(), QString("127.0.0.1"));
        QVERIFY(log_lines().contains("Cache lists A more than once; restored the first"));
    }
    // A failed or refused load leaves the file for the next offer.
    if (!json.isEmpty())
        QCOMPARE(read_bytes(cache_path()), json);
}

void TestScanCacheWindow::hand_edited_values_are_safe_in_every_use() {
    QVERIFY(write_bytes(cache_path(), R"({"saved_at": 20250101, "devices": [{
        "mac": "02:4B:01:00:00:01", "ip": "127.0.0.1", "source_ip": null,
        "tcp_port": "six thousand", "product_name": ["x"], "serial_number": true,
        "firmware": 1.5, "part_number": {"pn": "=1+1"}, "first_seen": 9, "_order": "first"}]})"));
    QVERIFY(probe.load_scan_cache());
    QCOMPARE(probe.scan_time_label()->text(), QString("Loaded from cache (saved: 20250101)  |  Total: 1 devices"));
    QCOMPARE(row_texts(0), (QStringList{"1", "离线", "127.0.0.1", "", "{\"pn\":\"=1+1\"}", "true", "1.5", "9"}));

    // The exports carry the same texts.
    QStringList exported;
    for (const auto &field : probe.get_scan_table_data().value(0))
        exported << field.second;
    QCOMPARE(exported, row_texts(0));

    // Writing the cache again gives a well-formed document with the listed types.
    probe.save_scan_cache();
    const ScanCacheContents again = read_scan_document(cache_path());
    QVERIFY2(again.error.isEmpty(), qPrintable(again.error));
    QCOMPARE(again.units.value(0).value("tcp_port").toInt(), 6000);
    QCOMPARE(again.units.value(0).value("_order").toInt(), 1);
    QCOMPARE(again.units.value(0).value("product_name").toString(), QString("[\"x\"]"));

    // The connect button takes the unit's ip (no usable source_ip) and the default port.
    // The window is gone before its delayed connect would run.
    probe.device_table()->setCurrentCell(0, 0);
    probe.use_selected_device();
    QCOMPARE(probe.conn_ip()->text(), QString("127.0.0.1"));
    QCOMPARE(probe.conn_port()->value(), 6000);
}

// Each row gives a cache file, the state of the table and the scripted answer. The rows without a
// question still script Yes, so a question asked by mistake would be recorded, and might load
// units too.
void TestScanCacheWindow::offer_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("table_listed");
    QTest::addColumn<int>("answer");        // a QMessageBox::StandardButton
    QTest::addColumn<QString>("question");  // empty: no question
    QTest::addColumn<int>("rows");

    const QByteArray two = R"({"saved_at":"2025-01-02 03:04:05","devices":[{"mac":"A"},{"mac":"B"}]})";
    QTest::newRow("yes") << two << false << int(QMessageBox::Yes)
                         << "Found 2 devices from previous session (2025-01-02 03:04:05).\n\n"
                            "Load previous data before scanning?"
                         << 2;
    // Declining leaves the table empty; the question itself is the same as for Yes.
    QTest::newRow("no") << two << false << int(QMessageBox::No)
                        << "Found 2 devices from previous session (2025-01-02 03:04:05).\n\n"
                           "Load previous data before scanning?"
                        << 0;
    QTest::newRow("no saved_at") << QByteArray(R"({"devices":[{"mac":"A"}]})") << false << int(QMessageBox::Yes)
                                 << "Found 1 devices from previous session (?).\n\n"
                                    "Load previous data before scanning?"
                                 << 1;
    // A table with a unit in it suppresses the question although the file is valid: the one row is
    // the unit listed by the test.
    QTest::newRow("table not empty") << two << true << int(QMessageBox::Yes) << "" << 1;
    QTest::newRow("empty devices") << QByteArray(R"({"devices":[]})") << false << int(QMessageBox::Yes) << "" << 0;
    QTest::newRow("no devices") << QByteArray(R"({"saved_at":"x"})") << false << int(QMessageBox::Yes) << "" << 0;
    // An unreadable cache is passed over in silence here, whereas load_scan_cache() reports it as
    // an error in the log.
    QTest::newRow("not JSON") << QByteArray("{{") << false << int(QMessageBox::Yes) << "" << 0;
    QTest::newRow("no file") << QByteArray() << false << int(QMessageBox::Yes) << "" << 0;
}

void TestScanCacheWindow::offer() {
    QFETCH(QByteArray, json);
    QFETCH(bool, table_listed);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(int, rows);
    if (!json.isEmpty())
        QVERIFY(write_bytes(cache_path(), json));
    if (table_listed)
        list_unit(unit(9, true));
    const int lines_before = log_lines().size();

    ModalAnswerer boxes({static_cast<QMessageBox::StandardButton>(answer)});
    probe.offer_scan_cache();
    QCOMPARE(probe.device_table()->rowCount(), rows);
    if (question.isEmpty()) {
        QVERIFY(boxes.seen().isEmpty());
        QCOMPARE(log_lines().size(), lines_before);  // silent
        return;
    }
    QCOMPARE(boxes.seen().size(), 1);
    const SeenBox &box = boxes.seen().first();
    QCOMPARE(box.title, QString("Load Previous Scan Data"));
    QCOMPARE(box.text, question);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.default_button, QMessageBox::Yes);
}

void TestScanCacheWindow::start_offers_cache_and_stop_saves_it() {
    QVERIFY(write_bytes(cache_path(), R"({"saved_at":"s","devices":[{"mac":"02:4B:01:00:00:07","_order":7}]})"));
    {
        ModalAnswerer boxes({QMessageBox::Yes});
        probe.start_continuous_scan();
        QCOMPARE(boxes.seen().size(), 1);
    }
    QCOMPARE(probe.scan_device_order(), QStringList{"02:4B:01:00:00:07"});
    probe.stop_continuous_scan();
    QVERIFY(log_lines().contains("Scan cache saved (1 devices)"));
    const ScanCacheContents saved = read_scan_document(cache_path());
    QVERIFY(saved.saved_at != "s");
    QCOMPARE(saved.units.value(0).value("_order").toInt(), 7);
}

// ---- The exports ---------------------------------------------------------------------

void TestScanCacheWindow::empty_table_exports_nothing() {
    // Ready to supply a file name in case a dialog does appear. Then both the recorded dialog and
    // the file never.csv would give it away.
    SaveDialogAnswer dialog(dir->filePath("never.csv"));
    probe.btn_export_csv()->click();
    probe.btn_export_excel()->click();
    probe.btn_export_backup()->click();
    // One warning per click: the three buttons that ask for a file name share the same text.
    QCOMPARE(log_lines(), (QStringList{"No scan data to save", "No scan data to save", "No scan data to save"}));
    QCOMPARE(last_log_colour(), log_color::warn);
    // This button writes to a fixed file without asking for a name, and it has a message of its
    // own.
    probe.btn_export_open()->click();
    QCOMPARE(log_lines().last(), QString("No scan data to open."));
    QCOMPARE(last_log_colour(), log_color::warn);
    QVERIFY(!dialog.seen().shown);
    QVERIFY(!QFile::exists(dir->filePath("scan_devices.csv")));
    QVERIFY(!QFile::exists(dir->filePath("never.csv")));
}

void TestScanCacheWindow::csv_export_in_logical_order() {
    DeviceInfo odd = unit(2, false);
    odd["serial_number"] = "B-0001, \"x\"";
    odd["part_number"] = "=cmd|' /C calc'!A0";
    list_unit(unit(1, true));
    list_unit(odd);
    // The operator drags the last column to the front and selects the second row.
    probe.device_table()->horizontalHeader()->moveSection(7, 0);
    probe.device_table()->selectRow(1);

    const QString path = dir->filePath("chosen.csv");
    SaveDialogAnswer dialog(path);
    probe.btn_export_csv()->click();
    QVERIFY(dialog.seen().shown);
    QCOMPARE(dialog.seen().title, QString("Save CSV"));
    QVERIFY2(QRegularExpression("^scan_devices_\\d{8}_\\d{6}\\.csv$").match(dialog.seen().proposed_name).hasMatch(),
             qPrintable(dialog.seen().proposed_name));
    QCOMPARE(dialog.seen().filters, QStringList{"CSV Files (*.csv)"});

    const QByteArray expected =
        QByteArray("\xEF\xBB\xBF") +
        QStringLiteral(
            "#,状态,设备 IP,SN,PN,内部编号,固件版本,发现时间\r\n"
            "1,在线,127.0.0.1,024B01000001,KV-R20-202501-001,A-0001,1.2.3.4,14:00:01\r\n"
            "2,离线,127.0.0.2,024B01000002,'=cmd|' /C calc'!A0,\"B-0001, \"\"x\"\"\",1.2.3.4,14:00:02\r\n")
            .toUtf8();
    QCOMPARE(read_bytes(path), expected);
    QCOMPARE(log_lines().last(), "Saved 2 devices to CSV: " + QDir::toNativeSeparators(path));
    QCOMPARE(last_log_colour(), log_color::ok);
}

void TestScanCacheWindow::cancelled_dialog_writes_and_logs_nothing() {
    list_unit(unit(1, true));
    for (QPushButton *button : {probe.btn_export_csv(), probe.btn_export_excel(), probe.btn_export_backup()}) {
        // A null path stands for a cancelled dialog. The braces matter: with round brackets the
        // line would declare a function. Each button gets its own answer, so shown can't be left
        // over from the previous one.
        SaveDialogAnswer cancel{QString()};
        button->click();
        QVERIFY(cancel.seen().shown);
    }
    QVERIFY(log_lines().isEmpty());
    // The ledger and its lock files (held by the window for its life) are all there is.
    QStringList files;
    // Lock files are left out by their suffix, so the check does not depend on how many there are
    // or how they are called.
    for (const QString &name : QDir(dir->path()).entryList(QDir::Files))
        if (!name.endsWith(QLatin1String(".lock")))
            files << name;
    // With the ledger as the one remaining file, it is also clear that exporting does not write
    // the scan cache.
    QCOMPARE(files, QStringList{"mac_ledger.csv"});
}

void TestScanCacheWindow::excel_export_writes_the_csv_and_opens_nothing() {
    list_unit(unit(1, true));
    list_unit(unit(2, false));
    install_opener_recorder();

    const QString path = dir->filePath("excel.csv");
    SaveDialogAnswer dialog(path);
    probe.btn_export_excel()->click();
    QCOMPARE(dialog.seen().title, QString("Save Excel CSV"));
    QCOMPARE(dialog.seen().filters, (QStringList{"CSV Files (*.csv)", "All Files (*)"}));
    QVERIFY(dialog.seen().proposed_name.startsWith("scan_devices_"));
    QCOMPARE(read_bytes(path), scan_export_csv(probe.get_scan_table_data()));
#ifdef _WIN32
    // Then opened with its associated application, which the tests' offscreen platform
    // never finds: the file stays written, and its success line stays before the failure.
    QCOMPARE(log_lines().mid(log_lines().size() - 2),
             (QStringList{"Saved 2 devices to: " + QDir::toNativeSeparators(path),
                          "Save Excel failed: no application could open " + QDir::toNativeSeparators(path)}));
#else
    QCOMPARE(log_lines().last(), "Saved 2 devices to: " + QDir::toNativeSeparators(path));
    QCOMPARE(last_log_colour(), log_color::ok);
    // "打开" after it: the opener runs once, for the fixed file only.
    probe.btn_export_open()->click();
    const QString record = dir->filePath("opened.txt");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), waits::EVENT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(read_bytes(record),
                              "1:" + QFileInfo(dir->filePath("scan_devices.csv")).absoluteFilePath().toUtf8() + "\n",
                              waits::EVENT_MS);
#endif
}

// The last suffix of the name decides, in any letter case, and the filter chosen in the dialog
// does not: backup.Csv gives CSV under the JSON filter, and backup.json gives JSON under the CSV
// filter. Anything else, such as no suffix or backup.csv.txt, gives JSON.
void TestScanCacheWindow::backup_format_by_suffix_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("csv");
    QTest::newRow(".CSV") << "backup.CSV"
                          << "" << true;
    QTest::newRow(".Csv with the JSON filter") << "backup.Csv"
                                               << "JSON Files (*.json)" << true;
    QTest::newRow(".json") << "backup.json"
                           << "" << false;
    QTest::newRow(".json with the CSV filter") << "backup.json"
                                               << "CSV Files (*.csv)" << false;
    QTest::newRow("no suffix") << "backup"
                               << "" << false;
    QTest::newRow(".csv.txt") << "backup.csv.txt"
                              << "All Files (*.*)" << false;
}

void TestScanCacheWindow::backup_format_by_suffix() {
    QFETCH(QString, name);
    QFETCH(QString, filter);
    QFETCH(bool, csv);
    list_unit(unit(1, true));
    list_unit(unit(2, false));
    const QString path = dir->filePath(name);
    SaveDialogAnswer dialog(path, filter);
    probe.btn_export_backup()->click();
    QCOMPARE(dialog.seen().title, QString("Save Scan Backup"));
    QCOMPARE(dialog.seen().filters, (QStringList{"JSON Files (*.json)", "CSV Files (*.csv)", "All Files (*.*)"}));
    QVERIFY2(QRegularExpression("^scan_backup_\\d{8}_\\d{6}\\.json$").match(dialog.seen().proposed_name).hasMatch(),
             qPrintable(dialog.seen().proposed_name));
    // Exactly the chosen name: no suffix is added.
    QCOMPARE(QDir(dir->path()).entryList({"backup*"}, QDir::Files), QStringList{name});
    const QByteArray written = read_bytes(path);
    if (csv) {
        QCOMPARE(written, scan_export_csv(probe.get_scan_table_data()));
        QCOMPARE(log_lines().last(), "Backup saved as CSV: " + QDir::toNativeSeparators(path));
    } else {
        const ScanCacheContents contents = parse_scan_document(written);
        QVERIFY2(contents.error.isEmpty(), qPrintable(contents.error));
        const QDateTime at = QDateTime::fromString(contents.saved_at, "yyyy-MM-dd HH:mm:ss");
        QCOMPARE(written, scan_document(probe.scan_device_order(), probe.scan_device_info(), at));
        QCOMPARE(log_lines().last(), "Backup saved: " + QDir::toNativeSeparators(path));
    }
    QCOMPARE(last_log_colour(), log_color::ok);
}

void TestScanCacheWindow::open_twice_replaces_fixed_file() {
#ifdef _WIN32
    QSKIP("opens with the associated application on Windows");
#else
    install_opener_recorder();
    const QString fixed = QFileInfo(dir->filePath("scan_devices.csv")).absoluteFilePath();
    const QString record = dir->filePath("opened.txt");

    list_unit(unit(1, true));
    probe.btn_export_open()->click();
    QCOMPARE(read_bytes(fixed), scan_export_csv(probe.get_scan_table_data()));
    // The absolute path, blank and all, is the opener's one and only argument.
    QTRY_COMPARE_WITH_TIMEOUT(read_bytes(record), "1:" + fixed.toUtf8() + "\n", waits::EVENT_MS);

    list_unit(unit(2, false));
    probe.btn_export_open()->click();
    QCOMPARE(read_bytes(fixed), scan_export_csv(probe.get_scan_table_data()));
    QCOMPARE(read_bytes(fixed).count("\r\n"), 3);
    QTRY_COMPARE_WITH_TIMEOUT(read_bytes(record), ("1:" + fixed.toUtf8() + "\n").repeated(2), waits::EVENT_MS);
    QVERIFY(log_lines().isEmpty());  // success is silent

    probe.set_file_open_command(dir->filePath("no-such-opener"));
    probe.btn_export_open()->click();
    QCOMPARE(log_lines().last(), "Open data failed: cannot start " + dir->filePath("no-such-opener"));
    QCOMPARE(last_log_colour(), log_color::err);
#endif
}

// The backup button appears twice because the suffix of the name selects the format, and both ways
// of writing must keep the old file. The row for open needs the fixed name, as that button does
// not ask for one.
void TestScanCacheWindow::failed_exports_keep_old_files_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("CSV") << "csv"
                         << "old.csv"
                         << "Save CSV failed: ";
    QTest::newRow("Excel") << "excel"
                           << "old.csv"
                           << "Save Excel failed: ";
    QTest::newRow("backup JSON") << "backup"
                                 << "old.json"
                                 << "Save backup failed: ";
    QTest::newRow("backup CSV") << "backup"
                                << "old.csv"
                                << "Save backup failed: ";
    QTest::newRow("open") << "open"
                          << "scan_devices.csv"
                          << "Open data failed: ";
}

void TestScanCacheWindow::failed_exports_keep_old_files() {
    QFETCH(QString, button);
    QFETCH(QString, name);
    QFETCH(QString, error);
    for (int n = 1; n <= 5; ++n)
        list_unit(unit(n, true));
    const QString path = dir->filePath(name);
    QVERIFY(write_bytes(path, "the earlier export"));
    probe.set_file_open_command(dir->filePath("no-such-opener"));
    const QMap<QString, QPushButton *> buttons = {{"csv", probe.btn_export_csv()},
                                                  {"excel", probe.btn_export_excel()},
                                                  {"backup", probe.btn_export_backup()},
                                                  {"open", probe.btn_export_open()}};
    SaveDialogAnswer dialog(path);
    {
        // The disk fills up while the new file is written.
        FileSizeLimit full_disk(64);
        if (!full_disk.active())
            QSKIP(FileSizeLimit::UNAVAILABLE);
        buttons.value(button)->click();
    }
    QVERIFY2(log_lines().last().startsWith(error), qPrintable(log_lines().last()));
    QCOMPARE(last_log_colour(), log_color::err);
    QCOMPARE(log_lines().size(), 1);  // no success line before the failure
    QCOMPARE(read_bytes(path), QByteArray("the earlier export"));
}

void TestScanCacheWindow::help_panel_beside_the_tabs() {
    QGroupBox *help = nullptr;
    for (QGroupBox *box : tool->findChildren<QGroupBox *>())
        if (box->title() == "使用说明")
            help = box;
    QVERIFY(help);
    QTextEdit *guide = help->findChild<QTextEdit *>();
    QVERIFY(guide && guide->isReadOnly());
    // Filled just after the window's first frame.
    tool->show();
    QVERIFY(QTest::qWaitForWindowExposed(tool.get(), waits::EVENT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(!guide->document()->isEmpty(), waits::EVENT_MS);
    QVERIFY(guide->toPlainText().startsWith("Korvane Production Tool v1.3 — 使用说明"));
    QCOMPARE(tool->windowTitle(), QString("Korvane Production Tool v1.4"));
}

// Supplies main() with the application object that widgets need. The include below it brings in
// the meta-object code, necessary because a class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_MAIN(TestScanCacheWindow)
#include "test_scan_cache_window.moc"

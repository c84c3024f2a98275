// Batches started from the window's panel against scripted units on loopback
// (uses-discovery-ports: the worker binds UDP 8082, the units answer on 127.0.0.255:5000).
// The connection bar holds 127.0.0.1, so the batch's subnet is "127.0.0". Each prompt
// is answered from the test as an operator would: power the next unit, then Yes.
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QCheckBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <memory>
#include <vector>

#include "window/production_tool.h"
#include "protocol/net_config.h"
#include "provisioning/provision_worker.h"
#include "records/identity.h"
#include "support/batch_expect.h"
#include "support/batch_rig.h"
#include "support/discovery_ports.h"
#include "support/file_size_limit.h"
#include "support/log_reader.h"
#include "support/modal_answerer.h"
#include "support/production_tool_probe.h"
#include "support/scripted_unit.h"
#include "support/wine.h"

using namespace korvane;

namespace {

struct Line {
    QTemporaryDir dir;
    DiscoveryResponder responder;
    std::vector<std::unique_ptr<scripted::ScriptedUnit>> units;
    std::unique_ptr<ProductionTool> w;
    ProductionToolProbe probe;  // its widgets and state
    QString problem;

    explicit Line(int unit_count) {
        responder.start(&problem);
        for (int n = 1; n <= unit_count; ++n)
            units.push_back(std::make_unique<scripted::ScriptedUnit>(batch_expect::unit_profile(n)));
        w = std::make_unique<ProductionTool>(dir.path());
        probe = ProductionToolProbe(*w);
        probe.conn_ip()->setText(QStringLiteral("127.0.0.1"));
        probe.set_worker_timings(fast_timings());
    }
    ~Line() {
        // A failed test shows the window's log, in order.
        if (w && QTest::currentTestFailed()) {
            for (const LogLine &l : read_log(probe.log_text()))
                qWarning().noquote() << l.time << l.text;
        }
    }
    scripted::ScriptedUnit &unit(int k) { return *units.at(static_cast<std::size_t>(k)); }
    // Power unit k alone (none past the list), then answer the prompt with Yes.
    ModalAnswerer::Step power_and_yes(int k) {
        return ModalAnswerer::after(
            [this, k] {
                scripted::power_only(responder, k < int(units.size()) ? units[std::size_t(k)].get() : nullptr);
            },
            ModalAnswerer::click(QMessageBox::Yes));
    }
    QList<LedgerRecord> rows() const { return MacLedger(probe.ledger().path)._read_all(); }
    QVector<LogLine> log() const { return read_log(probe.log_text()); }
    int count(const QString &text) const { return log_count(probe.log_text(), text); }
};

QStringList codes(const QList<LedgerRecord> &rows) {
    QStringList out;
    for (const LedgerRecord &r : rows)
        out << r.value(QStringLiteral("内部编号"));
    return out;
}

}  // namespace

class TestBatchRun : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void gap_fill_provisions_exactly_the_gaps();
    void yes_continues_no_aborts();
    void start_stops_the_scanner_and_takes_its_port();
    void batch_that_stops_early_says_why_in_the_error_colour_data();
    void batch_that_stops_early_says_why_in_the_error_colour();
    // Last: a close asks the application to quit, after which no modal box opens.
    void close_leaves_a_stuck_worker_after_its_wait();
};

void TestBatchRun::gap_fill_provisions_exactly_the_gaps() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    Line line(5);
    QVERIFY2(line.problem.isEmpty(), qPrintable(line.problem));
    ProductionTool &w = *line.w;
    ProductionToolProbe probe(w);
    for (int sn : {1, 2, 5, 6, 10}) {
        QVERIFY(probe.ledger().append(QStringLiteral("10.10.10.100"), mac_to_str(generate_mac(0x7F, quint64(sn))),
                                      QString(), QStringLiteral("PN"), internal_code(QChar('A'), sn)));
    }
    probe.batch_assign_mac()->setChecked(true);

    ModalAnswerer boxes(QList<ModalAnswerer::Step>{ModalAnswerer::click(QStringLiteral("填充 5 个缺口"))});
    probe.auto_fill_sn();
    QCOMPARE(probe.batch_start_sn()->value(), 3);
    QCOMPARE(probe.batch_count()->value(), 5);

    boxes.add(ModalAnswerer::click(QMessageBox::Yes));
    for (int k = 0; k < 5; ++k)
        boxes.add(line.power_and_yes(k));
    boxes.add(ModalAnswerer::click(QMessageBox::Ok));
    QTest::mouseClick(probe.btn_batch(), Qt::LeftButton);
    QVERIFY(boxes.wait_answered(8, waits::EVENT_MS));
    QCOMPARE(boxes.unexpected(), 0);

    const QList<SeenBox> &seen = boxes.seen();
    QCOMPARE(seen.at(1).text.split(QLatin1Char('\n')).at(3), QStringLiteral("内部编号: A-0003 ~ A-0009"));
    QCOMPARE(seen.at(2).title, QStringLiteral("设备 (0/5)"));
    QCOMPARE(seen.at(3).title, QStringLiteral("设备 (1/5)"));
    QVERIFY(seen.at(3).text.startsWith(QStringLiteral("第 1 台已完成。")));
    QVERIFY(seen.at(3).text.endsWith(QStringLiteral("下一台: SN=4  MAC=02:4B:01:00:00:04\n\n设备已连接并上电？")));
    QCOMPARE(seen.at(7).title, QStringLiteral("批量完成"));
    QCOMPARE(seen.at(7).text, QStringLiteral("成功: 5\n失败: 0"));

    // Each unit got the MAC of its gap, in order, and kept it.
    const QList<qint64> gaps{3, 4, 7, 8, 9};
    for (int k = 0; k < 5; ++k) {
        const QByteArray mac = generate_mac(0x01, quint64(gaps.at(k)));
        QCOMPARE(line.unit(k).record().mid(netcfg::MAC, 6).toHex(), mac.toHex());
        QCOMPARE(batch_expect::payload_of(line.unit(k).peer(), TCP_CMD_PRODUCT_INFO_SET).mid(PRODUCT_INFO_SN_OFFSET, 6),
                 internal_code(QChar('A'), gaps.at(k)).toLatin1());
    }
    // The ledger: the five earlier rows, then one OK row per gap.
    const QList<LedgerRecord> rows = line.rows();
    QCOMPARE(codes(rows), (QStringList{"A-0001", "A-0002", "A-0005", "A-0006", "A-0010", "A-0003", "A-0004", "A-0007",
                                       "A-0008", "A-0009"}));
    for (int k = 5; k < 10; ++k) {
        QCOMPARE(rows.at(k).value(QStringLiteral("状态")), QStringLiteral("OK"));
        QCOMPARE(rows.at(k).value(QStringLiteral("MAC")), mac_to_str(generate_mac(0x01, quint64(gaps.at(k - 5)))));
    }

    QTRY_VERIFY_WITH_TIMEOUT(!probe.batch_running(), waits::EVENT_MS);
    QVERIFY(!probe.btn_abort()->isEnabled());
    QCOMPARE(probe.progress_bar()->maximum(), 5);
    QCOMPARE(probe.progress_bar()->value(), 5);
    QCOMPARE(probe.progress_label()->text(), QStringLiteral("完成: 5 成功, 0 失败"));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("批量完成: 5 成功, 0 失败"));
    QCOMPARE(probe.ledger_table()->rowCount(), 10);
    QCOMPARE(line.count(QStringLiteral("[OK] Verified!")), 5);
    QCOMPARE(line.count(QStringLiteral("批量完成: 5 成功")), 1);
    // The worker's lines show in the default colour.
    for (const LogLine &l : line.log()) {
        if (l.text.startsWith(QStringLiteral("[OK] Connected to")))
            QCOMPARE(l.color, log_color::black);
    }
    QVERIFY(!probe.pending_gap_seq());
}

void TestBatchRun::yes_continues_no_aborts() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    // Yes at the first prompt lets the worker take unit 1; No at the next one aborts it.
    Line line(2);
    QVERIFY2(line.problem.isEmpty(), qPrintable(line.problem));
    ProductionToolProbe probe(*line.w);
    probe.batch_count()->setValue(2);
    ModalAnswerer boxes(QList<ModalAnswerer::Step>{ModalAnswerer::click(QMessageBox::Yes), line.power_and_yes(0),
                                                   ModalAnswerer::click(QMessageBox::No),
                                                   ModalAnswerer::click(QMessageBox::Ok)});
    probe.provision_batch();
    QVERIFY(boxes.wait_answered(4, waits::EVENT_MS));
    QCOMPARE(boxes.unexpected(), 0);
    QCOMPARE(boxes.seen().at(3).text, QStringLiteral("成功: 1\n失败: 0"));
    QTRY_VERIFY_WITH_TIMEOUT(!probe.batch_running(), waits::EVENT_MS);
    QCOMPARE(line.count(QStringLiteral("[ABORT] Cancelled")), 1);
    QCOMPARE(line.count(QStringLiteral("正在中止...")), 0);  // the prompt's No logs nothing itself
    // Neither MAC nor IP: unit 1 is recorded as it is; unit 2 was never reached.
    QCOMPARE(codes(line.rows()), QStringList{QStringLiteral("A-0001")});
    QCOMPARE(line.rows().first().value(QStringLiteral("MAC")), line.unit(0).mac_text());
    QCOMPARE(line.unit(1).peer().connection_count(), 0);
    QCOMPARE(probe.progress_label()->text(), QStringLiteral("完成: 1 成功, 0 失败"));
}

void TestBatchRun::start_stops_the_scanner_and_takes_its_port() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    Line line(1);
    QVERIFY2(line.problem.isEmpty(), qPrintable(line.problem));
    ProductionToolProbe probe(*line.w);
    scripted::power_only(line.responder, &line.unit(0));
    probe.start_continuous_scan();
    QVERIFY(probe.scanner_running());
    QTRY_COMPARE_WITH_TIMEOUT(probe.scan_device_order().size(), 1, waits::EVENT_MS);

    probe.batch_count()->setValue(1);
    ModalAnswerer boxes(QList<ModalAnswerer::Step>{ModalAnswerer::click(QMessageBox::Yes), line.power_and_yes(0),
                                                   ModalAnswerer::click(QMessageBox::Ok)});
    probe.provision_batch();
    QVERIFY(!probe.scanner_running());
    QCOMPARE(probe.discover_status()->text(), QStringLiteral("已停止（批量开始）"));
    QCOMPARE(probe.discover_status()->styleSheet(), QStringLiteral("color: #FF9800; font-weight: bold;"));
    QVERIFY(probe.btn_scan_start()->isEnabled());
    QVERIFY(!probe.btn_scan_stop()->isEnabled());
    QVERIFY(probe.btn_scan_clear()->isEnabled());
    QCOMPARE(line.count(QStringLiteral("连续扫描已停止（批量配置需要端口 8082）")), 1);
    QCOMPARE(line.count(QStringLiteral("连续扫描已停止")), 0);                      // not the tab's own Stop
    QVERIFY(!QFile::exists(line.dir.filePath(QStringLiteral("scan_cache.json"))));  // nor its cache save

    // The worker's probe gets port 8082 and provisions the unit.
    QVERIFY(boxes.wait_answered(3, waits::EVENT_MS));
    QCOMPARE(boxes.seen().at(2).text, QStringLiteral("成功: 1\n失败: 0"));
    QVERIFY(log_texts(probe.log_text()).filter(QStringLiteral("Discovery attempt")).isEmpty());
    QCOMPARE(line.rows().size(), 1);
    // The table keeps its row, and the status its text: nothing late from the scan.
    QCOMPARE(probe.scan_device_order().size(), 1);
    QCOMPARE(probe.discover_status()->text(), QStringLiteral("已停止（批量开始）"));
}

void TestBatchRun::batch_that_stops_early_says_why_in_the_error_colour_data() {
    QTest::addColumn<bool>("full_disk");  // else the unit falls silent at the flash save
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QStringList>("names");  // what the reason must say
    const QString unit = QStringLiteral("设备 #1/2 SN=A-0001");
    const QString identity = QStringLiteral("MAC=02:4B:01:00:00:01  IP=127.0.0.101");
    QTest::newRow("a unit silent at the flash save")
        << false << QStringList{"SAVE_FAIL"} << QStringList{unit, "保存", "SAVE_FAIL", identity};
    // The ledger took rows when the batch started; then the disk filled.
    QTest::newRow("the disk fills before the first row")
        << true << QStringList() << QStringList{unit, identity, "请手动记下"};
}

void TestBatchRun::batch_that_stops_early_says_why_in_the_error_colour() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    QFETCH(bool, full_disk);
    QFETCH(QStringList, statuses);
    QFETCH(QStringList, names);
    Line line(0);
    QVERIFY2(line.problem.isEmpty(), qPrintable(line.problem));
    scripted::UnitProfile profile = batch_expect::unit_profile(1);
    if (!full_disk) {
        profile.twist = [](const peer::Frame &f, int) -> std::optional<QByteArray> {
            if (f.cmd == TCP_CMD_NET_CONFIG_SAVE_FLASH)
                return QByteArray();
            return std::nullopt;
        };
    }
    line.units.push_back(std::make_unique<scripted::ScriptedUnit>(profile));
    line.units.push_back(std::make_unique<scripted::ScriptedUnit>(batch_expect::unit_profile(2)));
    ProductionTool &w = *line.w;
    ProductionToolProbe probe(w);
    probe.batch_count()->setValue(2);
    probe.batch_assign_mac()->setChecked(true);
    const QByteArray ledger_before = [&] {
        QFile f(probe.ledger().path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    std::unique_ptr<FileSizeLimit> disk;
    if (full_disk) {
        disk = std::make_unique<FileSizeLimit>(quint64(ledger_before.size()));
        if (!disk->active())
            QSKIP(FileSizeLimit::UNAVAILABLE);
    }

    ModalAnswerer boxes(QList<ModalAnswerer::Step>{ModalAnswerer::click(QMessageBox::Yes), line.power_and_yes(0),
                                                   line.power_and_yes(1), ModalAnswerer::click(QMessageBox::Ok)});
    probe.provision_batch();
    QVERIFY(boxes.wait_answered(3, waits::EVENT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(!probe.batch_running(), waits::EVENT_MS);
    disk.reset();

    // The end box: stopped, the real counts, and the reason; no prompt for unit 2.
    const SeenBox &end = boxes.seen().at(2);
    QCOMPARE(end.title, QStringLiteral("批量已停止"));
    QCOMPARE(end.icon, QMessageBox::Critical);
    QVERIFY2(end.text.endsWith(QStringLiteral("成功: 0\n失败: 1")), qPrintable(end.text));
    for (const QString &name : names)
        QVERIFY2(end.text.contains(name), qPrintable(end.text));
    QCOMPARE(line.unit(1).peer().connection_count(), 0);

    // The log's last word is in the error colour with the same reason; nothing claims a
    // finished batch.
    const QVector<LogLine> log = line.log();
    const auto stopped = std::find_if(log.begin(), log.end(), [](const LogLine &l) {
        return l.text.startsWith(QStringLiteral("批量已停止: 0 成功, 1 失败 - "));
    });
    QVERIFY(stopped != log.end());
    QCOMPARE(stopped->color, log_color::err);
    for (const QString &name : names)
        QVERIFY2(stopped->text.contains(as_shown(name)), qPrintable(stopped->text));
    QVERIFY(log_texts(probe.log_text()).filter(QStringLiteral("批量完成")).isEmpty());
    QCOMPARE(probe.progress_label()->text(), QStringLiteral("已停止: 0 成功, 1 失败"));
    QVERIFY(w.statusBar()->currentMessage().startsWith(QStringLiteral("批量已停止: 0 成功, 1 失败 - ")));

    QCOMPARE(batch_expect::statuses(line.rows()), statuses);
    if (!statuses.isEmpty())
        QCOMPARE(line.rows().first().value(QStringLiteral("MAC")), QStringLiteral("02:4B:01:00:00:01"));
}

void TestBatchRun::close_leaves_a_stuck_worker_after_its_wait() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    // A unit that never answers the configuration read holds the worker in a receive
    // for 6 s. Closing the window then waits 2 s for the worker and no longer: the
    // worker ends later on its own, recording the silent unit as it ends.
    Line line(0);
    QVERIFY2(line.problem.isEmpty(), qPrintable(line.problem));
    scripted::UnitProfile profile = batch_expect::unit_profile(1);
    profile.twist = [](const peer::Frame &, int) -> std::optional<QByteArray> { return QByteArray(); };
    line.units.push_back(std::make_unique<scripted::ScriptedUnit>(profile));
    ProductionTool &w = *line.w;
    ProductionToolProbe probe(w);
    WorkerTimings timings = probe.worker_timings();
    timings.io_timeout_ms = 6000;
    probe.set_worker_timings(timings);
    probe.batch_count()->setValue(1);
    ModalAnswerer boxes(QList<ModalAnswerer::Step>{ModalAnswerer::click(QMessageBox::Yes), line.power_and_yes(0),
                                                   ModalAnswerer::click(QMessageBox::Ok)});
    probe.provision_batch();
    QVERIFY(line.unit(0).peer().wait_for_frames(0, 1, waits::EVENT_MS));  // the read is out

    QCloseEvent event;
    QApplication::sendEvent(&w, &event);
    QVERIFY(event.isAccepted());
    QVERIFY(probe.batch_running());  // the close did not wait for the receive to time out
    QVERIFY(line.rows().isEmpty());

    // The window has asked the application to quit, so from here on modal boxes return
    // at once (the totals box among them); the log still shows how the worker ended.
    QTRY_COMPARE_WITH_TIMEOUT(
        log_texts(probe.log_text()).filter(QStringLiteral("[FATAL] Batch stopped at #1/1")).size(), 1, waits::EVENT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(!probe.batch_running(), waits::EVENT_MS);
    QCOMPARE(batch_expect::statuses(line.rows()), QStringList{"READ_FAIL"});
}

QTEST_MAIN(TestBatchRun)
#include "test_batch_run.moc"

// uses-discovery-ports: the worker binds UDP 8082, the simulated units' responder 5000.
//
// How a batch ends early: the operator's abort at each place the worker can be, a unit
// that goes silent or drops the link mid-turn, a ledger that cannot be written, a disk
// that fills between units. `batch_ended` comes exactly once. (Input is refused before
// a worker exists: test_batch_engine.)

#include <QtTest>
#include <memory>
#include <mutex>
#include <thread>

#include "device_io/socket.h"
#include "protocol/frame.h"
#include "provisioning/provision_worker.h"
#include "records/mac_ledger.h"
#include "support/batch_expect.h"
#include "support/batch_rig.h"
#include "support/discovery_ports.h"
#include "support/file_bytes.h"
#include "support/small_disk.h"
#include "support/system_texts.h"
#include "support/wine.h"

using namespace korvane;

using namespace batch_expect;

namespace {

const QList<int> FULL_TURN{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_SET,   TCP_CMD_NET_CONFIG_SAVE_FLASH,
                           TCP_CMD_NET_CONFIG_GET, TCP_CMD_PRODUCT_INFO_SET, TCP_CMD_RESET_DEVICE};

}  // namespace

class TestProvisionWorkerAbort : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void abort_while_waiting_for_the_next_unit();
    void abort_while_discovering();
    void abort_while_connecting();
    void abort_while_connected_lets_the_unit_finish();
    void silent_or_dropped_unit_ends_the_batch_data();
    void silent_or_dropped_unit_ends_the_batch();
    void ledger_that_cannot_be_written_ends_the_batch_data();
    void ledger_that_cannot_be_written_ends_the_batch();
    void disk_full_before_a_unit_stops_the_batch_untouched();
    void destroying_a_waiting_worker_ends_it();
    void abort_just_before_a_prompt_is_not_lost();
};

void TestProvisionWorkerAbort::abort_while_waiting_for_the_next_unit() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    for (int n = 0; n < 3; ++n)
        rig.add_unit(unit_profile(n));
    rig.on_prompt = [&](int current) {
        if (current == 1) {
            rig.worker()->abort();
            rig.worker()->abort();  // repeated calls are harmless
            rig.worker()->user_continue();
        } else {
            rig.power_and_continue(current);
        }
    };
    BatchParams p;
    p.seq_list = {1, 2, 3};
    QCOMPARE(rig.run_to_end(p), QString("1,0"));

    QCOMPARE(rig.logs.last(), QString("[ABORT] Cancelled"));
    QCOMPARE(rig.logs.count("[ABORT] Cancelled"), 1);
    QCOMPARE(rig.prompts.size(), 2);
    QCOMPARE(rig.unit(1).peer().connection_count(), 0);
    QCOMPARE(statuses(rig.ledger_rows()), QStringList{"OK"});
}

void TestProvisionWorkerAbort::abort_while_discovering() {
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    rig.add_unit(unit_profile(0));
    rig.on_prompt = [&](int) { rig.power_and_continue(9); };  // no unit answers
    rig.on_log = [&](const QString &text) {
        if (text == "  Scanning for device (attempt 1/5)...")
            rig.worker()->abort();
    };
    BatchParams p;
    p.seq_list = {1, 2};
    p.timings.discovery_timeout_ms = 1000;  // the abort lands inside the first attempt
    QCOMPARE(rig.run_to_end(p), QString("0,1"));

    // The attempt under way ran out; the next one saw the flag and logged nothing.
    QCOMPARE(rig.logs.filter("Scanning for device").size(), 1);
    QCOMPARE(rig.logs.filter("[FAIL] Device not found").size(), 0);
    QCOMPARE(rig.logs.last(), QString("[ABORT] Cancelled"));
    QCOMPARE(rig.prompts.size(), 1);
    QCOMPARE(rig.progress.last(), (Signalled{1, 2, "FAIL - not found"}));
    QCOMPARE(rig.responder.request_count(), 1);
    QCOMPARE(statuses(rig.ledger_rows()), QStringList{"DISCOVER_FAIL"});
}

void TestProvisionWorkerAbort::abort_while_connecting() {
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    net::Socket refusing = net::Socket::tcp();
    QVERIFY(refusing.bind(0, "127.0.0.20"));
    scripted::UnitProfile profile = unit_profile(0);
    profile.announced_port = refusing.local_port();
    rig.add_unit(profile);
    rig.on_log = [&](const QString &text) {
        if (text.startsWith("  Connect attempt 1/3 failed"))
            rig.worker()->abort();
    };
    BatchParams p;
    p.seq_list = {1, 2};
    p.timings.connect_retry_ms = 1000;  // the abort lands inside the retry pause
    QCOMPARE(rig.run_to_end(p), QString("0,1"));

    QCOMPARE(rig.logs.filter("Connect attempt").size(), 1);
    QCOMPARE(rig.logs.filter("[FAIL] Connect to").size(), 0);
    QCOMPARE(rig.logs.last(), QString("[ABORT] Cancelled"));
    QCOMPARE(rig.progress.last(), (Signalled{1, 2, "FAIL - connect"}));
    QCOMPARE(rig.prompts.size(), 1);
    QCOMPARE(statuses(rig.ledger_rows()), QStringList{"CONNECT_FAIL"});
}

void TestProvisionWorkerAbort::abort_while_connected_lets_the_unit_finish() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    scripted::UnitProfile profile = unit_profile(0);
    // A slow read gives the abort time to land while the unit is connected.
    profile.twist = [](const peer::Frame &, int) -> std::optional<QByteArray> {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::nullopt;
    };
    rig.add_unit(profile);
    rig.add_unit(unit_profile(1));
    QStringList rows_at_abort_line;
    rig.on_log = [&](const QString &text) {
        if (text.startsWith("  [OK] Connected to"))
            rig.worker()->abort();
        if (text == "[ABORT] Cancelled")
            rows_at_abort_line = statuses(rig.ledger_rows());
    };
    BatchParams p;
    p.seq_list = {1, 2};
    QCOMPARE(rig.run_to_end(p), QString("1,0"));

    QCOMPARE(commands(rig.unit(0).peer()), FULL_TURN);
    QCOMPARE(rig.logs.mid(rig.logs.size() - 4), (QStringList{"  Rebooting device...", "  [OK] Reboot sent",
                                                             "  等待设备重启 (2s)...", "[ABORT] Cancelled"}));
    QCOMPARE(rows_at_abort_line, QStringList{"OK"});  // recorded before the batch ended
    QCOMPARE(rig.prompts.size(), 1);                  // no prompt after the aborted turn
    QCOMPARE(rig.unit(1).peer().connection_count(), 0);
}

void TestProvisionWorkerAbort::silent_or_dropped_unit_ends_the_batch_data() {
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("nth");       // which frame of that command goes wrong
    QTest::addColumn<bool>("reset");    // drop the link (RST) instead of staying silent
    QTest::addColumn<int>("received");  // frames the unit got before the end
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("written");  // the write had gone out: the unit may hold its new MAC
    QTest::newRow("silent on the read") << int(TCP_CMD_NET_CONFIG_GET) << 0 << false << 1 << "read"
                                        << "READ_FAIL" << false;
    QTest::newRow("silent on the write") << int(TCP_CMD_NET_CONFIG_SET) << 0 << false << 2 << "write"
                                         << "WRITE_FAIL" << true;
    QTest::newRow("silent on the flash save") << int(TCP_CMD_NET_CONFIG_SAVE_FLASH) << 0 << false << 3 << "flash save"
                                              << "SAVE_FAIL" << true;
    QTest::newRow("silent on the read-back") << int(TCP_CMD_NET_CONFIG_GET) << 1 << false << 4 << "read-back"
                                             << "VERIFY_FAIL" << true;
    QTest::newRow("drops the link at the write") << int(TCP_CMD_NET_CONFIG_SET) << 0 << true << 2 << "write"
                                                 << "WRITE_FAIL" << true;
}

void TestProvisionWorkerAbort::silent_or_dropped_unit_ends_the_batch() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    QFETCH(int, cmd);
    QFETCH(int, nth);
    QFETCH(bool, reset);
    QFETCH(int, received);
    QFETCH(QString, step);
    QFETCH(QString, status);
    QFETCH(bool, written);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    rig.add_unit(unit_profile(0));
    scripted::UnitProfile profile = unit_profile(1);
    if (reset) {
        const QByteArray record = scripted::config_record(scripted::ip_bytes(profile.ip),
                                                          scripted::ip_bytes(profile.gateway),
                                                          scripted::ip_bytes(profile.mask), profile.mac);
        profile.scripts = {{peer::await_frames(1),
                            peer::send(peer::answer(TCP_CMD_NET_CONFIG_GET, scripted::config_answer(record))),
                            peer::await_frames(2), peer::reset()}};
    } else {
        profile.twist = [cmd, nth](const peer::Frame &f, int seen) -> std::optional<QByteArray> {
            if (f.cmd == cmd && seen == nth)
                return QByteArray();
            return std::nullopt;
        };
    }
    rig.add_unit(profile);
    rig.add_unit(unit_profile(2));
    BatchParams p;
    p.seq_list = {1, 2, 3};
    // The run's real counts: the first unit done, the unit under way failed.
    QCOMPARE(rig.run_to_end(p), QString("1,1"));

    const QString error = reset ? system_texts::connection_reset() : QStringLiteral("timed out");
    const QString new_mac = QStringLiteral("02:4B:01:00:00:02");
    // Before its read the unit is known by the address it answered from, after it by
    // the address it reported.
    const QString ip = step == QLatin1String("read") ? profile.address : profile.ip;
    const QStringList expected_end{
        QStringLiteral("  [FAIL] No answer in the %1 step: %2").arg(step, error),
        written ? QStringLiteral("  [WARN] The unit may already hold MAC=%1  IP=%2; recorded as %3")
                      .arg(new_mac, ip, status)
                : QStringLiteral("  Nothing was written to the unit; recorded as %1").arg(status),
        QStringLiteral("[FATAL] Batch stopped at #2/3 SN=A-0002: no answer in the %1 step (%2)").arg(step, error)};
    QCOMPARE(rig.logs.mid(rig.logs.size() - 3), expected_end);
    QCOMPARE(commands(rig.unit(1).peer()).size(), received);
    QVERIFY(rig.unit(1).peer().wait_for_finished(0));  // its connection was closed
    QCOMPARE(rig.unit(2).peer().connection_count(), 0);

    // The unit under way is recorded with its step's status and the MAC it was given.
    const QList<LedgerRecord> rows = rig.ledger_rows();
    QCOMPARE(statuses(rows), (QStringList{"OK", status}));
    QCOMPARE(row_fields(rows.at(1)),
             (QStringList{profile.address, new_mac, "", p.part_number, "A-0002", rig.unit(1).firmware_text(), status}));
    QCOMPARE(rig.progress.last(), (Signalled{2, 3, QStringLiteral("FAIL - no answer (%1)").arg(step)}));

    // The panel is told why, just before the counts, and no prompt follows.
    QCOMPARE(rig.halts.size(), 1);
    QCOMPARE(rig.events.mid(rig.events.size() - 2), (QStringList{"halted: " + rig.halts.first(), "finished 1,1"}));
    QVERIFY2(rig.halts.first().contains(QStringLiteral("设备 #2/3 SN=A-0002")), qPrintable(rig.halts.first()));
    QVERIFY2(rig.halts.first().contains(status), qPrintable(rig.halts.first()));
    QCOMPARE(rig.halts.first().contains(QStringLiteral("可能已持有 MAC=%1  IP=%2").arg(new_mac, ip)), written);
    QCOMPARE(rig.prompts.size(), 2);
}

void TestProvisionWorkerAbort::ledger_that_cannot_be_written_ends_the_batch_data() {
    QTest::addColumn<int>("cmd");  // the command the unit answers otherwise
    QTest::addColumn<int>("nth");
    QTest::addColumn<QByteArray>("reply");  // empty: no answer at all
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("holds");  // the log line about what the unit holds
    QTest::addColumn<QList<int>>("sent");
    const QList<int> to_readback{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_SET, TCP_CMD_NET_CONFIG_SAVE_FLASH,
                                 TCP_CMD_NET_CONFIG_GET};
    QTest::newRow("written and verified: the unit holds its new identity")
        << 0 << 0 << QByteArray() << "OK"
        << "[FATAL] The unit holds MAC=02:4B:01:00:00:01  IP=127.0.0.100 without a record: write it down"
        << to_readback;
    QTest::newRow("the read-back unanswered: the unit may hold it")
        << int(TCP_CMD_NET_CONFIG_GET) << 1 << QByteArray() << "VERIFY_FAIL"
        << "[FATAL] The unit may hold MAC=02:4B:01:00:00:01  IP=127.0.0.100 without a record: write it down"
        << to_readback;
    QTest::newRow("the write refused: nothing was written")
        << int(TCP_CMD_NET_CONFIG_SET) << 0 << QByteArray(1, '\1') << "WRITE_FAIL"
        << "[FATAL] Nothing was written to the unit; the missing row: MAC=02:4B:01:00:00:01  IP=127.0.0.100"
        << to_readback.mid(0, 2);
}

void TestProvisionWorkerAbort::ledger_that_cannot_be_written_ends_the_batch() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    // The ledger was fine when the batch started (the panel checks it, and the worker
    // before each unit) and fails on the first row: a folder takes the file's place as
    // the unit is reached. The log and the operator's box must say which unit holds
    // which MAC and IP without a record.
    QFETCH(int, cmd);
    QFETCH(int, nth);
    QFETCH(QByteArray, reply);
    QFETCH(QString, status);
    QFETCH(QString, holds);
    QFETCH(QList<int>, sent);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    QTemporaryDir dir;
    const QString path = dir.filePath("mac_ledger.csv");
    rig.use_ledger_at(path);
    scripted::UnitProfile profile = unit_profile(0);
    auto replaced = std::make_shared<std::once_flag>();
    profile.twist = [cmd, nth, reply, path, replaced](const peer::Frame &f, int seen) -> std::optional<QByteArray> {
        std::call_once(*replaced, [&] {
            QFile::remove(path);
            QDir().mkdir(path);
        });
        if (f.cmd == cmd && seen == nth)
            return reply.isEmpty() ? QByteArray() : peer::answer(f.cmd, reply);
        return std::nullopt;
    };
    rig.add_unit(profile);
    rig.add_unit(unit_profile(1));
    BatchParams p;
    p.seq_list = {1, 2};
    QCOMPARE(rig.run_to_end(p), QString("0,1"));

    const QString shown_path = QDir::toNativeSeparators(path);
    const QStringList end = rig.logs.mid(rig.logs.size() - 2);
    QVERIFY2(end.at(0).startsWith(
                 QStringLiteral("[FATAL] Ledger row not written for #1/2 SN=A-0001 (status %1): ").arg(status)) &&
                 end.at(0).contains(shown_path),
             qPrintable(end.at(0)));
    QCOMPARE(end.at(1), holds);
    QCOMPARE(rig.halts.size(), 1);
    QVERIFY2(rig.halts.first().contains(QStringLiteral("设备 #1/2 SN=A-0001")), qPrintable(rig.halts.first()));
    QVERIFY2(rig.halts.first().contains(QStringLiteral("MAC=02:4B:01:00:00:01  IP=127.0.0.100")),
             qPrintable(rig.halts.first()));
    // The row comes before product information and reboot: neither was sent.
    QCOMPARE(commands(rig.unit(0).peer()), sent);
    QVERIFY(rig.unit(0).peer().wait_for_finished(0));
    QVERIFY(!rig.logs.contains("  [OK] Reboot sent"));
    QCOMPARE(rig.unit(1).peer().connection_count(), 0);
    QVERIFY(QFileInfo(path).isDir());
}

void TestProvisionWorkerAbort::disk_full_before_a_unit_stops_the_batch_untouched() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    // The window checked the ledger before the batch; the batch (or anything else) then
    // fills the disk. The worker asks the same question again before each unit and
    // stops before the unit is touched: the unit gets nothing, the ledger stays as the
    // last unit left it, and the operator is told the room there is and the room needed.
    QTemporaryDir dir;
    SmallDisk disk(dir.path(), 4 * 1024 * 1024);
    if (!disk.active())
        QSKIP(qPrintable(disk.problem()));
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    const QString path = dir.filePath("mac_ledger.csv");
    rig.use_ledger_at(path);
    for (int n = 0; n < 3; ++n)
        rig.add_unit(unit_profile(n));
    bool filled = false;
    QByteArray ledger_when_full;
    int requests_when_full = -1;
    rig.on_prompt = [&](int current) {
        if (current == 1) {
            filled = disk.fill(0);
            ledger_when_full = read_bytes(path);
            requests_when_full = rig.responder.request_count();
        }
        rig.power_and_continue(current);
    };
    BatchParams p;
    p.seq_list = {1, 2, 3};
    QCOMPARE(rig.run_to_end(p), QString("1,0"));
    QVERIFY(filled);

    // Unit 2 was powered and the operator said yes, and it received nothing: no
    // discovery request went out, no connection came.
    QCOMPARE(rig.responder.request_count(), requests_when_full);
    QCOMPARE(rig.unit(1).peer().connection_count(), 0);
    QCOMPARE(rig.unit(2).peer().connection_count(), 0);
    QCOMPARE(read_bytes(path), ledger_when_full);
    QCOMPARE(statuses(rig.ledger_rows()), QStringList{"OK"});
    QCOMPARE(rig.prompts.size(), 2);

    const QString stop = QStringLiteral(
        "[FATAL] Batch stopped before #2/3 SN=A-0002: the ledger cannot take its row; nothing was sent to the unit");
    QCOMPARE(rig.logs_with(stop), 1);
    QCOMPARE(rig.halts.size(), 1);
    const QString &reason = rig.halts.first();
    for (const QString &name :
         {QStringLiteral("设备 #2/3 SN=A-0002 开始前，台账无法记录"), QDir::toNativeSeparators(dir.path()),
          QStringLiteral("可用 0 KB，需要 "), QStringLiteral("未向该设备发送数据。")})
        QVERIFY2(reason.contains(name), qPrintable(reason));
}

void TestProvisionWorkerAbort::destroying_a_waiting_worker_ends_it() {
    QTemporaryDir dir;
    MacLedger ledger(dir.filePath("mac_ledger.csv"));
    BatchParams p;
    p.seq_list = {1, 2};
    p.part_number = "PN";
    auto worker = std::make_unique<ProvisionWorker>(batch_order(p), &ledger, ledger._read_all(), fast_timings());
    bool asked = false;
    QObject context;
    connect(worker.get(), &ProvisionWorker::wait_for_user, &context, [&] { asked = true; });
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(asked, waits::EVENT_MS);
    worker.reset();  // must not hang on the operator's answer
    QVERIFY(ledger._read_all().isEmpty());
}

void TestProvisionWorkerAbort::abort_just_before_a_prompt_is_not_lost() {
    // An abort that lands after a checkpoint but before the worker clears its ready event
    // for the next prompt (here: before the run even starts) must still end the batch;
    // a wake-up wiped out by that clear must not leave the worker waiting for an answer
    // the operator will never be asked for.
    QTemporaryDir dir;
    MacLedger ledger(dir.filePath("mac_ledger.csv"));
    BatchParams p;
    p.seq_list = {1, 2};
    p.part_number = "KV-R20-202612-001";
    ProvisionWorker worker(batch_order(p), &ledger, ledger._read_all());  // production timings
    QSignalSpy prompts(&worker, &ProvisionWorker::wait_for_user);
    QSignalSpy finished(&worker, &ProvisionWorker::batch_ended);
    worker.abort();
    worker.start();
    // The spies record on the worker's thread: read them only once it has ended.
    QVERIFY(worker.wait(waits::EVENT_MS));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0), (QList<QVariant>{0, 0}));
    QCOMPARE(prompts.size(), 0);
}

QTEST_GUILESS_MAIN(TestProvisionWorkerAbort)
#include "test_provision_worker_abort.moc"

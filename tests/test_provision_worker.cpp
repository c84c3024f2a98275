// uses-discovery-ports: the worker binds UDP 8082, the simulated units' responder 5000.
//
// The batch worker against simulated units on loopback: unit turns that write, verify
// and record; the record-only path; the outcome rows; the prompts. Each unit listens on
// its own 127.0.0.x and answers discovery from it; the rig powers one unit at a time.

#include <QtTest>

#include "device_io/socket.h"
#include "protocol/discovery_protocol.h"
#include "protocol/frame.h"
#include "provisioning/arp_flush.h"
#include "support/batch_expect.h"
#include "support/arp_stand_in.h"
#include "support/batch_rig.h"
#include "support/discovery_ports.h"
#include "support/system_texts.h"
#include "support/wine.h"
#include "support/unit_mac.h"

using namespace batch_expect;
using namespace korvane;

namespace {

// No test sets a part number in its BatchParams, yet log lines, ledger rows and the product-info
// payload are compared with this text, so it must equal what a run uses when none is given.
const QString PN = QStringLiteral("KV-R20-202605-001");
// The order matters as much as the content, since the received commands are compared as a list.
// The first GET reads the unit's configuration, the second (index 3) is the read-back after the
// flash save, and the reset comes last because it ends the turn.
const QList<int> FULL_TURN{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_SET,   TCP_CMD_NET_CONFIG_SAVE_FLASH,
                           TCP_CMD_NET_CONFIG_GET, TCP_CMD_PRODUCT_INFO_SET, TCP_CMD_RESET_DEVICE};

// A port on `address` that refuses connections: bound, never listening.
struct RefusingPort {
    // Binding to port 0 lets the system pick a free port, which is then read back. If the socket
    // is invalid or the bind fails, port stays 0, so 0 means there is no refusing port to
    // announce.
    explicit RefusingPort(const QString &address) : socket(net::Socket::tcp()) {
        if (socket.valid() && socket.bind(0, address.toStdString()))
            port = socket.local_port();
    }
    // Held as a member so the port stays taken while the object lives. An instance must outlast
    // the run that connects to it, or another program could be given the port and start listening
    // there.
    net::Socket socket;
    quint16 port = 0;
};

// Builds a twist that replaces one answer of a simulated unit. nth counts from zero among frames
// of the same command: (TCP_CMD_NET_CONFIG_GET, 1) hits the read-back and leaves the first
// configuration read alone.
scripted::Twist answer_with(int cmd, int nth, QByteArray bytes) {
    // Captured by value because the profile keeps the lambda and calls it after answer_with has
    // returned.
    return [cmd, nth, bytes](const peer::Frame &f, int seen) -> std::optional<QByteArray> {
        if (f.cmd == cmd && seen == nth)
            return bytes;
        // nullopt hands the frame back to the unit's normal behaviour. An empty QByteArray is
        // something else: it makes the unit stay silent.
        return std::nullopt;
    };
}


}  // namespace

// Each test builds its own BatchRig, adds simulated units, fills a BatchParams and calls
// run_to_end, which returns "done,failed" once the batch has ended. The rig's collected logs,
// progress, prompts and ledger rows are then compared with the expected ones, along with the
// frames each peer received.
class TestProvisionWorker : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase once before the tests, and a skip raised here skips the whole
    // class, so ports held by another program do not show up as a row of failures.
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void units_are_written_verified_and_recorded();
    void batch_of_one_with_production_timings();
    void failed_arp_flush_is_explained_once_and_the_batch_goes_on();
    void declining_the_first_prompt_ends_without_a_trace();
    void ip_overflow_after_254();
    // Qt Test pairs a slot with the slot of the same name plus "_data" and runs it once per row.
    // Renaming one of the two without the other breaks the pairing, and QFETCH then finds no data.
    void record_only_without_mac_or_ip_data();
    void record_only_without_mac_or_ip();
    void mac_only_write_is_refused_when_gateway_lies_outside();
    void read_back_outcomes_data();
    void read_back_outcomes();
    void read_or_write_failure_data();
    void read_or_write_failure();
    void unclear_answers_do_not_stop_the_turn_data();
    void unclear_answers_do_not_stop_the_turn();
    void connects_to_the_sender_of_the_valid_answer();
    void unit_not_found_or_not_connectable();
    void busy_discovery_port_is_an_attempt_error();
    void older_ledger_is_kept_aside_and_said_so();
    void unchanged_rows_replace_each_other();
};

// The reference run: three units, all going well, with the complete log and progress lists
// compared, so an added, missing or reordered line fails here first.
void TestProvisionWorker::units_are_written_verified_and_recorded() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    // Declared before the rig so that it is already in place when the worker runs and is destroyed
    // after the rig.
    ArpStandIn arp;
    BatchRig rig;
    // QVERIFY2 returns from the test on failure, so no batch is started on a rig that could not be
    // set up; the rig's own text says why.
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    for (int n = 0; n < 3; ++n)
        rig.add_unit(unit_profile(n));
    BatchParams p;
    // Sequence numbers start at 7 rather than 1 to keep them apart from positions. The second unit
    // is position 2 of 3 but has sequence number 8, code A-0008 and a MAC ending in 08, while its
    // IP follows the position: 201 + 1 = 202.
    p.seq_list = {7, 8, 9};
    p.base_ip = "127.0.0.201";
    QCOMPARE(rig.run_to_end(p), QString("3,0"));

    // The finished signal has to be the last event; a log, progress or prompt arriving after it
    // would be caught here.
    QCOMPARE(rig.events.last(), QString("finished 3,0"));

    QStringList log{"等待第一台设备就绪..."};
    QList<Signalled> progress;
    for (int k = 0; k < 3; ++k) {
        // The fixed zeros hold for one-digit numbers only, here 7 to 9. A fourth unit would give
        // "A-00010" instead of "A-0010", so a longer batch needs real padding.
        const QString code = QStringLiteral("A-000%1").arg(7 + k);
        const QString mac = mac_of(7 + k);
        const QString address = QStringLiteral("127.0.0.%1").arg(20 + k);
        const QString new_ip = QStringLiteral("127.0.0.%1").arg(201 + k);
        const QString label = QStringLiteral("#%1/3 SN=%2 MAC=%3 IP=%4").arg(k + 1).arg(code, mac, new_ip);
        // Two addresses appear per unit: 20 + k is where it answers and is connected to, 100 + k
        // is the IP in its stored configuration. They differ on purpose, so a mix-up of the two
        // shows in the lines.
        log << "\n--- " + label + " ---"
            << "  Scanning for device (attempt 1/5)..."
            << QStringLiteral("  Found: %1 MAC=02:FE:00:00:00:0%2 FW=2.1.0.%2 (KV-LIDAR)").arg(address).arg(k)
            << "  清除 ARP 缓存 " + address + "，等待 TCP 就绪..."
            << QStringLiteral("  [OK] Connected to %1:%2").arg(address).arg(rig.unit(k).peer().port())
            << QStringLiteral("  Current: MAC=02:FE:00:00:00:0%1  IP=127.0.0.%2").arg(k).arg(100 + k)
            << "  [OK] Written: MAC=" + mac + " IP=" + new_ip << "  Saving to flash..."
            << "  [OK] Saved to flash"
            << "  [OK] Verified!"
            << "  [OK] PN: " + PN + "  内部编号: " + code << "  Rebooting device..."
            << "  [OK] Reboot sent"
            << "  等待设备重启 (2s)...";
        // The line announces the next unit, so the last one has none. With k = 0 it reads "#2/3,
        // SN=8": the plain sequence number, not the A-000x code.
        if (k < 2)
            log << QStringLiteral("\n等待下一台设备 (#%1/3, SN=%2)...").arg(k + 2).arg(8 + k);
        // Four signals per unit. The count stays at k, the units already finished, and moves to k
        // + 1 with the outcome.
        progress << Signalled{k, 3, "发现设备 " + label + "..."} << Signalled{k, 3, "连接 " + address + "..."}
                 << Signalled{k, 3, "Writing " + label + "..."} << Signalled{k + 1, 3, "OK - " + mac};

        // What the unit received: one connection, the full turn, exact payloads.
        peer::ScriptedPeer &unit = rig.unit(k).peer();
        QCOMPARE(unit.connection_count(), 1);
        // The frames below are read after connection 0 has finished, so the list is complete when
        // it is compared.
        QVERIFY(unit.wait_for_finished(0));
        QCOMPARE(commands(unit), FULL_TURN);
        for (const peer::Frame &f : unit.frames(0)) {
            QCOMPARE(f.magic, TCP_PROTOCOL_HEADER);
            // The sequence number does not count up: all six frames of the turn carry 1.
            QCOMPARE(f.sequence, quint16(1));
        }
        // The batch sets a new address and MAC here; gateway and mask are sent back as the unit
        // reported them. The MAC travels as six raw bytes, the last being 7 + k.
        QCOMPARE(payload_of(unit, TCP_CMD_NET_CONFIG_SET),
                 expected_set_payload(new_ip, "127.0.0.1", "255.255.255.0",
                                      QByteArray::fromHex("024B010000") + char(7 + k)));
        QCOMPARE(payload_of(unit, TCP_CMD_PRODUCT_INFO_SET), expected_product_info(PN.toUtf8(), code.toUtf8()));
        // Positions 0 and 5 of FULL_TURN are the first read and the reset, which are sent without
        // a payload.
        QVERIFY(unit.frames(0).at(0).payload.isEmpty());
        QVERIFY(unit.frames(0).at(5).payload.isEmpty());
        QVERIFY(unit.problems().isEmpty());
    }
    QCOMPARE(rig.logs, log);
    QCOMPARE(rig.progress, progress);

    // The first prompt, then one after each unit but the last.
    QCOMPARE(rig.prompts.size(), 3);
    // The extra parentheses are needed: QCOMPARE is a macro, and the preprocessor would split its
    // arguments at the commas inside the bare braces.
    QCOMPARE(rig.prompts.at(0), (Signalled{0, 3, "请连接第 1 台设备并上电。\n\n设备就绪后点击“是”。"}));
    QCOMPARE(rig.prompts.at(1), (Signalled{1, 3,
                                           "第 1 台已完成。\n\n步骤：\n  1. 断开/下电第 1 台设备\n"
                                           "  2. 连接第 2 台设备，等待启动 (~3秒)\n  3. 点击“是”\n\n"
                                           "下一台: SN=8  MAC=02:4B:01:00:00:08"}));
    // The prompt's current value is the number of units already dealt with, so the third prompt
    // carries 2.
    QCOMPARE(rig.prompts.at(2).current, 2);
    // events keeps the different signals in one sequence, which the separate progress and prompt
    // lists cannot show: the outcome of a unit is reported before the operator is asked for the
    // next.
    QVERIFY(rig.events.indexOf("progress 1/3 OK - " + mac_of(7)) < rig.events.indexOf("prompt 1/3"));

    const QList<LedgerRecord> rows = rig.ledger_rows();
    QCOMPARE(rows.size(), 3);
    for (int k = 0; k < 3; ++k) {
        // The time varies from run to run, so its presence is checked apart and row_fields leaves
        // it out.
        QVERIFY(has_ledger_time(rows.at(k)));
        // Field order used by the row comparisons: address the unit answered from, MAC, new IP,
        // part number, internal code, firmware, status.
        QCOMPARE(row_fields(rows.at(k)),
                 (QStringList{QStringLiteral("127.0.0.%1").arg(20 + k), mac_of(7 + k),
                              QStringLiteral("127.0.0.%1").arg(201 + k), PN, QStringLiteral("A-000%1").arg(7 + k),
                              QStringLiteral("2.1.0.%1").arg(k), "OK"}));
    }
    // The ARP entry of each unit's address was flushed, with an argument list.
    QCOMPARE(arp.calls(), (QStringList{"-d 127.0.0.20", "-d 127.0.0.21", "-d 127.0.0.22"}));
}

void TestProvisionWorker::batch_of_one_with_production_timings() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    rig.add_unit(unit_profile(0));
    BatchParams p;
    p.seq_list = {1};
    p.timings = WorkerTimings();  // the real waits, the real arp
    // Started right before the run and read right after it. The check below is a lower bound of
    // 3250 ms, so a slow machine cannot make it fail, while a shortened or dropped wait can.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(rig.run_to_end(p), QString("1,0"));
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(rig.prompts.size(), 1);  // no prompt after the last unit
    QCOMPARE(rig.prompts.at(0).current, 0);
    QCOMPARE(rig.prompts.at(0).total, 1);
    QCOMPARE(rig.logs.filter("等待下一台设备").size(), 0);
    // The reboot wait is kept for the last unit too; what falls away after it is the prompt and
    // the line about the next unit.
    QCOMPARE(rig.logs.at(rig.logs.size() - 1), QString("  等待设备重启 (2s)..."));
    QCOMPARE(rig.progress.last(), (Signalled{1, 1, "OK - 02:4B:01:00:00:01"}));
    QCOMPARE(commands(rig.unit(0).peer()), FULL_TURN);
    // The waits the turn must keep: 0.05 + 1.0 + 0.1 + 0.1 + 2.0 s.
    QVERIFY2(elapsed >= 3250, qPrintable(QString::number(elapsed)));

    const QList<LedgerRecord> rows = rig.ledger_rows();
    QCOMPARE(rows.size(), 1);
    // The new-IP field is empty because no base_ip was set; the MAC comes from sequence number 1.
    QCOMPARE(row_fields(rows.at(0)),
             (QStringList{"127.0.0.20", "02:4B:01:00:00:01", "", PN, "A-0001", "2.1.0.0", "OK"}));
}

void TestProvisionWorker::failed_arp_flush_is_explained_once_and_the_batch_goes_on() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    // Windows' arp without administrator rights, for every unit of the batch.
    ArpStandIn arp;
    arp.fail(1, "The ARP entry deletion failed: The requested operation requires elevation.");
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    for (int n = 0; n < 3; ++n)
        rig.add_unit(unit_profile(n));
    BatchParams p;
    p.seq_list = {1, 2, 3};
    QCOMPARE(rig.run_to_end(p), QString("3,0"));

    // A failed flush does not switch flushing off: it is tried again for the second and third
    // unit, though the warning is not repeated.
    QCOMPARE(arp.calls(), (QStringList{"-d 127.0.0.20", "-d 127.0.0.21", "-d 127.0.0.22"}));
    const QStringList warnings = rig.logs.filter("[WARN] ARP flush failed");
    // Comparing the whole filtered list with a one-element list proves two things at once: the
    // exact wording and that it was logged once in three units.
    QCOMPARE(warnings, QStringList{arp_flush_warning(
                           QStringLiteral("%1 exited with code 1: The ARP entry deletion failed: The requested "
                                          "operation requires elevation.")
                               .arg(arp_stand_in_path()))});
    // Right after the first unit's flush, before its connect.
    const int flush_line = rig.logs.indexOf("  清除 ARP 缓存 127.0.0.20，等待 TCP 就绪...");
    // indexOf returns -1 when the line is absent, and the offsets below would then point at
    // unrelated lines, so this check has to come first.
    QVERIFY(flush_line >= 0);
    QCOMPARE(rig.logs.indexOf(warnings.first()), flush_line + 1);
    QVERIFY(rig.logs.at(flush_line + 2).startsWith("  [OK] Connected to 127.0.0.20:"));
    // Every unit was still provisioned and recorded.
    const QList<LedgerRecord> rows = rig.ledger_rows();
    QCOMPARE(rows.size(), 3);
    for (const LedgerRecord &row : rows)
        QCOMPARE(row.value(QStringLiteral("状态")), QString("OK"));
}

// Needs no Wine skip like its neighbours, since the batch ends before any discovery datagram is
// sent.
void TestProvisionWorker::declining_the_first_prompt_ends_without_a_trace() {
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    rig.add_unit(unit_profile(0));
    // Replaces the rig's usual reaction to a prompt, so the unit is not powered either; the abort
    // is the only answer the worker gets.
    rig.on_prompt = [&](int) { rig.worker()->abort(); };
    BatchParams p;
    p.seq_list = {1, 2};
    // Units that were never started count neither as done nor as failed, so a batch of two ends
    // with 0,0.
    QCOMPARE(rig.run_to_end(p), QString("0,0"));
    QCOMPARE(rig.logs, QStringList{"等待第一台设备就绪..."});
    QVERIFY(rig.progress.isEmpty());
    QCOMPARE(rig.prompts.size(), 1);
    // Zero requests shows that the worker waits for the answer to the first prompt before it
    // starts to search.
    QCOMPARE(rig.responder.request_count(), 0);
    QCOMPARE(rig.unit(0).peer().connection_count(), 0);
    QVERIFY(rig.ledger_rows().isEmpty());
}

// The last octet is the base plus the position: 253, 254, 255, 256. The first two are usable, and
// the other two units fail before any search for them.
void TestProvisionWorker::ip_overflow_after_254() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    rig.add_unit(unit_profile(0));
    rig.add_unit(unit_profile(1));
    BatchParams p;
    p.seq_list = {1, 2, 3, 4};
    p.base_ip = "127.0.0.253";
    QCOMPARE(rig.run_to_end(p), QString("2,2"));

    QCOMPARE(rig.logs.count("[ERROR] IP overflow: .255 > .254"), 1);
    QCOMPARE(rig.logs.count("[ERROR] IP overflow: .256 > .254"), 1);
    // The third unit is followed by the prompt, the fourth (the last) is not.
    QCOMPARE(rig.prompts.size(), 4);
    // Three units were dealt with when the fourth was asked for, so an overflow counts like any
    // other finished unit here.
    QCOMPARE(rig.prompts.at(3).current, 3);
    QVERIFY(rig.logs.indexOf("[ERROR] IP overflow: .255 > .254") <
            rig.logs.indexOf("\n等待下一台设备 (#4/4, SN=4)..."));
    QCOMPARE(rig.logs.last(), QString("[ERROR] IP overflow: .256 > .254"));
    // No progress for them: the last progress is the second unit's outcome.
    QCOMPARE(rig.progress.size(), 8);
    QCOMPARE(rig.progress.last(), (Signalled{2, 4, "OK - 02:4B:01:00:00:02"}));

    QCOMPARE(payload_of(rig.unit(0).peer(), TCP_CMD_NET_CONFIG_SET).left(4), QByteArray::fromHex("7F0000FD"));
    QCOMPARE(payload_of(rig.unit(1).peer(), TCP_CMD_NET_CONFIG_SET).left(4), QByteArray::fromHex("7F0000FE"));
    const QList<LedgerRecord> rows = rig.ledger_rows();
    // Two rows for four units: an overflow leaves no ledger row, unlike a failed search, connect,
    // read or write.
    QCOMPARE(rows.size(), 2);
    QCOMPARE(row_fields(rows.at(0)).at(2), QString("127.0.0.253"));
    QCOMPARE(row_fields(rows.at(1)).at(2), QString("127.0.0.254"));
}

// tail holds the last two log lines. The success line normally comes twice, once for the write to
// the unit and once for the record; a refusal turns the first into a warning and leaves the
// second.
void TestProvisionWorker::record_only_without_mac_or_ip_data() {
    QTest::addColumn<quint8>("info_status");
    QTest::addColumn<QStringList>("tail");
    const QString ok_line = "  [OK] PN: " + PN + "  内部编号: A-0005";
    QTest::newRow("product info accepted") << quint8(0) << QStringList{ok_line, ok_line};
    QTest::newRow("product info refused")
        << quint8(1) << QStringList{"  [WARN] Product info write response unclear", ok_line};
}

void TestProvisionWorker::record_only_without_mac_or_ip() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    QFETCH(quint8, info_status);
    QFETCH(QStringList, tail);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    scripted::UnitProfile profile = unit_profile(3);
    // For this command status 0 means accepted and 1 refused. A configuration read works the other
    // way round, where 0 is the refusal.
    profile.twist = answer_with(TCP_CMD_PRODUCT_INFO_SET, 0,
                                scripted::status_answer(TCP_CMD_PRODUCT_INFO_SET, info_status));
    rig.add_unit(profile);
    BatchParams p;
    p.seq_list = {5};
    // With no MAC assigned and no base_ip there is nothing to write to the network configuration,
    // which selects the record-only path.
    p.assign_mac = false;
    QCOMPARE(rig.run_to_end(p), QString("1,0"));

    // The configuration is still read, because the MAC and IP in the ledger row come from the unit
    // itself. No SET, flash save, read-back or reset follows.
    QCOMPARE(commands(rig.unit(0).peer()), (QList<int>{TCP_CMD_NET_CONFIG_GET, TCP_CMD_PRODUCT_INFO_SET}));
    QVERIFY(rig.unit(0).peer().wait_for_finished(0));
    QCOMPARE(rig.logs.mid(rig.logs.size() - 2), tail);
    QCOMPARE(rig.logs.filter("Rebooting").size(), 0);
    QCOMPARE(rig.logs.filter("等待设备重启").size(), 0);
    QCOMPARE(rig.progress.last(), (Signalled{1, 1, "OK - recorded 02:FE:00:00:00:03"}));
    // Labels carry neither MAC nor IP.
    QCOMPARE(rig.progress.first().text, QString("发现设备 #1/1 SN=A-0005..."));

    const QList<LedgerRecord> rows = rig.ledger_rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(row_fields(rows.at(0)),
             (QStringList{"127.0.0.23", "02:FE:00:00:00:03", "127.0.0.103", PN, "A-0005", "2.1.0.3", "OK"}));
}

void TestProvisionWorker::mac_only_write_is_refused_when_gateway_lies_outside() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    scripted::UnitProfile profile = unit_profile(0);
    profile.gateway = "127.0.1.1";
    rig.add_unit(profile);
    rig.add_unit(unit_profile(1));
    bool open_during_prompt = false;
    rig.on_prompt = [&](int current) {
        // The refused unit's link stays up until the operator answers: nothing may end it
        // within this window (a slow machine can only make the check pass wrongly).
        if (current == 1)
            open_during_prompt = !rig.unit(0).peer().wait_for_finished(0, 200);
        // A handler set by a test takes over the rig's part, so it has to power the next unit and
        // answer the prompt itself.
        rig.power_and_continue(current);
    };
    BatchParams p;
    p.seq_list = {1, 2};
    QCOMPARE(rig.run_to_end(p), QString("1,1"));

    QVERIFY(
        rig.logs.contains("  [REJECT] IP 127.0.0.100 and gateway 127.0.1.1 not in same subnet (mask 255.255.255.0)"));
    QCOMPARE(commands(rig.unit(0).peer()), QList<int>{TCP_CMD_NET_CONFIG_GET});
    QVERIFY(open_during_prompt);
    QVERIFY(rig.unit(0).peer().wait_for_finished(0));
    // Index 2 because a refused unit gives three signals, search, connect and outcome; the
    // "Writing" one is missing.
    QCOMPARE(rig.progress.at(2), (Signalled{1, 2, "FAIL - subnet"}));
    QCOMPARE(commands(rig.unit(1).peer()), FULL_TURN);

    const QList<LedgerRecord> rows = rig.ledger_rows();
    QCOMPARE(rows.size(), 2);
    // The row carries the MAC that was planned for the unit although it was never written; the
    // status tells the difference.
    QCOMPARE(row_fields(rows.at(0)),
             (QStringList{"127.0.0.20", "02:4B:01:00:00:01", "", PN, "A-0001", "2.1.0.0", "SUBNET_ERR"}));
    QCOMPARE(row_fields(rows.at(1)).last(), QString("OK"));
}

void TestProvisionWorker::read_back_outcomes_data() {
    QTest::addColumn<bool>("assign_mac");
    QTest::addColumn<QByteArray>("read_back");  // payload of the second GET answer; empty: the unit's own
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("progress");
    // A well-formed answer that differs from the unit's own configuration in the MAC alone, ending
    // in AA. The rows below send it whole, with another status, or cut short.
    const QByteArray other_mac = scripted::config_answer(
        scripted::config_record(scripted::ip_bytes("127.0.0.100"), scripted::ip_bytes("127.0.0.1"),
                                scripted::ip_bytes("255.255.255.0"), QByteArray::fromHex("02FE000000AA")));
    QTest::newRow("same MAC") << true << QByteArray() << "OK"
                              << "  [OK] Verified!"
                              << "OK - 02:4B:01:00:00:01";
    // A mismatch is reported only from a usable answer. With the status byte set to 0, or with the
    // answer cut to 41 bytes as in the next row, the foreign MAC is not compared and the outcome
    // stays OK.
    QTest::newRow("status 0") << true << QByteArray(other_mac).replace(0, 1, QByteArray(1, '\0')) << "OK"
                              << "  [OK] Verified!"
                              << "OK - 02:4B:01:00:00:01";
    QTest::newRow("41 bytes") << true << other_mac.left(41) << "OK"
                              << "  [OK] Verified!"
                              << "OK - 02:4B:01:00:00:01";
    QTest::newRow("another MAC") << true << other_mac << "VERIFY_WARN"
                                 << "  [WARN] Verify mismatch"
                                 << "WARN - verify";
    QTest::newRow("another MAC, MAC not assigned") << false << other_mac << "OK"
                                                   << "  [OK] Verified!"
                                                   << "OK - 02:FE:00:00:00:00";
}

void TestProvisionWorker::read_back_outcomes() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    QFETCH(bool, assign_mac);
    QFETCH(QByteArray, read_back);
    QFETCH(QString, status);
    QFETCH(QString, line);
    QFETCH(QString, progress);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    scripted::UnitProfile profile = unit_profile(0);
    // Index 1 is the second GET of the turn. The first keeps its true answer, so the worker starts
    // from the unit's real configuration and the read-back alone differs.
    if (!read_back.isEmpty())
        profile.twist = answer_with(TCP_CMD_NET_CONFIG_GET, 1, peer::answer(TCP_CMD_NET_CONFIG_GET, read_back));
    rig.add_unit(profile);
    BatchParams p;
    p.seq_list = {1};
    p.assign_mac = assign_mac;
    p.base_ip = "127.0.0.150";
    QCOMPARE(rig.run_to_end(p), QString("1,0"));  // a mismatch counts as done

    QCOMPARE(rig.logs.count(line), 1);
    QCOMPARE(rig.progress.last(), (Signalled{1, 1, progress}));
    // Product information and reboot follow whatever the read-back said.
    QCOMPARE(commands(rig.unit(0).peer()), FULL_TURN);
    const QList<LedgerRecord> rows = rig.ledger_rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(row_fields(rows.at(0)).last(), status);
    // The recorded MAC is the assigned one, or else the one from the first read. It is never taken
    // from the read-back: the rows with the foreign answer do not put 02:FE:00:00:00:AA in the
    // ledger.
    QCOMPARE(row_fields(rows.at(0)).at(1), assign_mac ? QString("02:4B:01:00:00:01") : QString("02:FE:00:00:00:00"));
}

void TestProvisionWorker::read_or_write_failure_data() {
    QTest::addColumn<int>("mode");  // 0 close on read, 1 refuse read, 2 close on write, 3 refuse write, 4 empty answer
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QList<int>>("received");
    // What the unit must have received by the time it failed: nothing may be sent after the
    // failing step, neither a save nor a reset.
    const QList<int> read{TCP_CMD_NET_CONFIG_GET};
    const QList<int> write{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_SET};
    QTest::newRow("closes instead of answering the read") << 0 << "READ_FAIL"
                                                          << "  [FAIL] Cannot read config"
                                                          << "FAIL - read" << read;
    QTest::newRow("read answered with status 0") << 1 << "READ_FAIL"
                                                 << "  [FAIL] Cannot read config"
                                                 << "FAIL - read" << read;
    QTest::newRow("closes instead of answering the write") << 2 << "WRITE_FAIL"
                                                           << "  [FAIL] Write failed"
                                                           << "FAIL - write" << write;
    QTest::newRow("write refused with status 1") << 3 << "WRITE_FAIL"
                                                 << "  [FAIL] Write failed"
                                                 << "FAIL - write" << write;
    // An answer without a status byte counts as a failed write, just like a refusal.
    QTest::newRow("write answered without payload") << 4 << "WRITE_FAIL"
                                                    << "  [FAIL] Write failed"
                                                    << "FAIL - write" << write;
}

void TestProvisionWorker::read_or_write_failure() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    QFETCH(int, mode);
    QFETCH(QString, status);
    QFETCH(QString, line);
    QFETCH(QString, progress);
    QFETCH(QList<int>, received);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    scripted::UnitProfile profile = unit_profile(0);
    // The same values the unit would report by itself, so each mode departs from normal behaviour
    // at one step and nowhere else.
    const QByteArray record = scripted::config_record(scripted::ip_bytes(profile.ip),
                                                      scripted::ip_bytes(profile.gateway),
                                                      scripted::ip_bytes(profile.mask), profile.mac);
    const QByteArray config = peer::answer(TCP_CMD_NET_CONFIG_GET, scripted::config_answer(record));
    switch (mode) {
    case 0:
        // A script takes over the whole conversation. Waiting for the request before closing makes
        // this a failed read; closing at once could look like a connection problem.
        profile.scripts = {{peer::await_frames(1), peer::close()}};
        break;
    case 1:
        profile.twist = answer_with(TCP_CMD_NET_CONFIG_GET, 0,
                                    peer::answer(TCP_CMD_NET_CONFIG_GET, scripted::config_answer(record, 0)));
        break;
    case 2:
        // The counts run from the start of the connection: frame 1 is the GET, answered normally,
        // and frame 2 is the SET, after which the link is closed unanswered.
        profile.scripts = {{peer::await_frames(1), peer::send(config), peer::await_frames(2), peer::close()}};
        break;
    case 3:
        profile.twist = answer_with(TCP_CMD_NET_CONFIG_SET, 0, scripted::status_answer(TCP_CMD_NET_CONFIG_SET, 1));
        break;
    case 4:
        profile.twist = answer_with(TCP_CMD_NET_CONFIG_SET, 0, peer::answer(TCP_CMD_NET_CONFIG_SET));
        break;
    }
    rig.add_unit(profile);
    rig.add_unit(unit_profile(1));
    BatchParams p;
    p.seq_list = {1, 2};
    p.assign_mac = false;
    p.base_ip = "127.0.0.201";
    // The failed unit is recorded and the batch goes on with the next.
    QCOMPARE(rig.run_to_end(p), QString("1,1"));
    QCOMPARE(rig.logs.count(line), 1);
    QVERIFY(rig.progress.contains(Signalled{1, 2, progress}));
    QCOMPARE(rig.prompts.size(), 2);
    QCOMPARE(commands(rig.unit(0).peer()), received);
    QVERIFY(rig.unit(0).peer().wait_for_finished(0));
    QCOMPARE(commands(rig.unit(1).peer()), FULL_TURN);

    const QList<LedgerRecord> rows = rig.ledger_rows();
    QCOMPARE(rows.size(), 2);
    // Without MAC assignment a read failure cannot know the MAC; a write failure can.
    const QString mac = status == "READ_FAIL" ? QString("(unchanged)") : QString("02:FE:00:00:00:00");
    QCOMPARE(row_fields(rows.at(0)), (QStringList{"127.0.0.20", mac, "127.0.0.201", PN, "A-0001", "2.1.0.0", status}));
    QCOMPARE(row_fields(rows.at(1)),
             (QStringList{"127.0.0.21", "02:FE:00:00:00:01", "127.0.0.202", PN, "A-0002", "2.1.0.1", "OK"}));
}

// After a verified write, a refusal or silence in the later steps costs a warning at most; the
// unit still counts as done and is recorded as OK.
void TestProvisionWorker::unclear_answers_do_not_stop_the_turn_data() {
    QTest::addColumn<int>("mode");  // 0 refusals, 1 silence
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("refused save and product info")
        << 0 << QStringList{"  [WARN] Flash save response unclear", "  [WARN] Product info write response unclear"};
    // The save is answered normally in this mode, hence its success line. The unanswered reboot
    // gives no warning: its log lines are the same in both modes.
    QTest::newRow("product info and reboot unanswered")
        << 1 << QStringList{"  [OK] Saved to flash", "  [WARN] Product info write error: timed out"};
}

void TestProvisionWorker::unclear_answers_do_not_stop_the_turn() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    QFETCH(int, mode);
    QFETCH(QStringList, lines);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    scripted::UnitProfile profile = unit_profile(0);
    if (mode == 0) {
        profile.twist = [](const peer::Frame &f, int) -> std::optional<QByteArray> {
            if (f.cmd == TCP_CMD_NET_CONFIG_SAVE_FLASH || f.cmd == TCP_CMD_PRODUCT_INFO_SET)
                return scripted::status_answer(f.cmd, 1);
            return std::nullopt;
        };
    } else {
        profile.twist = [](const peer::Frame &f, int) -> std::optional<QByteArray> {
            // The empty array leaves both commands without an answer, so the worker runs into its
            // timeout for the product information and then goes on to the reboot.
            if (f.cmd == TCP_CMD_PRODUCT_INFO_SET || f.cmd == TCP_CMD_RESET_DEVICE)
                return QByteArray();
            return std::nullopt;
        };
    }
    rig.add_unit(profile);
    BatchParams p;
    p.seq_list = {1};
    QCOMPARE(rig.run_to_end(p), QString("1,0"));

    for (const QString &line : lines)
        QCOMPARE(rig.logs.count(line), 1);
    QVERIFY(rig.logs.contains("  [OK] Verified!"));
    QCOMPARE(rig.logs.mid(rig.logs.size() - 3),
             (QStringList{"  Rebooting device...", "  [OK] Reboot sent", "  等待设备重启 (2s)..."}));
    QCOMPARE(commands(rig.unit(0).peer()), FULL_TURN);
    const QList<LedgerRecord> rows = rig.ledger_rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(row_fields(rows.at(0)).last(), QString("OK"));
}

// The unit answers from .31 but claims .32 in its answer, so a worker trusting the reported
// address would fail to connect. Log and ledger must both show the sender's address.
void TestProvisionWorker::connects_to_the_sender_of_the_valid_answer() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    scripted::UnitProfile profile = unit_profile(11);  // listens on 127.0.0.31
    profile.reported_ip = "127.0.0.32";                // claims another address, where nothing listens
    rig.add_unit(profile);
    // Noise that answers first: too short, and a request rather than an answer.
    UnitAnswer request_type = numbered_unit(9);
    request_type.type = 1;
    UnitAnswer too_short = numbered_unit(8);
    too_short.length = 73;
    // Each noise source has an address of its own, so if one were taken for a unit, the wrong
    // address would appear in the log.
    QVERIFY(rig.responder.add_unit("a-noise", build_discovery_answer(request_type), "127.0.0.33"));
    QVERIFY(rig.responder.add_unit("b-noise", build_discovery_answer(too_short), "127.0.0.34"));
    // (A second unit powered by mistake is not ignored but waited out: the batch writes
    // neither until one is removed; test_simulator_batch_hands_free shows it.)
    BatchParams p;
    p.seq_list = {1};
    QCOMPARE(rig.run_to_end(p), QString("1,0"));

    QVERIFY(rig.logs.contains("  Found: 127.0.0.31 MAC=02:FE:00:00:00:0B FW=2.1.0.11 (KV-LIDAR)"));
    // A single scan line shows that the invalid answers are passed over within the attempt and do
    // not use one up.
    QCOMPARE(rig.logs.filter("Scanning for device").size(), 1);
    QCOMPARE(rig.unit(0).peer().connection_count(), 1);
    QCOMPARE(row_fields(rig.ledger_rows().at(0)).first(), QString("127.0.0.31"));
}

void TestProvisionWorker::unit_not_found_or_not_connectable() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    rig.add_unit(unit_profile(0));  // never powered: the rig powers unit k at prompt k
    // Bound to the address unit 1 answers from, and kept in scope until the end of the test so
    // that the port goes on refusing.
    RefusingPort refusing("127.0.0.21");
    QVERIFY(refusing.port != 0);
    scripted::UnitProfile profile = unit_profile(1);
    // The unit announces a port nobody listens on: the search finds it, and the failure falls in
    // the connect step.
    profile.announced_port = refusing.port;
    rig.add_unit(profile);
    // Index 5 names no unit, as two were added, so the first prompt is answered with nothing
    // powered. The second prompt has current = 1 and powers unit 1 as usual.
    rig.on_prompt = [&](int current) { rig.power_and_continue(current == 0 ? 5 : current); };
    BatchParams p;
    p.seq_list = {1, 2};
    p.base_ip = "127.0.0.201";
    QCOMPARE(rig.run_to_end(p), QString("0,2"));

    // Six scans: five in vain for the dark unit and one that finds the second.
    QCOMPARE(rig.logs.filter(QRegularExpression("^  Scanning for device \\(attempt \\d/5\\)\\.\\.\\.$")).size(), 6);
    QCOMPARE(rig.logs.count("  [FAIL] Device not found after 5 attempts"), 1);
    const QString refused = system_texts::connection_refused();
    // Three attempts give two retry lines; the third has no retry to announce and ends in the
    // [FAIL] line instead.
    QCOMPARE(rig.logs.filter("  Connect attempt ").size(), 2);
    QVERIFY(rig.logs.contains(QStringLiteral("  Connect attempt 1/3 failed: %1, retry in 0.1s...").arg(refused)));
    QVERIFY(rig.logs.contains(QStringLiteral("  Connect attempt 2/3 failed: %1, retry in 0.1s...").arg(refused)));
    QVERIFY(rig.logs.contains(
        QStringLiteral("  [FAIL] Connect to 127.0.0.21:%1 after 3 attempts: %2").arg(refusing.port).arg(refused)));
    // Index 1, since a unit that is not found gives two signals: the search and its outcome.
    QCOMPARE(rig.progress.at(1), (Signalled{1, 2, "FAIL - not found"}));
    QCOMPARE(rig.progress.last(), (Signalled{2, 2, "FAIL - connect"}));

    const QList<LedgerRecord> rows = rig.ledger_rows();
    QCOMPARE(rows.size(), 2);
    // Address and firmware are empty because no answer came. In the next row both are known from
    // discovery although the connect failed.
    QCOMPARE(row_fields(rows.at(0)),
             (QStringList{"", "02:4B:01:00:00:01", "127.0.0.201", PN, "A-0001", "", "DISCOVER_FAIL"}));
    QCOMPARE(row_fields(rows.at(1)),
             (QStringList{"127.0.0.21", "02:4B:01:00:00:02", "127.0.0.202", PN, "A-0002", "2.1.0.1", "CONNECT_FAIL"}));
}

void TestProvisionWorker::busy_discovery_port_is_an_attempt_error() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    rig.add_unit(unit_profile(0));
    net::Socket holder = net::Socket::udp();  // no address reuse: nobody else may bind
    // Taken before the run and held to the end of the test, so each of the five attempts finds the
    // port occupied.
    QVERIFY(holder.bind(DISCOVERY_PORT));
    BatchParams p;
    p.seq_list = {1};
    QCOMPARE(rig.run_to_end(p), QString("0,1"));

    const QString busy = system_texts::port_held_by_another_socket();
    QStringList expected;
    for (int n = 1; n <= 5; ++n)
        expected << QStringLiteral("  Scanning for device (attempt %1/5)...").arg(n)
                 << QStringLiteral("  Discovery attempt %1 error: %2").arg(n).arg(busy);
    expected << "  [FAIL] Device not found after 5 attempts";
    // The first two entries are skipped: the wait for the first unit and the heading of this one.
    // The rest must match line for line, which also rules out further attempts.
    QCOMPARE(rig.logs.mid(2), expected);
    // The port is bound before a request goes out, so a failed bind means nothing was sent.
    QCOMPARE(rig.responder.request_count(), 0);
    QCOMPARE(statuses(rig.ledger_rows()), QStringList{"DISCOVER_FAIL"});
}

void TestProvisionWorker::older_ledger_is_kept_aside_and_said_so() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    QFile old(rig.ledger_path());
    QVERIFY(old.open(QIODevice::WriteOnly));
    // A header with other columns than the current ones is what marks the file as old; the data
    // row makes it possible to see that its content is not carried over.
    old.write("timestamp,mac,serial_number\r\n2024-01-01 10:00:00,02:4B:01:00:00:09,9\r\n");
    old.close();
    rig.add_unit(unit_profile(0));
    BatchParams p;
    p.seq_list = {1};
    QCOMPARE(rig.run_to_end(p), QString("1,0"));
    const QStringList notices = rig.logs.filter("was in an older format");
    QCOMPARE(notices.size(), 1);
    // The notice shows the path with the platform's separators, so the expected path is converted
    // before the search.
    QVERIFY2(notices.at(0).contains(QDir::toNativeSeparators(rig.ledger_path())), qPrintable(notices.at(0)));
    // One status, from this run: the older row is not in the new ledger.
    QCOMPARE(statuses(rig.ledger_rows()), QStringList{"OK"});
}

// Without MAC assignment, a unit that fails before its configuration is read is recorded with the
// MAC text "(unchanged)". Rows with the same MAC text replace each other, so three failures leave
// one row, the latest.
void TestProvisionWorker::unchanged_rows_replace_each_other() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    rig.add_unit(unit_profile(0));
    RefusingPort refusing("127.0.0.21");
    scripted::UnitProfile refusing_profile = unit_profile(1);
    refusing_profile.announced_port = refusing.port;
    rig.add_unit(refusing_profile);
    scripted::UnitProfile closing = unit_profile(2);
    closing.scripts = {{peer::await_frames(1), peer::close()}};
    rig.add_unit(closing);
    QList<QList<QStringList>> seen;  // the ledger at each prompt after a unit
    rig.on_prompt = [&](int current) {
        // The prompt at 0 comes before the first unit and has no result to capture.
        if (current > 0) {
            QList<QStringList> rows;
            for (const LedgerRecord &r : rig.ledger_rows())
                rows << row_fields(r);
            seen << rows;
        }
        rig.power_and_continue(current == 0 ? 7 : current);  // the first unit stays dark
    };
    BatchParams p;
    p.seq_list = {1, 2, 3};
    p.assign_mac = false;
    p.base_ip = "127.0.0.201";
    QCOMPARE(rig.run_to_end(p), QString("0,3"));

    // Three units give two snapshots, because no prompt follows the last; its row is read after
    // the run instead.
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0), (QList<QStringList>{{"", "(unchanged)", "127.0.0.201", PN, "A-0001", "", "DISCOVER_FAIL"}}));
    QCOMPARE(seen.at(1), (QList<QStringList>{
                             {"127.0.0.21", "(unchanged)", "127.0.0.202", PN, "A-0002", "2.1.0.1", "CONNECT_FAIL"}}));
    const QList<LedgerRecord> rows = rig.ledger_rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(row_fields(rows.at(0)),
             (QStringList{"127.0.0.22", "(unchanged)", "127.0.0.203", PN, "A-0003", "2.1.0.2", "READ_FAIL"}));
}

// The guiless main creates a QCoreApplication, so the worker's signals get an event loop without
// the need for a display.
QTEST_GUILESS_MAIN(TestProvisionWorker)
#include "test_provision_worker.moc"

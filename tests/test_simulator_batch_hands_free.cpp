// uses-discovery-ports: the worker binds UDP 8082, the simulated line listens on 5000.
//
// A batch never writes a unit twice, and runs hands-free, against the simulator's line:
// a careless operator who leaves the unit just written powered beside the next one, two
// new units powered together, a unit that failed and stays on the table. What each
// simulated unit received is read from its own record of commands.

#include <QtTest>

#include <atomic>

#include "protocol/frame.h"
#include "provisioning/unit_picker.h"
#include "simulator/address_keeper.h"
#include "simulator/event_log.h"
#include "simulator/unit_line.h"
#include "support/batch_expect.h"
#include "support/batch_rig.h"
#include "support/discovery_ports.h"
#include "support/wine.h"
#include "support/unit_mac.h"

using namespace korvane;
using namespace unitsim;

namespace {


// A simulated line in the test's process, and how many discovery requests it has heard.
struct Line {
    explicit Line(const LineOptions &options, const FaultPlan &faults = FaultPlan())
        : line(options, faults, &log, &addresses) {
        log.set_listener([this](const QJsonObject &record) {
            if (record.value("kind") == "udp" && record.value("dir") == "in" && record.value("valid").toBool())
                ++requests;
        });
    }
    ~Line() { line.stop(); }
    // Empty when the line is up, else why not.
    QString start() {
        std::string error;
        return line.start(&error) ? QString() : QString::fromStdString(error);
    }
    int received(int unit, std::uint8_t cmd) const {
        const auto counts = line.unit(unit).state().command_counts();
        const auto it = counts.find(cmd);
        return it == counts.end() ? 0 : it->second;
    }
    bool untouched(int unit) const { return line.unit(unit).state().command_counts().empty(); }
    QString flash_mac(int unit) const { return QString::fromStdString(mac_text(line.unit(unit).state().flash().mac)); }
    // Waits until the line has heard `more` discovery requests beyond those heard so far.
    bool hears_more(int more, int timeout_ms = waits::EVENT_MS) {
        const int from = requests.load();
        QElapsedTimer clock;
        clock.start();
        while (requests.load() < from + more && clock.elapsed() < timeout_ms)
            QTest::qWait(20);
        return requests.load() >= from + more;
    }

    EventLog log;
    FixedAddresses addresses;
    UnitLine line;
    std::atomic<int> requests{0};
};

LineOptions line_at(const char *first_ip, int units, bool line_mode) {
    LineOptions o;
    o.units = units;
    o.line_mode = line_mode;
    o.first_ip = *parse_ip(first_ip);
    o.tcp_port = 0;  // a free port, announced in the discovery answer
    o.reboot_ms = 200;
    return o;
}

// The batch as the panel runs it, its prompts answered the moment they appear.
struct QuickRig : BatchRig {
    QuickRig() : BatchRig(false) {
        on_prompt = [this](int) { worker()->user_continue(); };
    }
};

}  // namespace

class TestSimulatorBatchHandsFree : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void a_unit_left_powered_is_never_written_again_data();
    void a_unit_left_powered_is_never_written_again();
    void two_new_units_together_are_not_written_until_one_is_removed_data();
    void two_new_units_together_are_not_written_until_one_is_removed();
    void hands_free_does_not_take_a_failed_unit_again();
};

void TestSimulatorBatchHandsFree::a_unit_left_powered_is_never_written_again_data() {
    QTest::addColumn<bool>("hands_free");
    QTest::addColumn<bool>("assign_mac");
    QTest::newRow("prompted, MAC and IP") << false << true;
    QTest::newRow("prompted, IP only") << false << false;
    QTest::newRow("hands-free, MAC and IP") << true << true;
    QTest::newRow("hands-free, IP only") << true << false;
}

// The careless operator: each written unit comes back up at its new address beside the
// next one, and stays there until that one has rebooted too.
void TestSimulatorBatchHandsFree::a_unit_left_powered_is_never_written_again() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    QFETCH(bool, hands_free);
    QFETCH(bool, assign_mac);
    LineOptions o = line_at("127.0.0.150", 3, true);
    o.leave_powered = true;
    o.swap_min_ms = 100;
    o.swap_max_ms = 300;
    Line sim(o);
    const QString started = sim.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));

    QuickRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    BatchParams p;
    p.seq_list = {11, 12, 13};
    p.base_ip = "127.0.0.160";
    p.assign_mac = assign_mac;
    if (hands_free)
        p.hands_free_at = "127.0.0.150";
    QCOMPARE(rig.run_to_end(p), QString("3,0"));
    // Unit 3 is the one left powered at the end, at its new address.
    QTRY_VERIFY_WITH_TIMEOUT(sim.line.unit(3).phase() == UnitPhase::On, waits::EVENT_MS);
    QCOMPARE(QString::fromStdString(sim.line.unit(3).bound_address()), QStringLiteral("127.0.0.162"));
    // Only the last unit is left behind: the ones before were taken away in turn.
    QTRY_VERIFY_WITH_TIMEOUT(sim.line.unit(2).phase() == UnitPhase::Done, waits::EVENT_MS);
    QVERIFY(sim.line.unit(1).phase() == UnitPhase::Done);

    for (int k = 1; k <= 3; ++k) {
        QCOMPARE(sim.received(k, TCP_CMD_NET_CONFIG_SET), 1);
        QCOMPARE(sim.received(k, TCP_CMD_RESET_DEVICE), 1);
        QCOMPARE(QString::fromStdString(ip_text(sim.line.unit(k).state().flash().local_ip)),
                 QStringLiteral("127.0.0.%1").arg(159 + k));
        if (assign_mac)
            QCOMPARE(sim.flash_mac(k), mac_of(10 + k));
    }
    const QList<LedgerRecord> rows = rig.ledger_rows();
    QCOMPARE(batch_expect::statuses(rows), (QStringList{"OK", "OK", "OK"}));
    for (const LedgerRecord &row : rows)
        QCOMPARE(row.value("IP"), QString("127.0.0.150"));

    // Units 1 and 2 answered beside the next one and were skipped, each logged once.
    for (int k = 1; k <= 2; ++k) {
        const QString mac = assign_mac ? mac_of(10 + k) : QStringLiteral("00:1C:4B:10:00:0%1").arg(k);
        QCOMPARE(rig.logs_with(skipped_unit_log(mac)), 1);
    }
    QCOMPARE(rig.prompts.size(), hands_free ? 0 : 3);
    QCOMPARE(rig.ended, (QList<bool>{true, true, true}));
}

void TestSimulatorBatchHandsFree::two_new_units_together_are_not_written_until_one_is_removed_data() {
    QTest::addColumn<bool>("hands_free");
    QTest::newRow("prompted") << false;
    QTest::newRow("hands-free") << true;
}

void TestSimulatorBatchHandsFree::two_new_units_together_are_not_written_until_one_is_removed() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    QFETCH(bool, hands_free);
    Line sim(line_at("127.0.0.170", 2, false));  // side by side, both powered
    const QString started = sim.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));

    QuickRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    BatchParams p;
    p.seq_list = {31};
    p.base_ip = "127.0.0.175";
    if (hands_free)
        p.hands_free_at = "127.0.0.170";
    rig.start(p);

    QTRY_VERIFY_WITH_TIMEOUT(rig.notices.contains(several_units_text()), waits::EVENT_MS);
    // More discoveries go by (beyond the prompted batch's five attempts), and neither
    // unit is written, nor even spoken to.
    QVERIFY(sim.hears_more(6));
    QVERIFY(sim.untouched(1));
    QVERIFY(sim.untouched(2));
    QCOMPARE(rig.logs.filter(several_units_text()).size(), 1);
    QVERIFY(rig.logs.filter(several_units_text()).first().contains("127.0.0.171 MAC=00:1C:4B:10:00:02"));

    sim.line.set_power(2, false);
    QVERIFY(rig.wait_finished(waits::EVENT_MS));
    QCOMPARE(rig.finished_spy.first(), (QList<QVariant>{1, 0}));
    QCOMPARE(sim.flash_mac(1), mac_of(31));
    QVERIFY(sim.untouched(2));
    QCOMPARE(batch_expect::statuses(rig.ledger_rows()), QStringList{"OK"});
}

// The unit that failed stays on the table: the batch asks for its removal and does not
// take it again as the next unit, however long it keeps answering.
void TestSimulatorBatchHandsFree::hands_free_does_not_take_a_failed_unit_again() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    FaultPlan faults;
    std::string why;
    QVERIFY2(faults.add_flag("1:set-fails", &why), why.c_str());
    Line sim(line_at("127.0.0.190", 2, true), faults);
    const QString started = sim.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));

    BatchRig rig(false);
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    BatchParams p;
    p.seq_list = {41, 42};
    p.base_ip = "127.0.0.195";
    p.hands_free_at = "127.0.0.190";
    rig.start(p);

    const Signalled remove{1, 2, remove_unit_wait_text(1, 2)};
    QTRY_VERIFY_WITH_TIMEOUT(rig.waits.contains(remove), waits::EVENT_MS);
    QVERIFY(sim.hears_more(4));
    QCOMPARE(sim.received(1, TCP_CMD_NET_CONFIG_SET), 1);
    QCOMPARE(sim.received(1, TCP_CMD_NET_CONFIG_GET), 1);
    QCOMPARE(rig.ledger_rows().size(), 1);

    sim.line.advance();  // the operator takes it away; the next unit powers up
    QVERIFY(rig.wait_finished(waits::EVENT_MS));
    QCOMPARE(rig.finished_spy.first(), (QList<QVariant>{1, 1}));
    QCOMPARE(sim.received(1, TCP_CMD_NET_CONFIG_SET), 1);
    QCOMPARE(sim.flash_mac(2), mac_of(42));
    const QList<LedgerRecord> rows = rig.ledger_rows();
    QCOMPARE(batch_expect::statuses(rows), (QStringList{"WRITE_FAIL", "OK"}));
    QCOMPARE(rows.at(1).value("MAC"), mac_of(42));
    QCOMPARE(rig.ended, (QList<bool>{false, true}));
    QCOMPARE(rig.waits,
             (QList<Signalled>{{0, 2, next_unit_wait_text(0, 2)}, remove, {1, 2, next_unit_wait_text(1, 2)}}));
    QVERIFY(rig.prompts.isEmpty());
}

QTEST_GUILESS_MAIN(TestSimulatorBatchHandsFree)
#include "test_simulator_batch_hands_free.moc"

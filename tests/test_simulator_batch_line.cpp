// uses-discovery-ports: the worker binds UDP 8082, the simulated line listens on 5000.
//
// A batch against the simulator's line mode, as on the floor: every unit sits at the
// same factory address and only one is powered at a time; a unit that has rebooted
// leaves the bench and the next one powers up. The simulator speaks the protocol with
// its own codec, so a fault in the tool's codec cannot hide on both sides.

#include <QtTest>

#include "protocol/frame.h"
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

class TestSimulatorBatchLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void a_line_of_units_at_one_address_is_provisioned_in_turn();
};

void TestSimulatorBatchLine::a_line_of_units_at_one_address_is_provisioned_in_turn() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    EventLog log;
    FixedAddresses addresses;
    LineOptions o;
    o.units = 3;
    o.line_mode = true;
    o.first_ip = *parse_ip("127.0.0.150");
    o.tcp_port = 0;  // a free port, announced in the discovery answer
    o.reboot_ms = 200;
    UnitLine line(o, FaultPlan(), &log, &addresses);
    std::string error;
    QVERIFY2(line.start(&error), error.c_str());

    BatchRig rig(false);
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    // The operator answers at once; the next unit comes up when the last one has rebooted.
    rig.on_prompt = [&](int) { rig.worker()->user_continue(); };
    BatchParams p;
    p.seq_list = {11, 12, 13};
    p.base_ip = "127.0.0.160";
    p.part_number = "KV-R20-202605-002";
    p.batch_code = "B";
    QCOMPARE(rig.run_to_end(p), QString("3,0"));
    line.stop();

    const QList<LedgerRecord> rows = rig.ledger_rows();
    QCOMPARE(rows.size(), 3);
    for (int k = 0; k < 3; ++k) {
        const QString mac = mac_of(11 + k);
        const QString code = QStringLiteral("B-00%1").arg(11 + k);
        const QString new_ip = QStringLiteral("127.0.0.%1").arg(160 + k);
        QCOMPARE(batch_expect::row_fields(rows.at(k)),
                 (QStringList{"127.0.0.150", mac, new_ip, p.part_number, code, "2.1.4.17", "OK"}));

        // What unit k+1 stored: the new MAC and IP in flash, PN and internal code.
        const UnitState state = line.unit(k + 1).state();
        QCOMPARE(QString::fromStdString(mac_text(state.flash().mac)), mac);
        QCOMPARE(QString::fromStdString(ip_text(state.flash().local_ip)), new_ip);
        QVERIFY(state.product_info_written());
        const Bytes pn = state.part_number_field();
        const Bytes sn = state.serial_field();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(pn.data()), int(pn.size())),
                 batch_expect::expected_product_info(p.part_number.toUtf8(), code.toUtf8()).left(32));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(sn.data()), int(sn.size())),
                 batch_expect::expected_product_info(p.part_number.toUtf8(), code.toUtf8()).mid(32));
        const auto resets = state.command_counts().find(TCP_CMD_RESET_DEVICE);
        QVERIFY(resets != state.command_counts().end());
        QCOMPARE(resets->second, 1);
    }
    // The worker always reached the unit on the bench at the factory address.
    QCOMPARE(rig.logs.filter("  [OK] Connected to 127.0.0.150:").size(), 3);
}

QTEST_GUILESS_MAIN(TestSimulatorBatchLine)
#include "test_simulator_batch_line.moc"

// One unit provisioned by hand through the window, end to end: the unit_simulator
// program plays the unit on its own loopback address; the test types into the
// connection bar, connects, fills the single panel, writes and answers the reboot
// question as an operator would. Then it asks the rebooted unit itself, with the
// simulator's own codec, what it is now, reads what the simulator recorded (the bytes
// the tool sent, the unit's stored state) and reads the ledger file.
#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "records/identity.h"
#include "support/e2e_support.h"
#include "support/log_reader.h"
#include "support/modal_answerer.h"
#include "support/production_tool_probe.h"
#include "support/simulator_support.h"
#include "support/wine.h"

using namespace korvane;

using namespace unitsim;

namespace {

const QString UNIT_IP = QStringLiteral("127.0.0.110");
const QString NEW_IP = QStringLiteral("127.0.0.111");
const QString FACTORY_MAC = QStringLiteral("00:1C:4B:10:00:01");
// Model 01, MAC sequence 300 (0x12C).
const QString NEW_MAC = QStringLiteral("02:4B:01:00:01:2C");
const QString INTERNAL_CODE = QStringLiteral("B-0007");

QString pn() { return assemble_pn(QStringLiteral("KV"), QStringLiteral("R20"), 2, QDate::currentDate()); }

QJsonObject unit_one(const QString &state_path) {
    return simtest::read_json_file(state_path).value("units").toArray().at(0).toObject();
}

// The payloads of the frames with this command that the unit received, from the log.
QList<QByteArray> received_payloads(const QString &log_path, int cmd) {
    QList<QByteArray> out;
    for (const QJsonObject &r : simtest::read_json_lines(log_path)) {
        if (r.value("kind") == "tcp" && r.value("dir") == "in" && r.value("cmd").toInt() == cmd) {
            const QByteArray frame = QByteArray::fromHex(r.value("hex").toString().toLatin1());
            out << frame.mid(14, frame.size() - 16);
        }
    }
    return out;
}

}  // namespace

class TestE2eSingle : public QObject {
    Q_OBJECT
private slots:
    void one_unit_gets_a_new_mac_and_ip_and_keeps_them_after_the_reboot();
};

void TestE2eSingle::one_unit_gets_a_new_mac_and_ip_and_keeps_them_after_the_reboot() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    QTemporaryDir files;
    const QString log_path = files.filePath("frames.jsonl");
    const QString state_path = files.filePath("units.json");
    simtest::SimulatorProcess sim;
    QVERIFY(sim.start({"-n", "1", "--first-ip", UNIT_IP, "--tcp-port", "0", "--discovery-port", "0", "--reboot-ms",
                       "300", "--log", log_path, "--state", state_path}));
    const int port = sim.ready().value("units").toArray().at(0).toObject().value("tcp_port").toInt();
    const auto discovery_port = static_cast<std::uint16_t>(sim.ready().value("discovery_port").toInt());
    QVERIFY(port > 0);

    e2e::Station station;
    ProductionToolProbe probe(*station.window);

    // The connection bar: the unit's address and port, then 连接. The window asks for
    // the configuration by itself and shows it.
    probe.conn_ip()->setText(UNIT_IP);
    probe.conn_port()->setValue(port);
    QTest::mouseClick(probe.btn_connect(), Qt::LeftButton);
    QVERIFY(wait_for_log_line(probe.log_text(),
                              QStringLiteral("Device: MAC=%1  IP=%2  GW=127.0.0.1").arg(FACTORY_MAC, UNIT_IP)));
    QCOMPARE(probe.conn_status()->text(), QStringLiteral("● 已连接"));
    QVERIFY(probe.device_info_label()->text().startsWith(
        QStringLiteral("Device:  MAC=%1   IP=%2   GW=127.0.0.1   Subnet=255.255.255.0   TCP=%3")
            .arg(FACTORY_MAC, UNIT_IP)
            .arg(port)));

    // The single panel: batch 2 (B), sequence 7, MAC from model 01 and 300, a new IP.
    probe.single_batch_no()->setValue(2);
    probe.single_seq()->setValue(7);
    probe.single_assign_mac()->setChecked(true);
    probe.prov_model()->setText(QStringLiteral("01"));
    probe.prov_sn()->setValue(300);
    probe.single_assign_ip()->setChecked(true);
    probe.prov_new_ip()->setText(NEW_IP);
    QCOMPARE(probe.single_preview()->text(), QStringLiteral("→ MAC: %1  IP: %2").arg(NEW_MAC, NEW_IP));

    ModalAnswerer boxes({QMessageBox::Yes});
    QTest::mouseClick(probe.btn_single_write(), Qt::LeftButton);
    QVERIFY(boxes.wait_answered(1, waits::EVENT_MS));
    QCOMPARE(boxes.seen().at(0).title, QStringLiteral("写入成功"));
    QCOMPARE(boxes.seen().at(0).text,
             QStringLiteral("配置已写入设备！\n\nPN: %1\n内部编号: %2\nIP: %3\n\n是否重启设备以应用新配置？")
                 .arg(pn(), INTERNAL_CODE, NEW_IP));
    QVERIFY(wait_for_log_line(probe.log_text(), QStringLiteral("  [OK] Device rebooting with new config")));
    QVERIFY(
        QTest::qWaitFor([&] { return probe.conn_status()->text() == QStringLiteral("● 未连接"); }, waits::EVENT_MS));
    QCOMPARE(boxes.unexpected(), 0);

    // The unit rebooted once and came up at its new address with the new MAC.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QJsonObject u = unit_one(state_path);
                     return u.value("boots").toInt() == 2 && u.value("phase") == "on" && u.value("address") == NEW_IP;
                 },
                 waits::EVENT_MS),
             qPrintable(QJsonDocument(unit_one(state_path)).toJson()));
    const QJsonObject unit = unit_one(state_path);
    for (const char *copy : {"active", "flash"}) {
        QCOMPARE(unit.value(copy).toObject().value("mac").toString(), NEW_MAC);
        QCOMPARE(unit.value(copy).toObject().value("local_ip").toString(), NEW_IP);
        QCOMPARE(unit.value(copy).toObject().value("gateway").toString(), QStringLiteral("127.0.0.1"));
    }
    QCOMPARE(unit.value("part_number").toString(), pn());
    QCOMPARE(unit.value("serial_number").toString(), INTERNAL_CODE);
    // The window's own query and the flow's read; one write, no separate save, the
    // product information and the reboot.
    const QJsonObject commands = unit.value("commands").toObject();
    QCOMPARE(commands.value("0x30").toInt(), 2);
    QCOMPARE(commands.value("0x31").toInt(), 1);
    QCOMPARE(commands.value("0x34").toInt(), 0);
    QCOMPARE(commands.value("0x47").toInt(), 1);
    QCOMPARE(commands.value("0x07").toInt(), 1);

    // The bytes of the write: the answer read, from the record on, with the new address
    // and MAC and the flags config_source 0, use_flash_config 1, save 1, reserved 0.
    const QList<QByteArray> sets = received_payloads(log_path, 0x31);
    QCOMPARE(sets.size(), 1);
    QCOMPARE(sets.at(0).size(), 40);
    QCOMPARE(sets.at(0).left(4), QByteArray::fromHex("7F00006F"));
    QCOMPARE(sets.at(0).mid(20, 6), QByteArray::fromHex("024B0100012C"));
    QCOMPARE(sets.at(0).mid(36, 4), QByteArray::fromHex("00010100"));

    // Asked directly, with the simulator's own codec: the unit answers discovery at its
    // new address with the new identity, and reads back the new configuration.
    const auto answers = simtest::discover(NEW_IP.toStdString(), discovery_port, 0, waits::EVENT_MS, 1);
    QCOMPARE(answers.size(), std::size_t(1));
    QCOMPARE(answers.at(0).source, NEW_IP.toStdString());
    const auto identity = parse_discovery_answer(answers.at(0).datagram);
    QVERIFY(identity.has_value());
    QCOMPARE(QString::fromStdString(mac_text(identity->mac)), NEW_MAC);
    QCOMPARE(QString::fromStdString(ip_text(identity->ip)), NEW_IP);
    QCOMPARE(e2e::SimLine::field(identity->part_number_field), pn());
    QCOMPARE(e2e::SimLine::field(identity->serial_field), INTERNAL_CODE);
    simtest::UnitClient client;
    QVERIFY(client.connect(NEW_IP.toStdString(), static_cast<std::uint16_t>(port)));
    const Bytes answer = client.exchange(CMD_NET_CONFIG_GET);
    QCOMPARE(simtest::status_of(answer), 1);
    const Bytes config = simtest::payload_of(answer);
    const auto record = decode_record(config.data() + 4, config.size() - 4);
    QVERIFY(record.has_value());
    QCOMPARE(QString::fromStdString(mac_text(record->mac)), NEW_MAC);
    QCOMPARE(QString::fromStdString(ip_text(record->local_ip)), NEW_IP);

    // The ledger file: one row, the connection bar's address, the new MAC and IP.
    const e2e::LedgerFile ledger = station.ledger();
    QVERIFY(ledger.bom);
    QVERIFY(ledger.crlf);
    QCOMPARE(ledger.header, LEDGER_FIELDNAMES());
    QCOMPARE(station.rows(), (QList<QStringList>{{UNIT_IP, NEW_MAC, NEW_IP, pn(), INTERNAL_CODE, "", "OK"}}));

    QCOMPARE(sim.stop(), 0);
}

QTEST_MAIN(TestE2eSingle)
#include "test_e2e_single.moc"

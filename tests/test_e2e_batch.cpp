// uses-discovery-ports: the batch worker binds UDP 8082; the simulated line hears 127.0.0.255:5000.
//
// A batch of five units through the batch panel, as on the floor, with the production
// waits: the simulated line keeps every unit at one factory address and powers one at
// a time; when a unit has rebooted it leaves the bench and the next one comes up. The
// test answers the confirmation and every prompt at once, as a quick operator would,
// then checks the ledger file and what each unit stores, unit by unit.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextEdit>
#include <QtTest>

#include "protocol/frame.h"
#include "window/hands_free_controls.h"
#include "records/identity.h"
#include "support/discovery_ports.h"
#include "support/e2e_support.h"
#include "support/log_reader.h"
#include "support/modal_answerer.h"
#include "support/production_tool_probe.h"
#include "support/wine.h"
#include "support/unit_mac.h"

using namespace korvane;

using namespace unitsim;

namespace {

const QString FACTORY_IP = QStringLiteral("127.0.0.180");
constexpr int UNITS = 5;
constexpr int FIRST_SN = 21;
constexpr int FIRST_NEW_OCTET = 185;

QString pn() { return assemble_pn(QStringLiteral("KV"), QStringLiteral("R20"), 3, QDate::currentDate()); }
QString code_of(int sn) { return QStringLiteral("C-%1").arg(sn, 4, 10, QLatin1Char('0')); }
QString new_ip_of(int k) { return QStringLiteral("127.0.0.%1").arg(FIRST_NEW_OCTET + k); }

QString between_prompt(int done) {
    const int next_sn = FIRST_SN + done;
    return QStringLiteral(
               "第 %1 台已完成。\n\n步骤：\n  1. 断开/下电第 %1 台设备\n  2. 连接第 %2 台设备，等待启动 (~3秒)\n"
               "  3. 点击“是”\n\n下一台: SN=%3  MAC=%4\n\n设备已连接并上电？")
        .arg(done)
        .arg(done + 1)
        .arg(next_sn)
        .arg(mac_of(next_sn));
}

// Batch 3 of `units` from FIRST_SN at the factory address, new MACs (model 01) and IPs.
void fill_batch_panel(const ProductionToolProbe &probe, int units) {
    probe.batch_no()->setValue(3);
    e2e::fill_batch_panel(probe, FACTORY_IP, FIRST_SN, units, new_ip_of(0));
}

}  // namespace

class TestE2eBatch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void five_units_in_line_mode_with_the_production_waits();
    void three_units_hands_free_without_a_dialog();
};

void TestE2eBatch::five_units_in_line_mode_with_the_production_waits() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    LineOptions o;
    o.units = UNITS;
    o.line_mode = true;
    o.first_ip = *parse_ip(FACTORY_IP.toStdString());
    o.tcp_port = 6000;
    e2e::SimLine sim(o);
    QVERIFY2(sim.start(), qPrintable(sim.problem()));

    e2e::Station station;
    ProductionToolProbe probe(*station.window);
    fill_batch_panel(probe, UNITS);

    // Confirmation, the first prompt, four prompts between units, the totals.
    QList<QMessageBox::StandardButton> plan{QMessageBox::Yes};
    for (int i = 0; i < UNITS; ++i)
        plan << QMessageBox::Yes;
    plan << QMessageBox::Ok;
    ModalAnswerer boxes(plan);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(probe.btn_batch(), Qt::LeftButton);
    QVERIFY2(boxes.wait_answered(plan.size(), 120000), qPrintable(log_texts(probe.log_text()).join('\n')));
    qInfo("batch of %d units through the window: %.1f s", UNITS, clock.elapsed() / 1000.0);
    QCOMPARE(boxes.unexpected(), 0);

    const QList<SeenBox> &seen = boxes.seen();
    QCOMPARE(seen.at(0).title, QStringLiteral("确认批量"));
    QCOMPARE(seen.at(0).text,
             QStringLiteral(
                 "批量写入 5 台设备？\n\nPN: %1（整批相同）\n内部编号: C-0021 ~ C-0025\n"
                 "MAC seq: 21, 22, 23, 24, 25\nIP: 127.0.0.185 ~ ...189\n\n子网: 127.0.0.x（自动发现设备）\n\n"
                 "注意：每次只上电一台设备！")
                 .arg(pn()));
    QCOMPARE(seen.at(1).title, QStringLiteral("设备 (0/5)"));
    QCOMPARE(seen.at(1).text,
             QStringLiteral("请连接第 1 台设备并上电。\n\n设备就绪后点击“是”。\n\n设备已连接并上电？"));
    for (int done = 1; done < UNITS; ++done) {
        QCOMPARE(seen.at(1 + done).title, QStringLiteral("设备 (%1/5)").arg(done));
        QCOMPARE(seen.at(1 + done).text, between_prompt(done));
    }
    QCOMPARE(seen.last().title, QStringLiteral("批量完成"));
    QCOMPARE(seen.last().text, QStringLiteral("成功: 5\n失败: 0"));

    // The window after the batch.
    QCOMPARE(probe.progress_bar()->maximum(), UNITS);
    QCOMPARE(probe.progress_bar()->value(), UNITS);
    QCOMPARE(probe.progress_label()->text(), QStringLiteral("完成: 5 成功, 0 失败"));
    QVERIFY(log_has(probe.log_text(), QStringLiteral("批量完成: 5 成功")));
    QCOMPARE(probe.ledger_table()->rowCount(), UNITS);
    // Every unit was found at the factory address on the first broadcast.
    QCOMPARE(log_count(probe.log_text(), QStringLiteral("  Scanning for device (attempt 1/5)...")), UNITS);
    QCOMPARE(log_count(probe.log_text(), QStringLiteral("  Scanning for device (attempt 2/5)...")), 0);
    QCOMPARE(log_count(probe.log_text(), QStringLiteral("  [OK] Connected to %1:6000").arg(FACTORY_IP)), UNITS);

    // The ledger file, row by row: one row per unit, in the order they were done.
    const e2e::LedgerFile ledger = station.ledger();
    QVERIFY(ledger.bom);
    QVERIFY(ledger.crlf);
    QCOMPARE(ledger.header, LEDGER_FIELDNAMES());
    QList<QStringList> expected;
    for (int k = 0; k < UNITS; ++k)
        expected << QStringList{FACTORY_IP, mac_of(FIRST_SN + k), new_ip_of(k), pn(), code_of(FIRST_SN + k), "2.1.4.17",
                                "OK"};
    QVERIFY2(station.rows() == expected, qPrintable(e2e::describe(station.rows())));

    // What each unit holds: the new MAC and address in flash, PN and internal code, one
    // of each command, a reboot that took it off the bench.
    for (int k = 0; k < UNITS; ++k) {
        const int unit = k + 1;
        const QByteArray where = QByteArray("unit ") + QByteArray::number(unit);
        QVERIFY2(sim.phase(unit) == UnitPhase::Done, where.constData());
        QCOMPARE(sim.flash_mac(unit), mac_of(FIRST_SN + k));
        QCOMPARE(sim.flash_ip(unit), new_ip_of(k));
        QCOMPARE(sim.part_number(unit), pn());
        QCOMPARE(sim.internal_code(unit), code_of(FIRST_SN + k));
        QCOMPARE(sim.received(unit, TCP_CMD_NET_CONFIG_GET), 2);
        QCOMPARE(sim.received(unit, TCP_CMD_NET_CONFIG_SET), 1);
        QCOMPARE(sim.received(unit, TCP_CMD_NET_CONFIG_SAVE_FLASH), 1);
        QCOMPARE(sim.received(unit, TCP_CMD_PRODUCT_INFO_SET), 1);
        QCOMPARE(sim.received(unit, TCP_CMD_RESET_DEVICE), 1);
    }
    QCOMPARE(sim.line().current(), 0);  // the bench is empty
}

// Hands-free through the window: the operator swaps units at their own pace (the line
// powers the next unit 0.3 to 0.8 s after a reboot); the batch asks nothing between
// units and says on its large line and in the status bar which unit it waits for.
void TestE2eBatch::three_units_hands_free_without_a_dialog() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    constexpr int units = 3;
    LineOptions o = e2e::line_at(FACTORY_IP, units);
    o.swap_min_ms = 300;
    o.swap_max_ms = 800;
    e2e::SimLine sim(o);
    QVERIFY2(sim.start(), qPrintable(sim.problem()));

    e2e::Station station;
    ProductionToolProbe probe(*station.window);
    fill_batch_panel(probe, units);
    probe.hands_free()->hands_free_box()->setChecked(true);

    // The confirmation and the totals: nothing between.
    ModalAnswerer boxes({QMessageBox::Yes, QMessageBox::Ok});
    QTest::mouseClick(probe.btn_batch(), Qt::LeftButton);
    const QLabel *wait = probe.hands_free()->wait_line();
    const QString second = QStringLiteral("请更换下一台设备 (2/3)");
    QTRY_VERIFY_WITH_TIMEOUT(wait->text() == second && !wait->isHidden() &&
                                 station.window->statusBar()->currentMessage() == second,
                             waits::EVENT_MS);
    QVERIFY2(boxes.wait_answered(2, 120000), qPrintable(log_texts(probe.log_text()).join('\n')));
    QCOMPARE(boxes.unexpected(), 0);
    QCOMPARE(boxes.seen().first().title, QStringLiteral("确认批量"));
    QCOMPARE(boxes.seen().last().title, QStringLiteral("批量完成"));
    QCOMPARE(boxes.seen().last().text, QStringLiteral("成功: 3\n失败: 0"));
    QVERIFY(wait->isHidden());
    QCOMPARE(probe.progress_label()->text(), QStringLiteral("完成: 3 成功, 0 失败"));

    QList<QStringList> expected;
    for (int k = 0; k < units; ++k)
        expected << QStringList{FACTORY_IP, mac_of(FIRST_SN + k), new_ip_of(k), pn(), code_of(FIRST_SN + k), "2.1.4.17",
                                "OK"};
    QVERIFY2(station.rows() == expected, qPrintable(e2e::describe(station.rows())));
    for (int unit = 1; unit <= units; ++unit) {
        QCOMPARE(sim.flash_mac(unit), mac_of(FIRST_SN + unit - 1));
        QCOMPARE(sim.received(unit, TCP_CMD_NET_CONFIG_SET), 1);
        QCOMPARE(sim.received(unit, TCP_CMD_RESET_DEVICE), 1);
    }
    QCOMPARE(log_count(probe.log_text(), QStringLiteral("  [OK] Connected to %1:6000").arg(FACTORY_IP)), units);
}

QTEST_MAIN(TestE2eBatch)
#include "test_e2e_batch.moc"

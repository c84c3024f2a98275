// uses-discovery-ports: the batch worker binds UDP 8082; the simulated line hears 127.0.0.255:5000.
//
// Misbehaving units through the batch panel, end to end: each fault the simulator can
// play on purpose against the outcome the batch gives it, with shrunken waits. Each
// case checks the ledger file row by row, what the unit holds and received, and the
// totals the operator is shown.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QtTest>

#include "protocol/frame.h"
#include "provisioning/provision_worker.h"
#include "records/identity.h"
#include "support/batch_rig.h"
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

const QString FACTORY_IP = QStringLiteral("127.0.0.230");
const QString FACTORY_MAC_1 = QStringLiteral("00:1C:4B:10:00:01");
const QString FIRMWARE = QStringLiteral("2.1.4.17");
constexpr int FIRST_SN = 51;
constexpr int FIRST_NEW_OCTET = 240;

QString pn() { return assemble_pn(QStringLiteral("KV"), QStringLiteral("R20"), 1, QDate::currentDate()); }
QString code_of(int k) { return QStringLiteral("A-%1").arg(FIRST_SN + k, 4, 10, QLatin1Char('0')); }
QString new_ip_of(int k) { return QStringLiteral("127.0.0.%1").arg(FIRST_NEW_OCTET + k); }

// The row of the batch's k-th unit (0-based), found at `address`.
QStringList row_of(int k, const QString &status, const QString &address = FACTORY_IP) {
    return QStringList{address, mac_of(FIRST_SN + k), new_ip_of(k), pn(), code_of(k), FIRMWARE, status};
}

// The window set for a batch of `units` from sequence number 51, MAC from model 01,
// addresses from .240, the units at `unit_ip`; short waits.
void fill_batch_panel(const ProductionToolProbe &probe, int units, const QString &unit_ip = FACTORY_IP) {
    e2e::fill_batch_panel(probe, unit_ip, FIRST_SN, units, new_ip_of(0));
    probe.set_worker_timings(fast_timings());
}

// Starts the batch and answers the confirmation and `prompts` prompts with Yes, then
// the totals box; returns the totals box's text, or what went wrong.
QString run_batch(const ProductionToolProbe &probe, int prompts) {
    QList<QMessageBox::StandardButton> plan{QMessageBox::Yes};
    for (int i = 0; i < prompts; ++i)
        plan << QMessageBox::Yes;
    plan << QMessageBox::Ok;
    ModalAnswerer boxes(plan);
    QTest::mouseClick(probe.btn_batch(), Qt::LeftButton);
    if (!boxes.wait_answered(plan.size(), waits::EVENT_MS))
        return QStringLiteral("%1 boxes of %2; log:\n%3")
            .arg(boxes.seen().size())
            .arg(plan.size())
            .arg(log_texts(probe.log_text()).join('\n'));
    const SeenBox &last = boxes.seen().last();
    const bool stopped = last.title == QStringLiteral("批量已停止");
    if (boxes.unexpected() != 0 || (last.title != QStringLiteral("批量完成") && !stopped))
        return QStringLiteral("unexpected boxes; the last: ") + last.title;
    // The worker's thread ends right after its last word.
    if (!QTest::qWaitFor([&] { return !probe.batch_running(); }, waits::EVENT_MS))
        return QStringLiteral("the worker still runs");
    if (stopped)  // the reason is in the log; the totals close the box's text
        return QStringLiteral("停止 | ") + last.text.split('\n').mid(last.text.count('\n') - 1).join('\n');
    return last.text;
}

}  // namespace

class TestE2eFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void each_fault_gives_its_outcome_data();
    void each_fault_gives_its_outcome();
    void discovery_answer_from_another_address_is_followed_to_the_sender();
};

void TestE2eFaults::each_fault_gives_its_outcome_data() {
    QTest::addColumn<int>("units");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("totals");
    QTest::addColumn<QStringList>("statuses");  // the ledger rows' statuses, unit by unit
    QTest::addColumn<QString>("line");          // a log line the outcome must show
    // What the faulty unit (the last) received and holds afterwards.
    QTest::addColumn<int>("sets");
    QTest::addColumn<int>("saves");
    QTest::addColumn<bool>("stored");    // the new MAC reached its flash
    QTest::addColumn<bool>("rebooted");  // it was told to reboot

    const QString read_fail = QStringLiteral("  [FAIL] Cannot read config");
    const QString write_fail = QStringLiteral("  [FAIL] Write failed");
    const QString failed_one = QStringLiteral("成功: 0\n失败: 1");
    QTest::newRow("read refused: READ_FAIL") << 1 << QStringList{"1:refuse-get"} << failed_one
                                             << QStringList{"READ_FAIL"} << read_fail << 0 << 0 << false << false;
    QTest::newRow("write answered 1: WRITE_FAIL")
        << 1 << QStringList{"1:set-fails"} << failed_one << QStringList{"WRITE_FAIL"} << write_fail << 1 << 0 << false
        << false;
    QTest::newRow("closed inside the read's header: READ_FAIL")
        << 1 << QStringList{"1:close=GET:10"} << failed_one << QStringList{"READ_FAIL"} << read_fail << 0 << 0 << false
        << false;
    QTest::newRow("closed inside the read's payload: READ_FAIL")
        << 1 << QStringList{"1:close=GET:30"} << failed_one << QStringList{"READ_FAIL"} << read_fail << 0 << 0 << false
        << false;
    // The unit carried the write out and lost only its answer: the row says WRITE_FAIL
    // although the unit now holds the new MAC, so the operator knows to check it.
    QTest::newRow("closed before the write's answer: WRITE_FAIL")
        << 1 << QStringList{"1:close=SET"} << failed_one << QStringList{"WRITE_FAIL"} << write_fail << 1 << 0 << true
        << false;
    QTest::newRow("read-back with another MAC: VERIFY_WARN, a success")
        << 1 << QStringList{"1:readback-mac"} << "成功: 1\n失败: 0" << QStringList{"VERIFY_WARN"}
        << "  [WARN] Verify mismatch" << 1 << 1 << true << true;
    // The batch stops at the faulty unit, which gets the row of the step it fell silent
    // in (the write may have reached it); the unit before keeps its row, and the totals
    // are the run's real counts.
    const QString stopped = QStringLiteral("停止 | 成功: 1\n失败: 1");
    QTest::newRow("silent on the read past the time-out: READ_FAIL, batch stopped")
        << 2 << QStringList{"2:silent=GET"} << stopped << QStringList{"OK", "READ_FAIL"}
        << "[FATAL] Batch stopped at #2/2 SN=A-0052: no answer in the read step (timed out)" << 0 << 0 << false
        << false;
    QTest::newRow("reset on the write: WRITE_FAIL, batch stopped")
        << 2 << QStringList{"2:reset=SET"} << stopped << QStringList{"OK", "WRITE_FAIL"}
        << QStringLiteral("  [WARN] The unit may already hold MAC=%1  IP=%2; recorded as WRITE_FAIL")
               .arg(mac_of(FIRST_SN + 1), new_ip_of(1))
        << 1 << 0 << true << false;
}

void TestE2eFaults::each_fault_gives_its_outcome() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    QFETCH(int, units);
    QFETCH(QStringList, faults);
    QFETCH(QString, totals);
    QFETCH(QStringList, statuses);
    QFETCH(QString, line);
    QFETCH(int, sets);
    QFETCH(int, saves);
    QFETCH(bool, stored);
    QFETCH(bool, rebooted);

    e2e::SimLine sim(e2e::line_at(FACTORY_IP, units), faults);
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    e2e::Station station;
    ProductionToolProbe probe(*station.window);
    fill_batch_panel(probe, units);

    QCOMPARE(run_batch(probe, units), totals);
    if (line.endsWith(QLatin1Char(' ')))  // the start of a line whose end is the platform's
        QVERIFY2(
            !log_texts(probe.log_text()).filter(QRegularExpression('^' + QRegularExpression::escape(line))).isEmpty(),
            qPrintable(log_texts(probe.log_text()).join('\n')));
    else
        QVERIFY2(log_has(probe.log_text(), line), qPrintable(log_texts(probe.log_text()).join('\n')));

    QList<QStringList> expected;
    for (int k = 0; k < statuses.size(); ++k)
        expected << row_of(k, statuses.at(k));
    QVERIFY2(station.rows() == expected, qPrintable(e2e::describe(station.rows())));

    const int faulty = units;
    QCOMPARE(sim.received(faulty, TCP_CMD_NET_CONFIG_SET), sets);
    QCOMPARE(sim.received(faulty, TCP_CMD_NET_CONFIG_SAVE_FLASH), saves);
    QCOMPARE(sim.flash_mac(faulty), stored ? mac_of(FIRST_SN + faulty - 1)
                                           : QStringLiteral("00:1C:4B:10:00:%1").arg(faulty, 2, 10, QLatin1Char('0')));
    QCOMPARE(sim.received(faulty, TCP_CMD_RESET_DEVICE), rebooted ? 1 : 0);
    for (int k = 1; k < units; ++k) {
        QCOMPARE(sim.flash_mac(k), mac_of(FIRST_SN + k - 1));
        QCOMPARE(sim.received(k, TCP_CMD_RESET_DEVICE), 1);
    }
}

// The answer comes from another address than the one it reports (a unit answering
// through a second interface, say): the worker connects to the address the answer came
// from. Two units side by side: unit 1 answers discovery from unit 2's address and
// names itself; unit 2 does not answer discovery at all. The batch writes unit 2.
void TestE2eFaults::discovery_answer_from_another_address_is_followed_to_the_sender() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    const QString first = QStringLiteral("127.0.0.236");
    const QString sender = QStringLiteral("127.0.0.237");
    LineOptions o = e2e::line_at(FACTORY_IP, 2);
    o.line_mode = false;
    o.first_ip = *parse_ip(first.toStdString());
    e2e::SimLine sim(o, {"1:discovery-from=" + sender, "2:no-discovery"});
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    e2e::Station station;
    ProductionToolProbe probe(*station.window);
    fill_batch_panel(probe, 1, first);

    QCOMPARE(run_batch(probe, 1), QStringLiteral("成功: 1\n失败: 0"));
    QVERIFY(log_has(probe.log_text(),
                    QStringLiteral("  Found: %1 MAC=%2 FW=%3 (KV)").arg(sender, FACTORY_MAC_1, FIRMWARE)));
    QVERIFY(log_has(probe.log_text(), QStringLiteral("  [OK] Connected to %1:6000").arg(sender)));
    QVERIFY2(station.rows() == (QList<QStringList>{row_of(0, "OK", sender)}),
             qPrintable(e2e::describe(station.rows())));

    // Unit 2, at the sender's address, was written; unit 1 was never spoken to.
    QCOMPARE(sim.flash_mac(2), mac_of(FIRST_SN));
    QCOMPARE(sim.flash_ip(2), new_ip_of(0));
    QCOMPARE(sim.internal_code(2), code_of(0));
    QVERIFY(sim.state(1).command_counts().empty());
    QCOMPARE(sim.flash_mac(1), FACTORY_MAC_1);
}

QTEST_MAIN(TestE2eFaults)
#include "test_e2e_faults.moc"

// uses-discovery-ports: the engine's worker binds UDP 8082, the simulated units' responder 5000.
//
// The batch engine with a front end of the test's own, against scripted units on
// loopback: a description it refuses reaches no unit and asks the front end nothing;
// the front end is asked in its order; and at the end the numbers no unit can carry go
// back, weighed from what the worker told (the rows it recorded, the writes that went
// out), once, before the totals.

#include <QSignalSpy>
#include <QtTest>

#include "provisioning/batch_engine.h"
#include "provisioning/batch_front_end.h"
#include "records/identity.h"
#include "support/batch_expect.h"
#include "support/batch_rig.h"
#include "support/scripted_unit.h"
#include "support/wine.h"

using namespace korvane;
using batch_expect::unit_profile;

namespace {

// Answers the engine at once and writes down what it was asked, in order.
class TestFrontEnd : public BatchFrontEnd {
public:
    explicit TestFrontEnd(MacLedger &ledger) : ledger_(ledger) {}

    // Decides only what shares_numbers answers. With false the engine must not call
    // release_unused, and released then has to stay empty.
    bool shared = false;
    QStringList asked;
    // One entry for one call: a call that gives back no numbers leaves a list holding one empty
    // list, which differs from no call at all.
    QList<QList<qint64>> released;

    bool ledger_ready() override {
        asked << QStringLiteral("ledger");
        return true;
    }
    MacLedger &ledger() override { return ledger_; }
    QString part_number(int batch_no) override {
        asked << QStringLiteral("part number %1").arg(batch_no);
        return QStringLiteral("KV-R20-202605-001");
    }
    bool confirm(const BatchConfirmInput &plan) override {
        asked << QStringLiteral("confirm %1").arg(plan.part_number);
        return true;
    }
    bool shares_numbers() const override { return shared; }
    // Grants before it returns, so the start goes on inside this call. The second callback is left
    // unnamed and is not called: the front end here does not refuse a reservation.
    void reserve(int model, const QList<qint64> &numbers, std::function<void()> granted,
                 std::function<void()>) override {
        asked << QStringLiteral("reserve %1 of %2").arg(numbers.size()).arg(model);
        granted();
    }
    void release_unused(int, const QList<qint64> &unused) override {
        asked << QStringLiteral("release");
        released << unused;
    }

private:
    MacLedger &ledger_;
};

}  // namespace

class TestBatchEngine : public QObject {
    Q_OBJECT
private slots:
    void malformed_input_is_refused_before_anything_is_sent_data();
    void malformed_input_is_refused_before_anything_is_sent();
    void unused_numbers_go_back_once_at_the_end_data();
    void unused_numbers_go_back_once_at_the_end();
};

// Each row spoils one thing and leaves the rest of the order valid, so the refusal text shows
// which check stopped the start.
void TestBatchEngine::malformed_input_is_refused_before_anything_is_sent_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("base_ip");
    QTest::addColumn<bool>("hands_free");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("subnet of two parts")
        << "127.0.1"
        << "01"
        << "" << false << "无效的连接地址: \"127.0.1\"（批量的子网取自此地址，应为四段 0-255 的十进制数字）";
    QTest::newRow("subnet that is a name")
        << "localhost"
        << "01"
        << "" << false << "无效的连接地址: \"localhost\"（批量的子网取自此地址，应为四段 0-255 的十进制数字）";
    QTest::newRow("base IP of three parts")
        << "127.0.0.1"
        << "01"
        << "127.0.0" << false << "无效的起始 IP: \"127.0.0\"（应为四段 0-255 的十进制数字，如 10.10.10.101）";
    QTest::newRow("base IP octet above 255")
        << "127.0.0.1"
        << "01"
        << "127.0.0.256" << false << "无效的起始 IP: \"127.0.0.256\"（应为四段 0-255 的十进制数字，如 10.10.10.101）";
    QTest::newRow("model code that is not hex") << "127.0.0.1"
                                                << "zz"
                                                << "" << false << "无效型号代码";
    QTest::newRow("hands-free with nothing to tell units apart")
        << "127.0.0.1" << QString() << "" << true << "自动接续需要分配 MAC 或 IP：只记录时无法分辨已写入的设备";
}

void TestBatchEngine::malformed_input_is_refused_before_anything_is_sent() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    QFETCH(QString, address);
    QFETCH(QString, model);
    QFETCH(QString, base_ip);
    QFETCH(bool, hands_free);
    QFETCH(QString, refusal);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    rig.add_unit(unit_profile(0));
    scripted::power_only(rig.responder, &rig.unit(0));
    TestFrontEnd front_end(rig.ledger());
    BatchEngine engine(front_end, fast_timings());
    QSignalSpy refused(&engine, &BatchEngine::refused);
    QSignalSpy started(&engine, &BatchEngine::started);
    QSignalSpy ended(&engine, &BatchEngine::ended);

    BatchOrder order;
    order.start = 1;
    order.count = 1;
    order.address = address;
    // Null and empty differ here: the hands-free row passes QString(), which is null and turns MAC
    // assignment off, while "01" and "zz" turn it on. With its base IP empty as well, that row
    // assigns neither MAC nor IP.
    order.assign_mac = !model.isNull();
    order.model_text = model;
    order.assign_ip = !base_ip.isEmpty();
    order.base_ip = base_ip;
    order.hands_free = hands_free;
    QVERIFY(!engine.start(order));

    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.at(0).at(0).toString(), refusal);
    // Not even the ledger question is asked, though it comes first in a start that goes through.
    QVERIFY(front_end.asked.isEmpty());
    QVERIFY(!engine.worker());
    QVERIFY(!engine.running());
    // Anything queued would show now.
    QCoreApplication::processEvents();
    QCOMPARE(started.size(), 0);
    QCOMPARE(ended.size(), 0);
    QCOMPARE(rig.responder.request_count(), 0);
    QCOMPARE(rig.unit(0).peer().connection_count(), 0);
    QVERIFY(rig.ledger_rows().isEmpty());
}

void TestBatchEngine::unused_numbers_go_back_once_at_the_end_data() {
    QTest::addColumn<bool>("shared");
    QTest::addColumn<int>("abort_at");  // the prompt (0-based unit) answered with an abort; -1 none
    QTest::addColumn<int>("missing");   // the unit never powered (not found); -1 none
    QTest::addColumn<int>("ok");
    QTest::addColumn<int>("fail");
    QTest::addColumn<QList<qint64>>("released");
    QTest::newRow("every unit written: nothing to give back") << true << -1 << -1 << 3 << 0 << QList<qint64>{};
    QTest::newRow("aborted at the second prompt: two never reached")
        << true << 1 << -1 << 1 << 0 << QList<qint64>{6, 7};
    // The order starts at 5 with three units, so they get 5, 6 and 7. Unit 1 (0-based) is the one
    // not found, and its number 6 comes back; it still counts as a failure and gets a row.
    QTest::newRow("the second unit not found: its number goes back") << true << -1 << 1 << 2 << 1 << QList<qint64>{6};
    QTest::newRow("no shared ledger: nothing is given back") << false << 1 << -1 << 1 << 0 << QList<qint64>();
}

void TestBatchEngine::unused_numbers_go_back_once_at_the_end() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    QFETCH(bool, shared);
    QFETCH(int, abort_at);
    QFETCH(int, missing);
    QFETCH(int, ok);
    QFETCH(int, fail);
    QFETCH(QList<qint64>, released);
    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    for (int n = 0; n < 3; ++n)
        rig.add_unit(unit_profile(n));
    TestFrontEnd front_end(rig.ledger());
    front_end.shared = shared;
    WorkerTimings timings = fast_timings();
    timings.discovery_attempts = 2;
    BatchEngine engine(front_end, timings);
    QSignalSpy ended(&engine, &BatchEngine::ended);
    QList<LedgerRecord> recorded;
    // A failed QCOMPARE in here leaves only the lambda: the test is marked as failed, but the
    // batch runs on to its end.
    connect(&engine, &BatchEngine::unit_recorded, this, [&](const LedgerRecord &row) {
        recorded << row;
        // Each row is in the file when it is told.
        QCOMPARE(rig.ledger_rows().size(), recorded.size());
    });
    // Plays the operator. With abort_at 1 the first unit is written with number 5; the second
    // prompt is answered with an abort before any power-up, so 6 and 7 are left over.
    connect(&engine, &BatchEngine::prompt, this, [&](int current, int, const QString &) {
        if (current == abort_at) {
            engine.abort();
            return;
        }
        // A null unit stands for nothing powered. The test for 3 and above keeps rig.unit within
        // the three units added, should a prompt come with a number past the last one.
        scripted::power_only(rig.responder, current == missing || current >= 3 ? nullptr : &rig.unit(current));
        engine.go_on();
    });

    BatchOrder order;
    order.start = 5;
    order.count = 3;
    order.assign_mac = true;
    order.model_text = QStringLiteral("01");
    order.address = QStringLiteral("127.0.0.1");
    order.batch_no = 2;
    QVERIFY(engine.start(order));
    QVERIFY(engine.running());
    // The spy waits for an emission that comes after this call begins, so the end of the batch
    // must not be signalled from within start.
    QVERIFY(ended.wait(60000));
    QCOMPARE(ended.size(), 1);
    QVERIFY(!engine.running());
    const BatchTotals totals = ended.at(0).at(0).value<BatchTotals>();
    QCOMPARE(totals.ok, ok);
    QCOMPARE(totals.fail, fail);
    QCOMPARE(totals.count, 3);
    QVERIFY(!totals.halted());

    QStringList asked{"ledger", "part number 2", "confirm KV-R20-202605-001", "reserve 3 of 1"};
    if (shared)
        asked << "release";
    QCOMPARE(front_end.asked, asked);
    if (shared) {
        // Comparing with a list that holds one list checks the number of calls as well as the
        // numbers: a second release, even an empty one, would fail here.
        QCOMPARE(front_end.released, QList<QList<qint64>>{released});
    } else {
        QVERIFY(front_end.released.isEmpty());
    }
    // A unit that was looked for and not found has a row (2 + 1 = 3 rows), a unit whose prompt was
    // aborted has none (1 + 0 = 1 row).
    QCOMPARE(recorded.size(), ok + fail);
    QCOMPARE(rig.ledger_rows().size(), ok + fail);
    // Nothing more arrives after the end.
    QCoreApplication::processEvents();
    QCOMPARE(ended.size(), 1);
}

// The engine is driven through signals and the front end alone, so a QCoreApplication without
// widgets is enough.
QTEST_GUILESS_MAIN(TestBatchEngine)
#include "test_batch_engine.moc"

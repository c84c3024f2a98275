// The operator of a station's slots: serves the slots in the order their benches came to
// wait, one swap at a time, each within its range of time; a key swaps a slot out of turn.

#include <QtTest>

#include "simulator/swap_operator.h"

using namespace unitsim;

namespace {

// What the operator did, in order: "start K" and "done K".
struct Diary {
    QStringList steps;
    QList<int> pauses;
    explicit Diary(SwapOperator &person) {
        QObject::connect(&person, &SwapOperator::swap_started, [this](int slot, int pause_ms) {
            steps.append(QStringLiteral("start %1").arg(slot));
            pauses.append(pause_ms);
        });
        QObject::connect(&person, &SwapOperator::swapped,
                         [this](int slot) { steps.append(QStringLiteral("done %1").arg(slot)); });
    }
};

}  // namespace

class TestSimulatorSwapOperator : public QObject {
    Q_OBJECT

private slots:
    // Slots in the order they want a swap; the steps the operator takes.
    void serves_in_turn_one_at_a_time_data() {
        QTest::addColumn<QList<int>>("wants");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("one slot") << QList<int>{2} << QStringList{"start 2", "done 2"};
        QTest::newRow("in the order they finished")
            << QList<int>{3, 1, 2} << QStringList{"start 3", "done 3", "start 1", "done 1", "start 2", "done 2"};
        QTest::newRow("a slot that asks twice is served once")
            << QList<int>{1, 2, 1, 2} << QStringList{"start 1", "done 1", "start 2", "done 2"};
    }
    void serves_in_turn_one_at_a_time() {
        QFETCH(QList<int>, wants);
        QFETCH(QStringList, steps);
        SwapOperator person(5, 40, 7);
        Diary diary(person);
        for (int slot : wants)
            person.want(slot);
        QTRY_COMPARE_WITH_TIMEOUT(diary.steps.size(), steps.size(), 30000);
        QCOMPARE(diary.steps, steps);
        for (int pause : diary.pauses)
            QVERIFY2(pause >= 5 && pause <= 40, qPrintable(QString::number(pause)));
        QCOMPARE(person.serving(), 0);
        QVERIFY(person.waiting().isEmpty());
    }

    // A slot that wants a swap again after its swap is served again, behind the others.
    void a_slot_served_queues_again_behind_the_others() {
        SwapOperator person(0, 0, 1);
        Diary diary(person);
        person.want(1);
        person.want(2);
        QTRY_VERIFY_WITH_TIMEOUT(diary.steps.contains("done 1"), 30000);
        person.want(1);
        QTRY_COMPARE_WITH_TIMEOUT(diary.steps.size(), 6, 30000);
        QCOMPARE(diary.steps, (QStringList{"start 1", "done 1", "start 2", "done 2", "start 1", "done 1"}));
    }

    // A key swaps a waiting slot at once and takes it out of the queue; the slot under
    // way is not swapped twice.
    void a_key_swaps_out_of_turn() {
        SwapOperator person(50, 50, 1);
        Diary diary(person);
        person.want(1);
        person.want(2);
        person.want(3);
        person.swap_now(3);
        person.swap_now(1);  // being served already: nothing more
        QCOMPARE(diary.steps, (QStringList{"start 1", "done 3"}));
        QCOMPARE(person.waiting(), QList<int>{2});
        QTRY_COMPARE_WITH_TIMEOUT(diary.steps.size(), 5, 30000);
        QCOMPARE(diary.steps, (QStringList{"start 1", "done 3", "done 1", "start 2", "done 2"}));
    }
};

QTEST_GUILESS_MAIN(TestSimulatorSwapOperator)
#include "test_simulator_swap_operator.moc"

// The batch's number queue: slots take numbers in the order they take units, give back
// the numbers of units that got nothing written, and the numbers used stay consecutive
// over the batch, none twice, none lost, also with slot threads taking at once.

#include <QtTest>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "provisioning/number_queue.h"

using namespace korvane;

Q_DECLARE_METATYPE(QList<qint64>)

class TestNumberQueue : public QObject {
    Q_OBJECT

private slots:
    // A script of steps on one thread: "t" takes, "gK" gives back the K-th number taken
    // (0-based), "uK" marks it used. What the takes yield, and what is left unused.
    void steps_data() {
        QTest::addColumn<QList<qint64>>("sequences");
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QList<qint64>>("taken");
        QTest::addColumn<QList<qint64>>("unused");
        QTest::addColumn<QString>("refused");  // the steps that must return false, by index

        QTest::newRow("in batch order") << QList<qint64>{7, 8, 9} << QStringList{"t", "t", "t", "t"}
                                        << QList<qint64>{7, 8, 9, -1} << QList<qint64>{} << QString();
        QTest::newRow("a gap list keeps its order") << QList<qint64>{3, 12, 5} << QStringList{"t", "t"}
                                                    << QList<qint64>{3, 12} << QList<qint64>{5} << QString();
        QTest::newRow("given back comes first again")
            << QList<qint64>{1, 2, 3, 4} << QStringList{"t", "t", "g0", "t", "t"} << QList<qint64>{1, 2, 1, 3}
            << QList<qint64>{4} << QString();
        QTest::newRow("two given back: the earlier first")
            << QList<qint64>{1, 2, 3, 4} << QStringList{"t", "t", "t", "g2", "g0", "t", "t", "t"}
            << QList<qint64>{1, 2, 3, 1, 3, 4} << QList<qint64>{} << QString();
        QTest::newRow("an abort gives back what is out")
            << QList<qint64>{10, 11, 12, 13} << QStringList{"t", "t", "u0", "g1"} << QList<qint64>{10, 11}
            << QList<qint64>{11, 12, 13} << QString();
        QTest::newRow("a number is given back once") << QList<qint64>{1, 2} << QStringList{"t", "g0", "g0"}
                                                     << QList<qint64>{1} << QList<qint64>{1, 2} << QString("2");
        QTest::newRow("a used number is not given back") << QList<qint64>{1, 2} << QStringList{"t", "u0", "g0", "u0"}
                                                         << QList<qint64>{1} << QList<qint64>{2} << QString("2,3");
        QTest::newRow("an empty batch") << QList<qint64>{} << QStringList{"t"} << QList<qint64>{-1} << QList<qint64>{}
                                        << QString();
    }
    void steps() {
        QFETCH(QList<qint64>, sequences);
        QFETCH(QStringList, script);
        QFETCH(QList<qint64>, taken);
        QFETCH(QList<qint64>, unused);
        QFETCH(QString, refused);

        NumberQueue queue(sequences);
        QList<BatchNumber> got;
        QList<qint64> yielded;
        QStringList failed;
        for (int i = 0; i < script.size(); ++i) {
            const QString step = script.at(i);
            if (step == "t") {
                const std::optional<BatchNumber> n = queue.take();
                yielded.append(n ? n->sequence : -1);
                if (n) {
                    QCOMPARE(sequences.at(n->place), n->sequence);
                    got.append(*n);
                }
                continue;
            }
            const BatchNumber n = got.at(step.mid(1).toInt());
            const bool ok = step.startsWith('g') ? queue.give_back(n) : queue.mark_used(n);
            if (!ok)
                failed.append(QString::number(i));
        }
        QCOMPARE(yielded, taken);
        QCOMPARE(queue.unused(), unused);
        QCOMPARE(failed.join(','), refused);
        QCOMPARE(queue.available(), unused.size());
    }

    // A number that was never handed out cannot be given back or used, however it is
    // written: another place, another sequence number for the place.
    void a_number_not_from_the_queue_is_refused() {
        NumberQueue queue({4, 5, 6});
        const BatchNumber first = *queue.take();
        QVERIFY(!queue.give_back(BatchNumber{first.place, 99}));
        QVERIFY(!queue.give_back(BatchNumber{1, 5}));  // a real number, but not out
        QVERIFY(!queue.mark_used(BatchNumber{7, 4}));
        QVERIFY(!queue.give_back(BatchNumber{-1, 4}));
        QCOMPARE(queue.out(), 1);
        QCOMPARE(queue.unused(), (QList<qint64>{5, 6}));
    }

    // Slot threads taking at once until the batch is done. Each gives back every third
    // number it takes (its unit "failed before the write") and uses the others. Every
    // number of the batch is used exactly once in the end, and every number a thread was
    // handed was one not out at that moment.
    void slot_threads_use_every_number_once_data() {
        QTest::addColumn<int>("slot_count");
        QTest::addColumn<int>("count");
        QTest::newRow("2 slots, 200 numbers") << 2 << 200;
        QTest::newRow("4 slots, 1000 numbers") << 4 << 1000;
        QTest::newRow("8 slots, 5 numbers") << 8 << 5;
    }
    void slot_threads_use_every_number_once() {
        QFETCH(int, slot_count);
        QFETCH(int, count);
        QList<qint64> sequences;
        for (int i = 0; i < count; ++i)
            sequences.append(1000 + 3 * i);  // not consecutive in themselves: a gap list
        NumberQueue queue(sequences);

        std::vector<std::vector<qint64>> used(static_cast<std::size_t>(slot_count));
        std::atomic<int> overlaps{0};
        std::vector<std::atomic<int>> holders(static_cast<std::size_t>(count));
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int s = 0; s < slot_count; ++s) {
            threads.emplace_back([&, s] {
                while (!go.load())
                    std::this_thread::yield();
                int handed = 0;
                while (const std::optional<BatchNumber> n = queue.take()) {
                    // Nobody else holds this number now.
                    if (holders[static_cast<std::size_t>(n->place)].fetch_add(1) != 0)
                        ++overlaps;
                    const bool fails = (++handed % 3) == 0;
                    holders[static_cast<std::size_t>(n->place)].fetch_sub(1);
                    if (fails) {
                        if (!queue.give_back(*n))
                            ++overlaps;
                    } else {
                        if (!queue.mark_used(*n))
                            ++overlaps;
                        used[static_cast<std::size_t>(s)].push_back(n->sequence);
                    }
                }
            });
        }
        go = true;
        for (std::thread &t : threads)
            t.join();

        QCOMPARE(overlaps.load(), 0);
        std::vector<qint64> all;
        for (const auto &mine : used)
            all.insert(all.end(), mine.begin(), mine.end());
        std::sort(all.begin(), all.end());
        QCOMPARE(QList<qint64>(all.begin(), all.end()), sequences);  // each exactly once, none lost
        QCOMPARE(queue.available(), 0);
        QCOMPARE(queue.out(), 0);
        QVERIFY(queue.unused().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestNumberQueue)
#include "test_number_queue.moc"

// The ledger shared by threads: two writers append while a reader reads; no row is lost
// and no read sees a half-written file.

#include <QAtomicInt>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <memory>

#include "records/mac_ledger.h"
#include "support/ram_temp_dir.h"

using namespace korvane;

// One ledger object is shared by three threads. The writers append rows with distinct MACs while
// the reader keeps fetching the newest page until both writers have finished. The threads only
// note faults in variables of the test; the test thread waits for all three and then checks those
// notes and the final contents of the file.
class TestLedgerThreads : public QObject {
    Q_OBJECT
private slots:
    void two_writers_and_a_reader();
};

void TestLedgerThreads::two_writers_and_a_reader() {
    // The lock is what is tested here, not the disk: 2,000 flushes to a busy disk
    // would only make the test slow.
    QTemporaryDir dir(ram_temp_template(QStringLiteral("ledger-threads")));
    QVERIFY(dir.isValid());
    MacLedger ledger(dir.filePath("mac_ledger.csv"));
    const int per_writer = 1000;

    QAtomicInt writers_left = 2;
    QAtomicInt failures = 0;
    auto writer = [&](QChar letter) {
        for (int i = 1; i <= per_writer; ++i) {
            // i = 1 gives writer A the MAC 02:4B:A:000001 and the code A-0001. No MAC occurs
            // twice, so no append replaces an earlier row; the totals checked below depend on
            // that.
            const QString mac = QStringLiteral("02:4B:%1:%2").arg(letter).arg(i, 6, 10, QLatin1Char('0'));
            const QString code = QStringLiteral("%1-%2").arg(letter).arg(i, 4, 10, QLatin1Char('0'));
            if (!ledger.append("10.10.10.100", mac, "", "KV-R20-202605-001", code, "1.0", "OK"))
                failures.ref();
        }
        // Counted down even when appends have failed, as the reader's loop ends only at zero or on
        // a fault.
        writers_left.deref();
    };

    int reads = 0;
    QString reader_fault;
    auto reader = [&]() {
        int last_total = 0;
        while (writers_left.loadAcquire() > 0 && reader_fault.isEmpty()) {
            const LedgerPage page = ledger.get_records(50);
            ++reads;
            if (!page.complete)
                reader_fault = QStringLiteral("read stopped: ") + page.problem;
            else if (page.total < last_total)
                reader_fault = QStringLiteral("total went down from %1 to %2").arg(last_total).arg(page.total);
            for (const LedgerRecord &r : page.records) {
                // Both columns hold the same text in every row written here, so any other value
                // betrays a torn or shifted row.
                if (r.value("状态") != QLatin1String("OK") || r.value("PN") != QLatin1String("KV-R20-202605-001"))
                    reader_fault = QStringLiteral("a damaged record");
            }
            last_total = page.total;
        }
    };

    std::unique_ptr<QThread> a(QThread::create(writer, QChar('A')));
    std::unique_ptr<QThread> b(QThread::create(writer, QChar('B')));
    std::unique_ptr<QThread> r(QThread::create(reader));
    r->start();
    a->start();
    b->start();
    QVERIFY(a->wait(120000));
    QVERIFY(b->wait(120000));
    QVERIFY(r->wait(120000));

    QCOMPARE(failures.loadAcquire(), 0);
    QVERIFY2(reader_fault.isEmpty(), qPrintable(reader_fault));
    QVERIFY(reads > 0);

    const LedgerReadResult all = ledger.read_all_detailed();
    QVERIFY(all.complete);
    QCOMPARE(all.records.size(), 2 * per_writer);
    QSet<QString> macs;
    int next_a = 1, next_b = 1;
    for (const LedgerRecord &rec : all.records) {
        const QString mac = rec.value("MAC");
        macs.insert(mac);
        // Each writer's rows keep the order in which it wrote them.
        int &next = mac.at(6) == QLatin1Char('A') ? next_a : next_b;
        // In 02:4B:A:000001 the letter is at index 6 and the number starts at index 8.
        QCOMPARE(mac.mid(8).toInt(), next);
        ++next;
    }
    QCOMPARE(macs.size(), 2 * per_writer);
    const QList<int> sns = ledger.get_all_sns();
    // A-0007 and B-0007 both count as 7, so the 2,000 rows give 1,000 distinct numbers.
    QCOMPARE(sns.size(), per_writer);
    QCOMPARE(sns.first(), 1);
    QCOMPARE(sns.last(), per_writer);
}

QTEST_GUILESS_MAIN(TestLedgerThreads)
#include "test_ledger_threads.moc"

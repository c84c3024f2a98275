// Which reserved numbers a finished batch gives back: only those no unit can carry.

#include <QtTest>

#include "records/identity.h"
#include "shared_ledger/unused_numbers.h"

using namespace korvane;

namespace {

// The MAC is built from the number just as for a real unit, since the ledger row holds no number
// and can be matched only by its MAC.
LedgerRecord row(qint64 sn, const QString &status) {
    return LedgerRecord{{QStringLiteral("MAC"), mac_to_str(generate_mac(0x01, quint64(sn)))},
                        {QStringLiteral("状态"), status}};
}

}  // namespace

class TestUnusedNumbers : public QObject {
    Q_OBJECT
private slots:
    void given_back_data();
    void given_back();
};

// "writing" is the index of a unit, not its number: 1 stands for number 6, and -1 means that no
// write went out.
void TestUnusedNumbers::given_back_data() {
    QTest::addColumn<int>("writing");
    QTest::addColumn<QList<LedgerRecord>>("rows");
    QTest::addColumn<QList<qint64>>("unused");

    // The batch's numbers are 5, 6, 7 (units 0, 1, 2).
    QTest::newRow("nothing written, no rows") << -1 << QList<LedgerRecord>{} << QList<qint64>{5, 6, 7};
    // 5 is kept for its OK row and 6 because unit 1 was being written; only 7 was never reached.
    QTest::newRow("a write went out without a row: kept") << 1 << QList<LedgerRecord>{row(5, "OK")} << QList<qint64>{7};
    QTest::newRow("failed before anything was sent")
        << -1 << QList<LedgerRecord>{row(5, "DISCOVER_FAIL"), row(6, "CONNECT_FAIL"), row(7, "READ_FAIL")}
        << QList<qint64>{5, 6, 7};
    QTest::newRow("subnet refused: given back; write failed: kept")
        << 1 << QList<LedgerRecord>{row(5, "SUBNET_ERR"), row(6, "WRITE_FAIL")} << QList<qint64>{5, 7};
    // Number 6 lies past the unit being written, but its later VERIFY_FAIL row overrides READ_FAIL
    // and keeps it.
    QTest::newRow("the latest row of a MAC counts")
        << 0 << QList<LedgerRecord>{row(5, "OK"), row(6, "READ_FAIL"), row(6, "VERIFY_FAIL")} << QList<qint64>{7};
    // Number 5 under 0x02 gives a different MAC, so 5 stays free under 0x01.
    QTest::newRow("another model's rows do not count")
        << -1
        << QList<LedgerRecord>{{{QStringLiteral("MAC"), mac_to_str(generate_mac(0x02, 5))},
                                {QStringLiteral("状态"), QStringLiteral("OK")}}}
        << QList<qint64>{5, 6, 7};
}

void TestUnusedNumbers::given_back() {
    QFETCH(int, writing);
    QFETCH(QList<LedgerRecord>, rows);
    QFETCH(QList<qint64>, unused);
    // A number's position in the list is its unit index, and QCOMPARE also checks the order of the
    // numbers returned.
    QCOMPARE(numbers_no_unit_carries(0x01, {5, 6, 7}, writing, rows), unused);
}

QTEST_APPLESS_MAIN(TestUnusedNumbers)
#include "test_unused_numbers.moc"

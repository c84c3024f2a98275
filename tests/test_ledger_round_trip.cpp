// The ledger as a round trip: rows appended with random field contents (separators,
// quotes, line breaks, characters a spreadsheet takes for a formula, non-ASCII text)
// and then read, deleted from and appended to again give back exactly the records
// that went in, in the order the ledger's rules put them. Every random case comes
// from a fixed seed, so a failure names the seed that reproduces it.

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "records/mac_ledger.h"

using namespace korvane;

namespace {

// The seven columns a caller gives append, in its argument order ("时间" is the clock's).
const QStringList kGiven = {QStringLiteral("IP"),  QStringLiteral("MAC"),      QStringLiteral("新IP"),
                            QStringLiteral("PN"),  QStringLiteral("内部编号"), QStringLiteral("固件版本"),
                            QStringLiteral("状态")};

// Pieces a field is made of: everything the CSV form must quote, double or guard,
// text that looks like a header or a legacy marker, and non-ASCII of every width.
const QStringList kPieces = {
    QStringLiteral(","),
    QStringLiteral("\""),
    QStringLiteral("\"\""),
    QStringLiteral("\r"),
    QStringLiteral("\n"),
    QStringLiteral("\r\n"),
    QStringLiteral("'"),
    QStringLiteral("''="),
    QStringLiteral("="),
    QStringLiteral("+"),
    QStringLiteral("-"),
    QStringLiteral("@"),
    QStringLiteral("\t"),
    QStringLiteral(" "),
    QStringLiteral("a"),
    QStringLiteral("Z9"),
    QStringLiteral("OK"),
    QStringLiteral("A-0001"),
    QStringLiteral("timestamp,"),
    QStringLiteral("时间,"),
    QStringLiteral("中文"),
    QStringLiteral("é"),
    QStringLiteral("\u00A0"),
    QStringLiteral("\uFEFF"),
    QString::fromUtf8("\xF0\x9F\x98\x80"),  // an emoji: a surrogate pair in UTF-16
    QStringLiteral("=HYPERLINK(\"http://x\")"),
    QStringLiteral("\x01"),
};

QString random_field(QRandomGenerator &rng) {
    QString field;
    for (int n = rng.bounded(7); n > 0; --n)
        field += kPieces.at(rng.bounded(kPieces.size()));
    return field;
}

QStringList random_row(QRandomGenerator &rng, const QStringList &macs_so_far) {
    QStringList row;
    for (int c = 0; c < kGiven.size(); ++c)
        row << random_field(rng);
    // Now and then the MAC of an earlier row, which the new row must replace.
    if (!macs_so_far.isEmpty() && rng.bounded(4) == 0)
        row[1] = macs_so_far.at(rng.bounded(macs_so_far.size()));
    return row;
}

// The seven given columns of a record, in argument order.
QStringList given_of(const LedgerRecord &record) {
    QStringList row;
    for (const QString &name : kGiven)
        row << record.value(name);
    return row;
}

QList<QStringList> given_of(const QList<LedgerRecord> &records) {
    QList<QStringList> rows;
    for (const LedgerRecord &r : records)
        rows << given_of(r);
    return rows;
}

QString describe(const QList<QStringList> &rows) {
    QStringList lines;
    for (const QStringList &row : rows) {
        QStringList shown;
        for (const QString &f : row)
            shown << QString::fromLatin1(f.toUtf8().toPercentEncoding(" -=+@'"));
        lines << shown.join(QLatin1String(" | "));
    }
    return lines.join(QLatin1Char('\n'));
}

constexpr int ROUNDS = 40;

}  // namespace

class LedgerRoundTripTest : public QObject {
    Q_OBJECT
private slots:
    void records_come_back_whatever_they_hold();
    void nul_character_is_left_out_and_the_ledger_stays_readable();
};

void LedgerRoundTripTest::records_come_back_whatever_they_hold() {
    const QRegularExpression clock(QStringLiteral("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    for (quint32 seed = 1; seed <= ROUNDS; ++seed) {
        QRandomGenerator rng(seed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        MacLedger ledger(dir.filePath(QStringLiteral("mac_ledger.csv")));
        QList<QStringList> expected;  // the given columns, in file order
        const QString where = QStringLiteral("seed %1").arg(seed);

        auto check = [&](const char *step) {
            const LedgerReadResult read = ledger.read_all_detailed();
            const QString at = where + QStringLiteral(", after ") + QLatin1String(step);
            QVERIFY2(read.complete, qPrintable(at + QStringLiteral(": ") + read.problem));
            const QList<QStringList> got = given_of(read.records);
            int first_difference = 0;
            while (first_difference < qMin(got.size(), expected.size()) &&
                   got[first_difference] == expected[first_difference])
                ++first_difference;
            QVERIFY2(got == expected,
                     qPrintable(at +
                                QStringLiteral(", record %1 of %2 read, %3 expected\nexpected: ")
                                    .arg(first_difference)
                                    .arg(got.size())
                                    .arg(expected.size()) +
                                describe(expected.mid(first_difference, 1)) + QStringLiteral("\ngot:      ") +
                                describe(got.mid(first_difference, 1))));
            for (const LedgerRecord &r : read.records)
                QVERIFY2(clock.match(r.value(QStringLiteral("时间"))).hasMatch(), qPrintable(at));
        };

        auto append = [&](const QStringList &row) {
            QVERIFY(ledger.append(row[0], row[1], row[2], row[3], row[4], row[5], row[6]).ok);
            if (!row[1].isEmpty())
                expected.erase(std::remove_if(expected.begin(), expected.end(),
                                              [&](const QStringList &r) { return r[1] == row[1]; }),
                               expected.end());
            expected << row;
        };

        const int rows = rng.bounded(1, 12);
        for (int i = 0; i < rows; ++i) {
            QStringList macs;
            for (const QStringList &r : expected)
                macs << r[1];
            append(random_row(rng, macs));
        }
        check("appending");

        // Deleting copies the rows that stay, most of them byte for byte.
        QList<int> positions;
        for (int i = 0; i < expected.size(); ++i)
            if (rng.bounded(3) == 0)
                positions << i;
        QVERIFY(ledger.delete_records(positions).ok);
        for (int i = positions.size() - 1; i >= 0; --i)
            expected.removeAt(positions[i]);
        check("deleting");

        append(random_row(rng, {}));
        check("appending again");
        if (QTest::currentTestFailed())
            return;
    }
}

// A NUL is no text a file of ours may hold: the reader takes it for a sign of a file in
// another encoding and stops there, after which every change to the ledger is refused.
// A unit's texts may hold one (a name field "AB", NUL, "CD" reads as such), so the
// writer leaves NULs out rather than lock the ledger.
void LedgerRoundTripTest::nul_character_is_left_out_and_the_ledger_stays_readable() {
    QTemporaryDir dir;
    MacLedger ledger(dir.filePath(QStringLiteral("mac_ledger.csv")));
    const QString with_nul = QStringLiteral("AB") + QChar(0) + QStringLiteral("CD");
    QVERIFY(ledger
                .append(QStringLiteral("10.10.10.100"), QStringLiteral("02:4B:01:00:00:01"), QString(), with_nul,
                        QStringLiteral("A-0001"), QString(), QStringLiteral("OK"))
                .ok);
    QVERIFY(ledger
                .append(QStringLiteral("10.10.10.101"), QStringLiteral("02:4B:01:00:00:02"), QString(),
                        QChar(0) + QStringLiteral("=1"), QStringLiteral("A-0002"))
                .ok);
    const LedgerReadResult read = ledger.read_all_detailed();
    QVERIFY2(read.complete, qPrintable(read.problem));
    QCOMPARE(read.records.size(), 2);
    QCOMPARE(read.records[0].value(QStringLiteral("PN")), QStringLiteral("ABCD"));
    QCOMPARE(read.records[1].value(QStringLiteral("PN")), QStringLiteral("=1"));
    QCOMPARE(ledger.get_all_sns(), QList<int>({1, 2}));
}

QTEST_GUILESS_MAIN(LedgerRoundTripTest)
#include "test_ledger_round_trip.moc"

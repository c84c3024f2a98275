// Which answering unit a batch takes: written units (by what the batch wrote, or an OK
// ledger row of the tool's own MAC scheme) are skipped, several new units are never
// picked from, and hands-free takes a unit only after two steady rounds at the factory
// address, never the unit it took last until that one has gone.
#include <QtTest>

#include "provisioning/unit_picker.h"

using namespace korvane;

// QtTest keeps column values in QVariant, so the Rounds column, a list of lists of HeardUnit,
// needs this type declared to the meta-type system. The macro has to stand at global scope, hence
// the qualified name.
Q_DECLARE_METATYPE(korvane::HeardUnit)

namespace {

const QString FACTORY = QStringLiteral("10.10.10.100");

// The serial has a default, so two calls with the same address and MAC make the same unit
// answering twice. A case that needs a twin must pass a serial of its own.
HeardUnit unit(const QString &address, const QString &mac, const QString &serial = QStringLiteral("KR20240001")) {
    HeardUnit a;
    a.address = address;
    a.mac = mac;
    a.serial = serial;
    a.tcp_port = 6000;
    return a;
}

// Only these two columns are filled in, so the ledger cases turn on the MAC and the status alone.
LedgerRecord row(const QString &mac, const QString &status) {
    LedgerRecord r;
    r.insert(QStringLiteral("MAC"), mac);
    r.insert(QStringLiteral("状态"), status);
    return r;
}

// Keeps the order of the list and leaves the serial out: twins give two equal strings, and a
// comparison still shows how many units there were.
QStringList macs(const QList<HeardUnit> &units) {
    QStringList out;
    for (const HeardUnit &u : units)
        out << u.address + QLatin1Char(' ') + u.mac;
    return out;
}

}  // namespace

// QtTest pairs each test slot with the slot of the same name plus _data, by name at run time.
// Renaming one without the other leaves the test without its rows.
class TestUnitPicker : public QObject {
    Q_OBJECT
private slots:
    void written_units_are_told_by_what_the_batch_wrote_data();
    void written_units_are_told_by_what_the_batch_wrote();
    void each_unit_counts_once_however_often_it_answered();
    void hands_free_takes_a_unit_after_two_steady_rounds_data();
    void hands_free_takes_a_unit_after_two_steady_rounds();
    void the_unit_taken_last_is_not_taken_again_until_it_has_gone();
};

void TestUnitPicker::written_units_are_told_by_what_the_batch_wrote_data() {
    QTest::addColumn<QString>("written_mac");
    QTest::addColumn<QString>("written_address");
    QTest::addColumn<QList<LedgerRecord>>("ledger");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<bool>("skipped");

    const QList<LedgerRecord> none;
    // The batch wrote the MAC in capitals and the unit answers in small letters, so the match must
    // not depend on case.
    QTest::newRow("the MAC the batch wrote, back at the factory address")
        << "02:4B:01:00:00:07"
        << "" << none << FACTORY << "02:4b:01:00:00:07" << true;
    QTest::newRow("a twin of a written unit's factory MAC is new")
        << "02:4B:01:00:00:07"
        << "" << none << FACTORY << "00:1C:4B:10:00:01" << false;
    QTest::newRow("IP only: the address the batch wrote") << ""
                                                          << "10.10.10.101" << none << "10.10.10.101"
                                                          << "00:1C:4B:10:00:01" << true;
    // Differs from the row before only in the address the unit answers from. With no MAC written,
    // the address alone decides.
    QTest::newRow("IP only: the same factory MAC at the factory address is new")
        << ""
        << "10.10.10.101" << none << FACTORY << "00:1C:4B:10:00:01" << false;
    QTest::newRow("an OK row of the tool's scheme")
        << ""
        << "" << QList<LedgerRecord>{row("02:4B:01:00:00:03", "OK")} << FACTORY << "02:4B:01:00:00:03" << true;
    // Same MAC as the row before, only the status differs. Both written values are empty here, so
    // the row also shows that adding empty strings marks no unit as written.
    QTest::newRow("a failed row is no proof of a write")
        << ""
        << "" << QList<LedgerRecord>{row("02:4B:01:00:00:03", "WRITE_FAIL")} << FACTORY << "02:4B:01:00:00:03" << false;
    QTest::newRow("a factory MAC recorded OK may be a twin's")
        << ""
        << "" << QList<LedgerRecord>{row("00:1C:4B:10:00:01", "OK")} << FACTORY << "00:1C:4B:10:00:01" << false;
}

void TestUnitPicker::written_units_are_told_by_what_the_batch_wrote() {
    QFETCH(QString, written_mac);
    QFETCH(QString, written_address);
    QFETCH(QList<LedgerRecord>, ledger);
    QFETCH(QString, address);
    QFETCH(QString, mac);
    QFETCH(bool, skipped);

    WrittenUnits written;
    written.add(written_mac, written_address);
    written.add_ledger_rows(ledger);
    const SortedAnswers sorted = sort_answers({unit(address, mac)}, written);
    // Both lists are checked, so a unit that landed in both or in neither would fail.
    QCOMPARE(sorted.written.size(), skipped ? 1 : 0);
    QCOMPARE(sorted.fresh.size(), skipped ? 0 : 1);
}

void TestUnitPicker::each_unit_counts_once_however_often_it_answered() {
    WrittenUnits written;
    written.add(QStringLiteral("02:4B:01:00:00:01"), QString());
    const QList<HeardUnit> answers{unit(FACTORY, "00:1C:4B:10:00:02"), unit(FACTORY, "00:1C:4B:10:00:02"),
                                   unit("10.10.10.101", "02:4B:01:00:00:01"),
                                   unit(FACTORY, "00:1C:4B:10:00:02", "KR20240009")};
    const SortedAnswers sorted = sort_answers(answers, written);
    // Twins with one MAC at one address still differ by their serial numbers.
    QCOMPARE(macs(sorted.fresh), (QStringList{FACTORY + " 00:1C:4B:10:00:02", FACTORY + " 00:1C:4B:10:00:02"}));
    QCOMPARE(macs(sorted.written), QStringList{"10.10.10.101 02:4B:01:00:00:01"});
    QCOMPARE(several_units_line(sorted.fresh),
             QStringLiteral("10.10.10.100 MAC=00:1C:4B:10:00:02, 10.10.10.100 MAC=00:1C:4B:10:00:02"));
    // The same pair heard in the other order is the same line (the worker tells a pair
    // once, for as long as it stays).
    const QList<HeardUnit> pair{unit(FACTORY, "00:1C:4B:10:00:01"), unit("10.10.10.150", "00:1C:4B:10:00:09")};
    const QList<HeardUnit> reversed{pair.at(1), pair.at(0)};
    QCOMPARE(several_units_line(reversed), several_units_line(pair));
    QCOMPARE(several_units_line(pair),
             QStringLiteral("10.10.10.100 MAC=00:1C:4B:10:00:01, 10.10.10.150 MAC=00:1C:4B:10:00:09"));
}

using Rounds = QList<QList<HeardUnit>>;

void TestUnitPicker::hands_free_takes_a_unit_after_two_steady_rounds_data() {
    QTest::addColumn<Rounds>("rounds");
    QTest::addColumn<int>("taken_in_round");  // 0: none taken

    const HeardUnit a = unit(FACTORY, "00:1C:4B:10:00:01");
    const HeardUnit b = unit(FACTORY, "00:1C:4B:10:00:02", "KR20240002");
    const HeardUnit away = unit("10.10.10.77", "00:1C:4B:10:00:03");
    QTest::newRow("steady from the first round") << Rounds{{a}, {a}} << 2;
    // The empty round breaks the run: round 1 no longer counts, rounds 3 and 4 are the two steady
    // ones.
    QTest::newRow("a bounce in between") << Rounds{{a}, {}, {a}, {a}} << 4;
    // The count belongs to the unit, not to the address: b starts afresh in round 2 and is taken
    // in round 3.
    QTest::newRow("swapped for another unit") << Rounds{{a}, {b}, {b}} << 3;
    // Rounds with two units do not count towards a, although it answered in both; its run starts
    // in round 3.
    QTest::newRow("two at once, then one") << Rounds{{a, b}, {a, b}, {a}, {a}} << 4;
    QTest::newRow("two at once, never one") << Rounds{{a}, {a, b}, {a, b}} << 0;
    QTest::newRow("away from the factory address") << Rounds{{away}, {away}, {away}} << 0;
}

void TestUnitPicker::hands_free_takes_a_unit_after_two_steady_rounds() {
    QFETCH(Rounds, rounds);
    QFETCH(int, taken_in_round);

    SteadyPick pick(FACTORY);
    int taken = 0;
    // Stops at the first take, so taken holds the earliest round, counted from 1; 0 is left to
    // mean that no round took a unit.
    for (int r = 0; r < rounds.size() && taken == 0; ++r) {
        const SteadyPick::Verdict v = pick.round(rounds.at(r));
        if (rounds.at(r).size() > 1)
            QCOMPARE(v.wait, SteadyPick::Wait::Several);
        if (v.take) {
            taken = r + 1;
            QCOMPARE(v.take->key(), rounds.at(r).first().key());
        }
    }
    QCOMPARE(taken, taken_in_round);
}

// One picker is fed throughout the first part, because the hold is state it carries from round to
// round. The order of the calls is therefore part of the test.
void TestUnitPicker::the_unit_taken_last_is_not_taken_again_until_it_has_gone() {
    const HeardUnit failed = unit(FACTORY, "00:1C:4B:10:00:01");
    const HeardUnit next = unit(FACTORY, "00:1C:4B:10:00:02", "KR20240002");
    SteadyPick pick(FACTORY);
    QVERIFY(!pick.round({failed}).take);
    QVERIFY(pick.round({failed}).take);

    // Still on the table: held, round after round.
    for (int r = 0; r < 5; ++r) {
        const SteadyPick::Verdict v = pick.round({failed});
        QVERIFY(!v.take);
        QCOMPARE(v.wait, SteadyPick::Wait::Held);
    }
    // Another unit beside it: two new units, neither taken.
    QCOMPARE(pick.round({failed, next}).wait, SteadyPick::Wait::Several);
    // Removed: the other one answers in its place and is taken after two rounds.
    QVERIFY(!pick.round({next}).take);
    // Second round of next alone. The round it shared with the failed unit did not count, or it
    // would have been taken one call earlier.
    const SteadyPick::Verdict v = pick.round({next});
    QVERIFY(v.take);
    QCOMPARE(v.take->mac, next.mac);

    // A unit gone for a round is no longer held: put back, it counts as new.
    SteadyPick again(FACTORY);
    again.round({failed});
    QVERIFY(again.round({failed}).take);
    // The empty round ends the hold, so the same unit needs two steady rounds again: refused in
    // the first, taken in the second.
    QCOMPARE(again.round({}).wait, SteadyPick::Wait::Next);
    QVERIFY(!again.round({failed}).take);
    QVERIFY(again.round({failed}).take);
}

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestUnitPicker)
#include "test_unit_picker.moc"

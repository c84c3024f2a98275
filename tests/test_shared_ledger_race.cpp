// Four stations at once, each with its own connection, ledger file and outbox, record
// 250 units each. Every station picks its numbers the way auto-fill does (after the
// highest number used or reserved anywhere, its own ledger included) and reserves them
// in batches of ten before recording; all four start from the same empty picture, so
// their first batches overlap for certain. The shared table must end with 1,000
// distinct MACs, no number twice, and every local row present.
//
// Then two stations with byte-identical station.ini files (a station folder copied to
// the next PC) race from the same start: one of them is the name's machine, the other
// is refused, and no MAC is on two units.
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

#include "provisioning/batch_plan.h"
#include "records/identity.h"
#include "records/mac_ledger.h"
#include "shared_ledger/shared_ledger.h"
#include "shared_ledger/station_config.h"
#include "support/pg_test_server.h"

using namespace korvane;

namespace {

constexpr int STATIONS = 4;
constexpr int UNITS_PER_STATION = 250;
constexpr int BATCH = 10;

struct StationRun {
    QString name;
    QString problem;
    int refused_batches = 0;
    QList<qint64> numbers;  // in the order recorded
};

// Blocks until all stations arrived, so that their first auto-fills see the same.
class StartLine {
public:
    explicit StartLine(int n) : waiting_(n) {}
    void arrive() {
        --waiting_;
        while (waiting_.load() > 0)
            QThread::yieldCurrentThread();
    }

private:
    std::atomic<int> waiting_;
};

void run_station(StationRun *run, const StationConfig &config, const QString &dir, StartLine *start,
                 int units = UNITS_PER_STATION) {
    MacLedger ledger(QDir(dir).filePath(QStringLiteral("mac_ledger.csv")));
    SharedLedger shared(config, QDir(dir).filePath(QString::fromLatin1(SHARED_OUTBOX_FILE)));
    shared.follow(ledger);
    const QString pn = QStringLiteral("KV-R20-202612-001");

    bool first = true;
    auto arrive_once = [&] {
        if (first)
            start->arrive();
        first = false;
    };
    while (run->numbers.size() < units) {
        // Auto-fill: the numbers used here and those used or reserved anywhere.
        QString why;
        const auto taken = shared.taken_numbers(&why);
        if (!taken) {
            run->problem = why;
            arrive_once();
            return;
        }
        const std::optional<GapAnalysis> gaps = analyze_gaps(ledger.get_all_sns() + *taken);
        const qint64 next = gaps ? gaps->next : 1;
        QList<qint64> plan;
        for (int k = 0; k < BATCH && run->numbers.size() + k < units; ++k)
            plan << next + k;
        arrive_once();
        const ReserveOutcome reserved = shared.reserve(0x01, plan);
        if (!reserved.ok) {
            if (!reserved.error.isEmpty()) {
                run->problem = reserved.error;
                return;
            }
            ++run->refused_batches;
            continue;  // someone was quicker: auto-fill again
        }
        for (qint64 seq : plan) {
            const QString mac = mac_to_str(generate_mac(0x01, quint64(seq)));
            const LedgerResult row = ledger.append(QStringLiteral("127.0.0.100"), mac, QString(), pn,
                                                   internal_code(QChar('A'), seq), QStringLiteral("2.1.0.7"),
                                                   QStringLiteral("OK"));
            if (!row.ok) {
                run->problem = row.error;
                return;
            }
            run->numbers << seq;
        }
    }
    if (shared.outbox_count() != 0)
        run->problem = QStringLiteral("%1 rows still in the outbox").arg(shared.outbox_count());
}

}  // namespace

class TestSharedLedgerRace : public QObject {
    Q_OBJECT
private slots:
    void four_stations_record_250_units_each_without_a_number_twice();
    void two_pcs_with_the_same_station_ini_never_share_a_number();
};

void TestSharedLedgerRace::four_stations_record_250_units_each_without_a_number_twice() {
    const pgtest::TestServer server = pgtest::TestServer::shared();
    QVERIFY2(server.ok(), qPrintable(server.problem));
    const QString db = server.create_database(QStringLiteral("race"));
    QVERIFY(!db.isEmpty());
    QTemporaryDir root;
    const QString pgpass = pgtest::write_pgpass(root.path(), server, server.station_password);

    StartLine start(STATIONS);
    std::vector<StationRun> runs(STATIONS);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int s = 0; s < STATIONS; ++s) {
        StationRun *run = &runs[size_t(s)];
        run->name = QStringLiteral("Station %1").arg(s + 1);
        const QString dir = root.filePath(QStringLiteral("station%1").arg(s + 1));
        QVERIFY(QDir().mkpath(dir));
        const StationConfig config = server.station_config(db, run->name, pgpass);
        threads.emplace_back(QThread::create([=, &start] { run_station(run, config, dir, &start); }));
        threads.back()->start();
    }
    for (auto &t : threads)
        QVERIFY(t->wait(240000));

    QSet<qint64> all;
    int refused = 0;
    for (const StationRun &run : runs) {
        QVERIFY2(run.problem.isEmpty(), qPrintable(run.name + QStringLiteral(": ") + run.problem));
        QCOMPARE(run.numbers.size(), UNITS_PER_STATION);
        for (qint64 n : run.numbers) {
            QVERIFY2(!all.contains(n), qPrintable(QStringLiteral("number %1 recorded twice").arg(n)));
            all.insert(n);
        }
        refused += run.refused_batches;
    }
    // All four began with the same plan, so three of them were refused at least once.
    QVERIFY2(refused >= STATIONS - 1, qPrintable(QString::number(refused)));
    qInfo("reservations refused and planned again: %d", refused);

    // The shared table: 1,000 rows, 1,000 distinct MACs, each station's own 250.
    PgResult r = server.admin(db, "SELECT count(*), count(DISTINCT mac), count(DISTINCT row_uid) FROM ledger_rows");
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.rows.value(0), (QStringList{"1000", "1000", "1000"}));
    for (const StationRun &run : runs) {
        r = server.admin(db, "SELECT internal_code FROM ledger_rows WHERE station = $1 ORDER BY id", {run.name});
        QStringList expected;
        for (qint64 n : run.numbers)
            expected << internal_code(QChar('A'), n);
        QStringList got;
        for (const QStringList &row : r.rows)
            got << row.value(0);
        QCOMPARE(got, expected);
    }
    // Every number used, by the station that recorded it; nothing left merely reserved.
    r = server.admin(db,
                     "SELECT count(*) FROM mac_reservations r JOIN ledger_rows l "
                     "ON l.internal_code = 'A-' || lpad(r.sequence_number::text, 4, '0') "
                     "AND l.station = r.station WHERE r.state = 'used'");
    QCOMPARE(r.value(), QStringLiteral("1000"));
    r = server.admin(db, "SELECT count(*) FROM mac_reservations WHERE state <> 'used'");
    QCOMPARE(r.value(), QStringLiteral("0"));
}

void TestSharedLedgerRace::two_pcs_with_the_same_station_ini_never_share_a_number() {
    const pgtest::TestServer server = pgtest::TestServer::shared();
    QVERIFY2(server.ok(), qPrintable(server.problem));
    const QString db = server.create_database(QStringLiteral("twins"));
    QVERIFY(!db.isEmpty());
    QTemporaryDir root;
    const QString pgpass = pgtest::write_pgpass(root.path(), server, server.station_password);
    const QByteArray ini = "[shared_ledger]\nconninfo=\"" + server.station_conninfo(db, pgpass).toUtf8() +
                           "\"\nstation=Line 1\n";

    constexpr int UNITS = 100;
    StartLine start(2);
    std::vector<StationRun> runs(2);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int s = 0; s < 2; ++s) {
        // Each folder is a PC of its own: its identity is made in it at the first start.
        const QString dir = root.filePath(QStringLiteral("pc%1").arg(s + 1));
        QVERIFY(QDir().mkpath(dir));
        QFile file(QDir(dir).filePath(QStringLiteral("station.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();
        const StationConfig config = read_station_config(dir);
        QVERIFY2(config.usable(), qPrintable(config.problem));
        QVERIFY(config.station_key.isEmpty());
        StationRun *run = &runs[size_t(s)];
        run->name = QStringLiteral("PC %1").arg(s + 1);
        threads.emplace_back(QThread::create([=, &start] { run_station(run, config, dir, &start, UNITS); }));
        threads.back()->start();
    }
    for (auto &t : threads)
        QVERIFY(t->wait(240000));

    // One PC holds the name and did its work; the other was refused before it reserved
    // anything, told which machine has the name.
    const int winner = runs[0].problem.isEmpty() ? 0 : 1;
    const StationRun &won = runs[size_t(winner)];
    const StationRun &lost = runs[size_t(1 - winner)];
    QVERIFY2(won.problem.isEmpty(), qPrintable(won.problem));
    QCOMPARE(won.numbers.size(), UNITS);
    QVERIFY2(lost.problem.contains(QStringLiteral("站点名称“Line 1”已由另一台电脑登记 (主机 ")),
             qPrintable(lost.problem));
    QVERIFY(lost.numbers.isEmpty());

    const PgResult r = server.admin(
        db, "SELECT count(*), count(DISTINCT mac), count(DISTINCT station_key) FROM public.ledger_rows");
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.rows.value(0), (QStringList{QString::number(UNITS), QString::number(UNITS), "1"}));
    QCOMPARE(
        server.admin(db, "SELECT count(*), count(DISTINCT station_key) FROM public.mac_reservations").rows.value(0),
        (QStringList{QString::number(UNITS), "1"}));
}

QTEST_MAIN(TestSharedLedgerRace)
#include "test_shared_ledger_race.moc"

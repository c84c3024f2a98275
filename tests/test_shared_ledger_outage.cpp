// uses-discovery-ports: the batch worker binds UDP 8082; the scripted units answer on 127.0.0.255:5000.
//
// The shared ledger's server crashes (pg_ctl stop -m immediate) in the middle of a
// batch against scripted units, and comes back later. The batch's numbers were
// reserved before it started, as the batch panel does; rows recorded while the server
// is away wait in the outbox, a new reservation is refused meanwhile, a release made
// meanwhile waits behind the rows, and after the restart every row of the batch is in
// the shared table exactly once and the released numbers are free again.
#include <QFile>
#include <QtTest>

#include "protocol/frame.h"
#include "records/identity.h"
#include "shared_ledger/shared_ledger.h"
#include "support/batch_expect.h"
#include "support/batch_rig.h"
#include "support/pg_test_server.h"
#include "support/unit_mac.h"

using namespace korvane;

namespace {

constexpr int UNITS = 6;
constexpr int KILL_AT_PROMPT = 3;  // after the third unit, before the fourth


}  // namespace

class TestSharedLedgerOutage : public QObject {
    Q_OBJECT
private slots:
    void server_crash_mid_batch_loses_no_row_and_doubles_none();
};

void TestSharedLedgerOutage::server_crash_mid_batch_loses_no_row_and_doubles_none() {
    pgtest::OwnServer own;
    const pgtest::TestServer &server = own.server();
    QVERIFY2(server.ok(), qPrintable(server.problem));
    const QString db = server.create_database(QStringLiteral("outage"));
    QVERIFY(!db.isEmpty());

    BatchRig rig;
    QVERIFY2(rig.ready(), qPrintable(rig.problem));
    for (int n = 1; n <= UNITS; ++n)
        rig.add_unit(batch_expect::unit_profile(n));
    const QString dir = QFileInfo(rig.ledger_path()).path();
    const QString pgpass = pgtest::write_pgpass(dir, server, server.station_password);
    SharedLedger shared(server.station_config(db, QStringLiteral("Line A"), pgpass),
                        QDir(dir).filePath(QString::fromLatin1(SHARED_OUTBOX_FILE)));
    shared.follow(rig.ledger());

    BatchParams params;
    params.seq_list.clear();
    for (int n = 1; n <= UNITS; ++n)
        params.seq_list << n;
    // Two numbers more than the batch needs: given back during the outage.
    const QList<qint64> spare{UNITS + 1, UNITS + 2};
    const ReserveOutcome reserved = shared.reserve(0x01, params.seq_list + spare);
    QVERIFY2(reserved.ok, qPrintable(reserved.error));

    bool killed = false;
    ReserveOutcome during_outage;
    QString release_during_outage;
    rig.on_prompt = [&](int current) {
        if (current == KILL_AT_PROMPT) {
            killed = own.kill();
            // What the batch panel would ask for the next batch: refused, not granted.
            during_outage = shared.reserve(0x01, {UNITS + 3, UNITS + 4});
            release_during_outage = shared.release(0x01, spare);
        }
        rig.power_and_continue(current);
    };
    QCOMPARE(rig.run_to_end(params), QStringLiteral("6,0"));
    QVERIFY(killed);
    QVERIFY(!during_outage.ok);
    QVERIFY(during_outage.conflicts.isEmpty());
    QVERIFY2(during_outage.error.contains(QStringLiteral("共享台账服务器")), qPrintable(during_outage.error));
    QVERIFY(!shared.server_reachable());
    QCOMPARE(shared.server_problem(), StoreProblem::Unreachable);
    QVERIFY2(release_during_outage.contains(QStringLiteral("共享台账服务器")), qPrintable(release_during_outage));

    // Every unit got the MAC reserved for it, and the local ledger has all six rows.
    for (int k = 0; k < UNITS; ++k) {
        const QByteArray set = batch_expect::payload_of(rig.unit(k).peer(), TCP_CMD_NET_CONFIG_SET);
        QCOMPARE(mac_to_str(set.mid(20, 6)), mac_of(k + 1));
    }
    QCOMPARE(rig.ledger_rows().size(), UNITS);
    // The release and then the rows recorded while the server was away wait in the
    // outbox, in order.
    const QList<SharedRow> waiting = Outbox(shared.outbox_path()).rows();
    QCOMPARE(waiting.size(), 1 + UNITS - KILL_AT_PROMPT);
    QCOMPARE(int(waiting.at(0).kind), int(SharedRow::Kind::Release));
    QCOMPARE(waiting.at(0).sequences, spare);
    for (int k = 1; k < waiting.size(); ++k)
        QCOMPARE(waiting.at(k).columns.value(2), mac_of(KILL_AT_PROMPT + k));

    QVERIFY(own.restart());
    const FlushReport report = shared.flush_outbox();
    QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
    QCOMPARE(report.sent, 1 + UNITS - KILL_AT_PROMPT);
    QCOMPARE(shared.outbox_count(), 0);
    QVERIFY(!QFile::exists(shared.outbox_path()));
    // A second flush finds nothing to send.
    QCOMPARE(shared.flush_outbox().sent, 0);

    PgResult r = server.admin(db, "SELECT mac, status FROM ledger_rows ORDER BY id");
    QVERIFY2(r.ok, qPrintable(r.error));
    QList<QStringList> expected;
    for (int n = 1; n <= UNITS; ++n)
        expected << QStringList{mac_of(n), QStringLiteral("OK")};
    QCOMPARE(r.rows, expected);
    r = server.admin(db, "SELECT sequence_number, station, state FROM mac_reservations ORDER BY 1");
    expected.clear();
    for (int n = 1; n <= UNITS; ++n)
        expected << QStringList{QString::number(n), QStringLiteral("Line A"), QStringLiteral("used")};
    for (qint64 n : spare)
        expected << QStringList{QString::number(n), QStringLiteral("Line A"), QStringLiteral("released")};
    QCOMPARE(r.rows, expected);
    QCOMPARE(shared.count_reserved(), std::optional<int>(0));
}

QTEST_MAIN(TestSharedLedgerOutage)
#include "test_shared_ledger_outage.moc"

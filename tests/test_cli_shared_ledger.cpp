// uses-discovery-ports: the command line binds UDP 8082; the simulated line hears 127.0.0.255:5000.
//
// korvane-cli with a shared ledger in its program folder's station.ini, against the
// suite's PostgreSQL server and simulated units: a MAC number another station holds is
// refused before anything is sent to the unit, a free one is reserved, written and
// reported to the server, and a batch that stops early gives back the numbers no unit
// carries.

#include <QDir>
#include <QFile>
#include <QtTest>

#include "protocol/frame.h"
#include "records/identity.h"
#include "shared_ledger/ledger_store.h"
#include "support/cli_run.h"
#include "support/e2e_support.h"
#include "support/pg_test_server.h"
#include "support/unit_mac.h"

using namespace clitest;
using namespace korvane;
using namespace unitsim;

namespace {}  // namespace

class TestCliSharedLedger : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void provision_reserves_its_number_before_writing();
    void halted_batch_gives_back_the_numbers_no_unit_carries();

private:
    // A program folder whose station.ini names a fresh database as station `station`.
    QString station_folder(const QString &db, const QString &station);

    pgtest::TestServer server_;
    QTemporaryDir dir_;
    QString pgpass_;
    int folders_ = 0;
};

void TestCliSharedLedger::initTestCase() {
    server_ = pgtest::TestServer::shared();
    QVERIFY2(server_.ok(), qPrintable(server_.problem));
    pgpass_ = pgtest::write_pgpass(dir_.path(), server_, server_.station_password);
}

QString TestCliSharedLedger::station_folder(const QString &db, const QString &station) {
    const QString folder = dir_.filePath(QStringLiteral("station%1").arg(++folders_));
    QDir().mkpath(folder);
    QFile ini(QDir(folder).filePath(QStringLiteral("station.ini")));
    if (ini.open(QIODevice::WriteOnly))
        ini.write(QStringLiteral("[shared_ledger]\nconninfo=\"%1\"\nstation=%2\n")
                      .arg(server_.station_conninfo(db, pgpass_), station)
                      .toUtf8());
    return folder;
}

void TestCliSharedLedger::provision_reserves_its_number_before_writing() {
    const QString db = server_.create_database(QStringLiteral("cli"));
    QVERIFY(!db.isEmpty());
    SharedLedgerStore line_a(server_.station_config(db, QStringLiteral("Line A"), pgpass_));
    QVERIFY(line_a.reserve(0x01, {2}).ok);
    LineOptions o;
    o.units = 1;
    o.first_ip = *parse_ip("127.0.0.176");
    e2e::SimLine sim(o);
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    const QString folder = station_folder(db, QStringLiteral("Line B"));

    // Number 2 is Line A's: refused before anything is sent to the unit.
    const CliRun refused = cli({"provision", "127.0.0.176", "--mac-model", "01", "--mac-seq", "2", "--dir", folder});
    QCOMPARE(refused.status, 3);
    const QStringList lines = refused.err_text().trimmed().split(QLatin1Char('\n'));
    QVERIFY2(lines.last().contains(QStringLiteral("序号 2: 站点 Line A 已预留 (")), refused.err.constData());
    QCOMPARE(sim.received(1, TCP_CMD_NET_CONFIG_GET), 0);
    QCOMPARE(sim.received(1, TCP_CMD_NET_CONFIG_SET), 0);
    QVERIFY(e2e::read_ledger_file(QDir(folder).filePath("mac_ledger.csv")).rows.isEmpty());

    // Number 3 is free: reserved, written, recorded here and on the server.
    const CliRun written = cli({"provision", "127.0.0.176", "--mac-model", "01", "--mac-seq", "3", "--dir", folder});
    QVERIFY2(written.status == 0, written.err.constData());
    QVERIFY(written.err_text().contains(QStringLiteral("共享台账: 已预留 ")));
    QCOMPARE(sim.flash_mac(1), mac_of(3));
    const PgResult r = server_.admin(db, "SELECT sequence_number, station, state FROM mac_reservations ORDER BY 1");
    QCOMPARE(r.rows, (QList<QStringList>{{"2", "Line A", "reserved"}, {"3", "Line B", "used"}}));
    QCOMPARE(server_.admin(db, "SELECT mac, status FROM ledger_rows").rows, (QList<QStringList>{{mac_of(3), "OK"}}));
}

// Three numbers reserved, one unit written, the second silent on its read: the batch halts
// and gives the two numbers no unit carries back to the pool.
void TestCliSharedLedger::halted_batch_gives_back_the_numbers_no_unit_carries() {
    const QString db = server_.create_database(QStringLiteral("clibatch"));
    QVERIFY(!db.isEmpty());
    LineOptions o = e2e::line_at(QStringLiteral("127.0.0.170"), 3);
    o.swap_min_ms = 300;
    o.swap_max_ms = 300;
    e2e::SimLine sim(o, {QStringLiteral("2:silent=GET")});
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    const QString folder = station_folder(db, QStringLiteral("Line S"));

    const CliRun run = cli({"batch", "--count", "3", "--start", "1", "--address", "127.0.0.170", "--mac-model", "01",
                            "--json", "--dir", folder});

    QCOMPARE(run.status, 1);
    QVERIFY(!run.json().last().value("halted").toString().isEmpty());
    QCOMPARE(sim.flash_mac(1), mac_of(1));
    QVERIFY2(run.err_text().contains(QStringLiteral("共享台账: 未使用的序号已释放 (2 个)")), run.err.constData());
    const PgResult r = server_.admin(db, "SELECT sequence_number, state FROM mac_reservations ORDER BY 1");
    QCOMPARE(r.rows, (QList<QStringList>{{"1", "used"}, {"2", "released"}, {"3", "released"}}));
}

QTEST_GUILESS_MAIN(TestCliSharedLedger)
#include "test_cli_shared_ledger.moc"

// The shared ledger against a real PostgreSQL server (the suite's, started by CTest):
// station.ini, the schema and its version, the server's refusals, reservations between
// stations, rows stored once, and the outbox that carries rows while the server is away.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>

#include "records/identity.h"
#include "records/ledger_lock.h"
#include "records/mac_ledger.h"
#include "shared_ledger/ledger_store.h"
#include "shared_ledger/shared_ledger.h"
#include "shared_ledger/station_config.h"
#include "support/pg_test_server.h"
#include "support/unit_mac.h"
#include "support/waits.h"

using namespace korvane;

namespace {

// Builds the eight values of one ledger row in the order the shared table is read back in below:
// row_time, ip, mac, new_ip, pn, internal_code, firmware, status. The order matters: the outbox
// test takes the MAC from index 2, and the storage test compares the whole list with a database
// row.
QStringList ledger_columns(const QString &mac, const QString &code, const QString &status = QStringLiteral("OK")) {
    return {QStringLiteral("05-14 09:03:07"),
            QStringLiteral("127.0.0.100"),
            mac,
            QStringLiteral("127.0.0.101"),
            QStringLiteral("KV-R20-202605-001"),
            code,
            QStringLiteral("2.1.0.7"),
            status};
}


// The uid gets the station as a prefix, so "u1" from station A becomes "A/u1" and cannot clash
// with another station's "u1". Passing the same row twice stands for a resend, because the row_uid
// is then identical.
SharedRow shared_row(const QString &station, const QString &uid, const QStringList &columns) {
    SharedRow row;
    row.station = station;
    row.row_uid = station + QLatin1Char('/') + uid;
    row.recorded_at = QDateTime::currentDateTime();
    row.columns = columns;
    return row;
}

}  // namespace

// Qt Test calls the private slots in the order they are declared, running each name_data slot
// first to fill the rows for its test. The tests that need PostgreSQL create a database under a
// name of their own, so reservations and rows left by one test do not disturb the counts of
// another.
class TestSharedLedgerStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void station_ini_data();
    void station_ini();
    void near_miss_file_names_data();
    void near_miss_file_names();

    void schema_is_created_once_and_a_newer_version_refused();
    void server_refusals_data();
    void server_refusals();

    void reservations_between_stations();
    void rows_are_stored_once_and_mark_their_mac_used();
    void outbox_keeps_rows_while_the_server_is_away_and_sends_them_in_order_once();
    void outbox_counts_answer_while_a_change_waits_for_the_file();
    void every_appended_ledger_row_reaches_the_shared_table();

private:
    // Filled in by initTestCase before the other slots run; the tests use it for station settings
    // and for admin queries that look past the code under test.
    pgtest::TestServer server_;
    // Holds the password files and the refusal test's outbox path, and is removed with the test
    // object, so it must outlive every store that reads pgpass_.
    QTemporaryDir dir_;
    // Path of the password file with the station user's correct password; the wrong-password case
    // writes a different one.
    QString pgpass_;
};

// Qt Test runs no test function if this one fails, so a missing server is reported once, with its
// own problem text, instead of as a failure in each test.
void TestSharedLedgerStore::initTestCase() {
    server_ = pgtest::TestServer::shared();
    QVERIFY2(server_.ok(), qPrintable(server_.problem));
    QVERIFY(dir_.isValid());
    pgpass_ = pgtest::write_pgpass(dir_.path(), server_, server_.station_password);
    QVERIFY(!pgpass_.isEmpty());
}

// Each row is the raw content of a station.ini, the state expected from reading it, and a piece of
// the message the operator must see. An empty problem_part means the message is not compared.
void TestSharedLedgerStore::station_ini_data() {
    QTest::addColumn<QByteArray>("content");  // empty: no file at all
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("problem_part");

    // The states travel as int because a QFETCH column needs a type known to Qt's meta-type
    // system; station_ini casts the result the same way before comparing.
    const int absent = int(StationConfig::State::Absent);
    const int unusable = int(StationConfig::State::Unusable);
    const int usable = int(StationConfig::State::Usable);
    QTest::newRow("no file") << QByteArray() << absent << QString();
    QTest::newRow("good") << QByteArray(
                                 "[shared_ledger]\nconninfo=\"host=db.lan port=5433 dbname=ledger user=line1\"\n"
                                 "station=Line 1\n")
                          << usable << QString();
    // The length is given because the 13th byte is a NUL: without it QByteArray would stop there
    // and the test would write only the first 12 of the 20 bytes.
    QTest::newRow("binary garbage") << QByteArray("\x01\xff\xfe garbage \x00\x02[[[=\n\x80", 20) << unusable
                                    << QStringLiteral("station.ini");
    QTest::newRow("text without the section")
        << QByteArray("hello world\nthis is not a station file\n") << unusable << QStringLiteral("第 1 行无法理解");
    QTest::newRow("station missing") << QByteArray("[shared_ledger]\nconninfo=\"host=db.lan dbname=ledger user=l1\"\n")
                                     << unusable << QStringLiteral("station");
    QTest::newRow("conninfo missing") << QByteArray("[shared_ledger]\nstation=Line 1\n") << unusable
                                      << QStringLiteral("conninfo");
    // The single quote before db.lan is never closed, so the INI part reads well and it is the
    // connection string itself that cannot be parsed.
    QTest::newRow("conninfo unparsable") << QByteArray(
                                                "[shared_ledger]\nconninfo=\"host='db.lan dbname=x\"\nstation=L\n")
                                         << unusable << QStringLiteral("conninfo 无法解析");
    // This string is valid for libpq, so a parse check alone would accept it. It has to be refused
    // for carrying a password, and the message has to point to .pgpass.
    QTest::newRow("password in conninfo")
        << QByteArray("[shared_ledger]\nconninfo=\"host=db.lan dbname=x user=l1 password=Secret-42\"\nstation=L\n")
        << unusable << QStringLiteral(".pgpass");
    QTest::newRow("TLS key password in conninfo")
        << QByteArray("[shared_ledger]\nconninfo=\"host=db.lan user=l1 sslpassword=Secret-42\"\nstation=L\n")
        << unusable << QStringLiteral("sslpassword=");
    // A password pasted after a blank: libpq's own message would quote it.
    QTest::newRow("pasted password") << QByteArray("[shared_ledger]\nconninfo=user=line1 Secret-42\nstation=L\n")
                                     << unusable << QStringLiteral("conninfo 无法解析 (有一项缺少“=”");
    // With "=x" behind it the pasted word parses as an option name, which is a different failure
    // from the row above. libpq would name the unknown option, so the message must describe the
    // problem without repeating the word.
    QTest::newRow("pasted password as an option")
        << QByteArray("[shared_ledger]\nconninfo=user=line1 Secret-42=x\nstation=L\n") << unusable
        << QStringLiteral("libpq 不认识的参数名");
    // 65 characters is one more than the limit of 64, so this row pins the boundary as well as the
    // message.
    QTest::newRow("name over the limit") << QByteArray("[shared_ledger]\nconninfo=host=db.lan\nstation=") +
                                                QByteArray(65, 'n') + "\n"
                                         << unusable << QStringLiteral("站点名称太长 (65 个字符)，最多 64 个字符");
}

// Runs each row through the real file path: write the bytes into a fresh directory, read the
// directory as the tool does, then check the state, the message and that no secret appears.
void TestSharedLedgerStore::station_ini() {
    QFETCH(QByteArray, content);
    QFETCH(int, state);
    QFETCH(QString, problem_part);

    QTemporaryDir dir;
    if (!content.isEmpty()) {
        // The file lives only inside this block, so its destructor flushes and closes it before
        // read_station_config opens it.
        QFile file(dir.filePath(QStringLiteral("station.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const StationConfig config = read_station_config(dir.path());
    QCOMPARE(int(config.state), state);
    if (!problem_part.isEmpty())
        QVERIFY2(config.problem.contains(problem_part), qPrintable(config.problem));
    // Never a secret in what the operator is shown.
    QVERIFY(!config.problem.contains(QStringLiteral("Secret-42")));
    // Checked for unusable configurations too, since the server description could otherwise show a
    // password that the problem text leaves out.
    QVERIFY(!config.describe_server().contains(QStringLiteral("Secret-42")));
    // These values belong to the "good" row, the only one expected to be usable. A second usable
    // row with other settings would need its own expected columns.
    if (config.usable()) {
        QCOMPARE(config.station, QStringLiteral("Line 1"));
        QCOMPARE(config.describe_server(), QStringLiteral("host=db.lan port=5433 dbname=ledger user=line1"));
    }
}

void TestSharedLedgerStore::near_miss_file_names_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("Notepad's .txt") << "station.ini.txt";
    QTest::newRow("another case") << "Station.INI";
    QTest::newRow(".txt alone") << "station.txt";
}

void TestSharedLedgerStore::near_miss_file_names() {
    QFETCH(QString, name);
    QTemporaryDir dir;
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[shared_ledger]\nconninfo=host=db.lan\nstation=L\n");
    // Closed by hand because the object stays in scope: content still in its buffer would be
    // missing when the directory is read.
    file.close();
    if (QFileInfo::exists(dir.filePath(QStringLiteral("station.ini"))))
        QSKIP("file names here are not case-sensitive: the file is station.ini");
    // Not silently the local ledger: refused, naming the file the tool found.
    const StationConfig config = read_station_config(dir.path());
    // The content is a valid configuration, so the name alone causes the refusal. Absent would be
    // wrong here, as that is the answer for a directory with no station file at all.
    QCOMPARE(config.state, StationConfig::State::Unusable);
    QVERIFY2(config.problem.contains(name) && config.problem.contains(QStringLiteral("改名为 station.ini")),
             qPrintable(config.problem));
}

void TestSharedLedgerStore::schema_is_created_once_and_a_newer_version_refused() {
    const QString db = server_.create_station_owned_database(QStringLiteral("schema"));
    QVERIFY(!db.isEmpty());

    // Two stations meet the empty database at once; it is created once.
    SharedLedgerStore a(server_.station_config(db, QStringLiteral("A"), pgpass_));
    SharedLedgerStore b(server_.station_config(db, QStringLiteral("B"), pgpass_));
    QString why_a, why_b;
    // The other thread alone touches b and why_b until wait() returns; reading why_b any earlier
    // would be a data race.
    QThread *other = QThread::create([&] { why_b = b.ensure_connected(); });
    other->start();
    why_a = a.ensure_connected();
    other->wait();
    delete other;
    QVERIFY2(why_a.isEmpty(), qPrintable(why_a));
    QVERIFY2(why_b.isEmpty(), qPrintable(why_b));
    QCOMPARE(a.schema_version(), SHARED_LEDGER_SCHEMA_VERSION);
    PgResult r = server_.admin(db, "SELECT version FROM schema_version");
    QVERIFY2(r.ok, qPrintable(r.error));
    // One row for each schema version, 1 and 2, and each just once: if both stations had run the
    // creation steps, there would be repeated rows or an error from one of them.
    QCOMPARE(r.rows, (QList<QStringList>{{QStringLiteral("1")}, {QStringLiteral("2")}}));
    r = server_.admin(db,
                      "SELECT count(*) FROM information_schema.tables WHERE table_name IN "
                      "('mac_reservations', 'ledger_rows')");
    QCOMPARE(r.value(), QStringLiteral("2"));

    // A later tool moved the database on: this one refuses and changes nothing.
    r = server_.admin(db, "INSERT INTO schema_version (version) VALUES (3)");
    QVERIFY2(r.ok, qPrintable(r.error));
    SharedLedgerStore c(server_.station_config(db, QStringLiteral("C"), pgpass_));
    const QString why = c.ensure_connected();
    QVERIFY2(why.contains(QStringLiteral("版本为 3")) && why.contains(QStringLiteral("支持到版本 2")), qPrintable(why));
    QCOMPARE(c.last_problem(), StoreProblem::NewerSchema);
    QVERIFY(!c.connected());
    // The refusal holds for later calls as well: reserve gives the same text as ensure_connected,
    // and the count below shows that it wrote nothing.
    const ReserveOutcome refused = c.reserve(1, {1, 2});
    QVERIFY(!refused.ok);
    QCOMPARE(refused.error, why);
    r = server_.admin(db, "SELECT count(*) FROM mac_reservations");
    QCOMPARE(r.value(), QStringLiteral("0"));
}

// The case_name values are matched literally in server_refusals. A name that matches no branch
// there would run with correct settings and fail, because the reservation would succeed.
void TestSharedLedgerStore::server_refusals_data() {
    QTest::addColumn<QString>("case_name");
    QTest::addColumn<QString>("reason_part");
    QTest::addColumn<QString>("hint_part");
    QTest::addColumn<int>("problem");  // what the status bar is told
    const int refused = int(StoreProblem::PermissionDenied);
    const int away = int(StoreProblem::Unreachable);
    QTest::newRow("wrong password") << "wrong password"
                                    << "password authentication failed"
                                    << ".pgpass" << refused;
    QTest::newRow("no password file") << "no password"
                                      << "no password supplied"
                                      << ".pgpass" << refused;
    // A missing database is reported as Unreachable, not as PermissionDenied: the status bar keeps
    // refusals of the login apart from a database that cannot be reached.
    QTest::newRow("missing database") << "missing database"
                                      << "does not exist"
                                      << "数据库不存在" << away;
    QTest::newRow("nothing listening") << "closed port"
                                       << "127.0.0.1"
                                       << "服务器是否运行" << away;
}

// Starts from settings that work, breaks one of them according to case_name, and checks that the
// failure reaches the caller, the signal and the status in the same form.
void TestSharedLedgerStore::server_refusals() {
    QFETCH(QString, case_name);
    QFETCH(QString, reason_part);
    QFETCH(QString, hint_part);
    QFETCH(int, problem);

    const QString db = server_.create_station_owned_database(QStringLiteral("refusal"));
    QVERIFY(!db.isEmpty());
    QString passfile = pgpass_;
    QString dbname = db;
    int port = server_.port;
    if (case_name == QLatin1String("wrong password"))
        passfile = pgtest::write_pgpass(dir_.path(), server_, QStringLiteral("not-the-password"));
    else if (case_name == QLatin1String("no password"))
        passfile = dir_.filePath(QStringLiteral("no-such-pgpass"));
    else if (case_name == QLatin1String("missing database"))
        dbname = QStringLiteral("no_such_database");
    else if (case_name == QLatin1String("closed port"))
        port = 1;  // nothing listens there on loopback

    // Built from text rather than with server_.station_config so that the port, the database name
    // and the password file can each be replaced. The last three values go in with one arg() call,
    // so a percent sign in the path is not taken for a placeholder.
    const StationConfig config = station_config_from(QStringLiteral("station.ini"),
                                                     QStringLiteral(
                                                         "host=127.0.0.1 port=%1 dbname=%2 user=%3 passfile=%4")
                                                         .arg(port)
                                                         .arg(dbname, server_.station_user, passfile),
                                                     QStringLiteral("A"));
    QVERIFY(config.usable());
    SharedLedger shared(config, dir_.filePath(QStringLiteral("refusal-outbox.json")));
    // Has to be connected before reserve, which is the call that discovers the failure and emits
    // the signal.
    QSignalSpy server_changes(&shared, &SharedLedger::server_changed);

    // No number is reserved, so no unit may be written with one.
    const ReserveOutcome out = shared.reserve(1, {1, 2, 3});
    QVERIFY(!out.ok);
    // A failure of the server fills error and leaves conflicts empty; a number held by someone
    // else does the reverse. Callers can tell the two apart by this.
    QVERIFY(out.conflicts.isEmpty());
    QVERIFY2(out.error.contains(reason_part), qPrintable(out.error));
    QVERIFY2(out.error.contains(hint_part), qPrintable(out.error));
    QVERIFY2(out.error.contains(QStringLiteral("user=station")), qPrintable(out.error));
    QVERIFY(!out.error.contains(server_.station_password));
    QVERIFY(!out.error.contains(QStringLiteral("not-the-password")));
    // Exactly one signal, carrying false: a single failed call must not report the change twice.
    QCOMPARE(server_changes.count(), 1);
    QCOMPARE(server_changes.at(0).at(0).toBool(), false);
    QCOMPARE(int(out.problem), problem);
    QCOMPARE(int(shared.server_problem()), problem);
    // An empty optional means that the numbers are unknown. An empty list would say that none are
    // taken, and a number in use could then be offered.
    QVERIFY(!shared.taken_numbers());
    // Asks the real database, not the altered dbname, and finds that no case got far enough to
    // create the tables.
    const PgResult r = server_.admin(db, "SELECT count(*) FROM pg_tables WHERE tablename = 'mac_reservations'");
    QCOMPARE(r.value(), QStringLiteral("0"));
}

void TestSharedLedgerStore::reservations_between_stations() {
    const QString db = server_.create_database(QStringLiteral("reserve"));
    QVERIFY(!db.isEmpty());
    SharedLedgerStore a(server_.station_config(db, QStringLiteral("Line A"), pgpass_));
    SharedLedgerStore b(server_.station_config(db, QStringLiteral("Line B"), pgpass_));

    ReserveOutcome out = a.reserve(1, {1, 2, 3, 4, 5});
    QVERIFY2(out.ok, qPrintable(out.error));

    // Overlap: all or nothing, and the refusal names the numbers, the holder and the time.
    out = b.reserve(1, {4, 5, 6, 7, 8});
    QVERIFY(!out.ok);
    QVERIFY(out.error.isEmpty());
    QCOMPARE(out.conflicts.size(), 2);
    QCOMPARE(out.conflicts.at(0).sequence, 4);
    QCOMPARE(out.conflicts.at(1).sequence, 5);
    QCOMPARE(out.conflicts.at(0).station, QStringLiteral("Line A"));
    QCOMPARE(out.conflicts.at(0).state, QStringLiteral("reserved"));
    QVERIFY(qAbs(out.conflicts.at(0).since.secsTo(QDateTime::currentDateTime())) < 60);
    const QString text = reservation_conflict_text(out.conflicts);
    QVERIFY2(text.startsWith(QStringLiteral("序号 4, 5: 站点 Line A 已预留 (%1")
                                 .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("自动填充")));
    // The free numbers 6, 7 and 8 were not kept for B either: one conflict undoes the whole
    // request, so a station does not end up with part of a batch.
    PgResult r = server_.admin(db, "SELECT count(*) FROM mac_reservations WHERE sequence_number > 5");
    QCOMPARE(r.value(), QStringLiteral("0"));

    // The same model code's numbers only: model 2 shares no MAC with model 1.
    out = b.reserve(2, {4, 5});
    QVERIFY2(out.ok, qPrintable(out.error));

    // A station takes its own reservations again (after a crash or an abort).
    out = a.reserve(1, {3, 4, 5});
    QVERIFY2(out.ok, qPrintable(out.error));

    // Released numbers are free for anyone; used ones for no one, not even their user.
    QVERIFY(a.release(1, {5}).isEmpty());
    QVERIFY(a.mark_used(1, 4).isEmpty());
    // No error is returned although nothing changes. The attempt on 4 just below shows that the
    // number is still used.
    QVERIFY(a.release(1, {4}).isEmpty());  // used: stays used
    // 5 has just been released and 6 to 8 were left free by the refused request, so the same
    // station now succeeds.
    out = b.reserve(1, {5, 6, 7, 8});
    QVERIFY2(out.ok, qPrintable(out.error));
    out = a.reserve(1, {4});
    QVERIFY(!out.ok);
    QCOMPARE(out.conflicts.size(), 1);
    QCOMPARE(out.conflicts.at(0).state, QStringLiteral("used"));
    QVERIFY(reservation_conflict_text(out.conflicts).contains(QStringLiteral("站点 Line A 已使用")));

    // B may not release what A holds.
    QVERIFY(b.release(1, {1, 2}).isEmpty());
    r = server_.admin(db,
                      "SELECT sequence_number, station, state FROM mac_reservations "
                      "WHERE model_code = 1 ORDER BY sequence_number");
    // The result of all the steps for model 1: 1 to 3 reserved by A from the start, 4 used by A, 5
    // passed from A to B, and 6 to 8 taken by B.
    const QList<QStringList> expected{{"1", "Line A", "reserved"}, {"2", "Line A", "reserved"},
                                      {"3", "Line A", "reserved"}, {"4", "Line A", "used"},
                                      {"5", "Line B", "reserved"}, {"6", "Line B", "reserved"},
                                      {"7", "Line B", "reserved"}, {"8", "Line B", "reserved"}};
    QCOMPARE(r.rows, expected);

    // The numbers taken anywhere, every model pooled; released ones are not taken.
    QVERIFY(b.release(1, {8}).isEmpty());
    const auto taken = a.taken_numbers();
    QVERIFY(taken);
    // Model 1 now holds 1 to 7, as 8 was just released. Model 2's 4 and 5 are pooled into the same
    // list, where each number appears once and in ascending order.
    QCOMPARE(*taken, (QList<int>{1, 2, 3, 4, 5, 6, 7}));

    // A MAC's sequence is its low 24 bits: 16777217 is 1's MAC, held by A.
    out = b.reserve(1, {16777217});
    QVERIFY(!out.ok);
    QCOMPARE(out.conflicts.value(0).sequence, 1);
}

void TestSharedLedgerStore::rows_are_stored_once_and_mark_their_mac_used() {
    const QString db = server_.create_database(QStringLiteral("rows"));
    QVERIFY(!db.isEmpty());
    SharedLedgerStore a(server_.station_config(db, QStringLiteral("A"), pgpass_));
    // Reserved first so that there are states to change: each insert below either turns its number
    // to used or leaves it reserved, depending on the row's status.
    QVERIFY(a.reserve(1, {7, 8, 9}).ok);

    const SharedRow ok_row = shared_row(QStringLiteral("A"), QStringLiteral("u1"), ledger_columns(mac_of(7), "A-0007"));
    QVERIFY(a.insert_row(ok_row).isEmpty());
    // The row_uid is already stored, and that counts as success. An error here would make a
    // station keep resending a row the server has. Five inserts therefore give four rows below.
    QVERIFY(a.insert_row(ok_row).isEmpty());  // sent again after a lost answer
    // A failed write leaves the number reserved, whereas VERIFY_WARN on the next line marks it
    // used just as OK does.
    QVERIFY(a.insert_row(shared_row("A", "u2", ledger_columns(mac_of(8), "A-0008", "WRITE_FAIL"))).isEmpty());
    QVERIFY(a.insert_row(shared_row("A", "u3", ledger_columns(mac_of(9), "A-0009", "VERIFY_WARN"))).isEmpty());
    // A unit recorded with a MAC of another form is no reservation's business.
    QVERIFY(a.insert_row(shared_row("A", "u4", ledger_columns("(unchanged)", "A-0010", "DISCOVER_FAIL"))).isEmpty());

    PgResult r = server_.admin(db,
                               "SELECT row_uid, station, row_time, ip, mac, new_ip, pn, internal_code, firmware, "
                               "status FROM ledger_rows ORDER BY id");
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.rows.size(), 4);
    // The query returns row_uid and station ahead of the eight ledger columns, which puts the MAC
    // at index 4 in the check that follows.
    QCOMPARE(r.rows.at(0), QStringList({"A/u1", "A"}) + ledger_columns(mac_of(7), "A-0007"));
    QCOMPARE(r.rows.at(3).value(4), QStringLiteral("(unchanged)"));

    r = server_.admin(db, "SELECT sequence_number, state FROM mac_reservations ORDER BY 1");
    QCOMPARE(r.rows, (QList<QStringList>{{"7", "used"}, {"8", "reserved"}, {"9", "used"}}));
}

void TestSharedLedgerStore::outbox_keeps_rows_while_the_server_is_away_and_sends_them_in_order_once() {
    const QString db = server_.create_database(QStringLiteral("outbox"));
    QVERIFY(!db.isEmpty());
    QTemporaryDir station_dir;
    const QString outbox_path = station_dir.filePath(QString::fromLatin1(SHARED_OUTBOX_FILE));

    // The station's server is away (nothing listens on its port).
    {
        // The block ends this SharedLedger before the file is read again, as if the program had
        // been closed with rows still waiting.
        const StationConfig away = station_config_from(
            "station.ini", QStringLiteral("host=127.0.0.1 port=1 dbname=%1 user=station passfile=%2").arg(db, pgpass_),
            "A");
        SharedLedger shared(away, outbox_path);
        QSignalSpy waiting(&shared, &SharedLedger::outbox_changed);
        for (int k = 1; k <= 3; ++k)
            shared.record_row(ledger_columns(mac_of(k), internal_code(QChar('A'), k)));
        QCOMPARE(shared.outbox_count(), 3);
        QCOMPARE(waiting.last().at(0).toInt(), 3);
        QVERIFY(!shared.server_reachable());
        // A failed flush must drop nothing: it sends 0, still counts all 3 as waiting and gives
        // the reason.
        const FlushReport report = shared.flush_outbox();
        QCOMPARE(report.sent, 0);
        QCOMPARE(report.waiting, 3);
        QVERIFY(!report.error.isEmpty());
    }
    // The rows survive the program: they are in the file, oldest first.
    Outbox file(outbox_path);
    const QList<SharedRow> queued = file.rows();
    QCOMPARE(queued.size(), 3);
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(queued.at(k).columns.value(2), mac_of(k + 1));
        // The uid is fixed when the row is queued and saved with it. The server recognises a
        // resent row by it, so a new uid after a restart would store the row twice.
        QVERIFY(queued.at(k).row_uid.startsWith(QStringLiteral("A/")));
    }

    // The first row reached the server once before, but its answer was lost.
    SharedLedgerStore direct(server_.station_config(db, QStringLiteral("A"), pgpass_));
    QVERIFY(direct.insert_row(queued.first()).isEmpty());

    // At the next start the server answers: everything goes, in order, each row once.
    SharedLedger shared(server_.station_config(db, QStringLiteral("A"), pgpass_), outbox_path);
    QCOMPARE(shared.outbox_count(), 3);
    const FlushReport report = shared.flush_outbox();
    QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
    // The first row was already on the server, yet it counts as sent: a duplicate is accepted and
    // leaves the outbox, otherwise it would block the rows behind it.
    QCOMPARE(report.sent, 3);
    QCOMPARE(report.waiting, 0);
    QVERIFY(shared.server_reachable());
    // An emptied outbox leaves no file behind.
    QVERIFY(!QFile::exists(outbox_path));
    // Ordering by id gives the order of insertion, so this shows that the queue went out oldest
    // first and that the first row was not added again.
    const PgResult r = server_.admin(db, "SELECT row_uid, mac FROM ledger_rows ORDER BY id");
    QCOMPARE(r.rows.size(), 3);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(r.rows.at(k), (QStringList{queued.at(k).row_uid, mac_of(k + 1)}));
}

// The status bar asks for the counts while it draws: they must not wait behind a change
// that holds the outbox while it waits for another program's lock or for the disk.
void TestSharedLedgerStore::outbox_counts_answer_while_a_change_waits_for_the_file() {
    QTemporaryDir station_dir;
    const QString outbox_path = station_dir.filePath(QString::fromLatin1(SHARED_OUTBOX_FILE));
    Outbox outbox(outbox_path);
    QVERIFY(outbox.add(shared_row(QStringLiteral("A"), QStringLiteral("1"), ledger_columns(mac_of(1), "A-0001")))
                .isEmpty());

    // Another program is changing the outbox: this one's next change waits for it.
    LedgerLock other(LedgerLock::change_lock_path(outbox_path));
    QVERIFY2(other.acquire(), qPrintable(other.error()));
    // Atomic because this thread reads it while the adder may be writing it. The plain string
    // below is read only after the adder has ended, and starts non-empty so that an add that never
    // ran cannot pass for a success.
    std::atomic<bool> added{false};
    QString why = QStringLiteral("not yet");
    QThread *adder = QThread::create([&] {
        why = outbox.add(shared_row(QStringLiteral("A"), QStringLiteral("2"), ledger_columns(mac_of(2), "A-0002")));
        added = true;
    });
    adder->start();
    // For the adder to be inside its change, waiting for the lock. Nothing shows that from
    // outside; on a slow machine the adder may not be there yet, and then the counts below
    // hold all the more: the check can only pass without the overlap, never fail for it.
    QTest::qWait(200);

    QCOMPARE(outbox.count(), 1);
    QCOMPARE(outbox.set_aside_count(), 0);
    // The lock is still held here, so the adder can only have finished by giving up its wait.
    // Seeing true would mean that the counts were blocked for that long.
    QVERIFY2(!added.load(), "the counts waited for the change to end");

    other.release();
    // The lock must be released before this wait. The limit covers the longest wait for the lock
    // plus a margin, so a stuck adder fails the test instead of hanging it.
    QVERIFY(adder->wait(LedgerLock::DEFAULT_WAIT.count() + waits::EVENT_MS));
    delete adder;
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QCOMPARE(outbox.count(), 2);
}

void TestSharedLedgerStore::every_appended_ledger_row_reaches_the_shared_table() {
    const QString db = server_.create_database(QStringLiteral("observer"));
    QVERIFY(!db.isEmpty());
    QTemporaryDir station_dir;
    MacLedger ledger(station_dir.filePath(QStringLiteral("mac_ledger.csv")));
    SharedLedger shared(server_.station_config(db, QStringLiteral("A"), pgpass_),
                        station_dir.filePath(QString::fromLatin1(SHARED_OUTBOX_FILE)));
    // From here on the shared ledger sees each append by itself, with no record_row call in this
    // test. It has to come before the first append.
    shared.follow(ledger);

    // The first two rows share a MAC and differ in the new address, so the local file replaces the
    // first with the second while the shared table keeps both.
    QVERIFY(ledger.append("127.0.0.100", mac_of(1), "127.0.0.101", "PN-1", "A-0001", "2.1", "OK"));
    QVERIFY(ledger.append("127.0.0.100", mac_of(1), "127.0.0.102", "PN-1", "A-0001", "2.1", "OK"));
    QVERIFY(ledger.append("127.0.0.100", "(unchanged)", "", "PN-1", "A-0002", "", "DISCOVER_FAIL"));
    // Nothing is left waiting, so the rows reached the server during the appends and can be
    // queried straight away.
    QCOMPARE(shared.outbox_count(), 0);

    // The shared table keeps every row as written; the local file keeps the latest per MAC.
    const PgResult r = server_.admin(db,
                                     "SELECT row_time, ip, mac, new_ip, pn, internal_code, firmware, status "
                                     "FROM ledger_rows ORDER BY id");
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.rows.size(), 3);
    const QList<LedgerRecord> local = ledger._read_all();
    QCOMPARE(local.size(), 2);
    for (int k = 0; k < 2; ++k) {
        QStringList fields;
        // Read in the order of LEDGER_FIELDNAMES, which has to match the column order of the query
        // above for the lists to be equal.
        for (const QString &name : LEDGER_FIELDNAMES())
            fields << local.at(k).value(name);
        // The offset of one skips the shared table's first row, which the local file no longer
        // has: local rows 0 and 1 are shared rows 1 and 2. The row time is compared too, so both
        // places must store the same text.
        QCOMPARE(r.rows.at(k + 1), fields);
    }
}

// Supplies main() and the Qt application object. The .moc include after it is needed because the
// Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TestSharedLedgerStore)
#include "test_shared_ledger_store.moc"

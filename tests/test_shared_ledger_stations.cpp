// Stations as the server knows them, against the suite's real PostgreSQL: a name is one
// machine, names arrive as typed, a database of the first version is brought up to date
// keeping its rows, a station's role can do what it needs and nothing more, the
// server's answers are checked, and the outbox neither stalls on a row the server
// refuses nor loses the rows of a damaged file.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include "records/identity.h"
#include "shared_ledger/ledger_store.h"
#include "shared_ledger/shared_ledger.h"
#include "shared_ledger/station_config.h"
#include "shared_ledger/station_identity.h"
#include "support/file_bytes.h"
#include "support/pg_test_server.h"
#include "support/unit_mac.h"

using namespace korvane;

namespace {

// What stations in the field created (schema version 1), as they created it.
const char *const SCHEMA_VERSION_1 = R"sql(
CREATE TABLE schema_version (version integer PRIMARY KEY, applied_at timestamptz NOT NULL DEFAULT now());
CREATE TABLE mac_reservations (
    model_code      integer     NOT NULL CHECK (model_code BETWEEN 0 AND 255),
    sequence_number integer     NOT NULL CHECK (sequence_number BETWEEN 0 AND 16777215),
    station         text        NOT NULL,
    reserved_at     timestamptz NOT NULL DEFAULT now(),
    state           text        NOT NULL CHECK (state IN ('reserved', 'used', 'released')),
    PRIMARY KEY (model_code, sequence_number));
CREATE INDEX mac_reservations_taken ON mac_reservations (sequence_number) WHERE state <> 'released';
CREATE TABLE ledger_rows (
    id bigserial PRIMARY KEY, row_uid text NOT NULL UNIQUE, station text NOT NULL,
    recorded_at timestamptz NOT NULL, received_at timestamptz NOT NULL DEFAULT now(),
    row_time text NOT NULL, ip text NOT NULL, mac text NOT NULL, new_ip text NOT NULL, pn text NOT NULL,
    internal_code text NOT NULL, firmware text NOT NULL, status text NOT NULL);
CREATE INDEX ledger_rows_station ON ledger_rows (station, id);
INSERT INTO schema_version (version) VALUES (1);
INSERT INTO mac_reservations (model_code, sequence_number, station, state) VALUES
    (1, 1, 'Line A', 'used'), (1, 2, 'Line A', 'reserved'), (1, 3, 'Line B', 'reserved');
INSERT INTO ledger_rows (row_uid, station, recorded_at, row_time, ip, mac, new_ip, pn, internal_code, firmware,
    status) VALUES ('Line A/old', 'Line A', now(), '05-14 09:03:07', '10.10.10.100', '02:4B:01:00:00:01', '',
    'PN', 'A-0001', '2.1', 'OK');
)sql";


// The order is that of the ledger_rows columns from row_time to status. The MAC is at index 2,
// which the test of the set-aside file relies on when it reads the columns back.
QStringList ledger_columns(const QString &mac, const QString &status = QStringLiteral("OK")) {
    return {QStringLiteral("05-14 09:03:07"), QStringLiteral("127.0.0.100"), mac,   QString(""), QStringLiteral("PN-1"),
            QStringLiteral("A-0001"),         QStringLiteral("2.1"),         status};
}

// A row as a station's outbox sends it.
SharedRow ledger_row(const QString &station, const QString &uid, const QString &mac) {
    // The row_uid is prefixed with the station name, so uid "1" of station A becomes "A/1". The
    // column is UNIQUE on the server, and that is how a row sent twice is recognised.
    SharedRow row;
    row.row_uid = station + QLatin1Char('/') + uid;
    row.station = station;
    row.recorded_at = QDateTime::currentDateTime();
    row.columns = ledger_columns(mac);
    return row;
}

QList<QStringList> reservations(const pgtest::TestServer &server, const QString &db) {
    // The sort runs over the number cast to text, where "10" would come before "2". The callers
    // use the numbers 1 to 3 only, for which text order and numeric order agree.
    return server.admin(db, "SELECT sequence_number::text, station, state FROM public.mac_reservations ORDER BY 1")
        .rows;
}

}  // namespace

// The server handle and the password file are set up once and shared by the tests, while each test
// function creates a database of its own, so rows and registrations of one test are not seen by
// another. pgpass_ points into dir_, which therefore has to live as long as the stores that
// connect with it.
class TestSharedLedgerStations : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void a_name_belongs_to_one_machine();
    void names_arrive_as_typed_data();
    void names_arrive_as_typed();
    void a_name_over_the_limit_never_reaches_the_server();

    void version_1_is_brought_up_keeping_its_rows();
    void version_1_waits_for_its_owner_when_the_station_may_not_alter_it();
    void a_station_role_may_do_what_it_needs_and_no_more();
    void server_answers_are_checked_data();
    void server_answers_are_checked();

    void a_row_refused_for_good_is_set_aside_and_the_rest_go();
    void a_damaged_outbox_is_kept_aside_and_new_rows_go_on();

private:
    pgtest::TestServer server_;
    QTemporaryDir dir_;
    QString pgpass_;
};

void TestSharedLedgerStations::initTestCase() {
    // A failed check in initTestCase() makes Qt Test skip the remaining test functions, so none of
    // them has to cope with a missing server.
    server_ = pgtest::TestServer::shared();
    QVERIFY2(server_.ok(), qPrintable(server_.problem));
    pgpass_ = pgtest::write_pgpass(dir_.path(), server_, server_.station_password);
    QVERIFY(!pgpass_.isEmpty());
}

void TestSharedLedgerStations::a_name_belongs_to_one_machine() {
    const QString db = server_.create_database(QStringLiteral("names"));
    QVERIFY(!db.isEmpty());
    const QString key1(32, QLatin1Char('1'));
    const QString key2(32, QLatin1Char('2'));
    SharedLedgerStore first(server_.station_config(db, QStringLiteral("Line 1"), pgpass_, key1));
    // This first call also registers the name for key1. It has to come before anything the copy
    // does, because the name goes to the machine that registers first.
    QVERIFY(first.reserve(1, {1, 2, 3}).ok);

    // The station folder copied to a second PC: same name, another machine. Refused,
    // naming the machine that has the name and when it was last seen.
    SharedLedgerStore copy(server_.station_config(db, QStringLiteral("Line 1"), pgpass_, key2));
    const ReserveOutcome refused = copy.reserve(1, {4, 5});
    QVERIFY(!refused.ok);
    QCOMPARE(refused.problem, StoreProblem::NameTaken);
    // The host in the message ends in six 1s like key1, not in 2s: the text names the machine that
    // holds the name, not the one asking.
    QVERIFY2(refused.error.contains(QStringLiteral("主机 test-host-111111")), qPrintable(refused.error));
    QVERIFY2(refused.error.contains(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))),
             qPrintable(refused.error));
    QVERIFY(copy.release(1, {1, 2}).contains(QStringLiteral("另一台电脑")));
    QCOMPARE(store_problem_text(copy.last_problem()), QStringLiteral("站点名称已被其他电脑使用"));

    // Even when the registration is gone (the administrator moved the station), the
    // numbers stay with the machine that holds them: the copy can neither take them,
    // release them nor mark them used, and its row does not overwrite the holder's.
    QVERIFY(server_.admin(db, "DELETE FROM public.stations").ok);
    // With the registration deleted, the copy can connect under the name. From here on only the
    // key stored with each reservation keeps the two machines apart.
    QVERIFY(copy.ensure_connected().isEmpty());
    // Number 3 is held and number 4 is free, yet the whole request is refused. That 4 was not
    // reserved on the side is proved further down, where the table still has exactly three
    // reservations.
    const ReserveOutcome overlap = copy.reserve(1, {3, 4});
    QVERIFY(!overlap.ok);
    QCOMPARE(overlap.conflicts.size(), 1);
    // The conflict carries the asker's own station name, which would read as a contradiction to
    // the operator. same_name is what lets the text add that it is another computer.
    QVERIFY(overlap.conflicts.at(0).same_name);
    QVERIFY2(reservation_conflict_text(overlap.conflicts)
                 .startsWith(QStringLiteral("序号 3: 站点 Line 1 (另一台电脑) 已预留")),
             qPrintable(reservation_conflict_text(overlap.conflicts)));
    // An empty result means that the server was reached and the statement ran, not that a number
    // changed hands. The query below shows all three still reserved under key1.
    QVERIFY(copy.release(1, {1, 2, 3}).isEmpty());
    // Marking a number that another machine holds is no error either. The caller learns of it only
    // through last_conflict(), so that has to be looked at after the call.
    QVERIFY(copy.mark_used(1, 2).isEmpty());
    QVERIFY2(copy.last_conflict().contains(QStringLiteral("型号 01 的 MAC 序号 2")), qPrintable(copy.last_conflict()));
    // A row normally turns the reservation of its MAC to used. Number 3 belongs to key1, so the
    // row is stored, a conflict is noted and the reservation stays as it was.
    QVERIFY(copy.insert_row(ledger_row(QStringLiteral("Line 1"), QStringLiteral("copy-1"), mac_of(3))).isEmpty());
    QVERIFY(copy.last_conflict().contains(QStringLiteral("请核查是否有两台设备带同一个 MAC")));
    QCOMPARE(server_.admin(db, "SELECT station_key, state FROM public.mac_reservations ORDER BY sequence_number").rows,
             (QList<QStringList>{{key1, "reserved"}, {key1, "reserved"}, {key1, "reserved"}}));
    // The row itself is history and is kept, with the machine that wrote it.
    QCOMPARE(server_.admin(db, "SELECT mac, station_key FROM public.ledger_rows").rows,
             (QList<QStringList>{{mac_of(3), key2}}));

    // The machine that holds them still does everything with them.
    QVERIFY(first.mark_used(1, 3).isEmpty());
    QVERIFY(first.last_conflict().isEmpty());
    QVERIFY(first.release(1, {1}).isEmpty());
    // Of the three numbers 3 is now used and 1 released, which leaves number 2 as the single
    // reservation.
    QCOMPARE(first.reserved_count(), std::optional<int>(1));
    QCOMPARE(reservations(server_, db),
             (QList<QStringList>{{"1", "Line 1", "released"}, {"2", "Line 1", "reserved"}, {"3", "Line 1", "used"}}));
}

// These names contain characters that the INI format of QSettings treats specially: a semicolon
// starts a comment, a comma splits a list and a backslash starts an escape. The stored name must
// equal the typed one without the user having to quote or escape it.
void TestSharedLedgerStations::names_arrive_as_typed_data() {
    QTest::addColumn<QByteArray>("typed");  // station= as in the file
    QTest::addColumn<QString>("stored");
    QTest::newRow("Chinese") << QByteArray("\xE4\xB8\x80\xE5\x8F\xB7\xE7\xBA\xBF") << QStringLiteral("一号线");
    QTest::newRow("semicolon") << QByteArray("Line 7; Hall B") << QStringLiteral("Line 7; Hall B");
    QTest::newRow("comma") << QByteArray("Hall B, bay 3") << QStringLiteral("Hall B, bay 3");
    QTest::newRow("quotes inside") << QByteArray("Hall \"B\" 'x'") << QStringLiteral("Hall \"B\" 'x'");
    QTest::newRow("backslashes") << QByteArray("C:\\line\\1") << QStringLiteral("C:\\line\\1");
    // The limit counts characters, not bytes: this character takes three bytes in UTF-8, so a name
    // of 64 of them is 192 bytes long and still accepted.
    QTest::newRow("at the limit") << QString(STATION_NAME_MAX_CHARS, QChar(0x7EBF)).toUtf8()
                                  << QString(STATION_NAME_MAX_CHARS, QChar(0x7EBF));
}

void TestSharedLedgerStations::names_arrive_as_typed() {
    QFETCH(QByteArray, typed);
    QFETCH(QString, stored);

    // The function runs once for each data row and asks for the same database name each time. The
    // checks below expect exactly one station, one reservation and one row, so they depend on
    // getting an empty database at every run.
    const QString db = server_.create_database(QStringLiteral("typed"));
    QVERIFY(!db.isEmpty());
    QTemporaryDir station;
    // The file starts with a byte order mark and has CRLF line ends, as Windows editors may write
    // it. A mark left in would hide the section header, and a CR left in would become part of the
    // station name.
    QVERIFY(write_bytes(station.filePath(QStringLiteral("station.ini")),
                        "\xEF\xBB\xBF[shared_ledger]\r\nconninfo=\"" + server_.station_conninfo(db, pgpass_).toUtf8() +
                            "\"\r\nstation=" + typed + "\r\n"));
    const StationConfig config = read_station_config(station.path());
    QVERIFY2(config.usable(), qPrintable(config.problem));
    QCOMPARE(config.station, stored);
    SharedLedger shared(config, station.filePath(QString::fromLatin1(SHARED_OUTBOX_FILE)));
    QVERIFY(shared.reserve(1, {9}).ok);
    // mac_of(9) matches the number reserved just before, so recording the row also turns that
    // reservation to used. The empty outbox shows that the row went straight to the server.
    shared.record_row(ledger_columns(mac_of(9)));
    QCOMPARE(shared.outbox_count(), 0);

    QCOMPARE(server_.admin(db, "SELECT station FROM public.stations").rows, (QList<QStringList>{{stored}}));
    QCOMPARE(server_.admin(db, "SELECT station, state FROM public.mac_reservations").rows,
             (QList<QStringList>{{stored, "used"}}));
    const PgResult rows = server_.admin(db, "SELECT station, row_uid FROM public.ledger_rows");
    QCOMPARE(rows.rows.size(), 1);
    QCOMPARE(rows.value(0, 0), stored);
    QVERIFY(rows.value(0, 1).startsWith(stored + QLatin1Char('/')));
}

void TestSharedLedgerStations::a_name_over_the_limit_never_reaches_the_server() {
    const QString db = server_.create_database(QStringLiteral("long"));
    QVERIFY(!db.isEmpty());
    QTemporaryDir station;
    // About 3,000 bytes: more than an index entry may hold.
    const QByteArray name = QString(1000, QChar(0x7EBF)).toUtf8();
    QVERIFY(write_bytes(station.filePath(QStringLiteral("station.ini")),
                        "[shared_ledger]\nconninfo=\"" + server_.station_conninfo(db, pgpass_).toUtf8() +
                            "\"\nstation=" + name + "\n"));
    const StationConfig config = read_station_config(station.path());
    QVERIFY(!config.usable());
    QVERIFY2(config.problem.contains(QStringLiteral("站点名称太长 (1000 个字符)，最多 64 个字符")),
             qPrintable(config.problem));

    // The store is built from the unusable configuration on purpose: it must refuse by itself,
    // without relying on callers to have asked usable() first, and without opening a connection.
    SharedLedgerStore store(config);
    QVERIFY(!store.reserve(1, {1}).ok);
    QCOMPARE(store.last_problem(), StoreProblem::Unusable);
    QVERIFY(!store.connected());
    // The two counts are added in one query, and since neither can be negative, a sum of 0 means
    // that both tables are empty.
    QCOMPARE(server_
                 .admin(db,
                        "SELECT (SELECT count(*) FROM public.stations) + "
                        "(SELECT count(*) FROM public.mac_reservations)")
                 .value(),
             QStringLiteral("0"));
}

void TestSharedLedgerStations::version_1_is_brought_up_keeping_its_rows() {
    // The first version's setup: the station's role owns the database.
    const QString db = server_.create_station_owned_database(QStringLiteral("v1"));
    QVERIFY(!db.isEmpty());
    // The script runs as the station's own role, which makes that role the owner of the tables.
    // Only because of this can the first connection below alter them and carry out the upgrade
    // itself.
    QVERIFY2(server_.run_script_as(db, server_.station_user, SCHEMA_VERSION_1).isEmpty(), "v1 schema");

    const QString key_a(32, QLatin1Char('a'));
    SharedLedgerStore a(server_.station_config(db, QStringLiteral("Line A"), pgpass_, key_a));
    QVERIFY2(a.ensure_connected().isEmpty(), qPrintable(a.ensure_connected()));
    QCOMPARE(a.schema_version(), 2);
    // The upgrade adds a row for version 2 and leaves the one for version 1, so the version in
    // force is the highest in the table.
    QCOMPARE(server_.admin(db, "SELECT version FROM public.schema_version ORDER BY 1").rows,
             (QList<QStringList>{{"1"}, {"2"}}));
    // Every row is still there; Line A's registration took over Line A's numbers.
    QCOMPARE(server_.admin(db, "SELECT row_uid, mac FROM public.ledger_rows").rows,
             (QList<QStringList>{{"Line A/old", "02:4B:01:00:00:01"}}));
    // Version 1 knew no machine keys. Numbers 1 and 2 received key_a when Line A registered, while
    // number 3 has none yet, shown here as "-", because Line B has not connected since the
    // upgrade.
    QCOMPARE(server_
                 .admin(db,
                        "SELECT sequence_number, coalesce(station_key, '-') FROM public.mac_reservations "
                        "ORDER BY 1")
                 .rows,
             (QList<QStringList>{{"1", key_a}, {"2", key_a}, {"3", "-"}}));
    QCOMPARE(a.reserved_count(), std::optional<int>(1));
    QVERIFY(a.reserve(1, {2}).ok);  // its own reservation, taken again
    // A reservation without a key still counts as held by the station it names, so the upgrade
    // does not free Line B's number for others.
    const ReserveOutcome b_held = a.reserve(1, {3});
    QVERIFY(!b_held.ok);
    QCOMPARE(b_held.conflicts.value(0).station, QStringLiteral("Line B"));

    // Line B, on its machine, finds its own reservation waiting for it.
    SharedLedgerStore b(server_.station_config(db, QStringLiteral("Line B"), pgpass_));
    // There is no separate connect step: the release connects, registers Line B and with that
    // takes over number 3. Without the takeover the number would still be reserved in the listing
    // below.
    QVERIFY(b.release(1, {3}).isEmpty());
    QCOMPARE(reservations(server_, db),
             (QList<QStringList>{{"1", "Line A", "used"}, {"2", "Line A", "reserved"}, {"3", "Line B", "released"}}));
}

void TestSharedLedgerStations::version_1_waits_for_its_owner_when_the_station_may_not_alter_it() {
    const QString db = server_.create_database(QStringLiteral("v1owner"));
    QVERIFY(!db.isEmpty());
    // Back to what the owner had in version 1 (the station role keeps its grants).
    QVERIFY(server_
                .run_script_as(db, QStringLiteral("korvane_owner"),
                               "DROP TABLE public.stations; DELETE FROM public.schema_version WHERE version = 2; "
                               "ALTER TABLE public.mac_reservations DROP COLUMN station_key; "
                               "ALTER TABLE public.ledger_rows DROP COLUMN station_key;")
                .isEmpty());
    SharedLedgerStore a(server_.station_config(db, QStringLiteral("Line A"), pgpass_));
    const QString why = a.ensure_connected();
    QVERIFY2(why.contains(QStringLiteral("结构为版本 1，本工具需要版本 2")) &&
                 why.contains(QStringLiteral("schema.sql")),
             qPrintable(why));
    // The state is OlderSchema and not a permission problem, although missing rights are what
    // stops the station: the message has to lead to the schema script and not to the grants.
    QCOMPARE(a.last_problem(), StoreProblem::OlderSchema);

    // The owner applies schema.sql, as docs/shared-ledger.md says; the station goes on.
    QFile schema(QStringLiteral(KORVANE_SOURCE_DIR "/shared_ledger/schema.sql"));
    // The script is read from the source tree, so the very file an administrator applies is
    // tested, and it has to work on a database that already holds version 1.
    QVERIFY(schema.open(QIODevice::ReadOnly));
    QVERIFY(server_.run_script_as(db, QStringLiteral("korvane_owner"), schema.readAll()).isEmpty());
    // The same store object connects after the upgrade. Its earlier failure is not remembered, so
    // a running station needs no restart.
    QVERIFY2(a.ensure_connected().isEmpty(), qPrintable(a.ensure_connected()));
    QVERIFY(a.reserve(1, {1}).ok);
}

void TestSharedLedgerStations::a_station_role_may_do_what_it_needs_and_no_more() {
    const QString db = server_.create_database(QStringLiteral("grants"));
    QVERIFY(!db.isEmpty());
    SharedLedgerStore a(server_.station_config(db, QStringLiteral("A"), pgpass_));
    // Everything a station does, through the grants of docs/shared-ledger.md's setup alone.
    QVERIFY(a.reserve(1, {1, 2, 3}).ok);
    const SharedRow row = ledger_row(QStringLiteral("A"), QStringLiteral("1"), mac_of(1));
    QVERIFY(a.insert_row(row).isEmpty());
    // The same row is sent twice, as happens when the answer to the first attempt is lost. The
    // second call reports success and adds nothing: the count at the end of the test is 1.
    QVERIFY(a.insert_row(row).isEmpty());
    QVERIFY(a.release(1, {2}).isEmpty());
    QVERIFY(a.mark_used(1, 3).isEmpty());
    // Number 1 became used through the inserted row and number 3 through mark_used(), while number
    // 2 was released and is free again. That leaves 1 and 3 taken and none merely reserved.
    QCOMPARE(a.taken_numbers(), std::optional<QList<int>>(QList<int>{1, 3}));
    QCOMPARE(a.reserved_count(), std::optional<int>(0));
    QVERIFY(a.ping().isEmpty());

    // And nothing else: the role can change no row of the history, delete nothing, and
    // alter no table; the status bar's words for it.
    korvane::PgConnection station;
    // A plain connection with the store's own parameters logs in as the same role but goes around
    // the store, so the refusals below come from the server's grants and not from checks in the
    // client.
    QVERIFY(station.open(a.config().parameters, PgTimeouts(), QStringLiteral("grants test")).isEmpty());
    for (const char *sql : {"UPDATE public.ledger_rows SET status = 'OK'", "DELETE FROM public.ledger_rows",
                            "DELETE FROM public.mac_reservations", "DELETE FROM public.stations",
                            "UPDATE public.stations SET station_key = repeat('0', 32)", "DROP TABLE public.ledger_rows",
                            "CREATE TABLE public.x (y int)"}) {
        const PgResult r = station.exec(sql);
        QVERIFY2(!r.ok, sql);
        // 42501 is PostgreSQL's code for insufficient privilege. Comparing the code proves that a
        // statement failed for lack of rights and not, for example, because of a mistyped table
        // name.
        QCOMPARE(r.sqlstate, QStringLiteral("42501"));
        QCOMPARE(store_problem_status(store_problem_of(r.sqlstate, r.connection_lost)),
                 QStringLiteral("(权限不足) MAC 分配已暂停"));
    }
    QCOMPARE(server_.admin(db, "SELECT count(*) FROM public.ledger_rows").value(), QStringLiteral("1"));
}

void TestSharedLedgerStations::server_answers_are_checked_data() {
    QTest::addColumn<QString>("number");
    QTest::newRow("negative") << "-5";
    QTest::newRow("not a number") << "12a";
    // Twenty nines are about 1e20, beyond even an unsigned 64-bit integer, whose maximum is about
    // 1.8e19, so the conversion itself has to report the failure.
    QTest::newRow("overflowing") << "99999999999999999999";
}

void TestSharedLedgerStations::server_answers_are_checked() {
    QFETCH(QString, number);
    const QString db = server_.create_database(QStringLiteral("reply"));
    QVERIFY(!db.isEmpty());
    SharedLedgerStore a(server_.station_config(db, QStringLiteral("A"), pgpass_));
    // The first connection is made while the real tables are still there, so that the schema is
    // accepted and the station registered. After the disconnect, taken_numbers() has to connect
    // again and then meets the view.
    QVERIFY(a.ensure_connected().isEmpty());
    a.disconnect();
    // The owner put a view in the table's place that answers what a table cannot.
    QVERIFY(server_
                .run_script_as(db, QStringLiteral("korvane_owner"),
                               QStringLiteral("DROP TABLE public.mac_reservations; "
                                              "CREATE VIEW public.mac_reservations AS SELECT * FROM (VALUES "
                                              "('3', 'used'), ('%1', 'used')) v (sequence_number, state); "
                                              "GRANT SELECT ON public.mac_reservations TO korvane_station;")
                                   .arg(number)
                                   .toUtf8())
                .isEmpty());
    QString why;
    // The view also returns a valid 3, yet there is no list at all. A list with the bad entry
    // dropped would look complete, and auto-fill could then propose a number that is already
    // taken.
    QVERIFY(!a.taken_numbers(&why));
    QVERIFY2(why.contains(QStringLiteral("答复无效")), qPrintable(why));
    QCOMPARE(a.last_problem(), StoreProblem::BadReply);
    QCOMPARE(store_problem_text(a.last_problem()), QStringLiteral("服务器答复无效"));
}

void TestSharedLedgerStations::a_row_refused_for_good_is_set_aside_and_the_rest_go() {
    const QString db = server_.create_database(QStringLiteral("aside"));
    QVERIFY(!db.isEmpty());
    QTemporaryDir station;
    SharedLedger shared(server_.station_config(db, QStringLiteral("A"), pgpass_),
                        station.filePath(QString::fromLatin1(SHARED_OUTBOX_FILE)));
    // The spy has to exist before the flush, because a signal emitted earlier would not be
    // recorded.
    QSignalSpy set_aside(&shared, &SharedLedger::row_set_aside);

    // A row whose id is too large for the server's unique index (an old tool's very long
    // station name), between two good rows; the server is away while they are queued.
    Outbox outbox(shared.outbox_path());
    QString huge;
    // 400 ids of 32 hex digits give 12,800 characters. They are random because PostgreSQL may
    // compress long values: even at four bits a digit about 6,400 bytes remain, still too many for
    // an index entry, whereas a repeated character could shrink enough to fit.
    for (int i = 0; i < 400; ++i)
        huge += QUuid::createUuid().toString(QUuid::Id128);
    // The count is taken before the row is added, so the rows carry the MACs 1, 2 and 3 in turn,
    // and the oversized one has mac_of(2), by which it is recognised below.
    for (const QString &uid : {QStringLiteral("1"), huge, QStringLiteral("3")})
        QVERIFY(outbox.add(ledger_row(QStringLiteral("A"), uid, mac_of(outbox.count() + 1))).isEmpty());

    const FlushReport report = shared.flush_outbox();
    QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
    // Two sent, one set aside and none waiting account for all three rows. The report has no
    // error, since a row refused for good does not count as a failed flush.
    QCOMPARE(report.sent, 2);
    QCOMPARE(report.set_aside, 1);
    QCOMPARE(report.waiting, 0);
    // The refusal concerned one row and not the connection, so the server must not be shown as
    // away.
    QVERIFY(shared.server_reachable());
    QCOMPARE(server_.admin(db, "SELECT row_uid FROM public.ledger_rows ORDER BY id").rows,
             (QList<QStringList>{{"A/1"}, {"A/3"}}));
    QCOMPARE(set_aside.count(), 1);
    QVERIFY2(set_aside.at(0).at(0).toString().contains(mac_of(2)), qPrintable(set_aside.at(0).at(0).toString()));
    QCOMPARE(set_aside.at(0).at(1).toInt(), 1);
    QCOMPARE(shared.set_aside_count(), 1);

    // Kept beside the outbox, whole, with the server's reason.
    const QJsonObject kept = QJsonDocument::fromJson(read_bytes(shared.set_aside_path())).object();
    const QJsonObject first = kept.value(QStringLiteral("rows")).toArray().at(0).toObject();
    QCOMPARE(first.value(QStringLiteral("row_uid")).toString(), QStringLiteral("A/") + huge);
    QCOMPARE(first.value(QStringLiteral("columns")).toArray().at(2).toString(), mac_of(2));
    QVERIFY2(first.value(QStringLiteral("reason")).toString().contains(QStringLiteral("index row")),
             qPrintable(first.value(QStringLiteral("reason")).toString()));
}

void TestSharedLedgerStations::a_damaged_outbox_is_kept_aside_and_new_rows_go_on() {
    const QString db = server_.create_database(QStringLiteral("damaged"));
    QVERIFY(!db.isEmpty());
    QTemporaryDir station;
    const QString outbox_path = station.filePath(QString::fromLatin1(SHARED_OUTBOX_FILE));
    // The text breaks off in the middle of a row, as after an interrupted write. It names a format
    // and a row_uid, but it is not complete JSON and cannot be parsed.
    const QByteArray damaged("{\"format\": \"korvane-shared-ledger-outbox-2\", \"rows\": [{\"row_uid\": \"A/1\", ");
    QVERIFY(write_bytes(outbox_path, damaged));

    SharedLedger shared(server_.station_config(db, QStringLiteral("A"), pgpass_), outbox_path);
    // The damage is found while the object is being constructed, when nobody can have connected to
    // its signals yet. Notices from that time are therefore kept in a list to be asked for.
    QCOMPARE(shared.start_notices().size(), 1);
    QVERIFY2(shared.start_notices().at(0).contains(QStringLiteral("已损坏")), qPrintable(shared.start_notices().at(0)));
    const QStringList aside = QDir(station.path()).entryList({QStringLiteral("mac_ledger.outbox.json.damaged-*")});
    QCOMPARE(aside.size(), 1);
    QVERIFY(shared.start_notices().at(0).contains(aside.first()));
    // The damaged file is moved byte for byte, so whatever rows it still contains can be recovered
    // by hand.
    QCOMPARE(read_bytes(station.filePath(aside.first())), damaged);

    // The new row must not be held up by the damaged file: it reaches the server at once and
    // leaves nothing waiting.
    shared.record_row(ledger_columns(mac_of(1)));
    QCOMPARE(shared.outbox_count(), 0);
    QCOMPARE(server_.admin(db, "SELECT mac FROM public.ledger_rows").rows, (QList<QStringList>{{mac_of(1)}}));

    // Damaged while the tool runs (someone edited it): kept aside the same way, reported.
    QSignalSpy reported(&shared, &SharedLedger::outbox_damaged);
    QVERIFY(write_bytes(outbox_path, "not json"));
    // This row is recorded while the file on disk is unreadable. The damage is reported once by
    // signal, and the row still arrives, as the last query shows.
    shared.record_row(ledger_columns(mac_of(2)));
    QCOMPARE(reported.count(), 1);
    // The second damaged file gets a name of its own, so the first one is not overwritten.
    QCOMPARE(QDir(station.path()).entryList({QStringLiteral("mac_ledger.outbox.json.damaged-*")}).size(), 2);
    QCOMPARE(server_.admin(db, "SELECT mac FROM public.ledger_rows ORDER BY id").rows,
             (QList<QStringList>{{mac_of(1)}, {mac_of(2)}}));
}

QTEST_MAIN(TestSharedLedgerStations)
#include "test_shared_ledger_stations.moc"

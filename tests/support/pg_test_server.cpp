/*
 * Gives tests a PostgreSQL server to work on: one already started and described by a state folder,
 * or one that an OwnServer starts, pauses, kills and removes itself. The server's settings are
 * read from server.env into a TestServer, whose `problem` text is set when they cannot be used.
 * From there a test makes a database, writes a password file and builds a station's configuration
 * from the two. Administrative work goes over the Unix socket as the superuser, while stations
 * connect over TCP with a password. Starting and stopping is left to a shell script, which is
 * handed the same state folder each time.
 */
#include "pg_test_server.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#endif

#include "shared_ledger/pg_connection.h"

namespace pgtest {

// An unset variable does not abort: the caller gets a server with only `problem` filled in, and
// has to look at that before using the rest.
TestServer TestServer::shared() {
    const QString state = qEnvironmentVariable("KORVANE_PG_TEST_STATE");
    if (state.isEmpty()) {
        TestServer none;
        none.problem = QStringLiteral(
            "KORVANE_PG_TEST_STATE is not set: run this test through CTest, "
            "which starts the server (scripts/pg_test_server.sh)");
        return none;
    }
    return load(state);
}

TestServer TestServer::load(const QString &state_dir) {
    TestServer s;
    s.state_dir = state_dir;
    QFile env(QDir(state_dir).filePath(QStringLiteral("server.env")));
    if (!env.open(QIODevice::ReadOnly)) {
        s.problem = QStringLiteral("no server.env in %1").arg(state_dir);
        return s;
    }
    // server.env's lines (KEY=value) and where each goes; PG_PORT is the one number.
    const QList<QPair<const char *, QString *>> texts = {
        {"PG_DIR", &s.dir},
        {"PG_STATION_USER", &s.station_user},
        {"PG_STATION_PASSWORD", &s.station_password},
        {"PG_TLS_ROOT_CERT", &s.tls_root_cert},
        {"PG_TLS_OTHER_ROOT_CERT", &s.tls_other_root_cert},
        {"PG_TLS_CLIENT_CERT", &s.tls_client_cert},
        {"PG_TLS_CLIENT_KEY", &s.tls_client_key},
    };
    for (const QByteArray &line : env.readAll().split('\n')) {
        // Cuts at the first '=', so a value may hold more of them: "PG_DIR=/tmp/a=b" gives
        // "/tmp/a=b". Lines without one are skipped, as is the empty piece after the last line
        // break.
        const int eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
        if (key == "PG_PORT")
            s.port = value.toInt();
        for (const auto &text : texts) {
            if (key == text.first)
                *text.second = value;
        }
    }
    // toInt() gives 0 for text that is no number, so an unreadable port counts as missing here.
    // The other settings are not checked and stay at their defaults when absent.
    if (s.dir.isEmpty() || s.port == 0)
        s.problem = QStringLiteral("server.env in %1 is incomplete").arg(state_dir);
    return s;
}

namespace {

// The superuser, over the server's Unix socket (trusted there only).
QString open_as_superuser(korvane::PgConnection &conn, const TestServer &server, const QString &db) {
    // A host that begins with a slash is taken by libpq as the folder of the Unix socket, so `dir`
    // has to be an absolute path; the port then only picks the socket file's name in it.
    return conn.open({{QStringLiteral("host"), server.dir},
                      {QStringLiteral("port"), QString::number(server.port)},
                      {QStringLiteral("user"), QStringLiteral("postgres")},
                      {QStringLiteral("dbname"), db}},
                     korvane::PgTimeouts{5, 30000}, QStringLiteral("korvane-test-admin"));
}

}  // namespace

// Opens a connection of its own for every call, so session settings do not carry over from one
// call to the next. A failed connection comes back as a result with `error` set, just as a caller
// would handle a failed statement.
korvane::PgResult TestServer::admin(const QString &db, const char *sql, const QStringList &params) const {
    korvane::PgConnection conn;
    const QString why = open_as_superuser(conn, *this, db);
    if (!why.isEmpty()) {
        korvane::PgResult failed;
        failed.error = why;
        return failed;
    }
    return conn.exec(sql, params);
}

namespace {

QString new_database(const TestServer &server, const QString &prefix, const QString &owner) {
    // The process id keeps test programs that run at the same time apart, the counter keeps calls
    // within one program apart: prefix "ledger" in process 4711 gives ledger_4711_0, then
    // ledger_4711_1.
    static QAtomicInt counter;
    const QString name = QStringLiteral("%1_%2_%3")
                             .arg(prefix)
                             .arg(QCoreApplication::applicationPid())
                             .arg(counter.fetchAndAddRelaxed(1));
    // CREATE DATABASE takes no parameters; the name is ours, made of safe characters.
    const QByteArray sql = QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(name, owner).toUtf8();
    // PostgreSQL refuses CREATE DATABASE inside a transaction block, so it is sent as a statement
    // by itself, from the existing "postgres" database.
    const korvane::PgResult r = server.admin(QStringLiteral("postgres"), sql.constData());
    return r.ok ? name : QString();
}

}  // namespace

// The station user owns this database, and no grants or schema are applied, unlike in
// create_database().
QString TestServer::create_station_owned_database(const QString &prefix) const {
    return new_database(*this, prefix, station_user);
}

// Any step that fails gives an empty name, so callers check for that before they connect.
QString TestServer::create_database(const QString &prefix) const {
    const QString name = new_database(*this, prefix, QStringLiteral("korvane_owner"));
    if (name.isEmpty())
        return QString();
    // As docs/shared-ledger.md's setup: only members of korvane_station connect, none creates
    // anything in public (servers before 15 let everyone), the owner applies the schema.
    const QByteArray grants = QStringLiteral(
                                  "REVOKE ALL ON DATABASE %1 FROM PUBLIC; "
                                  "GRANT CONNECT ON DATABASE %1 TO korvane_station; "
                                  "REVOKE CREATE ON SCHEMA public FROM PUBLIC;")
                                  .arg(name)
                                  .toUtf8();
    // The grants run as the superuser and before the schema. Rights on the public schema belong to
    // one database, so the script has to run inside the new one.
    if (!run_script_as(name, QStringLiteral("postgres"), grants).isEmpty())
        return QString();
    QFile schema(QStringLiteral(KORVANE_SOURCE_DIR "/shared_ledger/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        return QString();
    // Run under the owner's role, so that the tables belong to korvane_owner and not to the
    // superuser who opened the connection.
    if (!run_script_as(name, QStringLiteral("korvane_owner"), schema.readAll()).isEmpty())
        return QString();
    return name;
}

// Returns the error text, empty on success. SET ROLE lasts for the session, so it must go over the
// same connection as the script, and the script is not run when it fails: it would otherwise run
// with the superuser's rights.
QString TestServer::run_script_as(const QString &db, const QString &role, const QByteArray &sql) const {
    korvane::PgConnection conn;
    const QString why = open_as_superuser(conn, *this, db);
    if (!why.isEmpty())
        return why;
    // The role's name is one of ours (no quoting needed).
    const QByteArray set_role = "SET ROLE " + role.toUtf8();
    korvane::PgResult r = conn.exec_script(set_role.constData());
    if (r.ok)
        r = conn.exec_script(sql.constData());
    return r.ok ? QString() : r.error;
}

QString TestServer::station_conninfo(const QString &db, const QString &passfile) const {
    // The port fills %1 first; the three-text arg() then fills %2 to %4 in one pass, so a percent
    // sign within a value is not taken for a place marker.
    return QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 passfile=%4")
        .arg(port)
        .arg(db, station_user, passfile);
}

korvane::StationConfig TestServer::station_config(const QString &db, const QString &station, const QString &passfile,
                                                  const QString &key) const {
    korvane::StationConfig config = korvane::station_config_from(QStringLiteral("station.ini"),
                                                                 station_conninfo(db, passfile), station);
    // Without a given key, the MD5 of the station's name serves as one: the same name always gets
    // the same 32 hex digits, and different names get different keys. Passing a key lets a test
    // have one name under two keys.
    config.station_key = key.isEmpty()
                             ? QString::fromLatin1(
                                   QCryptographicHash::hash(station.toUtf8(), QCryptographicHash::Md5).toHex())
                             : key;
    // The host name follows the key, not the station's name: a key starting "a1b2c3" gives
    // test-host-a1b2c3.
    config.host = QStringLiteral("test-host-%1").arg(config.station_key.left(6));
    return config;
}

QString write_pgpass(const QString &dir, const TestServer &server, const QString &password) {
    // A fresh name per call lets one folder hold several files, for instance with a right and a
    // wrong password.
    const QString path = QDir(dir).filePath(
        QStringLiteral("pgpass-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // The fields are host, port, database, user and password, with * matching any database. The
    // host must be spelled as in station_conninfo(), since libpq compares the text.
    file.write(QStringLiteral("127.0.0.1:%1:*:%2:%3\n").arg(server.port).arg(server.station_user, password).toUtf8());
    file.close();
    // libpq ignores a password file that others may read.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

bool run_server_script(const QStringList &arguments, QString *output) {
    QProcess p;
    p.setProgram(QStringLiteral("bash"));
    p.setArguments(QStringList{QStringLiteral(KORVANE_SOURCE_DIR "/scripts/pg_test_server.sh")} + arguments);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    // Waits two minutes at most; a script still running then counts as failed. The output is
    // handed over before the result is judged, so a failure's messages reach the caller.
    const bool done = p.waitForFinished(120000);
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

OwnServer::OwnServer() {
    QTemporaryDir dir;
    // The folder has to outlive this local object, as the server's state stays in it; the
    // destructor removes it instead.
    dir.setAutoRemove(false);
    state_dir_ = dir.path();
    QString output;
    if (!run_server_script({QStringLiteral("start"), state_dir_}, &output)) {
        server_.problem = QStringLiteral("could not start a server: %1").arg(output);
        return;
    }
    server_ = TestServer::load(state_dir_);
}

OwnServer::~OwnServer() {
    // The server is stopped before its folder is deleted. This also runs after a failed start,
    // clearing what that left behind.
    run_server_script({QStringLiteral("stop"), state_dir_});
    QDir(state_dir_).removeRecursively();
}

namespace {

// The postmaster (first line of postmaster.pid) and its children, postmaster first.
QList<qint64> server_processes(const QString &dir) {
    QFile pid_file(QDir(dir).filePath(QStringLiteral("data/postmaster.pid")));
    if (!pid_file.open(QIODevice::ReadOnly))
        return {};
    const qint64 postmaster = QString::fromLatin1(pid_file.readLine()).trimmed().toLongLong();
    // toLongLong() gives 0 for an empty or unreadable line, which must not be used as a process
    // id: kill() with 0 signals the caller's own process group.
    if (postmaster <= 0)
        return {};
    QList<qint64> out{postmaster};
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the comm may hold spaces, so read after its ')'.
        const QString text = QString::fromLatin1(stat.readAll());
        // The last ')' is the one that ends the name, as the name may hold some itself. For "812
        // (postgres) S 640 ..." the text after ") " splits into "S", "640", so index 1 is the
        // parent's id.
        const QStringList after = text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (after.value(1).toLongLong() == postmaster)
            out << entry.toLongLong();
    }
    return out;
}

bool signal_all(const QList<qint64> &pids, int sig) {
#ifdef Q_OS_UNIX
    // An empty list counts as failure, so a server that was not found is not reported as
    // signalled.
    bool ok = !pids.isEmpty();
    // kill() stands before `&& ok` so that it is still called after an earlier failure: if the
    // second of three fails, the third gets its signal and the result is false.
    for (qint64 pid : pids)
        ok = ::kill(pid_t(pid), sig) == 0 && ok;
    return ok;
#else
    Q_UNUSED(pids);
    Q_UNUSED(sig);
    return false;
#endif
}

}  // namespace

bool OwnServer::pause() {
#ifdef Q_OS_UNIX
    // The postmaster first, so that it starts no process after the look for them.
    const QList<qint64> pids = server_processes(server_.dir);
    // SIGSTOP cannot be caught or ignored. The stopped processes keep their sockets open, so
    // clients wait for an answer instead of seeing the connection close.
    return signal_all(pids, SIGSTOP);
#else
    return false;
#endif
}

bool OwnServer::resume() {
#ifdef Q_OS_UNIX
    QList<qint64> pids = server_processes(server_.dir);
    // The list starts with the postmaster; reversed, its children are continued first and it comes
    // last.
    std::reverse(pids.begin(), pids.end());
    return signal_all(pids, SIGCONT);
#else
    return false;
#endif
}

bool OwnServer::kill() { return run_server_script({QStringLiteral("kill"), state_dir_}); }
// server_ is not loaded again, so tests go on with the port and folder read in the constructor.
bool OwnServer::restart() { return run_server_script({QStringLiteral("restart"), state_dir_}); }

}  // namespace pgtest

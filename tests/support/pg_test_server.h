#pragma once
// The real PostgreSQL server of the shared-ledger tests (scripts/pg_test_server.sh):
// where it is, a fresh database per test, the station role's password file, and the
// settings a station would have. The suite's shared server is started by a CTest
// fixture and named by KORVANE_PG_TEST_STATE; a test that must crash a server starts
// its own with `start_own`.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "shared_ledger/pg_connection.h"
#include "shared_ledger/station_config.h"

namespace pgtest {

struct TestServer {
    QString state_dir;
    QString dir;  // its folder: data, log and the Unix socket
    int port = 0;
    QString station_user;
    QString station_password;
    // Started with --tls: the certificate of the CA that signed the server's certificate,
    // that of a CA that did not, and a client certificate and key for the station role.
    QString tls_root_cert;
    QString tls_other_root_cert;
    QString tls_client_cert;
    QString tls_client_key;
    QString problem;  // why it is not usable, when it is not
    bool ok() const { return problem.isEmpty(); }

    // The suite's server (the CTest fixture's).
    static TestServer shared();
    // The server recorded in a state folder.
    static TestServer load(const QString &state_dir);

    // A statement as the superuser, over the Unix socket, in database `db`.
    korvane::PgResult admin(const QString &db, const char *sql, const QStringList &params = QStringList()) const;
    // A new database set up as docs/shared-ledger.md says: owned by "korvane_owner", which applied
    // shared_ledger/schema.sql; the station role has only what that grants. Its name,
    // or empty on failure.
    QString create_database(const QString &prefix) const;
    // A new empty database owned by the station role itself (how the first version was
    // set up: the station creates or upgrades the schema on connecting).
    QString create_station_owned_database(const QString &prefix) const;
    // Runs a script of several statements in `db` as role `role` (SET ROLE); empty or why.
    QString run_script_as(const QString &db, const QString &role, const QByteArray &sql) const;
    // The connection string a station.ini would hold (no password: passfile names it).
    QString station_conninfo(const QString &db, const QString &passfile) const;
    // With a machine key made from the station's name unless `key` is given: the same
    // name is the same machine in a test, unless the test says otherwise. A test that
    // wants SharedLedger to read or make the identity file clears station_key.
    korvane::StationConfig station_config(const QString &db, const QString &station, const QString &passfile,
                                          const QString &key = QString()) const;
};

// Writes a libpq password file (mode 0600) in `dir` giving `password` for the station
// role on this server; returns its path.
QString write_pgpass(const QString &dir, const TestServer &server, const QString &password);

// Runs scripts/pg_test_server.sh with these arguments; false with its output on failure.
bool run_server_script(const QStringList &arguments, QString *output = nullptr);

// A server of the test's own, stopped and removed when the object goes.
class OwnServer {
public:
    OwnServer();
    ~OwnServer();
    const TestServer &server() const { return server_; }
    bool kill();     // pg_ctl stop -m immediate
    bool restart();  // start again, same port and data
    // SIGSTOP to the server and every process of it: it hangs while the kernel keeps
    // its connections open and accepts new ones. resume() sends SIGCONT. POSIX only.
    bool pause();
    bool resume();

private:
    QString state_dir_;
    TestServer server_;
};

}  // namespace pgtest

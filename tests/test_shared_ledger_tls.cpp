// TLS to the shared ledger's server, from station.ini to an open connection: a station
// that asks for verify-full against the factory's own certificate authority reaches the
// server encrypted; one that names another authority, a missing one, or the server by a
// name its certificate does not carry is refused, and the reason says so.
//
// The server is started by the test command with TLS on and a certificate authority made
// for it alone (scripts/pg_test_server.sh --tls). The Windows build runs this same test
// under Wine against that server, through the Windows libpq and the OpenSSL it is linked
// with, as a station would.

#include <QtTest>

#include "shared_ledger/pg_connection.h"
#include "shared_ledger/station_config.h"
#include "support/pg_test_server.h"

using namespace korvane;

namespace {

// libpq's words for a build that has no TLS at all.
const char NO_TLS_IN_LIBPQ[] = "SSL support is not compiled in";

}  // namespace

class TestSharedLedgerTls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void station_connects_data();
    void station_connects();

private:
    // Writes station.ini into a new folder and reads it as the station does.
    StationConfig station_ini(const QString &conninfo);

    pgtest::TestServer server_;
    QTemporaryDir dir_;
    QString pgpass_;
    QString root_cert_;
    QString other_root_cert_;
    QString client_cert_;
    QString client_key_;
};

void TestSharedLedgerTls::initTestCase() {
    server_ = pgtest::TestServer::load(QStringLiteral(KORVANE_PG_TLS_TEST_STATE));
    QVERIFY2(server_.ok(), qPrintable(server_.problem));
    QVERIFY2(!server_.tls_root_cert.isEmpty(), "the test server was started without --tls");
    QVERIFY(dir_.isValid());
    pgpass_ = pgtest::write_pgpass(dir_.path(), server_, server_.station_password);
    QVERIFY(!pgpass_.isEmpty());
    // The certificates where a factory might keep them: a folder of the station's own,
    // with a blank in the name (conninfo quotes it).
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("factory certs")));
    root_cert_ = dir_.filePath(QStringLiteral("factory certs/root.crt"));
    other_root_cert_ = dir_.filePath(QStringLiteral("factory certs/other-root.crt"));
    QVERIFY(QFile::copy(server_.tls_root_cert, root_cert_));
    QVERIFY(QFile::copy(server_.tls_other_root_cert, other_root_cert_));
    client_cert_ = dir_.filePath(QStringLiteral("factory certs/station.crt"));
    client_key_ = dir_.filePath(QStringLiteral("factory certs/station.key"));
    QVERIFY(QFile::copy(server_.tls_client_cert, client_cert_));
    QVERIFY(QFile::copy(server_.tls_client_key, client_key_));
    // libpq refuses a key that others may read (where the system has such rights).
    QVERIFY(QFile::setPermissions(client_key_, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

StationConfig TestSharedLedgerTls::station_ini(const QString &conninfo) {
    static int n = 0;
    const QString folder = dir_.filePath(QStringLiteral("station-%1").arg(++n));
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QStringLiteral("station.ini")));
    if (file.open(QIODevice::WriteOnly)) {
        // The conninfo's own quotes inside the INI value's: sslrootcert='…' with a blank.
        QString escaped = conninfo;
        escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        file.write(QStringLiteral("[shared_ledger]\r\nconninfo=\"%1\"\r\nstation=Line TLS\r\n").arg(escaped).toUtf8());
    }
    file.close();
    return read_station_config(folder);
}

void TestSharedLedgerTls::station_connects_data() {
    QTest::addColumn<QString>("tls");           // appended to the station's conninfo
    QTest::addColumn<QString>("refusal_part");  // empty: connects over TLS
    QTest::addColumn<QString>("client_dn");     // the client certificate the server saw

    // The server's certificate is for 127.0.0.1; host= names the server for the check,
    // hostaddr= is where libpq connects.
    QTest::newRow("verify-full, the factory's CA")
        << QStringLiteral("sslmode=verify-full sslrootcert='{root}'") << QString() << QString();
    QTest::newRow("verify-full with the station's client certificate")
        << QStringLiteral("sslmode=verify-full sslrootcert='{root}' sslcert='{cert}' sslkey='{key}'") << QString()
        << QStringLiteral("/CN=station");
    QTest::newRow("require: encrypted, server not checked")
        << QStringLiteral("sslmode=require") << QString() << QString();
    QTest::newRow("verify-full, another CA") << QStringLiteral("sslmode=verify-full sslrootcert='{other}'")
                                             << QStringLiteral("certificate verify failed") << QString();
    QTest::newRow("verify-full, a name the certificate lacks")
        << QStringLiteral("host=ledger.invalid hostaddr=127.0.0.1 sslmode=verify-full sslrootcert='{root}'")
        << QStringLiteral("does not match host name \"ledger.invalid\"") << QString();
    QTest::newRow("verify-full, CA file missing") << QStringLiteral("sslmode=verify-full sslrootcert='{missing}'")
                                                  << QStringLiteral("does not exist") << QString();
}

void TestSharedLedgerTls::station_connects() {
    QFETCH(QString, tls);
    QFETCH(QString, refusal_part);
    QFETCH(QString, client_dn);

    tls.replace(QLatin1String("{root}"), root_cert_)
        .replace(QLatin1String("{other}"), other_root_cert_)
        .replace(QLatin1String("{cert}"), client_cert_)
        .replace(QLatin1String("{key}"), client_key_)
        .replace(QLatin1String("{missing}"), dir_.filePath(QStringLiteral("factory certs/none.crt")));
    const QString conninfo = QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres user=%2 passfile='%3' %4")
                                 .arg(server_.port)
                                 .arg(server_.station_user, pgpass_, tls);
    const StationConfig config = station_ini(conninfo);
    QVERIFY2(config.usable(), qPrintable(config.problem));
    // What station.ini said reaches libpq unchanged: the TLS settings, with their blanks.
    const auto said = [&config](const char *keyword) {
        for (const auto &p : config.parameters) {
            if (p.first == QLatin1String(keyword))
                return p.second;
        }
        return QString();
    };
    QVERIFY(!said("sslmode").isEmpty());
    for (const char *file : {"sslrootcert", "sslcert", "sslkey"}) {
        if (tls.contains(QLatin1String(file) + QLatin1Char('=')))
            QVERIFY2(tls.contains(QLatin1Char('\'') + said(file) + QLatin1Char('\'')) && said(file).contains(' '),
                     qPrintable(said(file)));
    }

    PgConnection conn;
    const QString why = conn.open(config.parameters, PgTimeouts{5, 10000}, QStringLiteral("korvane-test-tls"));
    QVERIFY2(!why.contains(QLatin1String(NO_TLS_IN_LIBPQ)),
             qPrintable(QStringLiteral("this libpq was built without OpenSSL: %1").arg(why)));
    if (!refusal_part.isEmpty()) {
        QVERIFY2(!why.isEmpty(), "connected although the server's certificate should not pass");
        QVERIFY2(why.contains(refusal_part), qPrintable(why));
        QVERIFY(!conn.is_open());
        return;
    }
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // The server's own view of this connection: encrypted, with the client certificate
    // the station sent, if any.
    const PgResult r = conn.exec(
        "SELECT ssl, version, client_dn FROM pg_catalog.pg_stat_ssl WHERE pid = pg_catalog.pg_backend_pid()");
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.rows.size(), 1);
    QCOMPARE(r.value(0, 0), QStringLiteral("t"));
    QVERIFY2(r.value(0, 1).startsWith(QLatin1String("TLSv1.")), qPrintable(r.value(0, 1)));
    QCOMPARE(r.value(0, 2), client_dn);
}

QTEST_GUILESS_MAIN(TestSharedLedgerTls)
#include "test_shared_ledger_tls.moc"

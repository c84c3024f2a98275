// The shared ledger's own name look-up, which bounds what libpq's would not: which hosts
// it resolves (names only; addresses, socket folders and host lists go to libpq as they
// are) and that a name resolves to an address libpq can be handed as hostaddr.
#include <QtTest>

#include "shared_ledger/host_lookup.h"
#include "support/waits.h"

using namespace korvane;

class TestHostLookup : public QObject {
    Q_OBJECT
private slots:
    void which_hosts_are_looked_up_data();
    void which_hosts_are_looked_up();
    void a_name_resolves_within_its_bound();
};

void TestHostLookup::which_hosts_are_looked_up_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("looked_up");
    QTest::newRow("a name") << "ledger.factory.lan" << true;
    QTest::newRow("a short name") << "ledger" << true;
    QTest::newRow("a name starting with a digit") << "1ledger" << true;
    QTest::newRow("IPv4 address") << "10.10.10.5" << false;
    QTest::newRow("IPv6 address") << "fe80::1" << false;
    QTest::newRow("Unix socket folder") << "/var/run/postgresql" << false;
    QTest::newRow("abstract socket") << "@pg" << false;
    QTest::newRow("several hosts") << "a.lan,b.lan" << false;
    QTest::newRow("none") << "" << false;
}

void TestHostLookup::which_hosts_are_looked_up() {
    QFETCH(QString, host);
    QFETCH(bool, looked_up);
    QCOMPARE(host_needs_lookup(host), looked_up);
}

void TestHostLookup::a_name_resolves_within_its_bound() {
    const HostLookup found = lookup_host(QStringLiteral("localhost"), QDeadlineTimer(waits::EVENT_MS));
    QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
    QVERIFY2(found.address == QLatin1String("127.0.0.1") || found.address == QLatin1String("::1"),
             qPrintable(found.address));
    QVERIFY(!host_needs_lookup(found.address));

    // An operator's cancel ends the wait without an address.
    const std::atomic<bool> cancelled{true};
    const HostLookup cut = lookup_host(QStringLiteral("ledger.invalid"), QDeadlineTimer(5000), &cancelled);
    QVERIFY(cut.address.isEmpty());
    QVERIFY(!cut.error.isEmpty());
}

QTEST_MAIN(TestHostLookup)
#include "test_host_lookup.moc"

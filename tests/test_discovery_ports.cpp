// uses-discovery-ports: holds UDP 8082 and 5000 the ways other programs do.
//
// The look at the discovery ports that the discovery tests take at their start: on
// Windows (and under Wine run in the machine's own network) a port another program holds
// makes them skip, saying which; on Linux it never does, and the test that meets the
// port reports it. Each row holds one port the way some other program would and asks.

#include <QtTest>
#include <memory>

#include "device_io/socket.h"
#include "protocol/discovery_protocol.h"
#include "support/discovery_ports.h"
#include "support/discovery_responder.h"

using namespace korvane;

namespace {

// Windows builds, under Wine too: the only place where a held port is a reason to skip.
bool ports_may_be_shared() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

}  // namespace

class TestDiscoveryPorts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void free_ports_give_no_reason();
    void a_held_port_is_named_data();
    void a_held_port_is_named();
};

// Also after an earlier look: the look itself leaves neither port held.
void TestDiscoveryPorts::free_ports_give_no_reason() {
    QCOMPARE(discovery_ports::held_elsewhere(), QString());
    QCOMPARE(discovery_ports::held_elsewhere(), QString());
    net::Socket tool = net::Socket::udp();
    QVERIFY2(tool.bind(DISCOVERY_PORT), tool.last_error_text().c_str());
}

void TestDiscoveryPorts::a_held_port_is_named_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("shared");
    QTest::addColumn<QString>("named");
    // Another instance of the tool, or another build's tests: its discovery socket
    // shares the port with any socket that allows it, as the tool's own would.
    QTest::newRow("8082 as the tool holds it") << QString() << int(DISCOVERY_PORT) << true << "UDP port 8082 is held";
    // A simulated line: its listener on the broadcast address, not to be shared (on
    // Windows only an exclusive socket keeps a socket that allows sharing out).
    QTest::newRow("5000 as a line holds it")
        << QString(DiscoveryResponder::LISTEN_ADDRESS) << int(DiscoveryResponder::LISTEN_PORT) << false
        << "UDP port 5000 at 127.0.0.255 is held";
}

void TestDiscoveryPorts::a_held_port_is_named() {
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(bool, shared);
    QFETCH(QString, named);
    auto holder = std::make_unique<net::Socket>(net::Socket::udp());
    QVERIFY(holder->valid());
    QVERIFY(shared ? holder->set_reuse_address(true) : holder->set_exclusive_address(true));
    QVERIFY2(holder->bind(static_cast<std::uint16_t>(port), address.toStdString()), holder->last_error_text().c_str());

    const QString why = discovery_ports::held_elsewhere();
    if (ports_may_be_shared()) {
        QVERIFY2(why.contains(named), qPrintable(why));
        QVERIFY2(why.contains("is held by another program on this machine"), qPrintable(why));
    } else {
        QCOMPARE(why, QString());
    }

    holder.reset();  // the other program ends
    QCOMPARE(discovery_ports::held_elsewhere(), QString());
}

QTEST_GUILESS_MAIN(TestDiscoveryPorts)
#include "test_discovery_ports.moc"

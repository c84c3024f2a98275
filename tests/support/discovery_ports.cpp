#include "support/discovery_ports.h"

#include "device_io/socket.h"
#include "protocol/discovery_protocol.h"
#include "support/discovery_responder.h"

namespace discovery_ports {

namespace {

// 8082 as test_continuous_discovery checks that the tool has let it go: a socket without
// address reuse takes it only when no other socket has it, whatever that one's options.
// (The tool's own socket allows reuse, so it would share the port with another program's
// and both would read each other's answers.)
QString tool_port_held() {
    korvane::net::Socket probe = korvane::net::Socket::udp();
    if (probe.valid() && probe.bind(korvane::DISCOVERY_PORT))
        return QString();
    return QStringLiteral("UDP port %1 is held by another program on this machine (%2)")
        .arg(korvane::DISCOVERY_PORT)
        .arg(QString::fromStdString(probe.last_error_text()));
}

// 5000 exactly as the simulated units' responder binds it, so the skip says what its
// start would have failed with.
QString units_port_held() {
    korvane::net::Socket probe = korvane::net::Socket::udp();
    if (probe.valid() && probe.set_reuse_address(true) &&
        probe.bind(DiscoveryResponder::LISTEN_PORT, DiscoveryResponder::LISTEN_ADDRESS))
        return QString();
    return QStringLiteral("UDP port %2 at %1 is held by another program on this machine (%3)")
        .arg(QLatin1String(DiscoveryResponder::LISTEN_ADDRESS))
        .arg(DiscoveryResponder::LISTEN_PORT)
        .arg(QString::fromStdString(probe.last_error_text()));
}

// A Windows program (under Wine too) may share the ports with the rest of the machine;
// a Linux run of the suite has them to itself, and there a held port is reported.
#ifdef _WIN32
constexpr bool PORTS_SHARED_WITH_THE_MACHINE = true;
#else
constexpr bool PORTS_SHARED_WITH_THE_MACHINE = false;
#endif

}  // namespace

QString held_elsewhere() {
    if (!PORTS_SHARED_WITH_THE_MACHINE)
        return QString();
    QStringList held;
    for (const QString &why : {tool_port_held(), units_port_held()}) {
        if (!why.isEmpty())
            held << why;
    }
    if (held.isEmpty())
        return QString();
    return held.join(QStringLiteral("; ")) +
           QStringLiteral(
               ": the discovery tests need both ports to themselves (run the suite in a network "
               "namespace of its own, or stop the other program)");
}

}  // namespace discovery_ports

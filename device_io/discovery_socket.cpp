#include "device_io/discovery_socket.h"

#include "protocol/discovery_protocol.h"

namespace korvane {

namespace {

// A rack of units answers one broadcast within a few milliseconds. Each datagram
// costs the kernel far more than its ~100 bytes of payload, so the default buffer
// (about 200 KiB) overflows after a few hundred answers and the rest are dropped
// silently. The system caps the request at its own maximum.
constexpr int DISCOVERY_SOCKET_RECV_BUFFER = 4 * 1024 * 1024;

QString system_text(const net::Socket &socket) { return QString::fromStdString(socket.last_error_text()); }

}  // namespace

net::Socket open_discovery_socket(int recv_timeout_ms, QString *error, const net::LocalAdapter &adapter) {
    net::Socket socket = net::Socket::udp();
    bool ok = socket.valid() && socket.set_broadcast(true) && socket.set_reuse_address(true) &&
              socket.set_recv_timeout(recv_timeout_ms);
    if (ok) {
        // Best effort: a smaller buffer still finds units, so a refusal is no failure.
        socket.set_recv_buffer(DISCOVERY_SOCKET_RECV_BUFFER);
        ok = adapter.valid() ? socket.bind_to_adapter(adapter, DISCOVERY_PORT) : socket.bind(DISCOVERY_PORT);
    }
    if (!ok) {
        if (error)
            *error = system_text(socket);
        return net::Socket();
    }
    return socket;
}

}  // namespace korvane

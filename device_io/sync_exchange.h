#pragma once
// The batch worker's synchronous request/answer exchange on its own connection.

#include <QByteArray>
#include <optional>
#include <stdexcept>
#include <string>

namespace korvane {

namespace net {
class Socket;
}

// A receive that failed with an error or waited past the socket's time-out.
class ExchangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends one frame (sequence 1, timestamp now) and returns the payload of whatever frame
// comes next: nothing when the connection closes before a whole header arrived; fewer
// bytes (possibly none) when it closes inside the payload. Throws ExchangeError on a
// send/receive error or time-out.
std::optional<QByteArray> _sync_send_recv(net::Socket &sock, quint8 cmd, const QByteArray &payload = QByteArray());

}  // namespace korvane

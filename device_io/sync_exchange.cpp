#include "device_io/sync_exchange.h"

#include <algorithm>

#include "device_io/socket.h"
#include "protocol/frame.h"

namespace korvane {

namespace {

// Receives until `want` bytes are in buf, each call asking only for what is still
// missing. Returns the count collected: less than `want` when the peer closed the
// connection first. A time-out or error throws.
std::size_t receive_up_to(net::Socket &sock, char *buf, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        net::Result r = sock.recv(buf + got, want - got);
        if (r.status == net::Status::Closed)
            break;
        if (!r.ok())
            throw ExchangeError(r.message);
        got += r.bytes;
    }
    return got;
}

}  // namespace

std::optional<QByteArray> _sync_send_recv(net::Socket &sock, quint8 cmd, const QByteArray &payload) {
    const QByteArray frame = encode_frame(cmd, payload, 1);
    if (frame.isEmpty())
        throw ExchangeError("payload of " + std::to_string(payload.size()) + " bytes is too long for a frame");
    net::Result sent = sock.send_all(frame.constData(), static_cast<std::size_t>(frame.size()));
    if (!sent.ok())
        throw ExchangeError(sent.message);

    char header[FRAME_HEADER_SIZE];
    if (receive_up_to(sock, header, FRAME_HEADER_SIZE) < FRAME_HEADER_SIZE)
        return std::nullopt;

    // Whatever frame comes next is the answer: magic, version and command are not
    // examined, and the crc is read but not checked.
    const FrameHeader h = decode_header(header);
    QByteArray rest(h.length + FRAME_CRC_SIZE, '\0');
    const std::size_t got = receive_up_to(sock, rest.data(), static_cast<std::size_t>(rest.size()));
    rest.truncate(static_cast<int>(std::min<std::size_t>(got, h.length)));
    return rest;
}

}  // namespace korvane

// The batch worker's own network steps: the discovery probe for the one powered unit
// and the TCP connection to it, with their retries.
#include <QElapsedTimer>
#include <string>

#include "device_io/discovery_socket.h"
#include "protocol/discovery_protocol.h"
#include "provisioning/provision_worker.h"

namespace korvane {

namespace {

QString text_of(const std::string &message) { return QString::fromStdString(message); }

}  // namespace

std::optional<FoundDevice> ProvisionWorker::_discover_device() {
    const int attempts = timings.discovery_attempts;
    for (int n = 1; n <= attempts; ++n) {
        if (_abort.load())
            return std::nullopt;
        emit log(QStringLiteral("  Scanning for device (attempt %1/%2)...").arg(n).arg(attempts));
        if (std::optional<FoundDevice> found = _discovery_attempt(n, _broadcast_address))
            return found;
        if (n < attempts)
            _sleep_ms(timings.between_discovery_ms);
    }
    emit log(QStringLiteral("  [FAIL] Device not found after %1 attempts").arg(attempts));
    return std::nullopt;
}

std::optional<FoundDevice> ProvisionWorker::_discovery_attempt(int n, const QString &broadcast) {
    const auto attempt_error = [this, n](const QString &error) {
        emit log(QStringLiteral("  Discovery attempt %1 error: %2").arg(n).arg(error));
        return std::nullopt;
    };

    // The socket closes on every way out of this function.
    QString error;
    net::Socket socket = open_discovery_socket(timings.discovery_timeout_ms, &error);
    if (!socket.valid())
        return attempt_error(error);

    const QByteArray request = discovery_request();
    const net::Result sent = socket.send_to(request.constData(), static_cast<std::size_t>(request.size()),
                                            broadcast.toStdString(), DISCOVERY_SEND_PORT);
    if (!sent.ok())
        return attempt_error(text_of(sent.message));
    _sleep_ms(timings.after_request_ms);

    QByteArray buffer(DISCOVERY_RECV_BUFFER, '\0');
    QElapsedTimer window;
    window.start();
    while (window.elapsed() < timings.discovery_timeout_ms) {
        std::string from;
        const net::Result got = socket.recv_from(buffer.data(), static_cast<std::size_t>(buffer.size()), &from,
                                                 nullptr);
        if (got.status == net::Status::Timeout)
            break;
        if (!got.ok())
            return attempt_error(text_of(got.message));
        const std::optional<DeviceInfo> info = DeviceDiscovery::_parse_response_static(
            QByteArray(buffer.constData(), static_cast<int>(got.bytes)), QString::fromStdString(from));
        if (!info)
            continue;  // not an answer: keep listening

        // The first valid answer wins. The sender's address is the one that reaches the
        // unit; the address inside the answer is only its own claim.
        socket.close();
        FoundDevice device;
        const QString source = info->value(QStringLiteral("source_ip")).toString();
        device.address = source.isEmpty() ? info->value(QStringLiteral("ip")).toString() : source;
        device.tcp_port = static_cast<quint16>(info->value(QStringLiteral("tcp_port")).toUInt());
        _dev_firmware = info->value(QStringLiteral("firmware")).toString();
        emit log(QStringLiteral("  Found: %1 MAC=%2 FW=%3 (%4)")
                     .arg(device.address, info->value(QStringLiteral("mac")).toString(), _dev_firmware,
                          info->value(QStringLiteral("product_name")).toString()));
        return device;
    }
    return std::nullopt;
}

net::Socket ProvisionWorker::_tcp_connect_with_retry(const QString &address, quint16 port, int attempts, double delay) {
    const int io_ms = timings.io_timeout_ms;
    for (int n = 1; n <= attempts; ++n) {
        if (_abort.load())
            return net::Socket();
        net::Socket sock = net::Socket::tcp();
        QString error;
        if (sock.valid()) {
            const net::ConnectResult connected = sock.connect(address.toStdString(), port, io_ms);
            // The time-outs stay on the socket and bound every later send and receive.
            if (connected.ok() && sock.set_recv_timeout(io_ms) && sock.set_send_timeout(io_ms) &&
                sock.set_nodelay(true))
                return sock;
            error = connected.ok() ? text_of(sock.last_error_text()) : text_of(connected.message);
        } else {
            error = text_of(sock.last_error_text());
        }
        sock.close();
        if (n < attempts) {
            emit log(QStringLiteral("  Connect attempt %1/%2 failed: %3, retry in %4s...")
                         .arg(n)
                         .arg(attempts)
                         .arg(error, QString::number(delay, 'f', 1)));
            _sleep_ms(static_cast<int>(delay * 1000.0 + 0.5));
        } else {
            emit log(QStringLiteral("  [FAIL] Connect to %1:%2 after %3 attempts: %4")
                         .arg(address)
                         .arg(port)
                         .arg(attempts)
                         .arg(error));
        }
    }
    return net::Socket();
}

}  // namespace korvane

// The batch worker's own network steps: the discovery probe for the one powered unit
// and the TCP connection to it, with their retries. Hands-free waiting is in
// provision_worker_hands_free.cpp.
#include <QElapsedTimer>
#include <string>

#include "device_io/discovery_socket.h"
#include "protocol/discovery_protocol.h"
#include "provisioning/provision_worker.h"

namespace korvane {

namespace {

// Each discovery round opens its own socket, broadcasts one request and gathers the parsed
// answers. _fresh_units then drops the units this batch has written, and _take turns the one
// chosen into an address and port. The connect step uses these to return a socket with its
// time-outs set. The abort flag is read only at the start of an attempt, so a round under way runs
// to its end.
QString text_of(const std::string &message) { return QString::fromStdString(message); }

}  // namespace

// Empty means either an abort, which logs nothing here, or that the attempts ran out, which logs
// the [FAIL] line.
std::optional<FoundDevice> ProvisionWorker::_discover_device() {
    const int attempts = timings.discovery_attempts;
    int n = 1;
    while (n <= attempts) {
        if (_abort.load())
            return std::nullopt;
        emit log(QStringLiteral("  Scanning for device (attempt %1/%2)...").arg(n).arg(attempts));
        QList<HeardUnit> answers;
        if (_discovery_round(n, timings.discovery_timeout_ms, true, &answers)) {
            const QList<HeardUnit> fresh = _fresh_units(answers);
            if (fresh.size() == 1)
                return _take(fresh.first());
            if (fresh.size() > 1) {
                // Not a unit missing: the attempt does not count, the operator removes one.
                _sleep_ms(timings.between_discovery_ms);
                // Skips ++n: if two units answer in attempt 2 of 5, attempt 2 is logged again.
                // While several keep answering, only an abort ends the loop.
                continue;
            }
        }
        if (n < attempts)
            _sleep_ms(timings.between_discovery_ms);
        ++n;
    }
    // Also reached when the only answers came from units already written, or when the rounds
    // failed with errors.
    emit log(QStringLiteral("  [FAIL] Device not found after %1 attempts").arg(attempts));
    return std::nullopt;
}

bool ProvisionWorker::_discovery_round(int n, int window_ms, bool settle, QList<HeardUnit> *answers) {
    const auto round_error = [this, n](const QString &error) {
        emit log(QStringLiteral("  Discovery attempt %1 error: %2").arg(n).arg(error));
        return false;
    };

    // The socket closes on every way out of this function.
    QString error;
    net::Socket socket = open_discovery_socket(timings.discovery_timeout_ms, &error, _slot.adapter);
    if (!socket.valid())
        return round_error(error);

    const QByteArray request = discovery_request();
    const net::Result sent = socket.send_to(request.constData(), static_cast<std::size_t>(request.size()),
                                            _broadcast_address.toStdString(), DISCOVERY_SEND_PORT);
    if (!sent.ok())
        return round_error(text_of(sent.message));
    _sleep_ms(timings.after_request_ms);

    QByteArray buffer(DISCOVERY_RECV_BUFFER, '\0');
    QElapsedTimer window;
    window.start();
    qint64 until = window_ms;
    while (window.elapsed() < until) {
        socket.set_recv_timeout(static_cast<int>(qMax<qint64>(1, until - window.elapsed())));
        std::string from;
        const net::Result got = socket.recv_from(buffer.data(), static_cast<std::size_t>(buffer.size()), &from,
                                                 nullptr);
        if (got.status == net::Status::Timeout)
            break;
        if (!got.ok())
            return round_error(text_of(got.message));
        const std::optional<DeviceInfo> info = DeviceDiscovery::_parse_response_static(
            QByteArray(buffer.constData(), static_cast<int>(got.bytes)), QString::fromStdString(from));
        if (!info)
            continue;  // not an answer: keep listening
        answers->append(heard_unit(*info));
        // Units answer a broadcast at once: shortly after the first one that may be taken,
        // any second one has answered too.
        if (settle && until == window_ms && !_written->contains(answers->last()))
            until = qMin<qint64>(window_ms, window.elapsed() + timings.discovery_settle_ms);
    }
    return true;
}

QList<HeardUnit> ProvisionWorker::_fresh_units(const QList<HeardUnit> &answers) {
    const SortedAnswers sorted = sort_answers(answers, _written->snapshot());
    for (const HeardUnit &skipped : sorted.written) {
        if (_skips_logged.contains(skipped.key()))
            continue;
        _skips_logged.insert(skipped.key());
        emit log(skipped_unit_log(skipped.mac));
    }
    if (sorted.fresh.size() > 1) {
        const QString units = several_units_line(sorted.fresh);
        if (units != _several_logged) {
            _several_logged = units;
            emit log(QStringLiteral("  %1: %2").arg(several_units_text(), units));
            emit notice(several_units_text());
        }
    } else {
        _several_logged.clear();
    }
    return sorted.fresh;
}

FoundDevice ProvisionWorker::_take(const HeardUnit &unit) {
    FoundDevice device;
    device.address = unit.address;
    device.tcp_port = unit.tcp_port;
    _dev_firmware = unit.firmware;
    emit log(QStringLiteral("  Found: %1 MAC=%2 FW=%3 (%4)")
                 .arg(device.address, unit.mac, _dev_firmware, unit.product_name));
    return device;
}

net::Socket ProvisionWorker::_tcp_connect_with_retry(const QString &address, quint16 port, int attempts, double delay) {
    const int io_ms = timings.io_timeout_ms;
    for (int n = 1; n <= attempts; ++n) {
        if (_abort.load())
            return net::Socket();
        net::Socket sock = net::Socket::tcp(_slot.adapter);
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

#include "device_io/continuous_discovery.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QTime>

#include "device_io/discovery_socket.h"
#include "protocol/address_text.h"
#include "protocol/time_text.h"

namespace korvane {

ContinuousDiscovery::ContinuousDiscovery(const QString &subnet, double interval, QObject *parent)
    : QThread(parent), subnet(subnet), interval(interval) {
    // Records cross from this thread to the GUI thread by queued signals.
    qRegisterMetaType<DeviceInfo>("DeviceInfo");
    qRegisterMetaType<DeviceMap>("DeviceMap");
}

ContinuousDiscovery::~ContinuousDiscovery() {
    stop();
    wait();
}

void ContinuousDiscovery::stop() { _stop_flag.store(true); }

void ContinuousDiscovery::run() {
    const QByteArray request = discovery_request();
    while (!_stop_flag.load()) {
        DeviceMap cycle;
        QString error;
        net::Socket socket = open_discovery_socket(LISTEN_MS, &error);
        bool ready = socket.valid() && send_requests(socket, request, &error);
        if (ready)
            listen(socket, &cycle);
        else
            emit error_occurred(QStringLiteral("Discovery cycle error: %1").arg(error));
        socket.close();
        emit cycle_complete(cycle);

        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < static_cast<qint64>(interval * 1000.0) && !_stop_flag.load())
            QThread::msleep(PAUSE_STEP_MS);
    }
}

bool ContinuousDiscovery::send_requests(net::Socket &socket, const QByteArray &request, QString *error) {
    const QString address = discovery_broadcast_address(subnet);
    // The socket layer hands any text that is not a dotted address to the name
    // resolver; a scanner must never start name look-ups for a typo.
    if (!parse_ipv4(address)) {
        *error = QStringLiteral("invalid broadcast address '%1'").arg(address);
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        net::Result sent = socket.send_to(request.constData(), static_cast<std::size_t>(request.size()),
                                          address.toStdString(), DISCOVERY_SEND_PORT);
        if (!sent.ok()) {
            *error = QString::fromStdString(sent.message);
            return false;
        }
        QThread::msleep(SEND_GAP_MS);
    }
    return true;
}

void ContinuousDiscovery::listen(net::Socket &socket, DeviceMap *cycle) {
    QByteArray buffer(DISCOVERY_RECV_BUFFER, '\0');
    QElapsedTimer window;
    window.start();
    // Keep reading until the window closes: a full rack's answers arrive as one burst,
    // and every datagram left in the buffer when the socket closes is a unit lost.
    while (window.elapsed() < LISTEN_MS && !_stop_flag.load()) {
        std::string from;
        net::Result got = socket.recv_from(buffer.data(), static_cast<std::size_t>(buffer.size()), &from, nullptr);
        if (!got.ok())
            break;  // time-out or failure: the listening ends quietly
        std::optional<DeviceInfo> parsed = DeviceDiscovery::_parse_response_static(
            QByteArray(buffer.constData(), static_cast<int>(got.bytes)), QString::fromStdString(from));
        if (!parsed)
            continue;
        DeviceInfo info = *parsed;
        const QString seen_at = time_text(QTime::currentTime(), "HH:mm:ss");
        info.insert(QStringLiteral("last_seen"), seen_at);
        const QString mac = info.value(QStringLiteral("mac")).toString();
        if (!_known_macs.contains(mac)) {
            info.insert(QStringLiteral("first_seen"), seen_at);
            _known_macs.insert(mac);
            cycle->insert(mac, info);
            emit device_found(info);
        } else {
            cycle->insert(mac, info);
            emit device_updated(info);
        }
    }
}

}  // namespace korvane

// The scanner's meta-object lives in this object file, so linking the scanner does not
// pull in the meta-objects (and vtables) of every other class in the library.
#include "moc_continuous_discovery.cpp"

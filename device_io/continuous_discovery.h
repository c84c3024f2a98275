#pragma once
// The continuous scanner: broadcasts discovery requests in cycles on its own thread
// and reports new units, units seen again, and each cycle's set of answering MACs.
// It stops on a flag it looks at between datagrams and every 100 ms of its pause; who
// holds it, how the Discover tab drops a stopped scanner's results, and the order at
// close: docs/threads.md.

#include <QMap>
#include <QSet>
#include <QString>
#include <QThread>
#include <atomic>

#include "device_io/socket.h"
#include "protocol/discovery_protocol.h"

namespace korvane {

using DeviceMap = QMap<QString, DeviceInfo>;

class ContinuousDiscovery : public QThread {
    Q_OBJECT
public:
    explicit ContinuousDiscovery(const QString &subnet = QStringLiteral("10.10.10"), double interval = 5.0,
                                 QObject *parent = nullptr);
    ~ContinuousDiscovery() override;

    void stop();
    // True once stop() was called: the thread is ending (or has ended).
    bool stop_requested() const { return _stop_flag.load(); }

    QString subnet;
    double interval;
    // Replaced by the owner before the start; the scanner's alone afterwards.
    QSet<QString> _known_macs;

    static constexpr int LISTEN_MS = 800;
    static constexpr int SEND_GAP_MS = 30;
    static constexpr int PAUSE_STEP_MS = 100;

signals:
    void device_found(const DeviceInfo &info);
    void device_updated(const DeviceInfo &info);
    void cycle_complete(const DeviceMap &devices);
    void error_occurred(const QString &message);

protected:
    void run() override;

private:
    // Both requests, SEND_GAP_MS apart; false with the reason in *error.
    bool send_requests(net::Socket &socket, const QByteArray &request, QString *error);
    // Takes answers in until the window closes, a receive fails or a stop.
    void listen(net::Socket &socket, DeviceMap *cycle);

    std::atomic<bool> _stop_flag{false};
};

}  // namespace korvane

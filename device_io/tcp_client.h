#pragma once
// The tool's one long-lived connection to a unit. connect/send/disconnect run on the
// caller's (GUI) thread; the thread body is the receive loop, which cuts the byte
// stream into frames and reports each as data_received, queued to the GUI.

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

#include "protocol/frame.h"

namespace net {
class Socket;
}

class TcpClient : public QThread {
    Q_OBJECT
public:
    explicit TcpClient(QObject *parent = nullptr);
    ~TcpClient() override;

    // Blocks at most 10 s. On success emits connected and starts the receive thread.
    bool connect_to_device(const QString &host, quint16 port);
    // Ends the connection and emits disconnected, even without a connection.
    void disconnect_from_device();
    bool is_connected() const;
    // Encodes one frame with the next sequence number and sends it on this thread.
    bool send_command(quint8 cmd, const QByteArray &data = QByteArray());

    QString host;
    quint16 port = TCP_DEFAULT_PORT;
    // Frames sent so far, modulo 65536; never reset.
    quint16 sequence = 0;

    // Time-outs, in milliseconds (the production values; tests keep them).
    static constexpr int CONNECT_TIMEOUT_MS = 10000;
    static constexpr int IO_TIMEOUT_MS = 500;

signals:
    void connected();
    void disconnected();
    void data_received(const QByteArray &payload, const packet_info &info);
    void error_occurred(const QString &message);

protected:
    void run() override;

private:
    std::shared_ptr<net::Socket> current_socket() const;

    std::atomic<bool> is_running{false};
    mutable QMutex socket_mutex_;  // guards the shared_ptr itself, not the socket's I/O
    std::shared_ptr<net::Socket> socket_;
};

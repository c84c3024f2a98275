#pragma once
// The tool's one long-lived connection to a unit. connect/send/disconnect run on the
// caller's (GUI) thread; the thread body is the receive loop, which cuts the byte
// stream into frames and reports each as data_received, queued to the GUI.
//
// States: Idle (not running, no socket, no thread), Connected (running, socket open,
// thread running), Closing (a disconnect was requested; the socket is shut down and
// the thread finishes within one receive time-out).
//
// The socket is shared between the GUI thread (sends, shutdown) and the receive thread
// (receives) through a shared_ptr: whoever lets go of it last closes the handle, so
// the receive thread never works on a closed or reused handle.
//
// disconnected arrives twice for a requested disconnect: at once from
// disconnect_from_device, and again when the receive loop has ended. The second one is
// delivered through this object's own (GUI) thread, after every data_received of that
// connection, and is dropped when a newer connection is already up by then: a late
// "disconnected" from the old connection must not make the window show a live
// connection as closed.
//
// Who owns this thread, what it shares and how it stops beside the scanner and the
// batch worker, and the order at close: docs/threads.md.

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

#include "protocol/frame.h"

namespace korvane {

namespace net {
class Socket;
}

class TcpClient : public QThread {
    Q_OBJECT
public:
    explicit TcpClient(QObject *parent = nullptr);
    // Stops the receive thread (without signals) and waits for it.
    ~TcpClient() override;

    // Blocks at most connect_timeout_ms (10 s). On success emits connected and starts
    // the receive thread. Waits first for the thread of an earlier connection to end.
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

    // Time-outs, in milliseconds.
    static constexpr int CONNECT_TIMEOUT_MS = 10000;
    static constexpr int IO_TIMEOUT_MS = 500;
    // The connect limit in use; tests shrink it to exercise the time-out quickly.
    int connect_timeout_ms = CONNECT_TIMEOUT_MS;

signals:
    void connected();
    void disconnected();
    void data_received(const QByteArray &payload, const packet_info &info);
    void error_occurred(const QString &message);

protected:
    void run() override;

private:
    std::shared_ptr<net::Socket> current_socket() const;
    std::shared_ptr<net::Socket> take_socket();
    // The loop's end, on the GUI thread: the second disconnected unless stale. Invoked by
    // name from the loop, so the queued call is made inside Qt and carries no object of ours
    // across the threads.
    Q_INVOKABLE void loop_ended();

    std::atomic<bool> is_running{false};
    mutable QMutex socket_mutex_;  // guards the shared_ptr itself, not the socket's I/O
    std::shared_ptr<net::Socket> socket_;
    // Handed from connect_to_device to the receive thread before it starts.
    std::shared_ptr<net::Socket> loop_socket_;
};

}  // namespace korvane

#include "device_io/tcp_client.h"

#include <QMetaObject>
#include <QMutexLocker>

#include "device_io/socket.h"
#include "protocol/frame_reader.h"

namespace korvane {

namespace {

QString text(const std::string &s) { return QString::fromStdString(s); }

}  // namespace

TcpClient::TcpClient(QObject *parent) : QThread(parent) {
    // data_received crosses from the receive thread to the GUI thread queued, which
    // needs the type known to the meta-type system by this name.
    qRegisterMetaType<packet_info>("packet_info");
}

TcpClient::~TcpClient() {
    is_running = false;
    if (auto sock = take_socket())
        sock->shutdown();
    wait();
}

std::shared_ptr<net::Socket> TcpClient::current_socket() const {
    QMutexLocker lock(&socket_mutex_);
    return socket_;
}

std::shared_ptr<net::Socket> TcpClient::take_socket() {
    QMutexLocker lock(&socket_mutex_);
    return std::move(socket_);
}

bool TcpClient::is_connected() const { return is_running && current_socket() != nullptr; }

bool TcpClient::connect_to_device(const QString &host_text, quint16 port_number) {
    host = host_text;
    port = port_number;

    if (isRunning()) {
        // The window connects only while not connected. Should a live connection still
        // be here, end it, or the wait below would last as long as the unit keeps it.
        if (is_running.exchange(false)) {
            if (auto old = take_socket())
                old->shutdown();
        }
        wait();
    }
    take_socket().reset();  // anything left from an earlier connection is closed here

    auto sock = std::make_shared<net::Socket>(net::Socket::tcp());
    if (!sock->valid()) {
        emit error_occurred(QStringLiteral("Connection failed: ") + text(sock->last_error_text()));
        return false;
    }
    const net::ConnectResult result = sock->connect(host.toStdString(), port, connect_timeout_ms);
    if (!result.ok()) {
        QString message;
        switch (result.failure) {
        case net::ConnectFailure::Timeout:
            message = QStringLiteral("Connection timeout \u2014 check device at %1:%2").arg(host).arg(port);
            break;
        case net::ConnectFailure::Refused:
            message = QStringLiteral("Connection refused at %1:%2").arg(host).arg(port);
            break;
        default:
            message = QStringLiteral("Connection failed: ") + text(result.message);
            break;
        }
        emit error_occurred(message);
        return false;  // the half-made socket closes with sock
    }
    // From here the limit bounds every single receive and every whole send.
    if (!sock->set_recv_timeout(IO_TIMEOUT_MS) || !sock->set_send_timeout(IO_TIMEOUT_MS) ||
        !sock->set_keepalive(true) || !sock->set_nodelay(true)) {
        emit error_occurred(QStringLiteral("Connection failed: ") + text(sock->last_error_text()));
        return false;
    }

    {
        QMutexLocker lock(&socket_mutex_);
        socket_ = sock;
    }
    loop_socket_ = sock;
    is_running = true;
    emit connected();
    start();
    return true;
}

void TcpClient::disconnect_from_device() {
    is_running = false;
    if (std::shared_ptr<net::Socket> sock = take_socket()) {
        // Wakes a receive waiting on it; the handle is closed by whoever lets go last,
        // here at once or at the end of the receive loop.
        sock->shutdown();
    }
    emit disconnected();
}

bool TcpClient::send_command(quint8 cmd, const QByteArray &data) {
    const std::shared_ptr<net::Socket> sock = current_socket();
    if (!sock || !is_running) {
        emit error_occurred(QStringLiteral("Not connected"));
        return false;
    }
    ++sequence;  // counts every frame, also one whose send then fails
    const QByteArray frame = encode_frame(cmd, data, sequence);
    if (frame.isEmpty()) {
        emit error_occurred(
            QStringLiteral("Send error: a payload of %1 bytes does not fit in a frame").arg(data.size()));
        return false;
    }
    const net::Result r = sock->send_all(frame.constData(), static_cast<std::size_t>(frame.size()));
    if (!r.ok()) {
        // A broken connection is noticed and reported by the receive loop.
        emit error_occurred(QStringLiteral("Send error: ") + text(r.message));
        return false;
    }
    return true;
}

void TcpClient::run() {
    std::shared_ptr<net::Socket> sock = std::move(loop_socket_);
    // How the stream is cut into frames (short headers, wrong magic, pauses inside a
    // frame) is the reader's; this loop only moves bytes and ends the connection.
    FrameReader reader;
    net::Result failure;
    bool failed = false;

    while (is_running && sock) {
        const net::Result r = sock->recv(reader.receive_buffer(), static_cast<std::size_t>(reader.receive_size()));
        if (r.status == net::Status::Timeout) {
            reader.timed_out();
            continue;
        }
        if (r.status == net::Status::Closed)
            break;  // a partial frame goes with the connection
        if (r.status == net::Status::Error) {
            failure = r;
            failed = true;
            break;
        }
        if (std::optional<ReceivedFrame> frame = reader.received(static_cast<int>(r.bytes)))
            emit data_received(frame->payload, frame->info);
    }

    // A failure caused by a requested disconnect is not news to anyone.
    if (failed && is_running)
        emit error_occurred(QStringLiteral("Receive error: ") + text(failure.message));

    is_running = false;
    {
        QMutexLocker lock(&socket_mutex_);
        if (socket_ == sock)
            socket_.reset();
    }
    sock.reset();  // the handle closes here unless a send still holds it

    // Queued to this object, which lives on the GUI thread: it lands behind every
    // data_received of this connection.
    QMetaObject::invokeMethod(this, "loop_ended", Qt::QueuedConnection);
}

void TcpClient::loop_ended() {
    // A newer connection is up: this end belongs to the old one and must not make
    // the window show the live connection as closed.
    if (is_connected())
        return;
    emit disconnected();
}

}  // namespace korvane

// The meta-object code of this class goes into this object file, so that linking the
// client does not pull in the meta-objects of every other class of the library.
#include "moc_tcp_client.cpp"

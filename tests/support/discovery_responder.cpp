#include "discovery_responder.h"

#include "protocol/discovery_protocol.h"
#include "support/byte_vectors.h"

using namespace korvane;


namespace {

void put_bytes(QByteArray *out, int offset, const void *bytes, int len) {
    // Overwrites in place: the size stays the same as long as offset + len lies within the array.
    out->replace(offset, len, static_cast<const char *>(bytes), len);
}

void put_field(QByteArray *out, int offset, const QByteArray &text, int width) {
    // Longer text is cut, and shorter text leaves the zeros already in the buffer. Text that fills
    // the width has no closing zero.
    const QByteArray field = text.left(width);
    put_bytes(out, offset, field.constData(), field.size());
}

}  // namespace

QString UnitAnswer::mac_text() const {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(mac), 6).toHex(':').toUpper());
}

QByteArray build_discovery_answer(const UnitAnswer &a) {
    QByteArray out(106, '\0');
    const char magic[4] = {0x52, 0x41, 0x44, 0x4C};
    put_bytes(&out, 0, magic, 4);
    out[4] = static_cast<char>(a.version);
    out[5] = static_cast<char>(a.type);
    put_u16_le(&out, 6, a.seq);
    put_field(&out, 8, a.product_name, 16);
    put_field(&out, 24, a.product_model, 16);
    put_field(&out, 40, a.serial_number, 16);
    put_bytes(&out, 56, a.ip, 4);
    put_bytes(&out, 60, a.mac, 6);
    put_u16_le(&out, 66, a.tcp_port);
    put_u16_le(&out, 68, a.udp_port);
    put_bytes(&out, 70, a.firmware, 4);
    put_field(&out, 74, a.part_number, 32);
    if (a.length <= out.size())
        out.truncate(a.length);
    else
        out.append(QByteArray(a.length - out.size(), '\0'));
    return out;
}

UnitAnswer numbered_unit(int n) {
    UnitAnswer a;
    // The number is spread over the last three MAC bytes, high byte first. Unit 300 (0x012C) ends
    // in 00:01:2C and gets the serial number SN00300 and the name UNIT-300.
    a.mac[3] = static_cast<quint8>(n >> 16);
    a.mac[4] = static_cast<quint8>(n >> 8);
    a.mac[5] = static_cast<quint8>(n);
    a.serial_number = QByteArray("SN") + QByteArray::number(n).rightJustified(5, '0');
    a.product_name = QByteArray("UNIT-") + QByteArray::number(n);
    return a;
}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined here
// even if the test never called stop().
DiscoveryResponder::~DiscoveryResponder() { stop(); }

bool DiscoveryResponder::start(QString *error) {
    listener_ = net::Socket::udp();
    // The chain stops at the first failure. Address reuse has to be set before bind to have an
    // effect, and the 50 ms receive time-out lets the thread notice a stop request.
    bool ok = listener_.valid() && listener_.set_reuse_address(true) && listener_.set_recv_timeout(50) &&
              listener_.bind(LISTEN_PORT, LISTEN_ADDRESS);
    if (!ok) {
        // The error text is fetched before close(), while the socket still holds it.
        if (error)
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(QLatin1String(LISTEN_ADDRESS))
                         .arg(LISTEN_PORT)
                         .arg(QString::fromStdString(listener_.last_error_text()));
        listener_.close();
        return false;
    }
    // Set before the thread starts; otherwise serve() could see false and return at once.
    running_ = true;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void DiscoveryResponder::stop() {
    // The order matters: flag, join, then close, so the thread never receives on a closed socket.
    // The mutex is taken only after the join, because serve() needs it to finish its round and
    // would otherwise block forever.
    running_ = false;
    if (thread_.joinable())
        thread_.join();
    listener_.close();
    std::lock_guard<std::mutex> lock(mutex_);
    // The request log and the answer count are kept, so a test can still read them after stopping.
    units_.clear();
    sockets_.clear();
}

std::shared_ptr<net::Socket> DiscoveryResponder::socket_for(const QString &source_ip, QString *error) {
    // The caller must hold mutex_, as add_unit() does. Units with the same source address share
    // one socket.
    auto it = sockets_.find(source_ip);
    if (it != sockets_.end())
        return it->second;
    auto socket = std::make_shared<net::Socket>(net::Socket::udp());
    // Port 0 lets the system pick a free port. A socket that fails to bind is not stored, so a
    // later call tries again.
    if (!socket->valid() || !socket->bind(0, source_ip.toStdString())) {
        if (error)
            *error = QStringLiteral("cannot bind %1: %2")
                         .arg(source_ip, QString::fromStdString(socket->last_error_text()));
        return nullptr;
    }
    sockets_[source_ip] = socket;
    return socket;
}

bool DiscoveryResponder::add_unit(const QString &key, const QByteArray &datagram, const QString &source_ip,
                                  int answers_per_request, QString *error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Done before the table is touched: if the bind fails, an existing unit under this key stays
    // as it was.
    std::shared_ptr<net::Socket> socket = socket_for(source_ip, error);
    if (!socket)
        return false;
    // An existing key is updated in place and keeps its silent flag.
    Unit &unit = units_[key];
    unit.datagram = datagram;
    unit.socket = socket;
    unit.answers_per_request = answers_per_request;
    return true;
}

void DiscoveryResponder::remove_unit(const QString &key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The socket stays in sockets_ for reuse. An answer already being prepared by the thread may
    // still go out after this.
    units_.erase(key);
}

void DiscoveryResponder::set_silent(const QString &key, bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = units_.find(key);
    // An unknown key is ignored, not added.
    if (it != units_.end())
        it->second.silent = silent;
}

QList<QByteArray> DiscoveryResponder::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int DiscoveryResponder::request_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

int DiscoveryResponder::answers_sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_sent_;
}

void DiscoveryResponder::serve() {
    char buffer[2048];
    while (running_) {
        std::string from;
        std::uint16_t from_port = 0;
        net::Result got = listener_.recv_from(buffer, sizeof(buffer), &from, &from_port);
        if (!got.ok())
            continue;  // time-out: look at the running flag again
        const QByteArray request(buffer, static_cast<int>(got.bytes));
        // Like the units, answer only a request: magic 52 41 44 4C and type 1.
        const bool is_request = request.size() >= 8 && request.startsWith(QByteArray("\x52\x41\x44\x4C", 4)) &&
                                static_cast<quint8>(request.at(5)) == 1;
        // Units are copied under the lock and answered without it, so sending does not hold up the
        // test's calls. The copied shared pointer keeps each socket alive meanwhile.
        std::vector<Unit> answering;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Datagrams that are not valid requests are logged too, so request_count() can exceed
            // the number of requests answered.
            requests_.append(request);
            if (is_request)
                for (const auto &entry : units_)
                    if (!entry.second.silent)
                        answering.push_back(entry.second);
        }
        int sent = 0;
        for (const Unit &unit : answering)
            for (int i = 0; i < unit.answers_per_request; ++i)
                if (unit.socket
                        ->send_to(unit.datagram.constData(), static_cast<std::size_t>(unit.datagram.size()), from,
                                  from_port)
                        .ok())
                    ++sent;
        std::lock_guard<std::mutex> lock(mutex_);
        // Added only after the whole round is sent: a test that has just received an answer may
        // still read the old count.
        answers_sent_ += sent;
    }
}

bool DiscoveryResponder::send_to_tool(const QByteArray &datagram, const QString &source_ip) {
    // Uses a socket of its own and needs neither start() nor a request, so a test can send the
    // tool any datagram at any time.
    net::Socket socket = net::Socket::udp();
    if (!socket.valid() || !socket.bind(0, source_ip.toStdString()))
        return false;
    return socket.send_to(datagram.constData(), static_cast<std::size_t>(datagram.size()), "127.0.0.1", DISCOVERY_PORT)
        .ok();
}

/*
 * Runs one acceptor thread and one thread per accepted connection, while the test reads results
 * from its own thread. The acceptor pairs a connection with a copy of its script and starts a
 * Player, which carries out the steps and appends what arrives to the connection's record under
 * that connection's mutex. Readers get deep copies, and frames are cut from the copy each time
 * they are asked for. Receives and accepts use short timeouts, so the threads look at stop_ often;
 * the destructor sets it and joins the acceptor before the players.
 */
#include "support/scripted_peer.h"

#include <QTest>
#include <chrono>

#include "device_io/socket.h"
#include "protocol/frame.h"

using namespace korvane;

namespace peer {

namespace {

using Clock = std::chrono::steady_clock;

// How long one receive waits: the granularity of pauses and of noticing a stop.
constexpr int POLL_MS = 10;
// A peer's send never blocks a test for long, even when the tool stops reading.
constexpr int SEND_LIMIT_MS = 2000;

// Little-endian: bytes 39 30 give 0x3039 = 12345. The casts to quint8 keep a byte of 0x80 or more
// from being sign-extended into the high half.
quint16 u16_at(const QByteArray &b, int at) {
    return static_cast<quint16>(static_cast<quint8>(b[at]) | (static_cast<quint8>(b[at + 1]) << 8));
}

quint32 u32_at(const QByteArray &b, int at) { return quint32(u16_at(b, at)) | (quint32(u16_at(b, at + 2)) << 16); }

Step make(Step::Kind kind) {
    Step s;
    s.kind = kind;
    return s;
}

// What the peer has received, handed to another thread: a copy of its own. A shared
// copy would let the peer's next append decide to grow the bytes in place from a share
// count read without synchronization, while the other thread still reads them.
QByteArray deep_copy(const QByteArray &bytes) { return QByteArray(bytes.constData(), bytes.size()); }

}  // namespace

QVector<Frame> parse_frames(const QByteArray &stream) {
    QVector<Frame> frames;
    int at = 0;
    // 14 bytes are the fixed header, with the payload length at offset 6; the crc adds 2. A
    // payload of 3 bytes makes a frame of 14 + 3 + 2 = 19, and with only 18 left the loop ends.
    while (stream.size() - at >= 14) {
        const int length = u16_at(stream, at + 6);
        const int total = 14 + length + 2;
        if (stream.size() - at < total)
            break;
        Frame f;
        f.raw = stream.mid(at, total);
        f.magic = u32_at(f.raw, 0);
        f.version = static_cast<quint8>(f.raw[4]);
        f.cmd = static_cast<quint8>(f.raw[5]);
        f.length = static_cast<quint16>(length);
        f.timestamp = u32_at(f.raw, 8);
        f.sequence = u16_at(f.raw, 12);
        f.payload = f.raw.mid(14, length);
        f.crc = u16_at(f.raw, 14 + length);
        frames.append(f);
        at += total;
    }
    return frames;
}

QByteArray answer(quint8 cmd, const QByteArray &payload, quint16 sequence, quint32 timestamp) {
    return encode_frame(cmd, payload, sequence, timestamp);
}

Step send(const QByteArray &bytes) {
    Step s = make(Step::Kind::Send);
    s.bytes = bytes;
    return s;
}
Step pause(int ms) {
    Step s = make(Step::Kind::Pause);
    s.ms = ms;
    return s;
}
Step hold(int ms) {
    Step s = make(Step::Kind::Hold);
    s.ms = ms;
    return s;
}
Step await_bytes(int total, int timeout_ms) {
    Step s = make(Step::Kind::AwaitBytes);
    s.count = total;
    s.ms = timeout_ms;
    return s;
}
Step await_frames(int total, int timeout_ms) {
    Step s = make(Step::Kind::AwaitFrames);
    s.count = total;
    s.ms = timeout_ms;
    return s;
}
Step close() { return make(Step::Kind::Close); }
Step reset() { return make(Step::Kind::Reset); }
Step serve(Responder responder) {
    Step s = make(Step::Kind::Serve);
    s.responder = std::move(responder);
    return s;
}

// Plays one script on one accepted connection, on that connection's thread.
class ScriptedPeer::Player {
public:
    // Keeps references to the owner and the connection, so both must outlive the thread; the joins
    // in ~ScriptedPeer see to that.
    Player(ScriptedPeer &owner, Connection &conn, net::Socket sock, Script script, int index)
        : owner_(owner), conn_(conn), sock_(std::move(sock)), script_(std::move(script)), index_(index) {}

    void play() {
        sock_.set_recv_timeout(POLL_MS);
        sock_.set_send_timeout(SEND_LIMIT_MS);
        bool ended = false;  // the connection is over: closed by either side
        for (const Step &step : script_) {
            if (owner_.stop_ || !open_)
                break;
            ended = run(step);
            if (ended)
                break;
        }
        // Skipped after a step that ended the connection, as its socket may already be closed.
        while (!ended && open_ && !owner_.stop_)
            receive_some();
        sock_.close();
        // Set last, so finished() means that the record is complete and the socket closed.
        conn_.done = true;
    }

private:
    // Returns true when the step ended the connection.
    bool run(const Step &step) {
        switch (step.kind) {
        case Step::Kind::Send: {
            net::Result r = sock_.send_all(step.bytes.constData(), static_cast<std::size_t>(step.bytes.size()));
            if (!r.ok())
                note("send failed: " + QString::fromStdString(r.message));
            return false;
        }
        case Step::Kind::Pause:
            receive_until(Clock::now() + std::chrono::milliseconds(step.ms), [] { return false; });
            return false;
        case Step::Kind::Hold: {
            const auto until = Clock::now() + std::chrono::milliseconds(step.ms);
            // open_ is not checked: it changes only in receive_some(), which this step must not
            // call.
            while (Clock::now() < until && !owner_.stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
            return false;
        }
        case Step::Kind::AwaitBytes:
            if (!receive_until(deadline(step), [&] { return received_size() >= step.count; }))
                note(QStringLiteral("await_bytes(%1) ran out of time").arg(step.count));
            return false;
        case Step::Kind::AwaitFrames:
            if (!receive_until(deadline(step), [&] { return frame_count() >= step.count; }))
                note(QStringLiteral("await_frames(%1) ran out of time").arg(step.count));
            return false;
        case Step::Kind::Close:
            // Take in what already arrived first: closing on unread bytes would reset
            // the connection instead of closing it.
            receive_some();
            sock_.shutdown();
            return true;
        case Step::Kind::Reset:
            // Linger on with a time of 0 makes the close drop unsent data and send RST instead of
            // an orderly end.
            sock_.set_linger(true, 0);
            sock_.close();
            return true;
        case Step::Kind::Serve:
            serve_frames(step.responder);
            return true;
        }
        return false;
    }

    static Clock::time_point deadline(const Step &step) { return Clock::now() + std::chrono::milliseconds(step.ms); }

    // Receives until done() holds or the time is up. True when done() held.
    template <typename Done>
    bool receive_until(Clock::time_point until, Done done) {
        // done() is tested before the clock, so a condition that already holds succeeds even with
        // a time of 0. The end can come about POLL_MS late, as one receive may still be waiting.
        while (!done()) {
            if (Clock::now() >= until || !open_ || owner_.stop_)
                return false;
            receive_some();
        }
        return true;
    }

    void serve_frames(const Responder &responder) {
        // Index of the next frame to answer. Each round parses the whole record again, and this
        // count skips the handled ones: with 2 answered and 3 parsed, only frames[2] goes to the
        // responder. Starting at 0 takes in frames that earlier steps received. The responder runs
        // on this connection's thread.
        int answered = 0;
        while (open_ && !owner_.stop_) {
            const QVector<Frame> frames = parse_frames(received_copy());
            for (; answered < frames.size(); ++answered) {
                const QByteArray reply = responder(frames[answered]);
                if (reply.isEmpty())
                    continue;
                net::Result r = sock_.send_all(reply.constData(), static_cast<std::size_t>(reply.size()));
                if (!r.ok())
                    note("send failed: " + QString::fromStdString(r.message));
            }
            receive_some();
        }
    }

    // One receive of at most POLL_MS; records what came and notices the end.
    void receive_some() {
        char buf[4096];
        net::Result r = sock_.recv(buf, sizeof(buf));
        switch (r.status) {
        case net::Status::Ok: {
            // Locked only for the append, not during the receive, so readers do not wait out
            // POLL_MS.
            std::lock_guard<std::mutex> lock(conn_.mutex);
            conn_.received.append(buf, static_cast<int>(r.bytes));
            break;
        }
        case net::Status::Timeout:
            break;
        case net::Status::Closed:
            open_ = false;
            break;
        case net::Status::Error:
            note("receive failed: " + QString::fromStdString(r.message));
            open_ = false;
            break;
        }
    }

    QByteArray received_copy() const {
        std::lock_guard<std::mutex> lock(conn_.mutex);
        return deep_copy(conn_.received);
    }
    int received_size() const {
        std::lock_guard<std::mutex> lock(conn_.mutex);
        return conn_.received.size();
    }
    int frame_count() const { return parse_frames(received_copy()).size(); }

    void note(const QString &what) { owner_.note(QStringLiteral("connection %1: %2").arg(index_).arg(what)); }

    ScriptedPeer &owner_;
    Connection &conn_;
    net::Socket sock_;
    Script script_;
    int index_;
    bool open_ = true;
};

ScriptedPeer::ScriptedPeer(std::vector<Script> scripts, const QString &listen_address)
    : scripts_(std::move(scripts)), listener_(new net::Socket(net::Socket::tcp())), address_(listen_address) {
    // Port 0 lets the system choose; local_port() reads the choice below. On failure port_ stays 0
    // and no thread starts, so the reason is found only in problems(). The receive timeout also
    // limits accept(), which lets accept_loop() see stop_.
    if (!listener_->valid() || !listener_->bind(0, address_.toStdString()) || !listener_->listen() ||
        !listener_->set_recv_timeout(POLL_MS * 2)) {
        note("cannot listen: " + QString::fromStdString(listener_->last_error_text()));
        return;
    }
    port_ = listener_->local_port();
    acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedPeer::~ScriptedPeer() {
    // Order matters: the players end on stop_ too, but the list may be walked without the mutex
    // only after the acceptor is joined. A thread still joinable when its std::thread is destroyed
    // would end the program.
    stop_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    // The acceptor has ended: the list no longer grows.
    for (auto &conn : connections_) {
        if (conn->thread.joinable())
            conn->thread.join();
    }
}

void ScriptedPeer::accept_loop() {
    while (!stop_) {
        net::Socket sock = listener_->accept();
        if (!sock.valid())
            continue;  // the wait ran out; look at the stop flag again
        Script script;
        // With 2 scripts, connections 0, 1 and 2 play scripts 0, 1 and 1. The size is read without
        // the mutex because only this thread changes the list.
        if (!scripts_.empty())
            script = scripts_[std::min(connections_.size(), scripts_.size() - 1)];
        auto conn = std::make_unique<Connection>();
        // Stays valid after the move below: the pointer moves, the Connection does not.
        Connection &ref = *conn;
        const int index = static_cast<int>(connections_.size());
        auto player = std::make_shared<Player>(*this, ref, std::move(sock), std::move(script), index);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(std::move(conn));
        }
        // The lambda's shared pointer keeps the Player alive as long as the thread runs.
        ref.thread = std::thread([player] { player->play(); });
    }
}

const ScriptedPeer::Connection *ScriptedPeer::connection(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<int>(connections_.size()))
        return nullptr;
    // Good after the lock is released: connections are not removed before the destructor, and
    // growth of the list moves pointers, not the objects.
    return connections_[static_cast<std::size_t>(index)].get();
}

void ScriptedPeer::note(const QString &problem) {
    std::lock_guard<std::mutex> lock(mutex_);
    problems_.append(problem);
}

int ScriptedPeer::connection_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(connections_.size());
}

QByteArray ScriptedPeer::received(int connection_index) const {
    const Connection *conn = connection(connection_index);
    if (!conn)
        return QByteArray();
    // connection() has already let go of mutex_, so the two mutexes are not held together.
    std::lock_guard<std::mutex> lock(conn->mutex);
    return deep_copy(conn->received);
}

QVector<Frame> ScriptedPeer::frames(int connection_index) const { return parse_frames(received(connection_index)); }

bool ScriptedPeer::finished(int connection_index) const {
    const Connection *conn = connection(connection_index);
    // An index not accepted yet counts as not finished, so a wait can start before the connection
    // exists.
    return conn && conn->done;
}

QStringList ScriptedPeer::problems() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return problems_;
}

bool ScriptedPeer::wait_for_connections(int count, int timeout_ms) const {
    return QTest::qWaitFor([&] { return connection_count() >= count; }, timeout_ms);
}

bool ScriptedPeer::wait_for_bytes(int connection_index, int total, int timeout_ms) const {
    // An unknown connection reads as empty, so the wait also covers the time until it is accepted;
    // a total of 0 holds at once.
    return QTest::qWaitFor([&] { return received(connection_index).size() >= total; }, timeout_ms);
}

bool ScriptedPeer::wait_for_frames(int connection_index, int total, int timeout_ms) const {
    return QTest::qWaitFor([&] { return frames(connection_index).size() >= total; }, timeout_ms);
}

bool ScriptedPeer::wait_for_finished(int connection_index, int timeout_ms) const {
    return QTest::qWaitFor([&] { return finished(connection_index); }, timeout_ms);
}

}  // namespace peer

/*
 * Plays one unit: it binds a TCP listener and a UDP socket, answers framed commands out of its
 * state, and distorts or withholds answers as the planned faults say. power_on() boots the state
 * and starts the accept and datagram threads; serve() then runs once per connection, on its own
 * thread. power_off() undoes this in a strict order: clear running_, shut sockets down, join
 * threads, give the address back. mutex_ guards state, phase and bound address, while
 * connections_mutex_ guards the connection list and the closing of its sockets. The log and
 * state-change hooks are called with neither held.
 */
#include "simulator/simulated_unit.h"

#include <QJsonArray>

#include <chrono>

#include "simulator/address_keeper.h"
#include "simulator/event_log.h"

namespace unitsim {

namespace {

constexpr int kPollMs = 200;                        // how often blocked accepts and receives look at the stop flag
constexpr int kSplitPauseMs = 100;                  // the pause between the two writes of a split header
constexpr std::uint32_t kWrongMagic = 0x55AA55AAu;  // the right magic's bytes swapped: AA 55 AA 55

std::string endpoint(const std::string &address, std::uint16_t port) { return address + ":" + std::to_string(port); }

QJsonArray names_json(const std::vector<std::string> &names) {
    QJsonArray a;
    for (const auto &n : names)
        a.append(QString::fromStdString(n));
    return a;
}

// Reads exactly buf.size() bytes; false when the connection ends first (*got says how many came).
bool read_exact(net::Socket &s, Bytes &buf, std::size_t *got) {
    *got = 0;
    while (*got < buf.size()) {
        net::Result r = s.recv(buf.data() + *got, buf.size() - *got);
        if (!r.ok())
            return false;
        *got += r.bytes;
    }
    return true;
}

}  // namespace

const char *phase_name(UnitPhase phase) {
    switch (phase) {
    case UnitPhase::Off:
        return "off";
    case UnitPhase::On:
        return "on";
    case UnitPhase::Rebooting:
        return "rebooting";
    case UnitPhase::Done:
        return "done";
    }
    return "off";
}

// Members are initialised in the order the class declares them, so index_ is read out of profile
// before state_ takes the profile by move.
SimulatedUnit::SimulatedUnit(UnitProfile profile, UnitFaults faults, std::uint16_t discovery_port, Hooks hooks)
    : index_(profile.index),
      faults_(faults),
      discovery_port_(discovery_port),
      hooks_(std::move(hooks)),
      state_(std::move(profile), faults) {}

SimulatedUnit::~SimulatedUnit() { power_off(phase()); }

UnitPhase SimulatedUnit::phase() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return phase_;
}

void SimulatedUnit::set_phase(UnitPhase phase) {
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = phase;
}

UnitState SimulatedUnit::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

// A unit's own planned time wins over the line's: 5000 planned and 2000 for the line gives 5000,
// and a planned 0 gives 0.
int SimulatedUnit::reboot_ms(int line_default) const { return faults_.reboot_ms.value_or(line_default); }

std::string SimulatedUnit::bound_address() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return phase_ == UnitPhase::On ? ip_text(bound_ip_) : std::string();
}

std::uint16_t SimulatedUnit::bound_tcp_port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bound_tcp_port_;
}

std::string SimulatedUnit::local_tcp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return endpoint(ip_text(bound_ip_), bound_tcp_port_);
}

// Counts from the last power_on() on the steady clock, so a changed wall clock has no effect. The
// 32-bit value wraps to zero after about 49.7 days.
std::uint32_t SimulatedUnit::uptime_ms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - boot_time_).count());
}

void SimulatedUnit::load_stored_config() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.boot();
}

// Works through boot, address, TCP and UDP in that order, since the booted configuration names the
// address and the address must exist before a bind. A reason left in why by one of these steps
// decides the outcome at the end.
bool SimulatedUnit::power_on(std::string *error) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A second call must not go further: the thread members may still be joinable, and assigning
    // to a joinable std::thread terminates the process.
    if (phase_ == UnitPhase::On)
        return true;
    state_.boot();
    phase_ = UnitPhase::On;
    boot_time_ = std::chrono::steady_clock::now();
    bound_ip_ = state_.active().local_ip;
    const std::string ip = ip_text(bound_ip_);

    std::string why;
    address_held_ = hooks_.addresses == nullptr || hooks_.addresses->acquire(bound_ip_, &why);
    auto listener = std::make_shared<net::Socket>(net::Socket::tcp());
    auto udp = std::make_shared<net::Socket>(net::Socket::udp());
    if (address_held_) {
#ifdef _WIN32
        // Windows rebinds a port left in TIME_WAIT by itself; SO_REUSEADDR there would let
        // a second simulator listen on this unit's port too, and never say so.
        listener->set_exclusive_address(true);
#else
        listener->set_reuse_address(true);  // a unit powered on again rebinds at once
#endif
        listener->set_recv_timeout(kPollMs);
        if (!listener->bind(state_.active().tcp_port, ip) || !listener->listen())
            why = "TCP " + endpoint(ip, state_.active().tcp_port) + ": " + listener->last_error_text();
        udp->set_reuse_address(true);
        udp->set_broadcast(true);
        udp->set_recv_timeout(kPollMs);
        if (why.empty() && !udp->bind(discovery_port_, ip))
            why = "UDP " + endpoint(ip, discovery_port_) + ": " + udp->last_error_text();
    }
    // Port 0 lets the system choose, so the port really bound is written back into the state, and
    // the log and bound_tcp_port() then report that one.
    if (why.empty() && state_.active().tcp_port == 0)
        state_.settle_tcp_port(listener->local_port());
    bound_tcp_port_ = state_.active().tcp_port;

    QJsonObject f;
    f.insert("ip", QString::fromStdString(ip));
    f.insert("tcp_port", bound_tcp_port_);
    f.insert("mac", QString::fromStdString(mac_text(state_.active().mac)));
    f.insert("boots", state_.boots());
    if (!why.empty()) {
        // Up, but nobody can reach it: what a unit does with an address it cannot use.
        listener.reset();
        udp.reset();
        f.insert("error", QString::fromStdString(why));
        lock.unlock();
        if (hooks_.log)
            hooks_.log->event("bind_failed", index_, f);
        if (error)
            *error = "unit " + std::to_string(index_) + ": " + why;
        return false;
    }
    listener_ = listener;
    udp_ = udp;
    // Set before the threads start, as both loops end at once when it is false. They begin by
    // locking mutex_, so they wait until it is released below.
    running_ = true;
    accept_thread_ = std::thread(&SimulatedUnit::accept_loop, this);
    datagram_thread_ = std::thread(&SimulatedUnit::datagram_loop, this);
    lock.unlock();
    if (hooks_.log)
        hooks_.log->event("power_on", index_, f);
    return true;
}

// Stops the unit from whatever phase it is in; on an unpowered one it merely records the new
// phase. It joins the unit's threads, so calling it from one of them would make that thread wait
// for itself.
void SimulatedUnit::power_off(UnitPhase phase) {
    std::shared_ptr<net::Socket> listener, udp;
    bool was_on;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        was_on = phase_ == UnitPhase::On;
        phase_ = phase;
        listener = std::move(listener_);
        udp = std::move(udp_);
    }
    // Cleared before connections_mutex_ is taken below. accept_loop() tests it under that mutex,
    // so a new connection is either in the list and shut down here or not added at all.
    running_ = false;
    if (listener)
        listener->shutdown();
    if (udp)
        udp->shutdown();
    std::list<std::shared_ptr<Connection>> connections;
    {
        // Shutting down, not closing, wakes a serve() blocked in a receive while the socket object
        // stays valid for it.
        std::lock_guard<std::mutex> lock(connections_mutex_);
        for (auto &c : connections_)
            c->socket->shutdown();
    }
    if (accept_thread_.joinable())
        accept_thread_.join();
    if (datagram_thread_.joinable())
        datagram_thread_.join();
    {
        // The accept thread has ended: no connection can be added any more.
        std::lock_guard<std::mutex> lock(connections_mutex_);
        // Moved out so that the joins below run without the mutex, which serve() needs in
        // close_connection() before it can end.
        connections.swap(connections_);
    }
    for (auto &c : connections)
        if (c->thread.joinable())
            c->thread.join();
    Ip4 ip{};
    bool release = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared in the same step as it is read, so that a repeated power_off() does not release
        // the address twice.
        release = address_held_;
        address_held_ = false;
        ip = bound_ip_;
        bound_tcp_port_ = 0;
    }
    if (release && hooks_.addresses)
        hooks_.addresses->release(ip);
    if (was_on && hooks_.log) {
        QJsonObject f;
        f.insert("phase", phase_name(phase));
        hooks_.log->event("power_off", index_, f);
    }
}

void SimulatedUnit::reap_finished_connections() {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        // done is the last thing serve() sets, after its final use of connections_mutex_, so
        // joining with that mutex held cannot deadlock.
        if ((*it)->done) {
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void SimulatedUnit::accept_loop() {
    std::shared_ptr<net::Socket> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listener = listener_;
    }
    while (running_) {
        std::string peer;
        net::Socket s = listener->accept(&peer);
        if (!s.valid()) {
            // A time-out (the usual case) has waited already; anything else must not spin.
            if (running_)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        reap_finished_connections();
        // An accepted socket inherits the listener's short receive time-out; a unit
        // waits for its client's next command for as long as the client likes.
        s.set_recv_timeout(0);
        s.set_nodelay(true);  // so that a split header really leaves in two segments
        auto c = std::make_shared<Connection>();
        c->socket = std::make_shared<net::Socket>(std::move(s));
        c->peer = peer;
        // Held across the running_ test, the insertion and the thread start, so power_off() cannot
        // sweep the list in between.
        std::lock_guard<std::mutex> lock(connections_mutex_);
        if (!running_)
            break;  // c's socket closes as it goes out of scope
        connections_.push_back(c);
        c->thread = std::thread(&SimulatedUnit::serve, this, c);
    }
}

// The mutex keeps this apart from power_off(), which may shut the same socket down from another
// thread. For a reset, a linger time of zero makes close() drop unsent data and send RST instead
// of the usual FIN.
void SimulatedUnit::close_connection(Connection &c, bool reset) {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    if (reset)
        c.socket->set_linger(true, 0);
    else
        c.socket->shutdown();
    c.socket->close();
}

// *sent collects the bytes handed to the socket, for the log. The cutting faults are looked at
// first, so a split is ignored when the answer is to be cut.
bool SimulatedUnit::send_answer(Connection &c, const Bytes &frame, const Treatment &t, Bytes *sent) {
    net::Socket &s = *c.socket;
    auto send_part = [&](std::size_t from, std::size_t to) {
        if (to <= from)
            return true;
        sent->insert(sent->end(), frame.begin() + static_cast<std::ptrdiff_t>(from),
                     frame.begin() + static_cast<std::ptrdiff_t>(to));
        return s.send_all(frame.data() + from, to - from).ok();
    };
    if (t.close_after || t.reset_after) {
        // Capped at the frame: with a 40-byte frame, 12 sends the first 12 bytes and 100 sends all
        // 40; the connection ends in both cases.
        const std::size_t n = std::min(frame.size(), t.close_after ? *t.close_after : *t.reset_after);
        send_part(0, n);
        close_connection(c, t.reset_after.has_value());
        return false;
    }
    // A split at 0, or at the frame's end or beyond, would leave one part empty, so the frame then
    // goes out whole. At 4, a 40-byte frame leaves as bytes 0 to 3, a pause, then 4 to 39.
    if (t.split_at && *t.split_at > 0 && *t.split_at < frame.size()) {
        if (!send_part(0, *t.split_at))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kSplitPauseMs));
        return send_part(*t.split_at, frame.size());
    }
    return send_part(0, frame.size());
}

// Reads one frame, answers it, then reads the next, until the client leaves, the stream stops
// making sense, a fault ends it or a reset arrives. The shared pointer keeps the connection alive
// after it has left connections_.
void SimulatedUnit::serve(std::shared_ptr<Connection> c) {
    const std::string local = local_tcp();
    if (hooks_.log) {
        QJsonObject f;
        f.insert("peer", QString::fromStdString(c->peer));
        hooks_.log->event("connected", index_, f);
    }
    net::Socket &s = *c->socket;
    for (;;) {
        Bytes header(FRAME_HEADER_SIZE);
        std::size_t got = 0;
        if (!read_exact(s, header, &got)) {
            if (got > 0 && hooks_.log) {
                header.resize(got);
                hooks_.log->frame("in", index_, c->peer, local, header, QJsonObject{{"partial", true}});
            }
            break;
        }
        const FrameHeader h = decode_header(header.data());
        if (h.magic != FRAME_MAGIC) {
            // Not a frame start: a unit cannot find its way back into such a stream.
            if (hooks_.log)
                hooks_.log->frame("in", index_, c->peer, local, header, QJsonObject{{"bad_magic", true}});
            break;
        }
        Bytes rest(static_cast<std::size_t>(h.length) + FRAME_CRC_SIZE);
        const bool whole = read_exact(s, rest, &got);
        Bytes frame = header;
        frame.insert(frame.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(got));
        if (!whole) {
            if (hooks_.log)
                hooks_.log->frame("in", index_, c->peer, local, frame, QJsonObject{{"partial", true}});
            break;
        }
        const bool crc_ok = frame_crc_ok(frame);
        if (hooks_.log)
            hooks_.log->frame("in", index_, c->peer, local, frame, QJsonObject{{"crc_ok", crc_ok}});
        if (!crc_ok)
            continue;  // a unit drops a damaged frame without a word
        const Bytes payload(frame.begin() + FRAME_HEADER_SIZE, frame.end() - FRAME_CRC_SIZE);

        Treatment t;
        Reply reply;
        int occurrence;
        {
            // One lock covers counting, choosing the treatment and handling, so two connections
            // sending the same command get different occurrence numbers and their changes do not
            // mix. Commands dropped by a fault are counted too; damaged frames never get here.
            std::lock_guard<std::mutex> lock(mutex_);
            occurrence = state_.count_command(h.cmd);
            t = faults_.treatment(h.cmd, occurrence);
            if (t.silent) {
                reply.note = "ignored";
            } else if (t.status) {
                reply.payload = state_.refusal(h.cmd, *t.status);
                reply.note = "refused";
            } else {
                reply = state_.handle(h.cmd, payload);
            }
        }
        if (hooks_.log) {
            QJsonObject f;
            f.insert("cmd", h.cmd);
            f.insert("name", QString::fromStdString(command_name(h.cmd)));
            f.insert("occurrence", occurrence);
            if (!reply.note.empty())
                f.insert("note", QString::fromStdString(reply.note));
            if (!t.names.empty())
                f.insert("faults", names_json(t.names));
            hooks_.log->event("command", index_, f);
        }
        // Called without mutex_, since a listener that builds a report calls state(), which locks
        // it.
        if (!t.silent && !t.status && hooks_.state_changed)
            hooks_.state_changed();
        if (t.silent)
            continue;

        // Changes the payload before it is framed, unlike close_after, which cuts the finished
        // frame. A 10-byte payload set to 4 keeps its first 4 bytes; set to 16 it gains 6 zero
        // bytes.
        if (t.answer_size)
            reply.payload.resize(*t.answer_size, 0);
        const Bytes answer = encode_frame(t.echo.value_or(h.cmd), reply.payload, h.sequence, uptime_ms(),
                                          t.bad_magic ? kWrongMagic : FRAME_MAGIC);
        // Sleeps in short steps so that power_off() need not wait out a long delay. Steps are
        // whole: 25 ms takes three of them, 30 ms.
        for (int waited = 0; waited < t.delay_ms && running_; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Bytes sent;
        const bool goes_on = send_answer(*c, answer, t, &sent);
        if (hooks_.log) {
            QJsonObject f;
            if (!t.names.empty())
                f.insert("faults", names_json(t.names));
            if (sent.size() != answer.size())
                f.insert("partial", true);
            hooks_.log->frame("out", index_, c->peer, local, sent, f);
        }
        if (reply.reboot) {
            // The answer is out (or was cut short by a fault): the unit drops the
            // connection and restarts all the same.
            close_connection(*c, false);
            // UnitLine's hook only queues the reboot for its scheduler. Running it here would have
            // power_off() join the thread it is running on.
            if (hooks_.reset_requested)
                hooks_.reset_requested(index_);
            break;
        }
        if (!goes_on)
            break;
    }
    close_connection(*c, false);  // a no-op when a fault or the reset closed it already
    if (hooks_.log) {
        QJsonObject f;
        f.insert("peer", QString::fromStdString(c->peer));
        hooks_.log->event("disconnected", index_, f);
    }
    // Must stay last: from here on the accept thread may join this one while it holds
    // connections_mutex_.
    c->done = true;
}

void SimulatedUnit::datagram_loop() {
    std::shared_ptr<net::Socket> udp;
    std::string local;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        udp = udp_;
        local = endpoint(ip_text(bound_ip_), discovery_port_);
    }
    Bytes buf(4096);
    while (running_) {
        std::string peer;
        std::uint16_t peer_port = 0;
        net::Result r = udp->recv_from(buf.data(), buf.size(), &peer, &peer_port);
        if (!r.ok() || !running_)
            continue;
        const Bytes datagram(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.bytes));
        const auto request = parse_discovery_request(datagram);
        if (hooks_.log)
            hooks_.log->datagram("in", index_, endpoint(peer, peer_port), local, datagram,
                                 QJsonObject{{"valid", request.has_value()}});
        if (request)
            answer_discovery(*request, peer, peer_port);
    }
}

// Runs on the line's listening thread for broadcasts and on the datagram thread for requests sent
// to the unit itself, possibly at the same time.
void SimulatedUnit::answer_discovery(const DiscoveryRequest &request, const std::string &peer,
                                     std::uint16_t peer_port) {
    std::shared_ptr<net::Socket> udp;
    Bytes answer;
    std::string local;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // udp_ is null while On when the unit came up without a usable address or port.
        if (phase_ != UnitPhase::On || !udp_)
            return;
        // The copied pointer keeps the socket object alive if power_off() drops its own before the
        // send below.
        udp = udp_;
        answer = encode_discovery_answer(state_.identity(), request.seq);
        local = endpoint(ip_text(bound_ip_), discovery_port_);
    }
    if (faults_.no_discovery) {
        if (hooks_.log)
            hooks_.log->event("discovery_ignored", index_, QJsonObject{{"faults", "no-discovery"}});
        return;
    }
    if (faults_.discovery_size)
        answer.resize(*faults_.discovery_size, 0);
    QJsonObject f;
    net::Result sent;
    if (faults_.discovery_from) {
        // Answer from another address than the one inside the answer.
        f.insert("faults", "discovery-from");
        const Ip4 from = *faults_.discovery_from;
        std::string why;
        // A failed acquire holds nothing, so this way out does not release; past it the address is
        // given back below whether or not the bind worked.
        if (hooks_.addresses && !hooks_.addresses->acquire(from, &why)) {
            if (hooks_.log)
                hooks_.log->event("send_failed", index_, QJsonObject{{"error", QString::fromStdString(why)}});
            return;
        }
        net::Socket other = net::Socket::udp();
        other.set_reuse_address(true);
        if (other.bind(0, ip_text(from))) {
            local = endpoint(ip_text(from), other.local_port());
            sent = other.send_to(answer.data(), answer.size(), peer, peer_port);
        } else {
            sent.message = other.last_error_text();
        }
        other.close();
        if (hooks_.addresses)
            hooks_.addresses->release(from);
    } else {
        sent = udp->send_to(answer.data(), answer.size(), peer, peer_port);
    }
    if (!sent.ok())
        f.insert("error", QString::fromStdString(sent.message));
    if (hooks_.log)
        hooks_.log->datagram("out", index_, endpoint(peer, peer_port), local, answer, f);
}

}  // namespace unitsim

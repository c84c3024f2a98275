/*
 * Runs a line of units on two threads: one receives discovery requests and hands them to the
 * units, the other runs timed tasks that change power. start() builds the units, binds the
 * listener and powers up before either thread exists. Resets, advance() and set_power() only post
 * tasks; a reboot passes through reboot(), a delay and finish_reboot(), which in line mode leads
 * to the swap. mutex_ guards the queue, current_ and the listeners, and is released before a task
 * or listener runs, because those take it again.
 */
#include "simulator/unit_line.h"

#include <QJsonArray>

#include <algorithm>
#include <cstdio>

#include "simulator/event_log.h"
#include "simulator/state_report.h"

namespace unitsim {

namespace {
// Receive timeout of the listener, so listen_loop() gets to recheck running_ even when no datagram
// arrives.
constexpr int kPollMs = 200;
}

bool make_profiles(const LineOptions &o, std::vector<UnitProfile> *profiles, std::string *error) {
    profiles->clear();
    if (o.units < 1) {
        *error = "a line needs at least one unit";
        return false;
    }
    // Side by side, .100 with 3 units ends at .102, while .253 with 3 units would reach 255 and is
    // refused. In line mode the units share one address, so their number does not matter.
    const int last_host = o.first_ip[3] + (o.line_mode ? 0 : o.units - 1);
    if (o.first_ip[3] == 0 || last_host > 254) {
        *error = "the units' addresses must stay within ." + std::to_string(o.first_ip[3]) + " to .254";
        return false;
    }
    const std::uint32_t mac_low = (static_cast<std::uint32_t>(o.first_mac[3]) << 16) | (o.first_mac[4] << 8) |
                                  o.first_mac[5];
    for (int i = 1; i <= o.units; ++i) {
        UnitProfile p;
        p.index = i;
        p.product_name = o.product_name;
        p.product_model = o.product_model;
        char serial[32];
        // Four digits is a minimum width: unit 7 gives 0007, unit 10000 gives all five digits.
        std::snprintf(serial, sizeof(serial), "%04d", i);
        p.serial_number = o.serial_prefix + serial;
        p.firmware = o.firmware;
        Ip4 ip = o.first_ip;
        if (!o.line_mode)
            ip[3] = static_cast<std::uint8_t>(o.first_ip[3] + i - 1);
        Mac mac = o.first_mac;
        // Only the lower three bytes count up, with carry: 10:00:FF is followed by 10:01:00. The
        // mask wraps FF:FF:FF to 00:00:00, leaving the upper three bytes alone.
        const std::uint32_t low = (mac_low + static_cast<std::uint32_t>(i - 1)) & 0xFFFFFF;
        mac[3] = static_cast<std::uint8_t>(low >> 16);
        mac[4] = static_cast<std::uint8_t>(low >> 8);
        mac[5] = static_cast<std::uint8_t>(low);
        p.factory = factory_record(ip, mac, o.tcp_port, o.discovery_port);
        profiles->push_back(p);
    }
    return true;
}

UnitLine::UnitLine(LineOptions options, FaultPlan faults, EventLog *log, AddressKeeper *addresses)
    : options_(std::move(options)), faults_(std::move(faults)), log_(log), addresses_(addresses) {}

UnitLine::~UnitLine() { stop(); }

std::string UnitLine::broadcast_address() const {
    Ip4 b = options_.first_ip;
    b[3] = 255;
    return ip_text(b);
}

bool UnitLine::start(std::string *error) {
    std::vector<UnitProfile> profiles;
    if (!make_profiles(options_, &profiles, error))
        return false;

    // The tool broadcasts to {subnet}.255. On loopback that address is delivered like
    // any local address, to the one socket bound to it; in the virtual line it is the
    // interface's broadcast address. Either way one listener hears the request for the
    // whole line and every powered unit answers from its own address.
    listener_ = net::Socket::udp();
    listener_.set_broadcast(true);
#ifdef _WIN32
    // Each unit binds this same port on its own address; Winsock allows that only when
    // the listener allows its port to be shared too (Linux does not need it).
    listener_.set_reuse_address(true);
#endif
    listener_.set_recv_timeout(kPollMs);
    if (!listener_.bind(options_.discovery_port, broadcast_address())) {
        *error = "cannot bind the discovery listener " + broadcast_address() + ":" +
                 std::to_string(options_.discovery_port) + ": " + listener_.last_error_text() +
                 " (is another simulator running?)";
        return false;
    }
    // With port 0 the system picks the port, so the real number is read back after the bind and
    // before the units are built with it.
    discovery_port_ = listener_.local_port();

    for (auto &p : profiles) {
        p.factory.discovery_port = discovery_port_;
        SimulatedUnit::Hooks hooks;
        hooks.log = log_;
        hooks.addresses = addresses_;
        hooks.reset_requested = [this](int index) { on_reset(index); };
        hooks.state_changed = [this] { changed(); };
        units_.push_back(std::make_unique<SimulatedUnit>(p, faults_.for_unit(p.index), discovery_port_, hooks));
    }
    for (auto &u : units_) {
        if (options_.line_mode && u->index() > 1)
            continue;
        // One unit that cannot power up undoes the whole start. No thread is running yet, so
        // units_ can be cleared without a lock.
        if (!u->power_on(error)) {
            for (auto &v : units_)
                v->power_off();
            units_.clear();
            listener_.close();
            return false;
        }
    }
    current_ = options_.line_mode ? 1 : 0;
    running_ = true;
    listen_thread_ = std::thread(&UnitLine::listen_loop, this);
    scheduler_thread_ = std::thread(&UnitLine::scheduler_loop, this);
    changed();
    return true;
}

void UnitLine::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second call returns here, so the destructor does nothing more after an explicit
        // stop().
        if (stopping_)
            return;
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    // A task already running may still power a unit up, so the power-off below is final only after
    // this join. stop() must not be called from a task or a listener on the scheduler thread,
    // which cannot join itself.
    if (scheduler_thread_.joinable())
        scheduler_thread_.join();
    running_ = false;
    listener_.shutdown();
    if (listen_thread_.joinable())
        listen_thread_.join();
    listener_.close();
    // Units that are Done or Rebooting keep that phase; only those that were On become Off.
    for (auto &u : units_)
        u->power_off(u->phase() == UnitPhase::On ? UnitPhase::Off : u->phase());
}

void UnitLine::set_change_listener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    change_listener_ = std::move(listener);
}

void UnitLine::set_swap_listener(std::function<void(int)> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    swap_listener_ = std::move(listener);
}

void UnitLine::changed() {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The copy is called after the lock is released, so the listener may call current() or
        // report(), which lock the same mutex.
        listener = change_listener_;
    }
    if (listener)
        listener();
}

int UnitLine::current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

void UnitLine::post(int delay_ms, std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        // Entries with equal times keep their insertion order in a multimap, so tasks due at the
        // same instant run in the order they were posted.
        tasks_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), std::move(task));
    }
    wake_.notify_all();
}

void UnitLine::wait_idle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] {
        // Tasks due later do not count as work: a line whose unit is waiting out its reboot delay
        // is idle. Called from a task this would not return until stop(), as busy_ is set then.
        return stopping_ || (!busy_ && (tasks_.empty() || tasks_.begin()->first > std::chrono::steady_clock::now()));
    });
}

void UnitLine::scheduler_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            idle_.notify_all();
            wake_.wait(lock);
            continue;
        }
        const auto due = tasks_.begin()->first;
        if (due > std::chrono::steady_clock::now()) {
            idle_.notify_all();
            // A post() during this wait wakes the loop, which looks at the first entry again, so a
            // new task due earlier is not held up by a later one.
            wake_.wait_until(lock, due);
            continue;
        }
        auto task = std::move(tasks_.begin()->second);
        tasks_.erase(tasks_.begin());
        // The task has left the queue but has not finished; without this flag wait_idle() could
        // take the empty queue for idle.
        busy_ = true;
        lock.unlock();
        task();
        lock.lock();
        busy_ = false;
    }
    // Releases callers of wait_idle() that are still waiting when the line stops.
    idle_.notify_all();
}

void UnitLine::listen_loop() {
    Bytes buf(4096);
    const std::string local = broadcast_address() + ":" + std::to_string(discovery_port_);
    while (running_) {
        std::string peer;
        std::uint16_t peer_port = 0;
        net::Result r = listener_.recv_from(buf.data(), buf.size(), &peer, &peer_port);
        if (!r.ok() || !running_)
            continue;
        const Bytes datagram(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.bytes));
        const auto request = parse_discovery_request(datagram);
        if (log_)
            log_->datagram("in", 0, peer + ":" + std::to_string(peer_port), local, datagram,
                           QJsonObject{{"valid", request.has_value()}});
        if (!request)
            continue;
        // units_ does not change between the start of this thread and its end, so it is walked
        // without the lock.
        for (auto &u : units_)
            u->answer_discovery(*request, peer, peer_port);
    }
}

void UnitLine::on_reset(int index) {
    // Queued rather than run here, so a unit is not powered off from inside its own callback.
    post(0, [this, index] { reboot(index); });
}

void UnitLine::reboot(int index) {
    SimulatedUnit &u = *units_.at(static_cast<std::size_t>(index - 1));
    // A repeated reset finds the unit no longer On and is dropped, so one reboot schedules one
    // finish_reboot().
    if (u.phase() != UnitPhase::On)
        return;
    u.power_off(UnitPhase::Rebooting);
    const int delay = u.reboot_ms(options_.reboot_ms);
    if (log_)
        log_->event("reboot", index, QJsonObject{{"delay_ms", delay}});
    changed();
    post(delay, [this, index] { finish_reboot(index); });
}

void UnitLine::finish_reboot(int index) {
    SimulatedUnit &u = *units_.at(static_cast<std::size_t>(index - 1));
    if (!options_.line_mode) {
        // A unit switched off during the delay is no longer Rebooting and stays off.
        if (u.phase() == UnitPhase::Rebooting)
            power_up(index);
        return;
    }
    // False when advance() or set_power() changed the unit during the delay; the end of that
    // reboot then triggers no swap.
    const bool on_bench = u.phase() == UnitPhase::Rebooting;
    int left_before = 0;
    if (on_bench && options_.leave_powered) {
        // The careless operator leaves the rebooted unit powered and answering, and takes
        // away only the one left from the turn before.
        std::string error;
        u.power_on(&error);  // a failure is logged by the unit
        std::lock_guard<std::mutex> lock(mutex_);
        // When unit 1 finishes, this yields 0 and 1 is remembered; when unit 2 finishes, it yields
        // 1, and unit 1 is powered off below.
        left_before = left_powered_;
        left_powered_ = index;
    } else {
        // On the floor the rebooted unit now leaves the bench.
        u.load_stored_config();
        u.set_phase(UnitPhase::Done);
    }
    if (log_) {
        const UnitState s = u.state();
        QJsonObject f;
        f.insert("ip", QString::fromStdString(ip_text(s.active().local_ip)));
        f.insert("mac", QString::fromStdString(mac_text(s.active().mac)));
        f.insert("left_powered", u.phase() == UnitPhase::On);
        log_->event("reboot_done", index, f);
    }
    // A unit reset again while still powered finds its own number here and must not be switched
    // off.
    if (left_before != 0 && left_before != index) {
        units_.at(static_cast<std::size_t>(left_before - 1))->power_off(UnitPhase::Done);
        if (log_)
            log_->event("left_bench", left_before);
    }
    changed();
    bool swap = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A left-behind unit 1 that reboots while unit 2 is on the bench fails this test, so it
        // does not push unit 2 off.
        swap = on_bench && current_ == index;
    }
    if (!swap)
        return;
    if (!options_.swap_on_key) {
        swap_in_after(index);
        return;
    }
    std::function<void(int)> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listener = swap_listener_;
    }
    if (log_)
        log_->event("swap_wanted", index);
    if (listener)
        listener(index);
}

int UnitLine::swap_pause_ms() {
    if (options_.swap_max_ms <= 0)
        return 0;
    std::uniform_int_distribution<int> pause(std::max(0, options_.swap_min_ms), options_.swap_max_ms);
    return pause(random_);
}

void UnitLine::swap_in_after(int done) {
    const int pause = swap_pause_ms();
    post(pause, [this, done] {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A key press during the pause has swapped already.
            if (current_ != done)
                return;
            // After the last of 3 units this is briefly 4; power_up(4) finds no such unit and sets
            // it to 0.
            current_ = done + 1;
        }
        power_up(done + 1);
    });
}

void UnitLine::power_up(int index) {
    if (index > static_cast<int>(units_.size())) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            current_ = 0;
        }
        if (log_)
            log_->event("line_empty", 0);
        changed();
        return;
    }
    std::string error;
    units_.at(static_cast<std::size_t>(index - 1))->power_on(&error);  // a failure is logged by the unit
    changed();
}

void UnitLine::advance() {
    post(0, [this] {
        int leaving;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            leaving = current_;
            if (leaving == 0)
                return;
            // Moving current_ on makes a swap still pending from swap_in_after(leaving) give up
            // when its pause ends.
            current_ = leaving + 1;
        }
        SimulatedUnit &u = *units_.at(static_cast<std::size_t>(leaving - 1));
        u.power_off(UnitPhase::Done);
        if (log_)
            log_->event("left_bench", leaving);
        power_up(leaving + 1);
    });
}

void UnitLine::set_power(int index, bool on) {
    post(0, [this, index, on] {
        // Must come before power_up(), which takes a number past the end as the line running empty
        // and would clear current_.
        if (index < 1 || index > static_cast<int>(units_.size()))
            return;
        SimulatedUnit &u = *units_.at(static_cast<std::size_t>(index - 1));
        if (on) {
            power_up(index);
        } else {
            u.power_off(UnitPhase::Off);
            changed();
        }
    });
}

QJsonObject UnitLine::report() const {
    QJsonObject o;
    o.insert("mode", options_.line_mode ? "line" : "side-by-side");
    // current() locks mutex_, so report() must not be called with it held.
    o.insert("current", current());
    o.insert("broadcast", QString::fromStdString(broadcast_address()));
    o.insert("discovery_port", discovery_port_);
    QJsonArray units;
    for (const auto &u : units_)
        units.append(unit_report(*u));
    o.insert("units", units);
    return o;
}

}  // namespace unitsim

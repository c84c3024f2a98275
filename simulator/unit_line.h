#pragma once
// A line of simulated units: builds the units, hears discovery broadcasts for all of
// them, and powers them on and off as the placement says.
//
// Placements:
// - side by side (default): unit i is at the first address + i - 1, all powered at once;
// - line mode: every unit at the first address (the factory address) and only one
//   powered at a time, as on the floor; when the powered unit has rebooted it leaves
//   the bench and the next one powers up; advance() (a key press) swaps at once.
//   The operator may take their time over the swap (a random pause after each reboot)
//   and may be careless: the unit just written stays powered beside the next one until
//   the next one has been rebooted too.
//
// Every change of power or state runs on the line's one scheduler thread, in order.

#include <QJsonObject>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device_io/socket.h"
#include "simulator/fault_plan.h"
#include "simulator/simulated_unit.h"

namespace unitsim {

// The portable socket layer is the tool's own; the simulator compiles it in again.
namespace net = korvane::net;

class AddressKeeper;
class EventLog;

struct LineOptions {
    int units = 3;
    bool line_mode = false;
    Ip4 first_ip{{127, 0, 0, 100}};
    std::uint16_t tcp_port = 6000;                       // 0: each unit picks a free port at first power-up
    std::uint16_t discovery_port = UNIT_DISCOVERY_PORT;  // 0: a free port, the same for all
    int reboot_ms = 1500;
    std::string product_name = "KV";
    std::string product_model = "R20";
    std::string serial_prefix = "KR2024";  // serial number: prefix and the unit's number, 4 digits
    std::array<std::uint8_t, 4> firmware{{2, 1, 4, 17}};
    Mac first_mac{{0x00, 0x1C, 0x4B, 0x10, 0x00, 0x01}};  // the units' factory MACs count up from here
    // Line mode: the next unit powers up this long after the last one has rebooted, a
    // random time from min to max (0 and 0: at once).
    int swap_min_ms = 0;
    int swap_max_ms = 0;
    // Line mode: the rebooted unit stays powered (with its new configuration) until the
    // unit after it has rebooted; only the last unit is ever left behind.
    bool leave_powered = false;
    // Line mode: after a reboot the next unit powers up only when advance() is called (a
    // key, or the operator of a station's several slots, who serves one slot at a time);
    // the swap listener hears that the bench waits for it.
    bool swap_on_key = false;
};

// The profiles of a line's units, or an error when they do not fit (addresses past .254).
bool make_profiles(const LineOptions &options, std::vector<UnitProfile> *profiles, std::string *error);

class UnitLine {
public:
    UnitLine(LineOptions options, FaultPlan faults, EventLog *log, AddressKeeper *addresses);
    ~UnitLine();
    UnitLine(const UnitLine &) = delete;
    UnitLine &operator=(const UnitLine &) = delete;

    // Binds the discovery listener on the subnet's broadcast address, powers the units
    // and starts the scheduler. False with a reason when an address or port is taken.
    bool start(std::string *error);
    // Powers everything off and stops the threads. Safe to call more than once.
    void stop();

    // Line mode: the unit on the bench leaves it and the next one powers up.
    void advance();
    // Powers one unit (1-based) off or on, whatever the mode.
    void set_power(int index, bool on);
    // Runs every scheduled change that is due now, then returns (tests).
    void wait_idle();

    // Called after every change of a unit's state or power, on the thread that made it.
    void set_change_listener(std::function<void()> listener);
    // Line mode with swap_on_key: called with the unit's number when it has rebooted and
    // left the bench, which now waits for advance(). On the scheduler thread.
    void set_swap_listener(std::function<void(int)> listener);

    std::uint16_t discovery_port() const { return discovery_port_; }
    std::string broadcast_address() const;
    int size() const { return static_cast<int>(units_.size()); }
    const SimulatedUnit &unit(int index) const { return *units_.at(static_cast<std::size_t>(index - 1)); }
    // The unit on the bench in line mode (0 when none is left).
    int current() const;

    // The line and every unit, for the state file and the ready line.
    QJsonObject report() const;

private:
    void post(int delay_ms, std::function<void()> task);
    void scheduler_loop();
    void listen_loop();
    void on_reset(int index);
    void reboot(int index);
    void finish_reboot(int index);
    void power_up(int index);
    // Line mode: powers the unit after `done` once the operator has swapped (now or later).
    void swap_in_after(int done);
    int swap_pause_ms();
    void changed();

    LineOptions options_;
    FaultPlan faults_;
    EventLog *log_;
    AddressKeeper *addresses_;
    std::vector<std::unique_ptr<SimulatedUnit>> units_;
    std::uint16_t discovery_port_ = 0;

    net::Socket listener_;
    std::thread listen_thread_;
    std::atomic<bool> running_{false};

    mutable std::mutex mutex_;  // tasks_, current_, busy_, change_listener_
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
    bool busy_ = false;
    bool stopping_ = false;
    int current_ = 0;
    std::function<void()> change_listener_;
    std::function<void(int)> swap_listener_;
    std::thread scheduler_thread_;
    std::mt19937 random_{std::random_device{}()};  // scheduler thread only
    int left_powered_ = 0;                         // the written unit still on the bench (careless operator)
};

}  // namespace unitsim

#pragma once
// One simulated unit on the network: a TCP control service on its own address and
// port, a UDP socket on its own address and the discovery port, and its state.
//
// Threads: while powered, one thread accepts control connections, one serves each
// connection, and one reads datagrams sent to the unit's own address. Discovery
// broadcasts are heard by the line (unit_line.h), which hands each request to every
// powered unit through answer_discovery(). power_on() and power_off() are called by
// the line's scheduler only, never from the unit's own threads; a RESET_DEVICE reaches
// the line through the reset hook.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device_io/socket.h"
#include "simulator/fault_plan.h"
#include "simulator/unit_state.h"

namespace unitsim {

// The portable socket layer is the tool's own; the simulator compiles it in again.
namespace net = korvane::net;

class AddressKeeper;
class EventLog;

// Where a unit stands in the line: unpowered, on the network, rebooting, or taken off
// the bench after its turn (line mode).
enum class UnitPhase { Off, On, Rebooting, Done };
const char *phase_name(UnitPhase phase);

class SimulatedUnit {
public:
    struct Hooks {
        EventLog *log = nullptr;
        AddressKeeper *addresses = nullptr;
        std::function<void(int index)> reset_requested;  // from a connection thread
        std::function<void()> state_changed;             // from any of the unit's threads
    };

    SimulatedUnit(UnitProfile profile, UnitFaults faults, std::uint16_t discovery_port, Hooks hooks);
    ~SimulatedUnit();
    SimulatedUnit(const SimulatedUnit &) = delete;
    SimulatedUnit &operator=(const SimulatedUnit &) = delete;

    // Boots with the stored configuration and opens the unit's sockets. False with a
    // reason when the unit came up unreachable (its address or port cannot be bound);
    // it still counts as powered then, as a unit with a broken configuration would.
    bool power_on(std::string *error);
    // Drops every connection and closes the sockets. `phase` is where it goes.
    void power_off(UnitPhase phase = UnitPhase::Off);
    // Loads the stored configuration without coming up (a reboot that ends off the bench).
    void load_stored_config();
    void set_phase(UnitPhase phase);

    // Answers a discovery request that the line heard, from the unit's own socket.
    void answer_discovery(const DiscoveryRequest &request, const std::string &peer, std::uint16_t peer_port);

    int index() const { return index_; }
    UnitPhase phase() const;
    UnitState state() const;
    int reboot_ms(int line_default) const;
    // The address and port the control service is bound to ("" / 0 while off).
    std::string bound_address() const;
    std::uint16_t bound_tcp_port() const;

private:
    struct Connection {
        std::shared_ptr<net::Socket> socket;
        std::thread thread;
        std::atomic<bool> done{false};
        std::string peer;
    };

    void accept_loop();
    void datagram_loop();
    void serve(std::shared_ptr<Connection> connection);
    // Sends one answer as the treatment says; false when the connection is over.
    bool send_answer(Connection &c, const Bytes &frame, const Treatment &t, Bytes *sent);
    void close_connection(Connection &c, bool reset);
    void reap_finished_connections();
    std::uint32_t uptime_ms() const;
    std::string local_tcp() const;

    const int index_;
    const UnitFaults faults_;
    const std::uint16_t discovery_port_;
    Hooks hooks_;

    mutable std::mutex mutex_;  // state_, phase_, sockets and the bound address
    UnitState state_;
    UnitPhase phase_ = UnitPhase::Off;
    std::shared_ptr<net::Socket> listener_;
    std::shared_ptr<net::Socket> udp_;
    bool address_held_ = false;
    Ip4 bound_ip_{};
    std::uint16_t bound_tcp_port_ = 0;
    std::chrono::steady_clock::time_point boot_time_;

    std::atomic<bool> running_{false};
    std::thread accept_thread_;
    std::thread datagram_thread_;
    std::mutex connections_mutex_;  // connections_, and every close or shutdown of their sockets
    std::list<std::shared_ptr<Connection>> connections_;
};

}  // namespace unitsim

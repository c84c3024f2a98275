#pragma once
// Makes a unit's address exist on this machine before the unit binds it.
//
// On loopback nothing is needed: every 127.x.y.z address is local on Linux. Inside the
// virtual line's network namespace the units' addresses come and go as units are
// re-addressed, so the simulator adds each one to the line's interface as a /32 while
// some unit uses it, and removes it afterwards (with the `ip` command, as root).
//
// Changing addresses is refused in the machine's own network namespace: the simulator
// must never put a 10.10.10.x address on a real interface.

#include <map>
#include <mutex>
#include <string>

#include "simulator/sim_codec.h"

namespace unitsim {

class EventLog;

class AddressKeeper {
public:
    virtual ~AddressKeeper() = default;
    // Takes one use of ip; true when the address is usable.
    virtual bool acquire(const Ip4 &ip, std::string *error) = 0;
    // Gives one use back.
    virtual void release(const Ip4 &ip) = 0;
};

// Loopback: nothing to do.
class FixedAddresses : public AddressKeeper {
public:
    bool acquire(const Ip4 &, std::string *) override { return true; }
    void release(const Ip4 &) override {}
};

// Adds and removes /32 addresses on one interface with `ip -4 addr add|del`.
class InterfaceAddresses : public AddressKeeper {
public:
    InterfaceAddresses(std::string device, EventLog *log);
    ~InterfaceAddresses() override;  // removes every address it added
    bool acquire(const Ip4 &ip, std::string *error) override;
    void release(const Ip4 &ip) override;

    // True when this process runs in a named network namespace (one made with
    // "ip netns add"), not in the machine's own. Always false where namespaces do not exist.
    static bool in_private_network_namespace();

private:
    bool run_ip(const char *verb, const Ip4 &ip, std::string *error);

    std::string device_;
    EventLog *log_;
    std::mutex mutex_;
    std::map<Ip4, int> uses_;
};

}  // namespace unitsim

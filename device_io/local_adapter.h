#pragma once
// The station's own network adapters, each named by the IPv4 address it holds.
//
// A slot of a station is one adapter with a static address in the factory subnet and one
// unit behind it; every socket of the slot is tied to that adapter (Socket::tcp(adapter),
// Socket::bind_to_adapter, the discovery socket, the ARP flush). Found from the address
// with the system's own list of adapters (getifaddrs on Linux, GetAdaptersAddresses on
// Windows): the Windows build of Qt is made without its network module.
//
// Free of Qt, like the socket layer.

#include <optional>
#include <string>
#include <vector>

namespace korvane {

namespace net {

struct LocalAdapter {
    std::string address;  // the station's IPv4 address on it, dotted: what names the slot
    std::string name;     // the interface's name (Linux: eth1; Windows: its friendly name)
    unsigned index = 0;   // the system's interface index
    bool up = false;      // the system reports the adapter as up (on Windows: connected)

    // False for the default value, which stands for "no adapter: every interface".
    bool valid() const { return !address.empty(); }
    bool operator==(const LocalAdapter &o) const {
        return address == o.address && name == o.name && index == o.index && up == o.up;
    }
};

// Every IPv4 address of this machine, one entry per address, in the system's order;
// loopback included. Empty when the system's list cannot be read.
std::vector<LocalAdapter> local_adapters();

// The adapter that holds `address` (dotted IPv4), if any on this machine does.
std::optional<LocalAdapter> adapter_holding(const std::string &address);

// The adapters whose address lies in the /24 `subnet` (its first three octets, such as
// "10.10.10", as the tool forms its subnet everywhere), ordered by address. Loopback
// never counts: it is no slot.
std::vector<LocalAdapter> adapters_in_subnet(const std::string &subnet);

}  // namespace net

}  // namespace korvane

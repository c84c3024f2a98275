// The adapter list from getifaddrs (Linux and the BSDs).
#include "device_io/local_adapter.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace korvane {

namespace net {

std::vector<LocalAdapter> local_adapters() {
    std::vector<LocalAdapter> adapters;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return adapters;
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr)
            continue;
        char text[INET_ADDRSTRLEN] = {0};
        const auto *in = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr)
            continue;
        LocalAdapter adapter;
        adapter.address = text;
        // A second address on an interface comes with its label ("eth1:2"); the interface
        // itself, which sockets are bound to, is the part before the colon.
        adapter.name = entry->ifa_name;
        const std::string::size_type colon = adapter.name.find(':');
        if (colon != std::string::npos)
            adapter.name.erase(colon);
        adapter.index = ::if_nametoindex(adapter.name.c_str());
        adapter.up = (entry->ifa_flags & IFF_UP) != 0;
        adapters.push_back(adapter);
    }
    ::freeifaddrs(list);
    return adapters;
}

}  // namespace net

}  // namespace korvane

#include "device_io/local_adapter.h"

#include <algorithm>
#include <cstdio>

namespace korvane {

namespace net {

namespace {

// The four octets of a dotted IPv4 address, or nothing.
std::optional<std::vector<int>> octets(const std::string &address) {
    int a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(address.c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &tail) != 4)
        return std::nullopt;
    for (int v : {a, b, c, d})
        if (v < 0 || v > 255)
            return std::nullopt;
    return std::vector<int>{a, b, c, d};
}

}  // namespace

std::optional<LocalAdapter> adapter_holding(const std::string &address) {
    if (!octets(address))
        return std::nullopt;
    for (const LocalAdapter &adapter : local_adapters())
        if (adapter.address == address)
            return adapter;
    return std::nullopt;
}

std::vector<LocalAdapter> adapters_in_subnet(const std::string &subnet) {
    std::vector<LocalAdapter> found;
    const std::optional<std::vector<int>> want = octets(subnet + ".0");
    if (!want)
        return found;
    for (const LocalAdapter &adapter : local_adapters()) {
        const std::optional<std::vector<int>> have = octets(adapter.address);
        if (!have || (*have)[0] == 127)
            continue;
        if (std::equal(have->begin(), have->begin() + 3, want->begin()))
            found.push_back(adapter);
    }
    std::sort(found.begin(), found.end(), [](const LocalAdapter &x, const LocalAdapter &y) {
        return (*octets(x.address))[3] < (*octets(y.address))[3];
    });
    return found;
}

}  // namespace net

}  // namespace korvane

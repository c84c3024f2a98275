// The adapter list from GetAdaptersAddresses (IP Helper).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include "device_io/local_adapter.h"

namespace korvane {

namespace net {

namespace {

// A wide text of the system's as UTF-8.
std::string utf8(const wchar_t *wide) {
    if (wide == nullptr || *wide == 0)
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], size, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size - 1));
    return text;
}

}  // namespace

std::vector<LocalAdapter> local_adapters() {
    std::vector<LocalAdapter> adapters;
    // The size the list needs is asked for first; it may grow between the two calls
    // (an adapter plugged in), so the call is tried a few times.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
    }
    if (rc != NO_ERROR)
        return adapters;
    for (auto *a = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()); a != nullptr; a = a->Next) {
        for (IP_ADAPTER_UNICAST_ADDRESS *u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN] = {0};
            const auto *in = reinterpret_cast<const sockaddr_in *>(u->Address.lpSockaddr);
            if (inet_ntop(AF_INET, const_cast<in_addr *>(&in->sin_addr), text, sizeof(text)) == nullptr)
                continue;
            LocalAdapter adapter;
            adapter.address = text;
            adapter.name = utf8(a->FriendlyName);
            if (adapter.name.empty())
                adapter.name = a->AdapterName != nullptr ? a->AdapterName : std::string();
            // The IPv4 interface index: what IP_UNICAST_IF takes.
            adapter.index = a->IfIndex;
            adapter.up = a->OperStatus == IfOperStatusUp;
            adapters.push_back(adapter);
        }
    }
    return adapters;
}

}  // namespace net

}  // namespace korvane

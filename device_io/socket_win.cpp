// The socket layer's system calls for Winsock.
#include <cstring>

#include "device_io/local_adapter.h"
#include "device_io/socket.h"
#include "device_io/socket_p.h"

namespace korvane {

namespace net {

namespace platform {

std::uintptr_t invalid_handle() { return static_cast<std::uintptr_t>(INVALID_SOCKET); }

void start_library() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

int last_error() { return WSAGetLastError(); }
bool would_block(int code) { return code == WSAEWOULDBLOCK; }
bool interrupted(int code) { return code == WSAEINTR; }
bool is_timeout(int code) { return code == WSAETIMEDOUT || code == WSAEWOULDBLOCK; }
int timeout_code() { return WSAETIMEDOUT; }
bool is_refused(int code) { return code == WSAECONNREFUSED; }
bool is_connect_timeout(int code) { return code == WSAETIMEDOUT; }
bool connect_pending(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
int invalid_argument_code() { return WSAEINVAL; }
int not_a_socket_code() { return WSAENOTSOCK; }

int poll_one(std::uintptr_t handle, bool for_read, bool for_write, int timeout_ms, int *error, bool *hung_up) {
    WSAPOLLFD pfd;
    pfd.fd = native(handle);
    // WSAPoll refuses the priority-band bits that POLLIN/POLLOUT include on some sockets;
    // normal data is all these sockets carry.
    pfd.events = static_cast<short>((for_read ? POLLRDNORM : 0) | (for_write ? POLLWRNORM : 0));
    pfd.revents = 0;
    const int n = WSAPoll(&pfd, 1, timeout_ms);
    if (n > 0) {
        if (hung_up)
            *hung_up = (pfd.revents & (POLLHUP | POLLERR)) != 0;
        return 1;
    }
    if (n == 0)
        return 0;
    *error = WSAGetLastError();
    return -1;
}

int wait_connected(std::uintptr_t handle, int timeout_ms, int *error) {
    // A refused connect shows in WSAPoll only as an error after a long delay on some
    // Windows versions; select reports it in the exception set at once.
    fd_set wset, eset;
    FD_ZERO(&wset);
    FD_ZERO(&eset);
    FD_SET(native(handle), &wset);
    FD_SET(native(handle), &eset);
    timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    const int n = ::select(0, nullptr, &wset, &eset, &tv);
    if (n < 0)
        *error = WSAGetLastError();
    return n > 0 ? 1 : n;
}

bool set_blocking(std::uintptr_t handle, bool blocking) {
    u_long mode = blocking ? 0 : 1;
    return ioctlsocket(native(handle), FIONBIO, &mode) == 0;
}

void shutdown_both(std::uintptr_t handle) { ::shutdown(native(handle), SD_BOTH); }

void close_handle(std::uintptr_t handle) { ::closesocket(native(handle)); }

std::string resolver_error(int rc) { return error_text(rc != 0 ? rc : WSAHOST_NOT_FOUND); }

DatagramFailure classify_datagram_failure(int code) {
    // A datagram larger than the buffer: Windows reports it as an error but has filled
    // the buffer; the caller's buffer is the datagram's first bytes.
    if (code == WSAEMSGSIZE)
        return DatagramFailure::Truncated;
    // An ICMP port-unreachable from an earlier send surfaces here on Windows.
    if (code == WSAECONNRESET)
        return DatagramFailure::Retry;
    return DatagramFailure::Fail;
}

int set_exclusive_address(std::uintptr_t handle, bool on) {
    int v = on ? 1 : 0;
    if (setsockopt(native(handle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&v), sizeof(v)) != 0)
        return WSAGetLastError();
    return 0;
}

int tie_to_adapter(std::uintptr_t handle, const LocalAdapter &adapter) {
    // Windows sends a socket bound to an address through the adapter that holds it (the
    // strong host model), except broadcasts, which follow the routes: IP_UNICAST_IF names
    // the adapter for those. It takes the interface index in network byte order.
    const DWORD index = htonl(static_cast<u_long>(adapter.index));
    if (setsockopt(native(handle), IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char *>(&index), sizeof(index)) !=
        0)
        return WSAGetLastError();
    return 0;
}

}  // namespace platform

std::string error_text(int code) {
    // The wide form, converted to UTF-8: the ANSI form would come in the system's code
    // page (GBK on a Chinese Windows) and turn to noise in the log.
    wchar_t *buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) {
        int size = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        if (size > 0) {
            text.resize(static_cast<std::size_t>(size));
            WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), &text[0], size, nullptr, nullptr);
        }
    }
    if (text.empty())
        text = "error " + std::to_string(code);
    if (buf)
        LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

}  // namespace net

}  // namespace korvane

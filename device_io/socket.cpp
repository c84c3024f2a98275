// The socket layer's shared part: time-outs, readiness waits, partial sends, address
// text. What differs between the systems is in socket_unix.cpp and socket_win.cpp,
// behind the functions of socket_p.h.
#include "device_io/socket.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "device_io/local_adapter.h"
#include "device_io/socket_p.h"

namespace korvane {

namespace net {

using platform::native;

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// Resolves an IPv4 address or host name. Returns an empty message on success.
std::string resolve_ipv4(const std::string &host, std::uint16_t port, sockaddr_in *out) {
    std::memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1)
        return std::string();
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    addrinfo *res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr)
        return platform::resolver_error(rc);
    out->sin_addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return std::string();
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline for a limit of limit_ms (0: no limit, -1 returned),
// never less than 0.
int time_left(int limit_ms, Clock::time_point deadline) {
    // A negative time-out makes poll wait without limit, so a stored limit of 0 becomes -1 here,
    // while a limit that has run out becomes 0, a poll that returns at once.
    if (limit_ms <= 0)
        return -1;
    // The cast cuts off the fraction: with 29.4 ms left it gives 29, and the result is 30. The
    // steady clock keeps changes of the system time out of the sum.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    // Rounded up, so that a wait never ends a fraction of a millisecond early.
    return static_cast<int>(left) + 1;
}

// Waits until a receive (or accept) or a send on handle would not block, for at most
// timeout_ms (-1: no limit). 1 ready (also for an error or a hang-up, which the call
// itself then reports; *hung_up tells a socket shut down), 0 time-out, -1 error with its
// code in *error.
int wait_ready(std::uintptr_t handle, bool for_send, int timeout_ms, int *error, bool *hung_up = nullptr) {
    return platform::poll_one(handle, !for_send, for_send, timeout_ms, error, hung_up);
}

template <typename T>
bool set_opt(std::uintptr_t handle, int level, int name, const T &value, std::atomic<int> *err) {
    if (setsockopt(native(handle), level, name, reinterpret_cast<const char *>(&value), sizeof(value)) != 0) {
        *err = platform::last_error();
        return false;
    }
    return true;
}

}  // namespace

void init() {
    static std::once_flag once;
    std::call_once(once, [] { platform::start_library(); });
}

// Stands in for the system's wording when one of this class's own limits runs out, so the text is
// the same on both platforms.
const char *const TIMEOUT_TEXT = "timed out";

int wait_foreign(std::uintptr_t handle, bool for_read, bool for_write, int timeout_ms, std::string *error) {
    init();
    int code = 0;
    const int n = platform::poll_one(handle, for_read, for_write, timeout_ms, &code, nullptr);
    if (n < 0 && error)
        *error = error_text(code);
    return n;
}

std::string resolve_numeric(const std::string &host, std::string *error) {
    init();
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
        if (error)
            *error = platform::resolver_error(rc);
        if (res)
            freeaddrinfo(res);
        return std::string();
    }
    char text[NI_MAXHOST] = {0};
    const int named = getnameinfo(res->ai_addr, static_cast<platform::SockLen>(res->ai_addrlen), text, sizeof(text),
                                  nullptr, 0, NI_NUMERICHOST);
    freeaddrinfo(res);
    if (named != 0) {
        if (error)
            *error = "address of " + host + " not printable";
        return std::string();
    }
    return std::string(text);
}

Socket::Handle Socket::invalid_handle() { return platform::invalid_handle(); }

Socket::~Socket() { close(); }

// Atomics cannot be moved, so their values are loaded and stored anew. The source gives up its
// handle; otherwise both destructors would close the same one.
Socket::Socket(Socket &&other) noexcept
    : handle_(other.handle_),
      last_error_(other.last_error_.load()),
      send_timeout_ms_(other.send_timeout_ms_.load()),
      recv_timeout_ms_(other.recv_timeout_ms_.load()) {
    other.handle_ = invalid_handle();
}

// The socket held so far is closed before the new one is taken over. Without the self-check,
// assigning a socket to itself would close it and keep nothing.
Socket &Socket::operator=(Socket &&other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        last_error_ = other.last_error_.load();
        send_timeout_ms_ = other.send_timeout_ms_.load();
        recv_timeout_ms_ = other.recv_timeout_ms_.load();
        other.handle_ = invalid_handle();
    }
    return *this;
}

Socket Socket::tcp() {
    init();
    // The handle goes straight to adopt even when it is invalid, because adopt then reads the
    // error code of this very call.
    return Socket::adopt(static_cast<Handle>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
}

Socket Socket::tcp(const LocalAdapter &adapter) {
    Socket s = tcp();
    if (s.valid() && adapter.valid() && !s.bind_to_adapter(adapter, 0)) {
        const int code = s.last_error();
        s.close();
        s.last_error_ = code;
    }
    return s;
}

Socket Socket::udp() {
    init();
    return Socket::adopt(static_cast<Handle>(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)));
}

// Every socket is non-blocking from its start: each receive, send and accept first
// waits for readiness with poll (WSAPoll on Windows) within its time-out, and the call
// itself never waits. The socket options SO_RCVTIMEO/SO_SNDTIMEO are never used:
// Winsock leaves a socket in an undefined state once one of them has run out, and an
// idle connection runs them out twice a second.
Socket Socket::adopt(Handle h) {
    Socket s(h);
    if (!s.valid()) {
        s.last_error_ = platform::last_error();
        return s;
    }
    if (!platform::set_blocking(h, false)) {
        int code = platform::last_error();
        s.close();
        s.last_error_ = code;
    }
    return s;
}

bool Socket::valid() const { return handle_ != invalid_handle(); }

Result Socket::fail(int code) {
    last_error_ = code;
    Result r;
    r.status = platform::is_timeout(code) ? Status::Timeout : Status::Error;
    r.error = code;
    r.message = r.status == Status::Timeout ? std::string(TIMEOUT_TEXT) : error_text(code);
    return r;
}

ConnectResult Socket::connect(const std::string &host, std::uint16_t port, int timeout_ms) {
    ConnectResult result;
    if (!valid()) {
        result.message = error_text(last_error_);
        return result;
    }
    sockaddr_in addr;
    std::string resolve_error = resolve_ipv4(host, port, &addr);
    if (!resolve_error.empty()) {
        result.message = resolve_error;
        return result;
    }
    int rc = ::connect(native(handle_), reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    int code = 0;
    if (rc != 0) {
        code = platform::last_error();
        if (platform::connect_pending(code)) {
            const int n = platform::wait_connected(handle_, timeout_ms, &code);
            if (n == 0) {
                result.failure = ConnectFailure::Timeout;
                result.message = TIMEOUT_TEXT;
                last_error_ = 0;
                return result;
            }
            if (n > 0) {
                int so_error = 0;
                platform::SockLen len = sizeof(so_error);
                getsockopt(native(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&so_error), &len);
                code = so_error;
            }
        }
    }
    if (code != 0) {
        last_error_ = code;
        result.failure = platform::is_refused(code)           ? ConnectFailure::Refused
                         : platform::is_connect_timeout(code) ? ConnectFailure::Timeout
                                                              : ConnectFailure::Other;
        result.message = error_text(code);
        return result;
    }
    result.failure = ConnectFailure::None;
    return result;
}

bool Socket::set_recv_timeout(int ms) {
    if (!valid() || ms < 0)
        return refuse_option();
    recv_timeout_ms_ = ms;
    return true;
}
bool Socket::set_send_timeout(int ms) {
    if (!valid() || ms < 0)
        return refuse_option();
    send_timeout_ms_ = ms;
    return true;
}
bool Socket::refuse_option() {
    last_error_ = valid() ? platform::invalid_argument_code() : platform::not_a_socket_code();
    return false;
}
bool Socket::set_keepalive(bool on) {
    int v = on ? 1 : 0;
    return set_opt(handle_, SOL_SOCKET, SO_KEEPALIVE, v, &last_error_);
}
bool Socket::set_nodelay(bool on) {
    int v = on ? 1 : 0;
    return set_opt(handle_, IPPROTO_TCP, TCP_NODELAY, v, &last_error_);
}
bool Socket::set_broadcast(bool on) {
    int v = on ? 1 : 0;
    return set_opt(handle_, SOL_SOCKET, SO_BROADCAST, v, &last_error_);
}
bool Socket::set_reuse_address(bool on) {
    int v = on ? 1 : 0;
    return set_opt(handle_, SOL_SOCKET, SO_REUSEADDR, v, &last_error_);
}
bool Socket::set_exclusive_address(bool on) {
    if (const int code = platform::set_exclusive_address(handle_, on)) {
        last_error_ = code;
        return false;
    }
    return true;
}
bool Socket::set_recv_buffer(int bytes) { return set_opt(handle_, SOL_SOCKET, SO_RCVBUF, bytes, &last_error_); }
bool Socket::set_linger(bool on, int seconds) {
    linger value;
    value.l_onoff = on ? 1 : 0;
    value.l_linger = static_cast<decltype(value.l_linger)>(seconds);
    return set_opt(handle_, SOL_SOCKET, SO_LINGER, value, &last_error_);
}

bool Socket::bind(std::uint16_t port, const std::string &address) {
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (address.empty()) {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        last_error_ = platform::invalid_argument_code();
        return false;
    }
    if (::bind(native(handle_), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        last_error_ = platform::last_error();
        return false;
    }
    return true;
}

bool Socket::bind_to_adapter(const LocalAdapter &adapter, std::uint16_t port) {
    if (!valid() || !adapter.valid())
        return refuse_option();
    if (const int code = platform::tie_to_adapter(handle_, adapter)) {
        last_error_ = code;
        return false;
    }
    return bind(port, adapter.address);
}

bool Socket::listen(int backlog) {
    if (::listen(native(handle_), backlog) != 0) {
        last_error_ = platform::last_error();
        return false;
    }
    return true;
}

Socket Socket::accept(std::string *peer_address) {
    const int limit = recv_timeout_ms_;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
    for (;;) {
        int code = 0;
        bool hung_up = false;
        const int left = time_left(limit, deadline);
        int ready = wait_ready(handle_, false, left, &code, &hung_up);
        if (ready <= 0) {
            last_error_ = ready == 0 ? platform::timeout_code() : code;
            return Socket();
        }
        sockaddr_in addr;
        std::memset(&addr, 0, sizeof(addr));
        platform::SockLen alen = sizeof(addr);
        auto h = ::accept(native(handle_), reinterpret_cast<sockaddr *>(&addr), &alen);
        if (h == native(invalid_handle())) {
            code = platform::last_error();
            if (platform::would_block(code) && (hung_up || left == 0)) {
                last_error_ = hung_up ? code : platform::timeout_code();
                return Socket();
            }
            // The connection went away between the wait and the accept, or a signal.
            if (platform::would_block(code) || platform::interrupted(code))
                continue;
            last_error_ = code;
            return Socket();
        }
        Socket s = adopt(static_cast<Handle>(h));
        if (!s.valid())
            last_error_ = s.last_error();
        else {
            if (peer_address) {
                char text[INET_ADDRSTRLEN] = {0};
                inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
                *peer_address = text;
            }
        }
        return s;
    }
}

int Socket::wait_readable(int timeout_ms) {
    int code = 0;
    int n = wait_ready(handle_, false, timeout_ms, &code);
    if (n < 0)
        last_error_ = code;
    return n;
}

std::uint16_t Socket::local_port() const {
    sockaddr_in addr;
    platform::SockLen len = sizeof(addr);
    if (getsockname(native(handle_), reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

std::string Socket::local_address() const {
    sockaddr_in addr;
    platform::SockLen len = sizeof(addr);
    if (getsockname(native(handle_), reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return std::string();
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
    return text;
}

Result Socket::send_all(const void *data, std::size_t len) {
    // The send time-out limits the whole call: a slow peer that takes a few bytes at a
    // time gets what is left of it, not a fresh limit for each piece.
    const int limit = send_timeout_ms_;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
    const char *p = static_cast<const char *>(data);
    std::size_t sent = 0;
    Result r;
    r.status = Status::Ok;
    while (sent < len) {
        int code = 0;
        const int left = time_left(limit, deadline);
        int ready = wait_ready(handle_, true, left, &code);
        if (ready <= 0) {
            r = fail(ready == 0 ? platform::timeout_code() : code);
            break;
        }
        auto n = ::send(native(handle_), p + sent, static_cast<int>(len - sent), kSendFlags);
        if (n < 0) {
            code = platform::last_error();
            if (platform::would_block(code) && left == 0) {
                r = fail(platform::timeout_code());
                break;
            }
            if (platform::would_block(code) || platform::interrupted(code))
                continue;  // the buffer filled again since the wait
            r = fail(code);
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    r.bytes = sent;
    return r;
}

Result Socket::recv(void *buf, std::size_t len) {
    const int limit = recv_timeout_ms_;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
    for (;;) {
        int code = 0;
        const int left = time_left(limit, deadline);
        int ready = wait_ready(handle_, false, left, &code);
        if (ready <= 0)
            return fail(ready == 0 ? platform::timeout_code() : code);
        auto n = ::recv(native(handle_), static_cast<char *>(buf), static_cast<int>(len), 0);
        if (n > 0) {
            Result r;
            r.status = Status::Ok;
            r.bytes = static_cast<std::size_t>(n);
            return r;
        }
        if (n == 0) {
            Result r;
            r.status = Status::Closed;
            return r;
        }
        code = platform::last_error();
        if (platform::would_block(code) && left == 0)
            return fail(platform::timeout_code());  // ready, yet nothing there, and no time left
        if (platform::would_block(code) || platform::interrupted(code))
            continue;
        return fail(code);
    }
}

Result Socket::send_to(const void *data, std::size_t len, const std::string &host, std::uint16_t port) {
    sockaddr_in addr;
    std::string resolve_error = resolve_ipv4(host, port, &addr);
    if (!resolve_error.empty()) {
        Result r;
        r.status = Status::Error;
        r.message = resolve_error;
        return r;
    }
    const int limit = send_timeout_ms_;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
    long long n;
    for (;;) {
        int code = 0;
        const int left = time_left(limit, deadline);
        int ready = wait_ready(handle_, true, left, &code);
        if (ready <= 0)
            return fail(ready == 0 ? platform::timeout_code() : code);
        n = ::sendto(native(handle_), static_cast<const char *>(data), static_cast<int>(len), kSendFlags,
                     reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        if (n >= 0)
            break;
        code = platform::last_error();
        if (platform::would_block(code) && left == 0)
            return fail(platform::timeout_code());
        if (platform::would_block(code) || platform::interrupted(code))
            continue;
        return fail(code);
    }
    Result r;
    r.status = Status::Ok;
    r.bytes = static_cast<std::size_t>(n);
    return r;
}

Result Socket::recv_from(void *buf, std::size_t len, std::string *from_address, std::uint16_t *from_port) {
    const int limit = recv_timeout_ms_;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
    for (;;) {
        int code = 0;
        bool hung_up = false;
        const int left = time_left(limit, deadline);
        int ready = wait_ready(handle_, false, left, &code, &hung_up);
        if (ready <= 0)
            return fail(ready == 0 ? platform::timeout_code() : code);
        sockaddr_in addr;
        std::memset(&addr, 0, sizeof(addr));
        platform::SockLen alen = sizeof(addr);
        auto n = ::recvfrom(native(handle_), static_cast<char *>(buf), static_cast<int>(len), 0,
                            reinterpret_cast<sockaddr *>(&addr), &alen);
        if (n >= 0) {
            char text[INET_ADDRSTRLEN] = {0};
            inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
            if (from_address)
                *from_address = text;
            if (from_port)
                *from_port = ntohs(addr.sin_port);
            Result r;
            r.status = Status::Ok;
            r.bytes = static_cast<std::size_t>(n);
            return r;
        }
        code = platform::last_error();
        if (platform::would_block(code)) {
            // Shut down by another thread: readable for ever, and nothing will come.
            if (hung_up) {
                Result r;
                r.status = Status::Closed;
                return r;
            }
            if (left == 0)
                return fail(platform::timeout_code());
            continue;  // a datagram dropped between the wait and the receive (a bad checksum)
        }
        switch (platform::classify_datagram_failure(code)) {
        case platform::DatagramFailure::Retry:
            continue;
        case platform::DatagramFailure::Truncated: {
            Result r;
            r.status = Status::Ok;
            r.bytes = len;
            return r;
        }
        case platform::DatagramFailure::Fail:
            break;
        }
        return fail(code);
    }
}

void Socket::shutdown() {
    if (!valid())
        return;
    platform::shutdown_both(handle_);
}

void Socket::close() {
    if (!valid())
        return;
    platform::close_handle(handle_);
    handle_ = invalid_handle();
}

}  // namespace net

}  // namespace korvane

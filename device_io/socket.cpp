/*
 * Wraps IPv4 TCP and UDP sockets of Windows and POSIX behind one move-only owner, with time limits
 * kept by the class instead of the system. The native differences are reduced to a few small
 * helpers at the top. Sockets come from tcp, udp or accept and pass through adopt, which makes
 * them non-blocking; a transfer then turns its limit into a deadline, waits for readiness, makes
 * the call, and goes round again if the call would still block. Failures leave their system code
 * in last_error_, and transfers report them as a Result. wait_foreign and resolve_numeric work
 * without a Socket.
 */
#include "device_io/socket.h"

#include <chrono>
#include <cstring>
#include <mutex>

#ifdef _WIN32
// WSAPoll came with Windows Vista; declare it whatever version the build targets.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
// Has to stand before the Windows headers, which choose their declarations by this value.
#define _WIN32_WINNT 0x0600
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace korvane {

namespace net {

namespace {

#ifdef _WIN32
using SockLen = int;
using PollFd = WSAPOLLFD;
// Read it directly after the failed call, since any later system call may overwrite the code.
int last_socket_error() { return WSAGetLastError(); }
bool would_block(int code) { return code == WSAEWOULDBLOCK; }
bool code_is_interrupt(int code) { return code == WSAEINTR; }
int poll_native(PollFd *fd, int timeout_ms) { return WSAPoll(fd, 1, timeout_ms); }
bool is_timeout(int code) { return code == WSAETIMEDOUT || code == WSAEWOULDBLOCK; }
// Has to satisfy is_timeout, because fail() turns the code back into Status::Timeout by that test.
constexpr int kTimeoutCode = WSAETIMEDOUT;
bool is_refused(int code) { return code == WSAECONNREFUSED; }
bool is_connect_timeout(int code) { return code == WSAETIMEDOUT; }
SOCKET native(std::uintptr_t h) { return static_cast<SOCKET>(h); }
#else
using SockLen = socklen_t;
using PollFd = pollfd;
int last_socket_error() { return errno; }
// POSIX allows the two codes to differ, so both are tested.
bool would_block(int code) { return code == EAGAIN || code == EWOULDBLOCK; }
bool code_is_interrupt(int code) { return code == EINTR; }
int poll_native(PollFd *fd, int timeout_ms) { return ::poll(fd, 1, timeout_ms); }
// ETIMEDOUT is not a time-out of ours: it is a connection that keep-alive or
// retransmission has given up on. Ours are the waits below running out.
bool is_timeout(int code) { return code == EAGAIN || code == EWOULDBLOCK; }
constexpr int kTimeoutCode = EAGAIN;
bool is_refused(int code) { return code == ECONNREFUSED; }
// Used for connect alone, where the system giving up on the peer does count as a time-out.
bool is_connect_timeout(int code) { return code == ETIMEDOUT; }
int native(int h) { return h; }
#endif

#ifdef MSG_NOSIGNAL
// Keeps a send to a closed connection from raising SIGPIPE, call by call, in addition to the
// process-wide setting in init().
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
// Without the flag, POSIX systems rely on init() ignoring SIGPIPE; Windows has no such signal.
constexpr int kSendFlags = 0;
#endif

// Resolves an IPv4 address or host name. Returns an empty message on success.
std::string resolve_ipv4(const std::string &host, std::uint16_t port, sockaddr_in *out) {
    std::memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    // A dotted address is settled here and never reaches the name resolver, which may block on the
    // network.
    if (inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1)
        return std::string();
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    // Restricting the answer to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo *res = nullptr;
    // The look-up is not covered by any time-out of this class: connect and send_to start their
    // limits after it.
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
#ifdef _WIN32
        return error_text(rc != 0 ? rc : WSAHOST_NOT_FOUND);
#else
        return rc != 0 ? std::string(gai_strerror(rc)) : std::string("host not found");
#endif
    }
    // Takes the first address of the list, copied out before the list is freed.
    out->sin_addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return std::string();
}

bool set_blocking(std::uintptr_t handle, bool blocking) {
#ifdef _WIN32
    // FIONBIO switches non-blocking mode on with a non-zero value, hence the inversion.
    u_long mode = blocking ? 0 : 1;
    return ioctlsocket(native(handle), FIONBIO, &mode) == 0;
#else
    int fd = static_cast<int>(handle);
    // The present flags are read first so that the change touches O_NONBLOCK and keeps the others.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
#endif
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
    for (;;) {
        PollFd pfd;
        pfd.fd = native(handle);
#ifdef _WIN32
        // WSAPoll refuses the priority-band bits that POLLIN/POLLOUT include on some
        // sockets; normal data is all these sockets carry.
        pfd.events = for_send ? POLLWRNORM : POLLRDNORM;
#else
        pfd.events = for_send ? POLLOUT : POLLIN;
#endif
        pfd.revents = 0;
        int n = poll_native(&pfd, timeout_ms);
        if (n > 0) {
            // poll reports POLLHUP and POLLERR without being asked for them, so they can arrive
            // even when there is nothing to read.
            if (hung_up)
                *hung_up = (pfd.revents & (POLLHUP | POLLERR)) != 0;
            return 1;
        }
        if (n == 0)
            return 0;
        int code = last_socket_error();
#ifndef _WIN32
        if (code == EINTR)
            continue;  // a signal; the caller's deadline still holds
#endif
        *error = code;
        return -1;
    }
}

}  // namespace

// Winsock refuses socket calls before WSAStartup, so the functions that can be a program's first
// network call run this first. call_once makes repeated and concurrent calls harmless.
void init() {
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#else
        // A send on a connection the peer has reset must fail with an error, not
        // kill the process.
        std::signal(SIGPIPE, SIG_IGN);
#endif
    });
}

// Stands in for the system's wording when one of this class's own limits runs out, so the text is
// the same on both platforms.
const char *const TIMEOUT_TEXT = "timed out";

// Waits on a handle that no Socket here needs to own, for reading, writing or both. Returns 1 when
// something happened, including an error or hang-up, without telling which direction is ready; 0
// on time-out; -1 with the reason in *error. It calls init() itself because no Socket may have
// been created yet.
int wait_foreign(std::uintptr_t handle, bool for_read, bool for_write, int timeout_ms, std::string *error) {
    init();
    for (;;) {
        PollFd pfd;
        pfd.fd = native(handle);
#ifdef _WIN32
        pfd.events = static_cast<short>((for_read ? POLLRDNORM : 0) | (for_write ? POLLWRNORM : 0));
#else
        pfd.events = static_cast<short>((for_read ? POLLIN : 0) | (for_write ? POLLOUT : 0));
#endif
        pfd.revents = 0;
        const int n = poll_native(&pfd, timeout_ms);
        if (n > 0)
            return 1;
        if (n == 0)
            return 0;
        const int code = last_socket_error();
#ifndef _WIN32
        if (code == EINTR)
            continue;  // the caller recomputes what is left of its bound
#endif
        if (error)
            *error = error_text(code);
        return -1;
    }
}

// Gives the first address of host as text, or an empty string with the reason in *error. Unlike
// resolve_ipv4 it accepts any address family, so the text may be an IPv6 address, which connect
// and bind in this class do not take.
std::string resolve_numeric(const std::string &host, std::string *error) {
    init();
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
        if (error) {
#ifdef _WIN32
            *error = error_text(rc != 0 ? rc : WSAHOST_NOT_FOUND);
#else
            *error = rc != 0 ? std::string(gai_strerror(rc)) : std::string("host not found");
#endif
        }
        if (res)
            freeaddrinfo(res);
        return std::string();
    }
    char text[NI_MAXHOST] = {0};
    // NI_NUMERICHOST prints the address digits and prevents a reverse name look-up.
    const int named = getnameinfo(res->ai_addr, static_cast<SockLen>(res->ai_addrlen), text, sizeof(text), nullptr, 0,
                                  NI_NUMERICHOST);
    // Freed only now, since getnameinfo reads the address out of this list.
    freeaddrinfo(res);
    if (named != 0) {
        if (error)
            *error = "address of " + host + " not printable";
        return std::string();
    }
    return std::string(text);
}

std::string error_text(int code) {
#ifdef _WIN32
    // The wide form, converted to UTF-8: the ANSI form would come in the system's
    // code page (GBK on a Chinese Windows) and turn to noise in the log.
    wchar_t *buf = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its pointer in buf, hence the
    // cast and the LocalFree below. IGNORE_INSERTS is needed because no arguments are passed for
    // placeholders in a message.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) {
        // The first call measures and the second converts. Since n is an explicit length without
        // the terminator, size counts none either and fits the string exactly.
        int size = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        if (size > 0) {
            text.resize(static_cast<std::size_t>(size));
            WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), &text[0], size, nullptr, nullptr);
        }
    }
    // Covers codes the system has no message for as well as a failed conversion: code 12345 would
    // give "error 12345".
    if (text.empty())
        text = "error " + std::to_string(code);
    if (buf)
        LocalFree(buf);
    // System messages end in a full stop and a line break, which would split a log line: "Access
    // is denied.\r\n" becomes "Access is denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
#else
    return std::strerror(code);
#endif
}

Socket::Handle Socket::invalid_handle() {
#ifdef _WIN32
    return static_cast<Handle>(INVALID_SOCKET);
#else
    return -1;
#endif
}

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
    // From here s owns the handle, so each return path either hands it on or closes it.
    Socket s(h);
    if (!s.valid()) {
        s.last_error_ = last_socket_error();
        return s;
    }
    if (!set_blocking(static_cast<std::uintptr_t>(h), false)) {
        // Saved before close(), which makes a system call of its own that could replace the code.
        int code = last_socket_error();
        s.close();
        s.last_error_ = code;
    }
    return s;
}

bool Socket::valid() const { return handle_ != invalid_handle(); }

// Records the code and builds the Result for it. A code that is_timeout accepts, whether from a
// wait that ran out or from the system, becomes Timeout with the fixed text; the rest become Error
// with the system's text.
Result Socket::fail(int code) {
    last_error_ = code;
    Result r;
    r.status = is_timeout(code) ? Status::Timeout : Status::Error;
    r.error = code;
    r.message = r.status == Status::Timeout ? std::string(TIMEOUT_TEXT) : error_text(code);
    return r;
}

// Resolves the host, starts the connection and waits until it is settled or timeout_ms is over.
// The stored send and receive limits play no part, and a timeout_ms of 0 means no waiting at all,
// not "no limit" as it does for them.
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
    // The socket is non-blocking, so this normally returns at once with a "pending" code; a return
    // of 0 means it is connected already.
    int rc = ::connect(native(handle_), reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    int code = 0;
    if (rc != 0) {
        code = last_socket_error();
#ifdef _WIN32
        bool pending = code == WSAEWOULDBLOCK || code == WSAEINPROGRESS;
#else
        // After a signal the connection attempt goes on in the background, so EINTR is waited out
        // like EINPROGRESS instead of calling connect again.
        bool pending = code == EINPROGRESS || code == EINTR;
#endif
        if (pending) {
#ifdef _WIN32
            // Winsock reports success in the write set and a failed attempt in the exception set;
            // watching the write set alone would turn a refusal into a time-out.
            fd_set wset, eset;
            FD_ZERO(&wset);
            FD_ZERO(&eset);
            FD_SET(native(handle_), &wset);
            FD_SET(native(handle_), &eset);
            timeval tv;
            // Split into seconds and microseconds: 1500 ms gives 1 and 500000.
            tv.tv_sec = timeout_ms / 1000;
            tv.tv_usec = (timeout_ms % 1000) * 1000;
            int n = ::select(0, nullptr, &wset, &eset, &tv);
#else
            pollfd pfd;
            pfd.fd = handle_;
            pfd.events = POLLOUT;
            pfd.revents = 0;
            int n;
            do {
                n = ::poll(&pfd, 1, timeout_ms);
            } while (n < 0 && errno == EINTR);
#endif
            if (n == 0) {
                result.failure = ConnectFailure::Timeout;
                result.message = TIMEOUT_TEXT;
                // Our own limit ran out, so there is no system code to keep, and one from an
                // earlier call must not be taken for the reason.
                last_error_ = 0;
                return result;
            }
            if (n < 0) {
                code = last_socket_error();
            } else {
                // The wait ends on failure as well as on success; SO_ERROR tells which, with 0 for
                // connected.
                int so_error = 0;
                SockLen len = sizeof(so_error);
                getsockopt(native(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&so_error), &len);
                code = so_error;
            }
        }
    }
    // Reached by an immediate refusal, a failed wait and a failure read from SO_ERROR alike, so
    // all three are classified in one place.
    if (code != 0) {
        last_error_ = code;
        result.failure = is_refused(code)           ? ConnectFailure::Refused
                         : is_connect_timeout(code) ? ConnectFailure::Timeout
                                                    : ConnectFailure::Other;
        result.message = error_text(code);
        return result;
    }
    result.failure = ConnectFailure::None;
    return result;
}

namespace {
// The option's length is taken from T, so value must have exactly the type the system expects: an
// int for the switches and sizes here, a linger structure for SO_LINGER.
template <typename T>
bool set_opt(std::uintptr_t handle, int level, int name, const T &value, std::atomic<int> *err) {
    if (setsockopt(native(handle), level, name, reinterpret_cast<const char *>(&value), sizeof(value)) != 0) {
        *err = last_socket_error();
        return false;
    }
    return true;
}

}  // namespace

// Only stores the limit. recv, recv_from and accept read it when they start, so a change does not
// reach a call that is already waiting. 0 means no limit; a negative value is refused.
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
// Sets the code the system would use, invalid argument or not a socket, so that a refused time-out
// can be reported like any other failed option. Returns false so that callers can return it
// directly.
bool Socket::refuse_option() {
#ifdef _WIN32
    last_error_ = valid() ? WSAEINVAL : WSAENOTSOCK;
#else
    last_error_ = valid() ? EINVAL : EBADF;
#endif
    return false;
}
bool Socket::set_keepalive(bool on) {
    int v = on ? 1 : 0;
    return set_opt(handle_, SOL_SOCKET, SO_KEEPALIVE, v, &last_error_);
}
// Switches off the collecting of small writes (Nagle's algorithm), which can hold back short
// messages while earlier data awaits its acknowledgement.
bool Socket::set_nodelay(bool on) {
    int v = on ? 1 : 0;
    return set_opt(handle_, IPPROTO_TCP, TCP_NODELAY, v, &last_error_);
}
// Without this option the system refuses a send to a broadcast address.
bool Socket::set_broadcast(bool on) {
    int v = on ? 1 : 0;
    return set_opt(handle_, SOL_SOCKET, SO_BROADCAST, v, &last_error_);
}
// Takes effect when the address is bound, so it has to be set before bind().
bool Socket::set_reuse_address(bool on) {
    int v = on ? 1 : 0;
    return set_opt(handle_, SOL_SOCKET, SO_REUSEADDR, v, &last_error_);
}
// On Windows this stops other sockets from binding the same port, even with address reuse.
// Elsewhere there is no such option, and true lets callers chain the setters.
bool Socket::set_exclusive_address(bool on) {
#ifdef _WIN32
    int v = on ? 1 : 0;
    return set_opt(handle_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, v, &last_error_);
#else
    (void)on;
    return true;
#endif
}
// Success does not promise the full size, since the system may apply its own maximum.
bool Socket::set_recv_buffer(int bytes) { return set_opt(handle_, SOL_SOCKET, SO_RCVBUF, bytes, &last_error_); }
// For TCP, on with 0 seconds makes close() drop unsent data and reset the connection. The cast
// follows the field's type, which is narrower on Windows.
bool Socket::set_linger(bool on, int seconds) {
    linger value;
    value.l_onoff = on ? 1 : 0;
    value.l_linger = static_cast<decltype(value.l_linger)>(seconds);
    return set_opt(handle_, SOL_SOCKET, SO_LINGER, value, &last_error_);
}

// An empty address means all interfaces; otherwise it must be a dotted IPv4 address, as names are
// not resolved here. With port 0 the system picks a free port, which local_port() then tells.
bool Socket::bind(std::uint16_t port, const std::string &address) {
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (address.empty()) {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
#ifdef _WIN32
        last_error_ = WSAEINVAL;
#else
        last_error_ = EINVAL;
#endif
        return false;
    }
    if (::bind(native(handle_), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        last_error_ = last_socket_error();
        return false;
    }
    return true;
}

bool Socket::listen(int backlog) {
    if (::listen(native(handle_), backlog) != 0) {
        last_error_ = last_socket_error();
        return false;
    }
    return true;
}

// Waits for a connection within the receive time-out. Failure gives an invalid Socket, and the
// reason is in this listener's last_error_, not in the returned object.
Socket Socket::accept(std::string *peer_address) {
    const int limit = recv_timeout_ms_;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
    for (;;) {
        int code = 0;
        bool hung_up = false;
        // Computed anew on each pass, so retries share one limit: if 200 ms of a 500 ms limit went
        // on a vanished connection, the next wait gets about 300 ms.
        const int left = time_left(limit, deadline);
        int ready = wait_ready(static_cast<std::uintptr_t>(handle_), false, left, &code, &hung_up);
        if (ready <= 0) {
            last_error_ = ready == 0 ? kTimeoutCode : code;
            return Socket();
        }
        sockaddr_in addr;
        std::memset(&addr, 0, sizeof(addr));
        SockLen alen = sizeof(addr);
        auto h = ::accept(native(handle_), reinterpret_cast<sockaddr *>(&addr), &alen);
        if (h == native(invalid_handle())) {
            code = last_socket_error();
            // Retrying would be pointless here: a listener that was shut down keeps polling as
            // ready, and left == 0 means that even the last poll without waiting brought nothing.
            if (would_block(code) && (hung_up || left == 0)) {
                last_error_ = hung_up ? code : kTimeoutCode;
                return Socket();
            }
            // The connection went away between the wait and the accept, or a signal.
            if (would_block(code) || code_is_interrupt(code))
                continue;
            last_error_ = code;
            return Socket();
        }
        // adopt makes the new socket non-blocking too. The listener's time-outs are not carried
        // over; the caller sets its own.
        Socket s = adopt(static_cast<Handle>(h));
        // Copied to the listener, where callers look for the reason of any failed accept.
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

// Takes its own limit instead of the stored one: -1 waits without end, 0 just looks. A result of 1
// can also mean an error or a hang-up, which the next receive reports; a time-out leaves
// last_error_ as it was.
int Socket::wait_readable(int timeout_ms) {
    int code = 0;
    int n = wait_ready(static_cast<std::uintptr_t>(handle_), false, timeout_ms, &code);
    if (n < 0)
        last_error_ = code;
    return n;
}

// Returns 0 when the system cannot tell, for instance on a closed socket.
std::uint16_t Socket::local_port() const {
    sockaddr_in addr;
    SockLen len = sizeof(addr);
    if (getsockname(native(handle_), reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

// Sends until all of data is handed to the system or an error or the limit ends it. bytes is set
// in either case: if 600 of 1000 bytes went out before the time-out, the result is Timeout with
// 600, and sending everything again would repeat those. A len of 0 succeeds without touching the
// socket.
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
        int ready = wait_ready(static_cast<std::uintptr_t>(handle_), true, left, &code);
        if (ready <= 0) {
            r = fail(ready == 0 ? kTimeoutCode : code);
            break;
        }
        // The system may take only part of the rest; the loop goes on from p + sent.
        auto n = ::send(native(handle_), p + sent, static_cast<int>(len - sent), kSendFlags);
        if (n < 0) {
            code = last_socket_error();
            if (would_block(code) && left == 0) {
                r = fail(kTimeoutCode);
                break;
            }
            if (would_block(code) || code_is_interrupt(code))
                continue;  // the buffer filled again since the wait
            r = fail(code);
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    // Set after the loop because fail() returns a fresh Result that knows nothing of the bytes
    // already sent.
    r.bytes = sent;
    return r;
}

// Returns as soon as some bytes are there, often fewer than len, so a caller that needs a fixed
// amount has to call again.
Result Socket::recv(void *buf, std::size_t len) {
    const int limit = recv_timeout_ms_;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
    for (;;) {
        int code = 0;
        const int left = time_left(limit, deadline);
        int ready = wait_ready(static_cast<std::uintptr_t>(handle_), false, left, &code);
        if (ready <= 0)
            return fail(ready == 0 ? kTimeoutCode : code);
        auto n = ::recv(native(handle_), static_cast<char *>(buf), static_cast<int>(len), 0);
        if (n > 0) {
            Result r;
            r.status = Status::Ok;
            r.bytes = static_cast<std::size_t>(n);
            return r;
        }
        // The peer has ended its side in an orderly way. len must be above 0, as a read of no
        // bytes would also return 0 and look like this.
        if (n == 0) {
            Result r;
            r.status = Status::Closed;
            return r;
        }
        code = last_socket_error();
        if (would_block(code) && left == 0)
            return fail(kTimeoutCode);  // ready, yet nothing there, and no time left
        if (would_block(code) || code_is_interrupt(code))
            continue;
        return fail(code);
    }
}

// Sends one datagram to a dotted address or host name within the send time-out, which starts after
// the name is resolved.
Result Socket::send_to(const void *data, std::size_t len, const std::string &host, std::uint16_t port) {
    sockaddr_in addr;
    std::string resolve_error = resolve_ipv4(host, port, &addr);
    // The resolver's reason goes into the message alone; last_error_ keeps its earlier value.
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
        int ready = wait_ready(static_cast<std::uintptr_t>(handle_), true, left, &code);
        if (ready <= 0)
            return fail(ready == 0 ? kTimeoutCode : code);
        // A datagram is taken whole or not at all, so there is no remainder to send as in
        // send_all.
        n = ::sendto(native(handle_), static_cast<const char *>(data), static_cast<int>(len), kSendFlags,
                     reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        if (n >= 0)
            break;
        code = last_socket_error();
        if (would_block(code) && left == 0)
            return fail(kTimeoutCode);
        if (would_block(code) || code_is_interrupt(code))
            continue;
        return fail(code);
    }
    Result r;
    r.status = Status::Ok;
    r.bytes = static_cast<std::size_t>(n);
    return r;
}

// Receives one datagram within the receive time-out and reports its sender where the pointers are
// not null. The buffer should hold the largest datagram expected, since what does not fit is lost.
Result Socket::recv_from(void *buf, std::size_t len, std::string *from_address, std::uint16_t *from_port) {
    const int limit = recv_timeout_ms_;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
    for (;;) {
        int code = 0;
        bool hung_up = false;
        const int left = time_left(limit, deadline);
        int ready = wait_ready(static_cast<std::uintptr_t>(handle_), false, left, &code, &hung_up);
        if (ready <= 0)
            return fail(ready == 0 ? kTimeoutCode : code);
        sockaddr_in addr;
        std::memset(&addr, 0, sizeof(addr));
        SockLen alen = sizeof(addr);
        auto n = ::recvfrom(native(handle_), static_cast<char *>(buf), static_cast<int>(len), 0,
                            reinterpret_cast<sockaddr *>(&addr), &alen);
        // Zero counts as success here: an empty datagram is valid in UDP and, unlike in recv, does
        // not mean that the peer has closed.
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
        code = last_socket_error();
        if (would_block(code)) {
            // Shut down by another thread: readable for ever, and nothing will come.
            if (hung_up) {
                Result r;
                r.status = Status::Closed;
                return r;
            }
            if (left == 0)
                return fail(kTimeoutCode);
            continue;  // a datagram dropped between the wait and the receive (a bad checksum)
        }
#ifdef _WIN32
        // A datagram larger than the buffer: Windows reports it as an error but has
        // filled the buffer; the caller's buffer is the datagram's first len bytes.
        if (code == WSAEMSGSIZE) {
            Result r;
            r.status = Status::Ok;
            r.bytes = len;
            return r;
        }
        // An ICMP port-unreachable from an earlier send surfaces here on Windows.
        if (code == WSAECONNRESET)
            continue;
#else
        if (code == EINTR)
            continue;
#endif
        return fail(code);
    }
}

// Ends the traffic but keeps the handle, so that a thread waiting in a receive wakes up while its
// handle is still valid. Call close() after that thread has left: a closed handle's number may be
// given to another socket.
void Socket::shutdown() {
    if (!valid())
        return;
#ifdef _WIN32
    ::shutdown(native(handle_), SD_BOTH);
#else
    ::shutdown(native(handle_), SHUT_RDWR);
#endif
}

// Leaves last_error_ alone, which adopt relies on, and may be called repeatedly.
void Socket::close() {
    if (!valid())
        return;
#ifdef _WIN32
    ::closesocket(native(handle_));
#else
    ::close(handle_);
#endif
    // Marks the socket as closed, so that the destructor does not close a number the system may
    // have given out again.
    handle_ = invalid_handle();
}

}  // namespace net

}  // namespace korvane

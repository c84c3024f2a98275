#pragma once
// A small portable socket layer over BSD sockets and Winsock.
//
// Why not QtNetwork: the TCP client needs one socket on which the GUI thread sends
// while a receive thread blocks in a receive, and a disconnect that wakes that
// receive at once. Qt's sockets belong to one thread. This layer is deliberately
// free of Qt so that it also compiles for Windows with mingw-w64 in the test run.
//
// A Socket owns its handle and closes it exactly once, in close() or its destructor.
// Sharing between threads is done by holding the Socket in a std::shared_ptr: any
// holder may shutdown() it (which wakes a blocked receive), and the handle is closed
// only when the last holder lets go.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {

namespace net {

struct LocalAdapter;

// Starts the platform's socket library once per process (WSAStartup on Windows,
// ignoring SIGPIPE elsewhere). Every factory below calls it; it is cheap to repeat.
void init();

// The platform's description of a socket error code (strerror / FormatMessage), as
// UTF-8 text.
std::string error_text(int code);

// Waits until a socket that another library owns (libpq's) is readable and/or writable,
// for at most timeout_ms: 1 ready (also for an error or a hang-up, which the library's
// next call reports), 0 time-out, -1 error with the platform's text in *error.
int wait_foreign(std::uintptr_t handle, bool for_read, bool for_write, int timeout_ms, std::string *error);

// The numeric text of the first address `host` resolves to (IPv4 or IPv6); empty
// with the resolver's reason in *error when there is none. Blocks as long as the
// system's resolver does: callers that must not wait bound it themselves.
std::string resolve_numeric(const std::string &host, std::string *error);

// The text of every Status::Timeout result.
extern const char *const TIMEOUT_TEXT;

enum class Status {
    Ok,       // bytes moved
    Timeout,  // the socket's time-out ran out before anything arrived or left
    Closed,   // the peer closed the connection in order (a receive returned 0)
    Error,    // anything else; see Result::error / Result::message
};

struct Result {
    Status status = Status::Error;
    std::size_t bytes = 0;
    int error = 0;        // the platform's error code, for Status::Error/Timeout
    std::string message;  // the platform's text for it; TIMEOUT_TEXT for a time-out
    bool ok() const { return status == Status::Ok; }
};

enum class ConnectFailure { None, Timeout, Refused, Other };

struct ConnectResult {
    ConnectFailure failure = ConnectFailure::Other;
    std::string message;  // the platform's text (or the resolver's) for Other
    bool ok() const { return failure == ConnectFailure::None; }
};

class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    Socket(Socket &&other) noexcept;
    Socket &operator=(Socket &&other) noexcept;

    // New IPv4 sockets; check valid() and last_error() afterwards.
    static Socket tcp();
    static Socket udp();
    // A TCP socket tied to one adapter of this machine and bound to its address, so that
    // the connection made from it leaves through that adapter (a slot's unit); the
    // default adapter gives tcp(). Invalid, with last_error(), when the tie is refused.
    static Socket tcp(const LocalAdapter &adapter);

    bool valid() const;
    int last_error() const { return last_error_.load(); }
    std::string last_error_text() const { return error_text(last_error_.load()); }

    // Connects to host:port within timeout_ms. The host is a dotted IPv4 address or
    // a name the system resolves; it is handed to the resolver unchanged.
    ConnectResult connect(const std::string &host, std::uint16_t port, int timeout_ms);

    // Options. Each returns false and sets last_error() on failure.
    // The time-outs (milliseconds, 0 for none) bound each receive, accept and
    // datagram send, and each whole send_all. They are kept by this object, not handed to
    // the system: every call first waits for readiness within them.
    bool set_recv_timeout(int ms);
    bool set_send_timeout(int ms);
    bool set_keepalive(bool on);
    bool set_nodelay(bool on);
    bool set_broadcast(bool on);
    bool set_reuse_address(bool on);
    // Windows' SO_EXCLUSIVEADDRUSE: no other socket may bind this one's port, not even
    // with SO_REUSEADDR (which there would let a second listener share it unseen).
    // Elsewhere a listening port is exclusive already: nothing to set, true.
    bool set_exclusive_address(bool on);
    bool set_recv_buffer(int bytes);
    // SO_LINGER. set_linger(true, 0) makes close() reset the connection (RST) instead
    // of closing it in order: test peers use it to play a unit that drops a link.
    bool set_linger(bool on, int seconds);

    // Binds to port on all interfaces (address empty) or on the given IPv4 address.
    bool bind(std::uint16_t port, const std::string &address = std::string());
    // Ties the socket to one adapter and binds it to port on the adapter's address:
    // what it sends, broadcasts too, leaves through that adapter, and on Linux only
    // what arrives on it is received. Linux: SO_BINDTODEVICE (any user since Linux 5.7,
    // CAP_NET_RAW on older or other kernels). Windows: IP_UNICAST_IF with the adapter's
    // index, the bind to the address doing the rest (the strong host model). Several
    // sockets, one per adapter, may so hold one port at once.
    bool bind_to_adapter(const LocalAdapter &adapter, std::uint16_t port);
    // Server side (simulated units, test peers): listen and accept one connection.
    bool listen(int backlog = 16);
    // The accepted connection, or an invalid socket on failure or time-out (the
    // receive time-out, if set, bounds the wait).
    Socket accept(std::string *peer_address = nullptr);

    // Waits until a receive (or an accept) would not block: 1 readable, 0 time-out,
    // -1 error (see last_error()).
    int wait_readable(int timeout_ms);

    // The port the socket is bound to, or 0.
    std::uint16_t local_port() const;
    // The local address the socket is bound to (or connected from), dotted; empty on failure.
    std::string local_address() const;

    // Sends every byte (TCP), looping over partial sends. The send time-out, if set,
    // limits the whole call, not each underlying send.
    Result send_all(const void *data, std::size_t len);
    // One receive of at most len bytes.
    Result recv(void *buf, std::size_t len);

    Result send_to(const void *data, std::size_t len, const std::string &host, std::uint16_t port);
    // One datagram of at most len bytes; the sender's dotted address and port are stored.
    Result recv_from(void *buf, std::size_t len, std::string *from_address, std::uint16_t *from_port);

    // Shuts both directions down so that a receive blocked on another thread returns
    // at once. Safe to call from any thread while another thread uses the socket, and
    // more than once. Does not close the handle.
    void shutdown();
    // Closes the handle now (exactly once). Only the last user may call it.
    void close();

private:
    // A file descriptor or a Winsock SOCKET, whichever the system has.
    using Handle = std::uintptr_t;
    explicit Socket(Handle h) : handle_(h) {}
    // Takes over a new handle and makes it non-blocking.
    static Socket adopt(Handle h);
    static Handle invalid_handle();
    Result fail(int code);
    bool refuse_option();

    Handle handle_ = invalid_handle();
    // Written by whichever thread saw the failure: the GUI thread sends while a
    // receive thread receives on the same socket.
    std::atomic<int> last_error_{0};
    // As last set; every wait for readiness is bounded by them.
    std::atomic<int> send_timeout_ms_{0};
    std::atomic<int> recv_timeout_ms_{0};
};

}  // namespace net

}  // namespace korvane

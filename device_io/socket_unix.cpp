// The socket layer's system calls for BSD sockets (Linux and the other Unix systems).
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include "device_io/local_adapter.h"
#include "device_io/socket.h"
#include "device_io/socket_p.h"

namespace korvane {

namespace net {

namespace platform {

std::uintptr_t invalid_handle() { return static_cast<std::uintptr_t>(-1); }

void start_library() {
    // A send on a connection the peer has reset must fail with an error, not kill the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

int last_error() { return errno; }
bool would_block(int code) { return code == EAGAIN || code == EWOULDBLOCK; }
bool interrupted(int code) { return code == EINTR; }
// ETIMEDOUT is not a time-out of ours: it is a connection that keep-alive or
// retransmission has given up on. Ours are the waits running out.
bool is_timeout(int code) { return code == EAGAIN || code == EWOULDBLOCK; }
int timeout_code() { return EAGAIN; }
bool is_refused(int code) { return code == ECONNREFUSED; }
bool is_connect_timeout(int code) { return code == ETIMEDOUT; }
bool connect_pending(int code) { return code == EINPROGRESS || code == EINTR; }
int invalid_argument_code() { return EINVAL; }
int not_a_socket_code() { return EBADF; }

int poll_one(std::uintptr_t handle, bool for_read, bool for_write, int timeout_ms, int *error, bool *hung_up) {
    for (;;) {
        pollfd pfd;
        pfd.fd = native(handle);
        pfd.events = static_cast<short>((for_read ? POLLIN : 0) | (for_write ? POLLOUT : 0));
        pfd.revents = 0;
        const int n = ::poll(&pfd, 1, timeout_ms);
        if (n > 0) {
            if (hung_up)
                *hung_up = (pfd.revents & (POLLHUP | POLLERR)) != 0;
            return 1;
        }
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;  // a signal; the caller recomputes what is left of its bound
        *error = errno;
        return -1;
    }
}

int wait_connected(std::uintptr_t handle, int timeout_ms, int *error) {
    return poll_one(handle, false, true, timeout_ms, error, nullptr);
}

bool set_blocking(std::uintptr_t handle, bool blocking) {
    const int fd = native(handle);
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

void shutdown_both(std::uintptr_t handle) { ::shutdown(native(handle), SHUT_RDWR); }

void close_handle(std::uintptr_t handle) { ::close(native(handle)); }

std::string resolver_error(int rc) { return rc != 0 ? std::string(gai_strerror(rc)) : std::string("host not found"); }

DatagramFailure classify_datagram_failure(int code) {
    return code == EINTR ? DatagramFailure::Retry : DatagramFailure::Fail;
}

int set_exclusive_address(std::uintptr_t, bool) {
    // A listening port is exclusive here already.
    return 0;
}

int tie_to_adapter(std::uintptr_t handle, const LocalAdapter &adapter) {
    // SO_BINDTODEVICE: the socket's traffic leaves through the device whatever the routes
    // say (the station's slots share one subnet, so every route names the first adapter),
    // and only what arrives on it reaches the socket. Linux allows it to any user on a
    // socket not yet tied to a device (since 5.7); older kernels, and some others, only
    // with CAP_NET_RAW. A refusal is the slot's failure, never a socket left untied.
    if (::setsockopt(native(handle), SOL_SOCKET, SO_BINDTODEVICE, adapter.name.c_str(),
                     static_cast<socklen_t>(adapter.name.size() + 1)) != 0)
        return errno;
    return 0;
}

}  // namespace platform

std::string error_text(int code) { return std::strerror(code); }

}  // namespace net

}  // namespace korvane

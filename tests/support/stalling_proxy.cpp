/*
 * Relays TCP between stations and one server from a single thread that polls every socket. The
 * constructor opens the listener and starts the thread; run() then accepts stations, connects each
 * to the server and passes bytes across. The connection pairs belong to run() alone, and other
 * threads steer it only through two atomic flags, for dropping and for stopping. On Windows only a
 * problem text is set.
 */
#include "support/stalling_proxy.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Returns a connected socket owned by the caller, or -1 with nothing left open. The connect
// blocks, so the relay stands still meanwhile.
int connect_upstream(const std::string &host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to)) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

}  // namespace

StallingProxy::StallingProxy(const std::string &upstream_host, int upstream_port)
    : upstream_host_(upstream_host), upstream_port_(upstream_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = 0;
    inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    socklen_t len = sizeof(at);
    // Binding to port 0 lets the system choose; getsockname then writes the chosen port into `at`.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof(at)) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &len) != 0) {
        problem_ = QStringLiteral("proxy: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    port_ = ntohs(at.sin_port);
    // Started last, because run() uses the listener at once. After a failure above no thread runs,
    // and wait() in the destructor returns immediately.
    start();
}

StallingProxy::~StallingProxy() {
    // The order matters: run() must have ended before the listener it polls is closed and the
    // members go away.
    stop_.store(true);
    wait();
    if (listener_ >= 0)
        ::close(listener_);
}

void StallingProxy::run() {
    // Pairs of (station side, server side); -1 on the server side once dropping began
    // before the connection came.
    std::vector<std::pair<int, int>> pairs;
    char buffer[16384];
    while (!stop_.load()) {
        // Rebuilt each round: slot 0 is the listener and pair i takes slots 1 + 2i and 2 + 2i, so
        // the server side of pair 1 is slot 4. poll() ignores entries whose descriptor is -1.
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        for (const auto &p : pairs) {
            fds.push_back({p.first, POLLIN, 0});
            fds.push_back({p.second, POLLIN, 0});
        }
        // The 20 ms limit lets the loop notice stop_ even when no socket stirs.
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        // Only the pairs that were polled: one accepted below has no entry in fds yet.
        const size_t polled = pairs.size();
        if (fds[0].revents & POLLIN) {
            const int station = ::accept(listener_, nullptr, nullptr);
            // A failed server connection also gives -1: the station stays connected and its bytes
            // are read and discarded.
            if (station >= 0)
                pairs.emplace_back(station, dropping_.load() ? -1 : connect_upstream(upstream_host_, upstream_port_));
        }
        for (size_t i = 0; i < polled; ++i) {
            for (int side = 0; side < 2; ++side) {
                const pollfd &f = fds[1 + 2 * i + size_t(side)];
                if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                // Taken from pairs, not from f.fd, because handling side 0 may just have closed
                // side 1, leaving a stale descriptor in fds.
                const int from = side == 0 ? pairs[i].first : pairs[i].second;
                const int to = side == 0 ? pairs[i].second : pairs[i].first;
                if (from < 0)
                    continue;  // closed a moment ago, with its partner
                const ssize_t n = ::recv(from, buffer, sizeof(buffer), 0);
                if (n <= 0) {
                    // An end closed. While relaying, the other end is closed too; while
                    // dropping, nothing reaches the other end, not even the close.
                    int &closed = side == 0 ? pairs[i].first : pairs[i].second;
                    int &other = side == 0 ? pairs[i].second : pairs[i].first;
                    ::close(closed);
                    // Marked -1 so that the descriptor, which the system may hand out again, is
                    // not polled or closed a second time.
                    closed = -1;
                    if (!dropping_.load() && other >= 0) {
                        ::close(other);
                        other = -1;
                    }
                    continue;
                }
                // The bytes have been read either way, so a sender's data keeps draining while
                // dropping. MSG_NOSIGNAL turns a send to a closed connection into an error instead
                // of a SIGPIPE that would end the process.
                if (!dropping_.load() && to >= 0)
                    ::send(to, buffer, size_t(n), MSG_NOSIGNAL);
            }
        }
        // A pair stays while either side is open, as happens when one end closes during dropping.
        std::vector<std::pair<int, int>> open;
        for (const auto &p : pairs)
            if (p.first >= 0 || p.second >= 0)
                open.push_back(p);
        pairs.swap(open);
    }
    for (const auto &p : pairs) {
        if (p.first >= 0)
            ::close(p.first);
        if (p.second >= 0)
            ::close(p.second);
    }
}

#else

StallingProxy::StallingProxy(const std::string &, int) : upstream_port_(0) {
    problem_ = QStringLiteral("the stalling proxy is POSIX only");
}
StallingProxy::~StallingProxy() = default;
void StallingProxy::run() {}

#endif

#pragma once
// The socket layer's private part: what socket.cpp needs from the system, each of it
// implemented once for BSD sockets (socket_unix.cpp) and once for Winsock
// (socket_win.cpp). CMake compiles the one file of the platform it builds for.
// Only the socket layer includes this header.

#include <cstdint>
#include <string>

#ifdef _WIN32
// WSAPoll came with Windows Vista; declare it whatever version the build targets.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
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
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace korvane {

namespace net {

struct LocalAdapter;

namespace platform {

#ifdef _WIN32
using Native = SOCKET;
using SockLen = int;
#else
using Native = int;
using SockLen = socklen_t;
#endif

inline Native native(std::uintptr_t handle) { return static_cast<Native>(handle); }

// The handle of no socket, as the socket layer stores it.
std::uintptr_t invalid_handle();

// Starts the socket library (WSAStartup; elsewhere SIGPIPE ignored). Called once.
void start_library();

// The error code of the last failed socket call on this thread.
int last_error();
// A call that would have had to wait (the socket is non-blocking).
bool would_block(int code);
// A call cut short by a signal.
bool interrupted(int code);
// A code that stands for one of our own waits running out.
bool is_timeout(int code);
// The code stored for one of our own waits running out.
int timeout_code();
bool is_refused(int code);
bool is_connect_timeout(int code);
// A non-blocking connect under way: wait for the socket to become writable.
bool connect_pending(int code);
// The code of an argument refused by this layer itself (a bad address, a time-out below 0),
// and of an operation on a socket that is not open.
int invalid_argument_code();
int not_a_socket_code();

// Waits until the socket is readable and/or writable for at most timeout_ms (-1: no
// limit), going on after a signal: 1 ready (*hung_up tells a hang-up or error), 0
// time-out, -1 error with its code in *error.
int poll_one(std::uintptr_t handle, bool for_read, bool for_write, int timeout_ms, int *error, bool *hung_up);
// Waits for a pending connect within timeout_ms: 1 done (its outcome in SO_ERROR), 0
// time-out, -1 error with its code in *error.
int wait_connected(std::uintptr_t handle, int timeout_ms, int *error);

bool set_blocking(std::uintptr_t handle, bool blocking);
void shutdown_both(std::uintptr_t handle);
void close_handle(std::uintptr_t handle);

// The resolver's text for a getaddrinfo result that found nothing (rc 0: no address).
std::string resolver_error(int rc);

// What recv_from makes of a failed receive that is not a wait.
enum class DatagramFailure {
    Fail,       // report it
    Retry,      // nothing for the caller: receive again
    Truncated,  // a datagram longer than the buffer, whose first bytes are in it
};
DatagramFailure classify_datagram_failure(int code);

// Windows' SO_EXCLUSIVEADDRUSE; elsewhere nothing to do (0). Returns 0 or an error code.
int set_exclusive_address(std::uintptr_t handle, bool on);

// Ties the socket to the adapter before it is bound: the system's means of making its
// traffic leave, and on Linux arrive, through that adapter only. 0 or an error code.
int tie_to_adapter(std::uintptr_t handle, const LocalAdapter &adapter);

}  // namespace platform

}  // namespace net

}  // namespace korvane

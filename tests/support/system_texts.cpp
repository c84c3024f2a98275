/*
 * Gives tests the expected wording of socket failures by passing each platform's error code
 * through the same error_text() that the socket code offers, so no message is spelled out here.
 */
#include "support/system_texts.h"

#include <cerrno>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <netdb.h>
#endif

#include "device_io/socket.h"

namespace system_texts {

namespace {
QString text_of(int code) { return QString::fromStdString(korvane::net::error_text(code)); }
}  // namespace

#ifdef _WIN32
QString connection_reset() { return text_of(WSAECONNRESET); }
QString connection_refused() { return text_of(WSAECONNREFUSED); }
QString send_after_shutdown() { return text_of(WSAESHUTDOWN); }
QString host_not_found() { return text_of(WSAHOST_NOT_FOUND); }
QString port_held_by_another_socket() { return text_of(WSAEACCES); }
#else
QString connection_reset() { return text_of(ECONNRESET); }
QString connection_refused() { return text_of(ECONNREFUSED); }
QString send_after_shutdown() { return text_of(EPIPE); }
// Resolver failures have EAI codes, which are not errno values, so their text comes from
// gai_strerror() instead.
QString host_not_found() { return QString::fromLocal8Bit(gai_strerror(EAI_NONAME)); }
QString port_held_by_another_socket() { return text_of(EADDRINUSE); }
#endif

}  // namespace system_texts

#pragma once
// Opening a discovery socket, the same for the scanner and the batch probe:
// IPv4 UDP, broadcast and address reuse on, the user's receive time-out, a large
// receive buffer (a full rack answers one broadcast within milliseconds), bound to
// DISCOVERY_PORT on all interfaces.

#include <QString>

#include "device_io/socket.h"

namespace korvane {

// Opens and sets up the socket. On failure returns an invalid socket and puts the
// system's description in *error.
net::Socket open_discovery_socket(int recv_timeout_ms, QString *error);

}  // namespace korvane

#pragma once
// Opening a discovery socket, the same for the scanner and the batch probe:
// IPv4 UDP, broadcast and address reuse on, the user's receive time-out, a large
// receive buffer (a full rack answers one broadcast within milliseconds), bound to
// DISCOVERY_PORT on all interfaces, or, for a slot, tied to the slot's adapter and bound
// to DISCOVERY_PORT on its address: the broadcast leaves through that adapter only and
// the answers, sent back to that address, arrive on it. Sockets of several slots hold
// the port at once (each on its own address; address reuse lets them sit beside a
// scanner bound to all interfaces), on Linux and on Windows alike.

#include <QString>

#include "device_io/local_adapter.h"
#include "device_io/socket.h"

namespace korvane {

// Opens and sets up the socket, on every interface or on `adapter` when one is given.
// On failure returns an invalid socket and puts the system's description in *error.
net::Socket open_discovery_socket(int recv_timeout_ms, QString *error,
                                  const net::LocalAdapter &adapter = net::LocalAdapter());

}  // namespace korvane

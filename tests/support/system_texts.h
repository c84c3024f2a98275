#pragma once
// The system's own words for the socket failures the tests provoke, as the tool passes
// them on. The codes differ between the systems as much as the words: strerror's texts
// of errno values on Linux, Winsock's messages of WSA codes on Windows.

#include <QString>

namespace system_texts {

// The peer ended the connection with a reset.
QString connection_reset();
// Nobody listens on the port connected to.
QString connection_refused();
// A send on a socket already shut down for sending.
QString send_after_shutdown();
// A host name that does not resolve.
QString host_not_found();
// The discovery socket (which shares its port with other sockets that allow it) binding
// a port that another socket holds without sharing: "in use" on Linux; on Windows such a
// bind is refused as access denied.
QString port_held_by_another_socket();

}  // namespace system_texts

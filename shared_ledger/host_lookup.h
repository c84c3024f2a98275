#pragma once
// Name look-up with a bound of our own. libpq resolves a host name inside the connect
// call, where neither connect_timeout nor our waits reach it: a black-holed DNS server
// held a station's window for 10 s. So the station resolves the name itself, on a
// thread of a small pool, waits for it no longer than the step allows, and hands libpq
// the address (hostaddr) beside the name (which TLS and the password file still use).
// A look-up that outlives its wait finishes on its pool thread and is dropped.

#include <QDeadlineTimer>
#include <QString>
#include <atomic>

namespace korvane {

struct HostLookup {
    QString address;  // numeric, when found
    QString error;    // why not, when not
};

// Whether libpq would look `host` up by name: not a numeric address, not a Unix-socket
// folder, not a list of hosts (left to libpq as they are).
bool host_needs_lookup(const QString &host);

// Resolves `host` by `deadline`; a set `cancel` ends the wait at once.
HostLookup lookup_host(const QString &host, const QDeadlineTimer &deadline, const std::atomic<bool> *cancel = nullptr);

}  // namespace korvane

#pragma once
// Flushing the system's ARP entry for a unit's address. Every unit of a batch leaves
// the factory at the same IP but with its own MAC, so the entry cached for the previous
// unit would send the first packets to a unit that is no longer there.

#include <QString>

namespace korvane {

// Runs `{program} -d {ip}` (argument list, no shell, no console window), discards its
// output and stops it after limit_ms. Every failure (missing command, missing rights,
// the limit, a non-zero exit) is ignored without a word.
void flush_arp_entry(const QString &ip, int limit_ms, const QString &program = QStringLiteral("arp"));

}  // namespace korvane

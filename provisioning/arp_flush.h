#pragma once
// Flushing the system's ARP entry for a unit's address. Every unit of a batch leaves
// the factory at the same IP but with its own MAC, so the entry cached for the previous
// unit would send the first packets to a unit that is no longer there.

#include <QString>

namespace korvane {

// Runs `{program} -d {ip}` (argument list, no shell, no console window) and stops it
// after limit_ms. The batch goes on whatever happens; the result only says why the
// flush failed, for the log: empty when the command ran and exited with 0, otherwise
// the reason (the command missing or not allowed to start, the limit, its exit code
// with the last line it printed, such as Windows' "requires elevation").
QString flush_arp_entry(const QString &ip, int limit_ms, const QString &program = QStringLiteral("arp"));

// The warning a batch logs, once, at its first failed flush: without the flush the next
// unit at the same address may be reached at the previous unit's MAC until the system
// lets the entry age out, so the connect failures that may follow have a cause in the log.
QString arp_flush_warning(const QString &reason);

// Text a console program printed, in the system's console code page on Windows (the
// OEM code page, GBK on a Chinese system), in the locale's encoding elsewhere.
QString console_output_text(const QByteArray &bytes);

}  // namespace korvane

#pragma once
// Flushing the system's ARP entry for a unit's address. Every unit of a batch leaves
// the factory at the same IP but with its own MAC, so the entry cached for the previous
// unit would send the first packets to a unit that is no longer there.

#include <QString>
#include <QStringList>

#include "device_io/local_adapter.h"

namespace korvane {

// The two forms of the system's arp command.
enum class ArpSyntax {
    Windows,  // arp -d IP [ADAPTER-ADDRESS]: the interface is named by its own address
    Unix,     // arp [-i INTERFACE] -d IP (net-tools): the interface is named by its name
};

// The form of the system this tool is built for.
ArpSyntax system_arp_syntax();

// The arguments that delete the entry for ip: every entry of that address without an
// adapter; with one, only the entry held for that adapter, so that flushing one slot's
// unit leaves the other slots' entries (their units all at the same address) alone.
QStringList arp_delete_arguments(const QString &ip, const net::LocalAdapter &adapter, ArpSyntax syntax);

// Runs `{program} -d {ip}` (argument list, no shell, no console window), or, for one
// adapter, the arguments above in the system's form, and stops it after limit_ms. The batch goes on whatever happens;
// the result only says why the flush failed, for the log: empty when the command ran and exited with 0, otherwise the
// reason (the command missing or not allowed to start, the limit, its exit code with the last line it printed, such as
// Windows' "requires elevation").
QString flush_arp_entry(const QString &ip, int limit_ms, const QString &program = QStringLiteral("arp"),
                        const net::LocalAdapter &adapter = net::LocalAdapter());

// The warning a batch logs, once, at its first failed flush: without the flush the next
// unit at the same address may be reached at the previous unit's MAC until the system
// lets the entry age out, so the connect failures that may follow have a cause in the log.
QString arp_flush_warning(const QString &reason);

// Text a console program printed, in the system's console code page on Windows (the
// OEM code page, GBK on a Chinese system), in the locale's encoding elsewhere.
QString console_output_text(const QByteArray &bytes);

}  // namespace korvane

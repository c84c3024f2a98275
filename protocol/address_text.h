#pragma once
// The text forms of the addresses a unit carries: its MAC and IP addresses as the
// discovery answer, the log and the ledger write them, and the dotted IPv4 text read
// back into bytes. Pure functions.

#include <QByteArray>
#include <QString>
#include <optional>

namespace korvane {

// Each byte as two upper-case hex digits joined by ":"; no bytes give empty text.
QString mac_to_str(const QByteArray &mac);
// The same digits without separators.
QString mac_to_hex(const QByteArray &mac);
// Each byte in decimal joined by ".".
QString ip_to_str(const QByteArray &ip);

// Four dotted decimal numbers 0..255, nothing else (no blanks, no empty parts,
// no signs); the four bytes, or nothing.
std::optional<QByteArray> parse_ipv4(const QString &text);

// The first three dotted parts of an address, blanks around it ignored: "10.10.10.100"
// -> "10.10.10". The scanner and a batch broadcast on that subnet's .255.
QString subnet_of(const QString &address);

}  // namespace korvane

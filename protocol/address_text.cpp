/*
 * Turns address bytes into text and dotted IPv4 text back into bytes. Both MAC forms share one hex
 * routine; parse_ipv4 refuses malformed text, while the formatters and subnet_of accept input of
 * whatever length unchecked.
 */
#include "protocol/address_text.h"

#include <QStringList>

namespace korvane {

namespace {

QString hex_bytes(const QByteArray &bytes, char separator) {
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(bytes.size() * 3);
    for (int i = 0; i < bytes.size(); ++i) {
        if (i > 0 && separator)
            text += QLatin1Char(separator);
        // Unsigned before the shift: where char is signed, 0xC8 would give a negative index into
        // digits; as quint8 it gives 12 and 8, hence "C8".
        const auto b = quint8(bytes[i]);
        text += QLatin1Char(digits[b >> 4]);
        text += QLatin1Char(digits[b & 0x0F]);
    }
    return text;
}

}  // namespace

QString mac_to_str(const QByteArray &mac) { return hex_bytes(mac, ':'); }

QString mac_to_hex(const QByteArray &mac) { return hex_bytes(mac, 0); }

QString ip_to_str(const QByteArray &ip) {
    QStringList parts;
    parts.reserve(ip.size());
    for (char b : ip)
        parts << QString::number(quint8(b));
    return parts.join(QLatin1Char('.'));
}

QString subnet_of(const QString &address) {
    // Fewer than three parts come back as they are: "10.10" stays "10.10".
    return address.trimmed().split(QLatin1Char('.')).mid(0, 3).join(QLatin1Char('.'));
}

std::optional<QByteArray> parse_ipv4(const QString &text) {
    // Empty parts are kept: "1..2.3" counts four and fails the empty check below, "1.2.3.4."
    // counts five and fails here.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    QByteArray bytes;
    for (const QString &part : parts) {
        // At most three ASCII digits and no leading zero, so that "010" can never be
        // taken for an octal number by some other program reading the same text.
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        if (part.size() > 1 && part.at(0) == QLatin1Char('0'))
            return std::nullopt;
        int value = 0;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            value = value * 10 + (c.unicode() - '0');
        }
        // Three digits reach 999 at most, so value cannot overflow before this check.
        if (value > 255)
            return std::nullopt;
        bytes.append(char(value));
    }
    return bytes;
}

}  // namespace korvane

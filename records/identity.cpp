#include "records/identity.h"

#include <QStringList>
#include <QtGlobal>

#include "records/time_text.h"

namespace korvane {

QByteArray generate_mac(quint32 model_code, quint64 sequence) {
    QByteArray mac(6, '\0');
    mac[0] = char(MAC_LAA_BYTE);
    mac[1] = char(MAC_VENDOR_BYTE);
    mac[2] = char(model_code & 0xFF);
    mac[3] = char((sequence >> 16) & 0xFF);
    mac[4] = char((sequence >> 8) & 0xFF);
    mac[5] = char(sequence & 0xFF);
    return mac;
}

namespace {

QString hex_bytes(const QByteArray &bytes, char separator) {
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(bytes.size() * 3);
    for (int i = 0; i < bytes.size(); ++i) {
        if (i > 0 && separator)
            text += QLatin1Char(separator);
        const auto b = quint8(bytes[i]);
        text += QLatin1Char(digits[b >> 4]);
        text += QLatin1Char(digits[b & 0x0F]);
    }
    return text;
}

bool is_hex_digit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

int hex_value(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return u - 'A' + 10;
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
    return address.trimmed().split(QLatin1Char('.')).mid(0, 3).join(QLatin1Char('.'));
}

std::optional<QByteArray> parse_ipv4(const QString &text) {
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
        if (value > 255)
            return std::nullopt;
        bytes.append(char(value));
    }
    return bytes;
}

QChar batch_num_to_letter(int n) {
    // The batch inputs stop at 26; anything beyond still yields a letter.
    return QChar('A' + qBound(0, n - 1, 25));
}

QString internal_code(QChar batch_letter, qint64 sequence) {
    QString digits = QString::number(sequence < 0 ? -sequence : sequence);
    const int width = sequence < 0 ? 3 : 4;  // the sign counts towards the four places
    if (digits.size() < width)
        digits.prepend(QString(width - digits.size(), QLatin1Char('0')));
    if (sequence < 0)
        digits.prepend(QLatin1Char('-'));
    return QString(batch_letter) + QLatin1Char('-') + digits;
}

QString assemble_pn(const QString &brand, const QString &model, int seq, const QDate &date) {
    // One pass over the pattern: brand and model are units' own texts, and a "%1" in
    // them must stay text, not become a place for the next argument.
    return QStringLiteral("%1-%2-%3-%4")
        .arg(brand, model, time_text(date, "yyyyMM"), QStringLiteral("%1").arg(seq, 3, 10, QLatin1Char('0')));
}

std::optional<quint8> parse_model_code(const QString &text) {
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x")) || digits.startsWith(QLatin1String("0X")))
        digits = digits.mid(2);
    if (digits.isEmpty())
        return std::nullopt;
    for (QChar c : digits) {
        if (!is_hex_digit(c))
            return std::nullopt;
    }
    // Only the last two digits matter for the low 8 bits, however long the text is.
    int value = hex_value(digits.at(digits.size() - 1));
    if (digits.size() > 1)
        value += hex_value(digits.at(digits.size() - 2)) * 16;
    return quint8(value);
}

}  // namespace korvane

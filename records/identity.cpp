#include "records/identity.h"

#include <QtGlobal>

#include "protocol/time_text.h"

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

/*
 * Turns a ledger row into the facts of a label, those facts into the text of its QR code, and such
 * a text back into fields. label_from_record fills a LabelModel, with ledger_row_date supplying
 * the year the row lacks; label_qr_text then escapes each value and joins the fields. The way back
 * splits first and unescapes afterwards, which works because escaping leaves no bare separator
 * inside a value.
 */
#include "labels/label_text.h"

#include <QByteArray>
#include <QRegularExpression>

#include "protocol/time_text.h"

namespace korvane {

namespace {

// The parameter is unsigned so that the bytes of a Chinese character, all 0x80 or more, do not
// compare as below 0x20.
bool needs_escape(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || byte == '%' || byte == ';' || byte == '=';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

QDate ledger_row_date(const QString &time_text, const QDate &today) {
    // "05-14 09:30:00" matches; "2026-05-14" and "05-141" do not.
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{2})-(\\d{2})(\\s|$)"));
    const QRegularExpressionMatch match = form.match(time_text);
    if (!match.hasMatch() || !today.isValid())
        return QDate();
    const int month = match.captured(1).toInt();
    const int day = match.captured(2).toInt();
    // The newest year in which that day exists and is not after today; 29 February
    // looks back to the last leap year.
    for (int year = today.year(); year >= today.year() - 8; --year) {
        // With today 2026-01-05, "12-30" gives 2026-12-30, which is too late, then 2025-12-30.
        // Eight years back are enough even around 2100, which has no 29 February: from January
        // 2104 the search reaches 2096.
        const QDate candidate(year, month, day);
        if (candidate.isValid() && candidate <= today)
            return candidate;
        // 2000 is a leap year, so 02-29 passes here and the search goes on, while 02-30 ends it.
        if (!QDate::isValid(2000, month, day))
            return QDate();  // no such day in any year
    }
    return QDate();
}

LabelModel label_from_record(const LedgerRecord &record, const QDate &today) {
    LabelModel label;
    label.mac = record.value(QStringLiteral("MAC"));
    label.part_number = record.value(QStringLiteral("PN"));
    label.internal_code = record.value(QStringLiteral("内部编号"));
    label.new_ip = record.value(QStringLiteral("新IP"));
    label.status = record.value(QStringLiteral("状态"));
    label.date = ledger_row_date(record.value(QStringLiteral("时间")), today);
    return label;
}

QString escape_label_value(const QString &value) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = value.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (needs_escape(byte)) {
            out.append('%');
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0x0F]);
        } else {
            out.append(c);
        }
    }
    return QString::fromUtf8(out);
}

QString unescape_label_value(const QString &value) {
    const QByteArray bytes = value.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (int i = 0; i < bytes.size(); ++i) {
        // Both digits must lie inside the text: a "%3" at the very end is copied as it stands.
        if (bytes.at(i) == '%' && i + 2 < bytes.size()) {
            const int high = hex_value(bytes.at(i + 1));
            const int low = hex_value(bytes.at(i + 2));
            if (high >= 0 && low >= 0) {
                out.append(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.append(bytes.at(i));
    }
    return QString::fromUtf8(out);
}

QString label_qr_text(const LabelModel &label) {
    QStringList fields;
    const auto add = [&fields](const char *key, const QString &value) {
        fields.append(QLatin1String(key) + QLatin1Char('=') + escape_label_value(value));
    };
    // These three are written even when empty ("SN="); the later fields are left out instead.
    add("MAC", label.mac);
    add("PN", label.part_number);
    add("SN", label.internal_code);
    if (!label.new_ip.isEmpty())
        add("IP", label.new_ip);
    if (label.date.isValid())
        add("DATE", time_text(label.date, "yyyy-MM-dd"));
    if (!label.is_ok())
        add("ST", label.status);
    return fields.join(QLatin1Char(';'));
}

QList<QPair<QString, QString>> parse_label_qr_text(const QString &text) {
    QList<QPair<QString, QString>> fields;
    // Splitting an empty text would give one empty field, not none.
    if (text.isEmpty())
        return fields;
    for (const QString &field : text.split(QLatin1Char(';'))) {
        // Only the first "=" divides: "A=B=C" gives the key "A" and the value "B=C".
        const int equals = field.indexOf(QLatin1Char('='));
        if (equals < 0)
            fields.append({unescape_label_value(field), QString()});
        else
            fields.append({unescape_label_value(field.left(equals)), unescape_label_value(field.mid(equals + 1))});
    }
    return fields;
}

QString label_display_text(const QString &text) {
    QString shown = text;
    for (QChar &c : shown) {
        // One blank per character keeps the length: a carriage return with a line feed becomes two
        // blanks.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    return shown;
}

}  // namespace korvane

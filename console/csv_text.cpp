/*
 * Builds a whole CSV file in memory as UTF-8 bytes: csv_document writes the mark, then passes the
 * header and each row through append_line, which quotes field by field with csv_field.
 * csv_formula_guarded is not part of that path, so a caller that wants the guard applies it to a
 * field first.
 */
#include "console/csv_text.h"

namespace {

const char CRLF[] = "\r\n";
const char UTF8_BOM[] = "\xEF\xBB\xBF";

void append_line(QByteArray &out, const QStringList &fields) {
    QStringList written;
    written.reserve(fields.size());
    for (const QString &field : fields)
        written.append(csv_field(field));
    out += written.join(QLatin1Char(',')).toUtf8();
    out += CRLF;
}

}  // namespace

QString csv_field(const QString &text) {
    const bool needs_quotes = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                              text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
    if (!needs_quotes)
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer pair goes on, so a"b becomes "a""b".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csv_formula_guarded(const QString &text) {
    if (text.isEmpty())
        return text;
    switch (text.at(0).unicode()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return QLatin1Char('\'') + text;
    default:
        return text;
    }
}

QByteArray csv_document(const QStringList &header, const QList<QStringList> &rows) {
    QByteArray out(UTF8_BOM);
    append_line(out, header);
    for (const QStringList &row : rows)
        append_line(out, row);
    return out;
}

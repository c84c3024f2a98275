#include "records/csv.h"

#include <cstring>

// ---- The formula guard ---------------------------------------------------------------

bool csv_is_formula_trigger(QChar c)
{
    switch (c.unicode()) {
    case '=': case '+': case '-': case '@': case '\t': case '\r':
        return true;
    default:
        return false;
    }
}

namespace {

// k >= 0 apostrophes and then a trigger character.
bool has_guard_form(const QString &field, int apostrophes_needed)
{
    int i = 0;
    while (i < field.size() && field.at(i) == QLatin1Char('\''))
        ++i;
    return i >= apostrophes_needed && i < field.size() && csv_is_formula_trigger(field.at(i));
}

bool is_trigger_byte(char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

bool needs_quotes(const QString &field)
{
    for (QChar c : field) {
        const ushort u = c.unicode();
        if (u == ',' || u == '"' || u == '\r' || u == '\n')
            return true;
    }
    return false;
}

int line_of(const QByteArray &data, int offset)
{
    const int end = qMin(offset, data.size());
    int line = 1;
    for (int i = 0; i < end; ++i) {
        if (data[i] == '\n' || (data[i] == '\r' && (i + 1 >= data.size() || data[i + 1] != '\n')))
            ++line;
    }
    return line;
}

}  // namespace

QString csv_guard_formula(const QString &field)
{
    return has_guard_form(field, 0) ? QLatin1Char('\'') + field : field;
}

QString csv_unguard_formula(const QString &field)
{
    return has_guard_form(field, 1) ? field.mid(1) : field;
}

// ---- Writing ---------------------------------------------------------------------------

void csv_append_field(QByteArray &out, const QString &field, bool formula_guard)
{
    const QByteArray bytes = (formula_guard ? csv_guard_formula(field) : field).toUtf8();
    if (!needs_quotes(field)) {
        out += bytes;
        return;
    }
    out += '"';
    for (char c : bytes) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void csv_append_row(QByteArray &out, const QStringList &fields, bool formula_guard)
{
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        csv_append_field(out, fields.at(i), formula_guard);
    }
    out += "\r\n";
}

QByteArray csv_write(const QStringList &header, const QList<QStringList> &rows,
                     const CsvWriteOptions &options)
{
    QByteArray out;
    if (options.byte_order_mark)
        out += CSV_BOM;
    csv_append_row(out, header, options.formula_guard);
    for (const QStringList &row : rows)
        csv_append_row(out, row, options.formula_guard);
    return out;
}

// ---- Reading ---------------------------------------------------------------------------

int utf8_invalid_offset(const char *data, int size)
{
    const auto *s = reinterpret_cast<const unsigned char *>(data);
    int i = 0;
    while (i < size) {
        // Plain ASCII, eight bytes at a time.
        while (i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length;
        unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;  // no overlong forms
            else if (c == 0xED)
                high = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;  // nothing above U+10FFFF
        } else {
            return i;
        }
        if (i + length > size)
            return i;
        if (s[i + 1] < low || s[i + 1] > high)
            return i;
        for (int k = 2; k < length; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return i;
        }
        i += length;
    }
    return -1;
}

namespace {

enum ByteClass : unsigned char { Plain = 0, Comma, Quote, Cr, Lf, Nul };

struct ByteClasses {
    unsigned char table[256] = {};
    ByteClasses()
    {
        table[int(',')] = Comma;
        table[int('"')] = Quote;
        table[int('\r')] = Cr;
        table[int('\n')] = Lf;
        table[0] = Nul;
    }
};

const ByteClasses kClasses;

inline unsigned char class_of(char c)
{
    return kClasses.table[static_cast<unsigned char>(c)];
}

}  // namespace

CsvIndex csv_index(const QByteArray &data)
{
    CsvIndex index;
    const char *s = data.constData();
    const int size = data.size();
    int pos = (size >= 3 && std::memcmp(s, CSV_BOM, 3) == 0) ? 3 : 0;
    index.content_begin = pos;
    const int bad_utf8 = utf8_invalid_offset(s + pos, size - pos);
    const int bad = bad_utf8 < 0 ? -1 : bad_utf8 + pos;

    // `at` is where the fault was found, `shown_at` where the operator should look.
    auto fail = [&](int at, const QString &what, int shown_at = -1) {
        if (bad >= 0 && bad < at)
            index.problem = QStringLiteral("line %1: the text is not valid UTF-8").arg(line_of(data, bad));
        else
            index.problem = QStringLiteral("line %1: %2").arg(line_of(data, shown_at < 0 ? at : shown_at)).arg(what);
        index.complete = false;
    };

    index.rows.reserve(size / 64 + 1);
    index.fields.reserve(size / 8 + 1);
    while (pos < size) {
        CsvRow row;
        row.begin = pos;
        row.first_field = index.fields.size();
        const int fields_before = index.fields.size();
        bool row_done = false;
        bool error = false;

        if (s[pos] == '\r' || s[pos] == '\n') {
            // A blank line: a row without fields.
            if (s[pos] == '\r' && pos + 1 < size && s[pos + 1] == '\n') {
                row.ends_with_crlf = true;
                pos += 2;
            } else {
                pos += 1;
            }
            row_done = true;
        }

        while (!row_done) {
            CsvField field;
            if (s[pos] == '"') {
                field.quoted = true;
                field.begin = ++pos;
                for (;;) {
                    while (pos < size && class_of(s[pos]) != Quote && class_of(s[pos]) != Nul)
                        ++pos;
                    if (pos >= size) {
                        fail(size, QStringLiteral("a quoted field is not closed"), field.begin);
                        error = true;
                        break;
                    }
                    if (s[pos] == '\0') {
                        fail(pos, QStringLiteral("the text holds a NUL character"));
                        error = true;
                        break;
                    }
                    if (pos + 1 < size && s[pos + 1] == '"') {
                        field.doubled_quotes = true;
                        pos += 2;
                        continue;
                    }
                    field.end = pos++;
                    break;
                }
                if (error)
                    break;
                if (pos < size && class_of(s[pos]) != Comma && class_of(s[pos]) != Cr
                    && class_of(s[pos]) != Lf) {
                    fail(pos, QStringLiteral("unexpected text after a closing quote"));
                    error = true;
                    break;
                }
            } else {
                field.begin = pos;
                unsigned char cls;
                while (pos < size && ((cls = class_of(s[pos])) == Plain || cls == Quote))
                    ++pos;
                if (pos < size && s[pos] == '\0') {
                    fail(pos, QStringLiteral("the text holds a NUL character"));
                    error = true;
                    break;
                }
                field.end = pos;
            }
            index.fields.append(field);

            if (pos >= size) {
                row_done = true;
            } else if (s[pos] == ',') {
                ++pos;
                if (pos >= size) {  // a trailing comma at the very end: one more empty field
                    index.fields.append(CsvField{pos, pos, false, false});
                    row_done = true;
                }
            } else if (s[pos] == '\r') {
                if (pos + 1 < size && s[pos + 1] == '\n') {
                    row.ends_with_crlf = true;
                    pos += 2;
                } else {
                    pos += 1;
                }
                row_done = true;
            } else {  // '\n'
                pos += 1;
                row_done = true;
            }
        }

        if (error) {
            index.fields.resize(fields_before);
            break;
        }
        row.end = pos;
        row.field_count = index.fields.size() - fields_before;
        if (bad >= 0 && row.end > bad) {
            index.fields.resize(fields_before);
            index.complete = false;
            index.problem = QStringLiteral("line %1: the text is not valid UTF-8").arg(line_of(data, bad));
            break;
        }
        index.rows.append(row);
    }
    return index;
}

QString csv_field_text(const QByteArray &data, const CsvField &field, bool formula_guard)
{
    QString text = QString::fromUtf8(data.constData() + field.begin, field.end - field.begin);
    if (field.doubled_quotes)
        text.replace(QLatin1String("\"\""), QLatin1String("\""));
    return formula_guard ? csv_unguard_formula(text) : text;
}

QStringList csv_row_fields(const QByteArray &data, const CsvIndex &index, int row, bool formula_guard)
{
    const CsvRow &r = index.rows.at(row);
    QStringList fields;
    fields.reserve(r.field_count);
    for (int i = 0; i < r.field_count; ++i)
        fields << csv_field_text(data, index.fields.at(r.first_field + i), formula_guard);
    return fields;
}

bool csv_field_is_canonical(const QByteArray &data, const CsvField &field, bool formula_guard)
{
    const char *s = data.constData();
    const int length = field.end - field.begin;
    // A raw field that starts with a trigger would be written with an apostrophe; one
    // that starts with apostrophes and a trigger is already in the written form.
    if (formula_guard && length > 0 && is_trigger_byte(s[field.begin]))
        return false;
    bool has_special = false;
    for (int i = field.begin; i < field.end && !has_special; ++i) {
        const unsigned char cls = class_of(s[i]);
        has_special = cls == Comma || cls == Quote || cls == Cr || cls == Lf;
    }
    // Quoted exactly when needed; inside quotes every quote is already doubled.
    return field.quoted == has_special;
}

bool csv_field_equals(const QByteArray &data, const CsvField &field, const QString &text,
                      const QByteArray &text_utf8, bool formula_guard)
{
    const int length = field.end - field.begin;
    const bool raw_is_text = !field.quoted && !(formula_guard && length > 0 && data[field.begin] == '\'');
    if (raw_is_text) {
        return length == text_utf8.size()
            && std::memcmp(data.constData() + field.begin, text_utf8.constData(), size_t(length)) == 0;
    }
    return csv_field_text(data, field, formula_guard) == text;
}

CsvTable csv_read(const QByteArray &data, bool formula_guard)
{
    const CsvIndex index = csv_index(data);
    CsvTable table;
    table.complete = index.complete;
    table.problem = index.problem;
    table.rows.reserve(index.rows.size());
    for (int i = 0; i < index.rows.size(); ++i)
        table.rows << csv_row_fields(data, index, i, formula_guard);
    return table;
}

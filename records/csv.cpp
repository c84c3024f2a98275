#include "records/csv.h"

#include <cstring>

#include "protocol/utf8_text.h"

namespace korvane {

// ---- The formula guard ---------------------------------------------------------------

bool csv_is_formula_trigger(QChar c) { return c.unicode() < 0x80 && csv_is_formula_trigger_byte(char(c.unicode())); }


namespace {

// k >= 0 apostrophes and then a trigger character.
bool has_guard_form(const QString &field, int apostrophes_needed) {
    int i = 0;
    while (i < field.size() && field.at(i) == QLatin1Char('\''))
        ++i;
    return i >= apostrophes_needed && i < field.size() && csv_is_formula_trigger(field.at(i));
}

bool needs_quotes(const QString &field) {
    for (QChar c : field) {
        const ushort u = c.unicode();
        if (u == ',' || u == '"' || u == '\r' || u == '\n')
            return true;
    }
    return false;
}

}  // namespace

QString csv_guard_formula(const QString &field) { return has_guard_form(field, 0) ? QLatin1Char('\'') + field : field; }

QString csv_unguard_formula(const QString &field) { return has_guard_form(field, 1) ? field.mid(1) : field; }

// ---- Writing ---------------------------------------------------------------------------

void csv_append_field(QByteArray &out, const QString &text, bool formula_guard) {
    // A NUL is left out: the reader stops at one (it is how a file in another encoding
    // shows), so a single NUL from a unit's text would make the whole file unreadable.
    QString field = text;
    field.remove(QChar(0));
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

void csv_append_row(QByteArray &out, const QStringList &fields, bool formula_guard) {
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        csv_append_field(out, fields.at(i), formula_guard);
    }
    out += "\r\n";
}

QByteArray csv_write(const QStringList &header, const QList<QStringList> &rows, const CsvWriteOptions &options) {
    QByteArray out;
    if (options.byte_order_mark)
        out += CSV_BOM;
    csv_append_row(out, header, options.formula_guard);
    for (const QStringList &row : rows)
        csv_append_row(out, row, options.formula_guard);
    return out;
}

// ---- Reading ---------------------------------------------------------------------------

QString csv_field_text(const QByteArray &data, const CsvField &field, bool formula_guard) {
    QString text = utf8_to_text(data.constData() + field.begin, field.end - field.begin);
    if (field.doubled_quotes)
        text.replace(QLatin1String("\"\""), QLatin1String("\""));
    return formula_guard ? csv_unguard_formula(text) : text;
}

QStringList csv_row_fields(const QByteArray &data, const CsvIndex &index, int row, bool formula_guard) {
    const CsvRow &r = index.rows.at(size_t(row));
    QStringList fields;
    fields.reserve(r.field_count);
    for (int i = 0; i < r.field_count; ++i)
        fields << csv_field_text(data, csv_field(index, r, i), formula_guard);
    return fields;
}

bool csv_field_is_canonical(const QByteArray &data, const CsvField &field, bool formula_guard) {
    // A raw field that starts with a trigger would be written with an apostrophe; one
    // that starts with apostrophes and a trigger is already in the written form.
    if (formula_guard && field.end > field.begin && csv_is_formula_trigger_byte(data[field.begin]))
        return false;
    // Quoted exactly when needed; inside quotes every quote is already doubled.
    return field.quoted == field.needs_quotes;
}

bool csv_field_equals(const QByteArray &data, const CsvField &field, const QString &text, const QByteArray &text_utf8,
                      bool formula_guard) {
    const int length = field.end - field.begin;
    const bool raw_is_text = !field.quoted && !(formula_guard && length > 0 && data[field.begin] == '\'');
    if (raw_is_text) {
        return length == text_utf8.size() &&
               std::memcmp(data.constData() + field.begin, text_utf8.constData(), size_t(length)) == 0;
    }
    return csv_field_text(data, field, formula_guard) == text;
}

CsvTable csv_read(const QByteArray &data, bool formula_guard) {
    const CsvIndex index = csv_index(data);
    CsvTable table;
    table.complete = index.complete;
    table.problem = index.problem;
    table.rows.reserve(int(index.rows.size()));
    for (int i = 0; i < int(index.rows.size()); ++i)
        table.rows << csv_row_fields(data, index, i, formula_guard);
    return table;
}

}  // namespace korvane

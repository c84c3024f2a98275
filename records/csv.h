#pragma once
// CSV the way spreadsheets read it: "," between fields, a field enclosed in double
// quotes only when it holds a comma, a double quote, CR or LF (an inner quote doubled),
// CR LF after every row, UTF-8 text that may begin with a byte-order mark.
//
// The formula guard: a spreadsheet runs a cell that begins with "=", "+", "-", "@",
// a tab or a CR as a formula, and our files carry text that came from the units
// themselves (product names). With the guard on, such a field is written with a
// leading apostrophe, which spreadsheets show as plain text, and reading removes it
// again. The rule is exactly reversible: a field made of k >= 0 apostrophes and then a
// trigger character gets one more apostrophe on writing and loses one on reading;
// every other field is written and read unchanged. So files without such fields are
// byte-for-byte the plain format, and every text round-trips.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace korvane {

// ---- The formula guard ---------------------------------------------------------------

bool csv_is_formula_trigger(QChar c);
inline bool csv_is_formula_trigger_byte(char c) {
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}
QString csv_guard_formula(const QString &field);
QString csv_unguard_formula(const QString &field);

// ---- Writing ---------------------------------------------------------------------------

struct CsvWriteOptions {
    bool byte_order_mark = true;
    bool formula_guard = true;
};

inline const char CSV_BOM[] = "\xEF\xBB\xBF";

// One field, encoded, without a separator. NUL characters are left out: no reader of
// the file would get past them.
void csv_append_field(QByteArray &out, const QString &field, bool formula_guard = true);
// One row of fields joined by "," and ended by CR LF.
void csv_append_row(QByteArray &out, const QStringList &fields, bool formula_guard = true);
// A whole file: byte-order mark (optional), the header row, the rows.
QByteArray csv_write(const QStringList &header, const QList<QStringList> &rows,
                     const CsvWriteOptions &options = CsvWriteOptions());

// ---- Reading ---------------------------------------------------------------------------
//
// Reading first indexes the bytes (where each row and field lies) and decodes fields
// only when asked, so that a caller which only needs a few columns of a large file,
// or copies rows through unchanged, does not pay for decoding every field.
//
// Accepted: quoted fields running over several lines, CR LF, LF or CR line ends, a
// missing line end after the last row, a double quote inside an unquoted field (taken
// literally, as spreadsheets do). Malformed, and where reading stops: a quoted field
// that is never closed, anything but "," or a line end after a closing quote, a NUL
// character, bytes that are not valid UTF-8. The rows before the fault are kept.

struct CsvField {
    int begin = 0;  // the field's raw bytes, inside the quotes for a quoted field
    int end = 0;
    bool quoted = false;
    bool doubled_quotes = false;  // the raw bytes hold "" pairs standing for one quote
    bool needs_quotes = false;    // the text holds a comma, a quote, CR or LF
};

struct CsvRow {
    int begin = 0;  // the row's bytes, its line end included
    int end = 0;
    // Where the fields are: index into CsvIndex::fields, or, for a compact row, into
    // CsvIndex::compact_ends. Use csv_field() rather than either.
    int first_field = 0;
    int field_count = 0;  // 0 for a blank line
    // A row of unquoted fields, under 64 KiB: each field is kept as just the offset of
    // its end from the row's start, which keeps the index of a large file small.
    bool compact = false;
    bool ends_with_crlf = false;
    // Every field is exactly what csv_append_field writes (with the formula guard) for
    // its text, and the row ends with CR LF: its bytes can be copied as they are.
    bool canonical = false;
};

struct CsvIndex {
    std::vector<CsvRow> rows;
    std::vector<CsvField> fields;
    std::vector<quint16> compact_ends;
    int content_begin = 0;  // after the byte-order mark, when there is one
    bool complete = true;
    QString problem;  // why reading stopped ("line 4: ..."), when it did
};

// Where the bytes come from: the start of a file, where EF BB BF is a byte-order mark
// and not part of the first field, or rows cut from further on (a row about to be
// added to a file), where those bytes are the text U+FEFF like anywhere else.
enum class CsvStart { FileStart, MidFile };

CsvIndex csv_index(const QByteArray &data, CsvStart start = CsvStart::FileStart);

// Field k (0 <= k < field_count) of a row.
inline CsvField csv_field(const CsvIndex &index, const CsvRow &row, int k) {
    if (!row.compact)
        return index.fields[size_t(row.first_field + k)];
    const quint16 *ends = index.compact_ends.data() + row.first_field;
    const int begin = k == 0 ? row.begin : row.begin + ends[k - 1] + 1;
    return CsvField{begin, row.begin + ends[k], false, false, false};
}

QString csv_field_text(const QByteArray &data, const CsvField &field, bool formula_guard = true);
QStringList csv_row_fields(const QByteArray &data, const CsvIndex &index, int row, bool formula_guard = true);
// True when the field's raw bytes are exactly what csv_append_field writes for its
// text, so the bytes can be copied into a new file instead of decoded and encoded.
bool csv_field_is_canonical(const QByteArray &data, const CsvField &field, bool formula_guard = true);
// True when the field's text equals `text`, whose UTF-8 form is `text_utf8`.
bool csv_field_equals(const QByteArray &data, const CsvField &field, const QString &text, const QByteArray &text_utf8,
                      bool formula_guard = true);

struct CsvTable {
    QList<QStringList> rows;  // a blank line gives an empty row
    bool complete = true;
    QString problem;
};

// Everything decoded at once, for small files and tests.
CsvTable csv_read(const QByteArray &data, bool formula_guard = true);

// The offset of the first byte that is not part of valid UTF-8 (overlong forms,
// surrogates and values above U+10FFFF included), or -1.
int utf8_invalid_offset(const char *data, int size);

}  // namespace korvane

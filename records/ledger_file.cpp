#include "records/ledger_file.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace korvane {

namespace {

// The comma makes the whole first column name count: a first line "timestamps,ip" is not Legacy.
const QString kLegacyMarker = QStringLiteral("timestamp,");
const QString kSerialNumber = QStringLiteral("serial_number");
const QString kMacSeq = QStringLiteral("mac_seq");

// The first line after the byte-order mark, blanks at both ends removed.
QString first_line(const QByteArray &data, int begin) {
    int end = data.indexOf('\n', begin);
    if (end < 0)
        end = data.size();
    return QString::fromUtf8(data.constData() + begin, end - begin).trimmed();
}

}  // namespace

LedgerContents LedgerContents::parse(const QByteArray &data) {
    LedgerContents contents;
    contents.data_ = data;
    contents.index_ = csv_index(data);
    contents.complete_ = contents.index_.complete;
    contents.problem_ = contents.index_.problem;

    const QString line = first_line(data, contents.index_.content_begin);
    int first_row = 0;
    if (line.startsWith(kLegacyMarker)) {
        contents.layout_ = LedgerLayout::Legacy;
        if (!contents.index_.rows.empty())
            contents.legacy_header_ = csv_row_fields(data, contents.index_, 0);
        // A file with both columns keeps them apart; renaming there would overwrite its own
        // "mac_seq" value.
        contents.legacy_moves_serial_ = contents.legacy_header_.contains(kSerialNumber) &&
                                        !contents.legacy_header_.contains(kMacSeq);
        first_row = 1;
    } else if (line.startsWith(LEDGER_FIELDNAMES().first() + QLatin1Char(','))) {
        contents.layout_ = LedgerLayout::Tool;
        first_row = 1;
    } else {
        contents.layout_ = LedgerLayout::Headerless;
    }

    const auto &rows = contents.index_.rows;
    contents.record_rows_.reserve(int(rows.size()));
    for (int r = first_row; r < int(rows.size()); ++r) {
        if (rows[size_t(r)].field_count > 0)  // a blank line is no record
            contents.record_rows_.append(r);
    }

    // Canonical needs the exact header bytes, a header row that ends where they end, no blank
    // rows, and rows in the writer's form with the full number of columns. remove_records() relies
    // on the missing blank rows when it renumbers.
    static const QByteArray header = ledger_header_bytes();
    bool canonical = contents.layout_ == LedgerLayout::Tool && contents.complete_ && data.startsWith(header) &&
                     !rows.empty() && rows.front().end == header.size() &&
                     contents.record_rows_.size() == int(rows.size()) - 1;
    for (size_t r = 1; canonical && r < rows.size(); ++r)
        canonical = rows[r].canonical && rows[r].field_count == LEDGER_COLUMN_COUNT;
    // No bytes may follow the last row, so that an appended row starts right behind it.
    contents.canonical_ = canonical && (rows.empty() || rows.back().end == data.size());
    return contents;
}

// count() is 0 here as for an empty ledger; complete() being false is what tells the two apart.
LedgerContents LedgerContents::unreadable(const QString &problem) {
    LedgerContents contents;
    contents.complete_ = false;
    contents.problem_ = problem;
    return contents;
}

LedgerRecord LedgerContents::record(int i) const {
    const QStringList fields = csv_row_fields(data_, index_, record_rows_.at(i));
    LedgerRecord record;
    if (layout_ == LedgerLayout::Legacy) {
        // Fields beyond the header have no name and are dropped, and columns a short row lacks
        // stay absent from the record. The other layouts fill such columns with empty text
        // instead.
        const int n = qMin(fields.size(), legacy_header_.size());
        for (int k = 0; k < n; ++k)
            record.insert(legacy_header_.at(k), fields.at(k));
        if (legacy_moves_serial_ && record.contains(kSerialNumber))
            record.insert(kMacSeq, record.take(kSerialNumber));
        return record;
    }
    const QStringList &names = LEDGER_FIELDNAMES();
    for (int k = 0; k < LEDGER_COLUMN_COUNT; ++k)
        record.insert(names.at(k), k < fields.size() ? fields.at(k) : QString());
    return record;
}

QList<LedgerRecord> LedgerContents::records(int first, int end) const {
    QList<LedgerRecord> list;
    // The range is half-open; an end below first gives an empty list, and qMax keeps the reserve
    // from going negative.
    list.reserve(qMax(0, end - first));
    for (int i = first; i < end; ++i)
        list << record(i);
    return list;
}

std::optional<CsvField> LedgerContents::field(int i, LedgerColumn column) const {
    const CsvRow &row = index_.rows[size_t(record_rows_.at(i))];
    if (column >= row.field_count)
        return std::nullopt;
    return csv_field(index_, row, column);
}

QString LedgerContents::column(int i, LedgerColumn column) const {
    const auto f = field(i, column);
    return f ? csv_field_text(data_, *f) : QString();
}

QByteArray LedgerContents::column_utf8(int i, LedgerColumn column) const {
    const auto f = field(i, column);
    if (!f)
        return QByteArray();
    const char *begin = data_.constData() + f->begin;
    // Unquoted bytes without the formula guard's apostrophe are the text itself.
    if (!f->quoted && !(f->end > f->begin && *begin == '\''))
        return QByteArray::fromRawData(begin, f->end - f->begin);
    return csv_field_text(data_, *f).toUtf8();
}

bool LedgerContents::column_equals(int i, LedgerColumn column, const QString &text, const QByteArray &text_utf8) const {
    const auto f = field(i, column);
    // A column the row is too short to have equals empty text, in line with what column() returns
    // for it.
    return f ? csv_field_equals(data_, *f, text, text_utf8) : text.isEmpty();
}

void LedgerContents::write_record(QByteArray &out, int i) const {
    const CsvRow &row = index_.rows[size_t(record_rows_.at(i))];
    if (row.canonical && row.field_count == LEDGER_COLUMN_COUNT) {
        out.append(data_.constData() + row.begin, row.end - row.begin);
        return;
    }
    // Rows are fitted to the eight columns: one with six fields gets two empty ones, one with ten
    // loses its last two.
    QStringList fields = csv_row_fields(data_, index_, record_rows_.at(i));
    while (fields.size() < LEDGER_COLUMN_COUNT)
        fields << QString();
    csv_append_row(out, fields.mid(0, LEDGER_COLUMN_COUNT));
}

// The spans point into data_ and hold only until these contents change. With a header at 0-100 and
// records at 100-150, 150-200 and 200-260, removing the first two gives the spans 0-100 and
// 200-260; the empty run between adjacent removed rows is skipped.
std::vector<korvane::ByteSpan> LedgerContents::spans_without(const QVector<int> &positions) const {
    Q_ASSERT(canonical_);
    std::vector<korvane::ByteSpan> spans;
    spans.reserve(size_t(positions.size()) + 1);
    int from = 0;
    for (int i : positions) {
        const CsvRow &row = index_.rows[size_t(record_rows_.at(i))];
        if (row.begin > from)
            spans.push_back({data_.constData() + from, row.begin - from});
        from = row.end;
    }
    if (data_.size() > from)
        spans.push_back({data_.constData() + from, data_.size() - from});
    return spans;
}

void LedgerContents::remove_records(const QVector<int> &positions) {
    Q_ASSERT(canonical_);
    if (positions.isEmpty())
        return;
    auto &rows = index_.rows;
    // The bytes: every run between two removed rows moves down over the gap.
    char *bytes = data_.data();
    // The moves use the offsets from before the removal, so the index may be changed only
    // afterwards. With records at 100-150, 150-200, 200-260 and 260-300, removing the first and
    // third moves 150-200 to 100 and 260-300 to 150, and leaves 190 bytes.
    int to = rows[size_t(record_rows_.at(positions.first()))].begin;
    for (int k = 0; k < positions.size(); ++k) {
        const int from = rows[size_t(record_rows_.at(positions.at(k)))].end;
        const int end = k + 1 < positions.size() ? rows[size_t(record_rows_.at(positions.at(k + 1)))].begin
                                                 : data_.size();
        std::memmove(bytes + to, bytes + from, size_t(end - from));
        to += end - from;
    }
    data_.resize(to);

    // The index: the rows after each removed one move down by the bytes removed so far.
    // (Fields of a removed row stay behind unused, as for a row the reader dropped.)
    size_t kept = size_t(record_rows_.at(positions.first()));
    // In the same example the second record moves down by 50 and the fourth by 50 + 60 = 110.
    int shift = 0;
    int k = 0;
    for (size_t r = kept; r < rows.size(); ++r) {
        CsvRow row = rows[r];
        if (k < positions.size() && int(r) == record_rows_.at(positions.at(k))) {
            shift += row.end - row.begin;
            ++k;
            continue;
        }
        row.begin -= shift;
        row.end -= shift;
        // Compact rows have no entries in index_.fields; their ends in compact_ends carry no file
        // offset, as append_row() shows by copying them unchanged.
        if (!row.compact) {
            for (int f = row.first_field; f < row.first_field + row.field_count; ++f) {
                index_.fields[size_t(f)].begin -= shift;
                index_.fields[size_t(f)].end -= shift;
            }
        }
        // kept does not pass r, so no row is overwritten before it has been read.
        rows[kept++] = row;
    }
    rows.resize(kept);
    // Canonical contents have no blank rows: record i is row i + 1.
    record_rows_.resize(int(rows.size()) - 1);
    for (int i = 0; i < record_rows_.size(); ++i)
        record_rows_[i] = i + 1;
}

void LedgerContents::append_row(const QByteArray &row_bytes) {
    const bool appended = append_rows(row_bytes);
    Q_ASSERT(appended);
    if (!appended)
        canonical_ = false;
}

bool LedgerContents::append_rows(const QByteArray &row_bytes) {
    Q_ASSERT(canonical_);
    if (!canonical_)
        return false;
    const CsvIndex more = csv_index(row_bytes, CsvStart::MidFile);
    if (!more.complete || more.rows.empty() || more.rows.back().end != row_bytes.size())
        return false;
    for (const CsvRow &row : more.rows) {
        if (!row.canonical || row.field_count != LEDGER_COLUMN_COUNT)
            return false;
    }
    const int base = data_.size();
    data_.append(row_bytes);
    const int compact_base = int(index_.compact_ends.size());
    const int fields_base = int(index_.fields.size());
    index_.compact_ends.insert(index_.compact_ends.end(), more.compact_ends.begin(), more.compact_ends.end());
    for (CsvField field : more.fields) {
        field.begin += base;
        field.end += base;
        index_.fields.push_back(field);
    }
    for (CsvRow row : more.rows) {
        row.begin += base;
        row.end += base;
        row.first_field += row.compact ? compact_base : fields_base;
        index_.rows.push_back(row);
        record_rows_.append(int(index_.rows.size()) - 1);
    }
    return true;
}

bool LedgerContents::ends_mid_row() const {
    if (!complete_)
        return true;
    return !index_.rows.empty() && !index_.rows.back().ends_with_crlf && index_.rows.back().field_count > 0;
}

QByteArray ledger_header_bytes() { return csv_write(LEDGER_FIELDNAMES(), {}); }

void ledger_append_record(QByteArray &out, const LedgerRecord &record) {
    QStringList fields;
    fields.reserve(LEDGER_COLUMN_COUNT);
    // The field names set the order of the columns, and keys of the record that are not among them
    // are not written.
    for (const QString &name : LEDGER_FIELDNAMES())
        fields << record.value(name);
    csv_append_row(out, fields);
}

namespace {

// Tab to carriage return and the space are the ASCII characters that QString::trimmed() removes,
// so both ways of reading a code agree.
bool is_ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// An optional "+" and decimal digits, above 0 and within int.
std::optional<int> positive_number(const char *begin, const char *end) {
    if (begin < end && *begin == '+')
        ++begin;
    if (begin == end)
        return std::nullopt;
    qint64 value = 0;
    for (const char *p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        value = value * 10 + (*p - '0');
        // Tested after each digit, so value is at most INT_MAX before the next multiplication and
        // cannot overflow 64 bits.
        if (value > INT_MAX)  // no sequence input goes near this
            return std::nullopt;
    }
    if (value <= 0)
        return std::nullopt;
    return int(value);
}

// The text between the first "-" and the next "-" (or the end), without blanks.
std::optional<int> sequence_in_ascii(const char *begin, const char *end) {
    // "A-0042" gives 42. In "A--042", the form internal_code() makes for -42, nothing lies between
    // the first two dashes, so there is no number.
    const char *dash = std::find(begin, end, '-');
    if (dash == end)
        return std::nullopt;
    const char *first = dash + 1;
    const char *last = std::find(first, end, '-');
    while (first < last && is_ascii_blank(*first))
        ++first;
    while (last > first && is_ascii_blank(last[-1]))
        --last;
    return positive_number(first, last);
}

bool is_ascii(const char *begin, const char *end) {
    for (const char *p = begin; p < end; ++p) {
        // The cast matters where char is signed: there, bytes from 0x80 up would compare as
        // negative.
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    }
    return true;
}

}  // namespace

std::optional<int> internal_code_sequence(const QString &code) {
    const QByteArray utf8 = code.toUtf8();
    if (is_ascii(utf8.begin(), utf8.end()))
        return sequence_in_ascii(utf8.begin(), utf8.end());
    // Other blanks than ASCII ones (an ideographic space) may surround the number.
    const int dash = code.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return std::nullopt;
    const int next = code.indexOf(QLatin1Char('-'), dash + 1);
    // Digits of other scripts become bytes that positive_number() refuses, so they give no number.
    const QByteArray number = code.mid(dash + 1, next < 0 ? -1 : next - dash - 1).trimmed().toUtf8();
    return positive_number(number.begin(), number.end());
}

std::optional<int> LedgerContents::sequence_number(int i) const {
    const auto f = field(i, COL_INTERNAL_CODE);
    if (!f)
        return std::nullopt;
    const char *begin = data_.constData() + f->begin;
    const char *end = data_.constData() + f->end;
    // Plain bytes are the text itself: no need to decode them.
    if (!f->quoted && !(begin < end && *begin == '\'') && is_ascii(begin, end))
        return sequence_in_ascii(begin, end);
    // Quoted fields, those with a leading apostrophe and those with other than ASCII bytes are
    // decoded first.
    return internal_code_sequence(csv_field_text(data_, *f));
}

}  // namespace korvane

#pragma once
// The ledger file's bytes as one read found them: which of the three layouts the file
// has, where each record lies, and how records are decoded and written back. Pure: no
// file access and no locking here (MacLedger does both).
//
// Layouts, told apart by the file's first line (blanks at both ends ignored):
//   Tool        the header row this tool writes (first column name and a comma);
//   Legacy      an older ledger whose header begins with "timestamp,": records keyed by
//               its own column names, "serial_number" read as "mac_seq" when the file
//               has no "mac_seq" column;
//   Headerless  anything else: every row read by position under the eight columns.
//
// Rewriting copies the bytes of a record that are already exactly what the writer
// would produce and encodes only the others, so that a change to a large ledger costs
// little more than reading and writing its bytes.

#include <QByteArray>
#include <QVector>
#include <optional>
#include <vector>

#include "records/csv.h"
#include "records/mac_ledger.h"
#include "records/safe_write.h"

namespace korvane {

enum class LedgerLayout { Tool, Headerless, Legacy };

// Column positions in LEDGER_FIELDNAMES().
enum LedgerColumn {
    COL_TIME = 0,
    COL_IP,
    COL_MAC,
    COL_NEW_IP,
    COL_PN,
    COL_INTERNAL_CODE,
    COL_FIRMWARE,
    COL_STATUS,
    LEDGER_COLUMN_COUNT
};

class LedgerContents {
public:
    // An empty ledger (no file, or a file without records).
    LedgerContents() = default;
    static LedgerContents parse(const QByteArray &data);
    // A read that failed before any byte was seen (the file exists but cannot be read).
    static LedgerContents unreadable(const QString &problem);

    LedgerLayout layout() const { return layout_; }
    bool complete() const { return complete_; }
    QString problem() const { return problem_; }
    QStringList legacy_header() const { return legacy_header_; }
    const QByteArray &bytes() const { return data_; }

    int count() const { return record_rows_.size(); }
    LedgerRecord record(int i) const;
    QList<LedgerRecord> records(int first, int end) const;

    // For the Tool and Headerless layouts: one column of record i, and a comparison of
    // it with a text whose UTF-8 form is given (cheap when the bytes are plain).
    QString column(int i, LedgerColumn column) const;
    bool column_equals(int i, LedgerColumn column, const QString &text, const QByteArray &text_utf8) const;

    // For the Tool and Headerless layouts: the UTF-8 form of one column's text. When the
    // bytes are plain it refers to them in place: use it before the contents change.
    QByteArray column_utf8(int i, LedgerColumn column) const;

    // For the Tool and Headerless layouts: internal_code_sequence of record i's code.
    std::optional<int> sequence_number(int i) const;

    // For the Tool and Headerless layouts: record i as a row of the tool's format.
    void write_record(QByteArray &out, int i) const;

    // True when the bytes are exactly what the writer makes of the records: the header
    // row with its byte-order mark, then every record as a row of the tool's format.
    // Such contents change in place below, as the file does, without being read again.
    bool canonical() const { return canonical_; }
    // Canonical contents only. The file's bytes without the records at the given
    // positions (ascending, each once), as runs of the bytes held here.
    std::vector<korvane::ByteSpan> spans_without(const QVector<int> &positions) const;
    // Canonical contents only. Removes those records, as a rewrite without them does.
    void remove_records(const QVector<int> &positions);
    // Canonical contents only. Adds a row that csv_append_row wrote, as the last record.
    void append_row(const QByteArray &row);
    // Canonical contents only. Adds the rows that another writer put at the file's end,
    // when they are rows of the tool's own form, whole; otherwise changes nothing and
    // returns false (the file is then read whole).
    bool append_rows(const QByteArray &rows);

    // True when the bytes stop inside a row: reading stopped part-way, or the last row
    // has no CR LF after it (the tool's rows always do). Either an append cut short or a
    // file from elsewhere (an editor that saves without a last line end).
    bool ends_mid_row() const;

private:
    std::optional<CsvField> field(int i, LedgerColumn column) const;

    QByteArray data_;
    CsvIndex index_;
    QVector<int> record_rows_;  // index into index_.rows of each record, in file order
    LedgerLayout layout_ = LedgerLayout::Tool;
    QStringList legacy_header_;
    bool legacy_moves_serial_ = false;
    bool complete_ = true;
    bool canonical_ = false;
    QString problem_;
};

// The byte-order mark, the header row and its CR LF: the whole of an empty ledger.
QByteArray ledger_header_bytes();
// One record as a row of the tool's format; missing columns are empty fields.
void ledger_append_record(QByteArray &out, const LedgerRecord &record);

// The sequence number in an internal code "A-0042" (the text between the first "-" and
// the next "-" or the end, blanks allowed around it), when it is a number above 0.
std::optional<int> internal_code_sequence(const QString &code);

}  // namespace korvane

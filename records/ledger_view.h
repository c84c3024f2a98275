#pragma once
// The ledger as the Ledger tab and `korvane-cli ledger` show it, apart from any widget:
// the ledger position a table row stands for, the counts and the texts written, an older
// ledger's columns under the current ones. Pure. (A row's colour: window/ledger_row_color.h.)

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

#include "records/mac_ledger.h"

namespace korvane {

// The most records the tab shows: the newest ones.
constexpr int LEDGER_TAB_LIMIT = 200;

// Table row `row` of `shown` rows taken from the end of `total` records is position
// total - shown + row of the ledger (0-based, file order).
int ledger_position_of_row(int total, int shown, int row);

// The records that the given table rows show, keyed by their ledger positions: what a
// delete must find still in place before it removes anything.
QMap<int, LedgerRecord> ledger_rows_to_delete(const QList<LedgerRecord> &shown, int total, const QList<int> &rows);

// Shown records whose status is exactly "OK".
int ledger_success_count(const QList<LedgerRecord> &shown);

QString ledger_count_text(const QList<LedgerRecord> &shown);
QString ledger_refresh_log_line(int shown, const QString &path);

// An older ledger (header beginning "timestamp,") keys its records by its own column
// names. Where one of its columns means what a current column means, the tab shows it
// under the current column: timestamp -> 时间, ip -> IP, mac -> MAC, new_ip -> 新IP,
// pn or part_number -> PN, internal_code -> 内部编号, firmware or firmware_version ->
// 固件版本, status -> 状态 (names compared without case or surrounding blanks). Other
// columns (mac_seq: a MAC sequence number, not an internal code) are not shown.

// True for a record keyed by anything but the current columns: an older ledger's.
bool is_legacy_record(const LedgerRecord &record);

// The current column an older ledger's column is shown under, or empty text.
QString current_column_of(const QString &legacy_name);

// The record under the current columns (a current record as it is).
LedgerRecord shown_under_current_columns(const LedgerRecord &record);

// What the log says when older records are shown: which of their columns appear
// under which current column, which do not appear, and that the file is left as it is.
QString legacy_ledger_note(const QString &path, const QStringList &legacy_names);

}  // namespace korvane

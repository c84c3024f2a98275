#pragma once
// What the Discover tab shows of a unit and what the scan exports write of it. Pure.

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include "protocol/discovery_protocol.h"

namespace korvane {

// The eight column labels of the scan table, in logical column order.
const QStringList &scan_column_labels();

// The eight cell texts of a unit's row, in logical column order: rank, online state,
// ip, mac_hex, part_number, serial_number, firmware, first_seen. A missing value gives
// an empty text.
QStringList scan_row_texts(const DeviceInfo &info);

// One export row: (column label, text) for the eight columns in logical order.
using ScanExportRow = QList<QPair<QString, QString>>;

// One row per MAC of order, from its record in info (a MAC without a record gives
// empty fields, status offline). The order on screen never matters here.
QList<ScanExportRow> scan_export_rows(const QStringList &order, const QMap<QString, DeviceInfo> &info);

// The export file: UTF-8 with a byte-order mark, the labels as the header line, one
// line per row, CR LF after every line. A field is quoted only when it holds a comma,
// a double quote, CR or LF (inner quotes doubled). A field that a spreadsheet would
// take for a formula (first character = + - @ tab or CR) gets a leading apostrophe,
// since units' own texts land in these files and the files open in a spreadsheet.
QByteArray scan_export_csv(const QList<ScanExportRow> &rows);

}  // namespace korvane

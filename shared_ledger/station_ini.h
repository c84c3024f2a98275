#pragma once
// The station.ini format, read by hand rather than by QSettings: QSettings reads the
// file as Latin-1, ends a value at `;`, splits it at `,` and drops the blank after the
// comma, and treats backslashes and quotes as escapes; a station name must arrive
// exactly as the factory typed it.
//
// The format, all of it:
//   - UTF-8, with or without a byte-order mark; lines end in LF or CRLF.
//   - `[section]` lines; `key=value` lines (blanks around the key and the value are
//     dropped); lines that are empty or start with `;` or `#` are comments.
//   - A value is kept as typed: `;`, `,`, quotes and backslashes are part of it. Only
//     a value wholly enclosed in double quotes loses that one outer pair, so that
//     `station="Line 1"` and `station=Line 1` are the same name.
//   - A key given twice in one section is refused: which of the two was meant?
//
// Pure: parses bytes.

#include <QByteArray>
#include <QMap>
#include <QString>

namespace korvane {

struct IniSection {
    QMap<QString, QString> values;  // key (as typed) to value
};

struct IniText {
    QString error;  // empty when the text was read; otherwise why not (with a line number)
    QMap<QString, IniSection> sections;
};

IniText parse_station_ini(const QByteArray &bytes);

}  // namespace korvane

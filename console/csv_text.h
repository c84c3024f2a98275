#pragma once
// The CSV form that a spreadsheet opens directly: comma separator, double-quote
// quoting only where needed, CR LF after every line, UTF-8 with a byte-order mark. Pure.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The field as written: enclosed in double quotes, inner quotes doubled, only when it
// holds a comma, a double quote, CR or LF; otherwise unchanged.
QString csv_field(const QString &text);

// The text with a leading apostrophe when its first character would make a
// spreadsheet read it as a formula (= + - @, tab, CR); otherwise unchanged.
QString csv_formula_guarded(const QString &text);

// Byte-order mark, then the header line and one line per row, each ending in CR LF.
QByteArray csv_document(const QStringList &header, const QList<QStringList> &rows);

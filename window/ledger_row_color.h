#pragma once
// The colour of a Ledger tab row, by its status word.

#include <QColor>
#include <QString>
#include <optional>

namespace korvane {

// The background of a row by its status word: exactly "OK" green, else anything with
// "FAIL" red, else anything with "WARN" yellow; any other status has none.
std::optional<QColor> ledger_status_color(const QString &status);

}  // namespace korvane

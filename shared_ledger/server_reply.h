#pragma once
// Checks on what the server answers. A station must not act on a value it did not
// expect: a view or a changed table in the server's place, or a damaged reply, could
// otherwise hand out numbers that are taken. Every value is checked for its form, its
// range and the number of rows; a reply that fails is refused with the reason.
//
// Pure.

#include <QList>
#include <QString>
#include <optional>

#include "shared_ledger/pg_connection.h"

namespace korvane {

// The most numbers auto-fill takes from the server in one answer (about 16 MB of text).
constexpr int MAX_TAKEN_NUMBERS = 2000000;

// A whole number in [min, max] written in decimal (an optional '-', digits only);
// nothing for anything else, including values that would overflow.
std::optional<qint64> reply_integer(const QString &text, qint64 min, qint64 max);

// Empty when `result` has between min_rows and max_rows rows of `columns` values each;
// otherwise what is wrong with it.
QString reply_shape_problem(const PgResult &result, int min_rows, int max_rows, int columns);

// The numbers of auto-fill's answer: comma-separated, each a MAC sequence number
// (0..16777215), strictly ascending, as many as the server counted. Nothing when the
// text is anything else; *why then says what.
std::optional<QList<int>> parse_taken_numbers(const QString &text, qint64 count, QString *why);

}  // namespace korvane

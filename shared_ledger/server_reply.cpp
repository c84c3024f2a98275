/*
 * Turns text from the server into values that are either fully checked or refused.
 * parse_taken_numbers() passes each piece of its list through reply_integer(), while
 * reply_shape_problem() looks only at the row and column counts of a result. None of them keeps
 * state, and a partly parsed list is never returned.
 */
#include "shared_ledger/server_reply.h"

namespace korvane {

namespace {

constexpr qint64 MAX_SEQUENCE = 0xFFFFFF;

}  // namespace

std::optional<qint64> reply_integer(const QString &text, qint64 min, qint64 max) {
    int i = 0;
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative)
        i = 1;
    // Also refuses an empty text and a lone '-'. Leading zeros count towards the 18.
    if (i >= text.size() || text.size() - i > 18)  // 18 digits never overflow a qint64
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (negative)
        value = -value;
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

QString reply_shape_problem(const PgResult &result, int min_rows, int max_rows, int columns) {
    if (result.rows.size() < min_rows || result.rows.size() > max_rows)
        return QStringLiteral("%1 行，应为 %2 ~ %3 行").arg(result.rows.size()).arg(min_rows).arg(max_rows);
    for (const QStringList &row : result.rows) {
        if (row.size() != columns)
            return QStringLiteral("%1 列，应为 %2 列").arg(row.size()).arg(columns);
    }
    return QString();
}

std::optional<QList<int>> parse_taken_numbers(const QString &text, qint64 count, QString *why) {
    auto refuse = [why](const QString &reason) -> std::optional<QList<int>> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // Checked before reserve(), so a wild count cannot ask for a huge allocation.
    if (count < 0 || count > MAX_TAKEN_NUMBERS)
        return refuse(QStringLiteral("数量 %1 超出 0 ~ %2").arg(count).arg(MAX_TAKEN_NUMBERS));
    QList<int> numbers;
    numbers.reserve(int(count));
    if (!text.isEmpty()) {
        int start = 0;
        // The <= lets a trailing comma yield one last empty piece, which reply_integer() refuses:
        // "5,9" gives 5 and 9, while "5," with a count of 2 fails on its second piece.
        while (start <= text.size()) {
            int end = text.indexOf(QLatin1Char(','), start);
            if (end < 0)
                end = text.size();
            if (numbers.size() >= count)
                return refuse(QStringLiteral("序号多于服务器所数的 %1 个").arg(count));
            const auto value = reply_integer(text.mid(start, end - start), 0, MAX_SEQUENCE);
            if (!value)
                return refuse(
                    QStringLiteral("第 %1 个序号不是 0 ~ %2 之间的整数").arg(numbers.size() + 1).arg(MAX_SEQUENCE));
            // Strict order also rules out duplicates.
            if (!numbers.isEmpty() && *value <= numbers.last())
                return refuse(QStringLiteral("序号没有按升序排列"));
            numbers << int(*value);
            start = end + 1;
        }
    }
    // Only too few can arrive here, including an empty text with a count above 0.
    if (numbers.size() != count)
        return refuse(QStringLiteral("收到 %1 个序号，服务器数的是 %2 个").arg(numbers.size()).arg(count));
    return numbers;
}

}  // namespace korvane

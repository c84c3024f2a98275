#include "console/ledger_view.h"

namespace korvane {

namespace {
const QString kStatus = QStringLiteral("状态");
}

std::optional<QColor> ledger_status_color(const QString &status)
{
    if (status == QLatin1String("OK"))
        return QColor(QStringLiteral("#C8E6C9"));
    if (status.contains(QLatin1String("FAIL")))
        return QColor(QStringLiteral("#FFCDD2"));
    if (status.contains(QLatin1String("WARN")))
        return QColor(QStringLiteral("#FFF9C4"));
    return std::nullopt;
}

int ledger_position_of_row(int total, int shown, int row)
{
    return total - shown + row;
}

QMap<int, LedgerRecord> ledger_rows_to_delete(const QList<LedgerRecord> &shown, int total,
                                              const QList<int> &rows)
{
    QMap<int, LedgerRecord> positions;
    for (int row : rows) {
        if (row >= 0 && row < shown.size())
            positions.insert(ledger_position_of_row(total, shown.size(), row), shown.at(row));
    }
    return positions;
}

int ledger_success_count(const QList<LedgerRecord> &shown)
{
    int ok = 0;
    for (const LedgerRecord &record : shown) {
        if (record.value(kStatus) == QLatin1String("OK"))
            ++ok;
    }
    return ok;
}

QString ledger_count_text(const QList<LedgerRecord> &shown)
{
    return QStringLiteral("总计: %1  成功: %2").arg(shown.size()).arg(ledger_success_count(shown));
}

QString ledger_refresh_log_line(int shown, const QString &path)
{
    return QStringLiteral("记录: %1 条 (%2)").arg(shown).arg(path);
}

}  // namespace korvane

/*
 * Maps a ledger status to its colour: OK must match exactly, while FAIL and then WARN match
 * anywhere in the text, as in VERIFY_WARN.
 */
#include "window/ledger_row_color.h"
#include "records/unit_status.h"

namespace korvane {

std::optional<QColor> ledger_status_color(const QString &status) {
    if (status == unit_status::OK)
        return QColor(QStringLiteral("#C8E6C9"));
    if (status.contains(QLatin1String("FAIL")))
        return QColor(QStringLiteral("#FFCDD2"));
    if (status.contains(QLatin1String("WARN")))
        return QColor(QStringLiteral("#FFF9C4"));
    return std::nullopt;
}

}  // namespace korvane

#include "records/ledger_view.h"
#include "records/unit_status.h"

namespace korvane {

namespace {
const QString kStatus = QStringLiteral("状态");
}

int ledger_position_of_row(int total, int shown, int row) { return total - shown + row; }

QMap<int, LedgerRecord> ledger_rows_to_delete(const QList<LedgerRecord> &shown, int total, const QList<int> &rows) {
    QMap<int, LedgerRecord> positions;
    for (int row : rows) {
        if (row >= 0 && row < shown.size())
            positions.insert(ledger_position_of_row(total, shown.size(), row), shown.at(row));
    }
    return positions;
}

int ledger_success_count(const QList<LedgerRecord> &shown) {
    int ok = 0;
    for (const LedgerRecord &record : shown) {
        if (record.value(kStatus) == unit_status::OK)
            ++ok;
    }
    return ok;
}

QString ledger_count_text(const QList<LedgerRecord> &shown) {
    return QStringLiteral("总计: %1  成功: %2").arg(shown.size()).arg(ledger_success_count(shown));
}

QString ledger_refresh_log_line(int shown, const QString &path) {
    return QStringLiteral("记录: %1 条 (%2)").arg(shown).arg(path);
}

namespace {

const QMap<QString, QString> &legacy_columns() {
    static const QMap<QString, QString> map{
        {QStringLiteral("timestamp"), QStringLiteral("时间")},
        {QStringLiteral("ip"), QStringLiteral("IP")},
        {QStringLiteral("mac"), QStringLiteral("MAC")},
        {QStringLiteral("new_ip"), QStringLiteral("新IP")},
        {QStringLiteral("pn"), QStringLiteral("PN")},
        {QStringLiteral("part_number"), QStringLiteral("PN")},
        {QStringLiteral("internal_code"), QStringLiteral("内部编号")},
        {QStringLiteral("firmware"), QStringLiteral("固件版本")},
        {QStringLiteral("firmware_version"), QStringLiteral("固件版本")},
        {QStringLiteral("status"), QStringLiteral("状态")},
    };
    return map;
}

}  // namespace

bool is_legacy_record(const LedgerRecord &record) {
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (!LEDGER_FIELDNAMES().contains(it.key()))
            return true;
    }
    return false;
}

QString current_column_of(const QString &legacy_name) {
    return legacy_columns().value(legacy_name.trimmed().toLower());
}

LedgerRecord shown_under_current_columns(const LedgerRecord &record) {
    if (!is_legacy_record(record))
        return record;
    LedgerRecord shown;
    for (auto it = record.begin(); it != record.end(); ++it) {
        const QString column = current_column_of(it.key());
        // Two old columns of one meaning (pn and part_number): the first non-empty wins.
        if (!column.isEmpty() && shown.value(column).isEmpty())
            shown.insert(column, it.value());
    }
    return shown;
}

QString legacy_ledger_note(const QString &path, const QStringList &legacy_names) {
    QStringList mapped;
    QStringList unshown;
    for (const QString &name : legacy_names) {
        const QString column = current_column_of(name);
        if (column.isEmpty())
            unshown << name.trimmed();
        else
            mapped << QStringLiteral("%1←%2").arg(column, name.trimmed());
    }
    QString note = QStringLiteral("旧格式台账 %1：按当前列显示 %2").arg(path, mapped.join(QStringLiteral(", ")));
    if (!unshown.isEmpty())
        note += QStringLiteral("；未显示的列: %1").arg(unshown.join(QStringLiteral(", ")));
    return note + QStringLiteral("。文件本身不会被修改。");
}

}  // namespace korvane

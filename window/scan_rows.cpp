#include "window/scan_rows.h"

#include "records/csv.h"

namespace korvane {

namespace {

QString text_of(const DeviceInfo &info, const char *key) { return info.value(QLatin1String(key)).toString(); }

// A field that a spreadsheet would run as a formula gets one leading apostrophe; every
// other field is written exactly as it is. (The ledger's reversible guard also marks
// fields that already begin with apostrophes; these files are never read back.)
QString formula_guarded(const QString &text) {
    return !text.isEmpty() && csv_is_formula_trigger(text.at(0)) ? QLatin1Char('\'') + text : text;
}

}  // namespace

const QStringList &scan_column_labels() {
    static const QStringList labels = {
        QStringLiteral("#"),  QStringLiteral("状态"),     QStringLiteral("设备 IP"),  QStringLiteral("SN"),
        QStringLiteral("PN"), QStringLiteral("内部编号"), QStringLiteral("固件版本"), QStringLiteral("发现时间"),
    };
    return labels;
}

QStringList scan_row_texts(const DeviceInfo &info) {
    const bool online = info.value(QStringLiteral("_online")).toBool();
    return {
        text_of(info, "_order"),      online ? QStringLiteral("在线") : QStringLiteral("离线"),
        text_of(info, "ip"),          text_of(info, "mac_hex"),
        text_of(info, "part_number"), text_of(info, "serial_number"),
        text_of(info, "firmware"),    text_of(info, "first_seen"),
    };
}

QList<ScanExportRow> scan_export_rows(const QStringList &order, const QMap<QString, DeviceInfo> &info) {
    const QStringList &labels = scan_column_labels();
    QList<ScanExportRow> rows;
    rows.reserve(order.size());
    for (const QString &mac : order) {
        const QStringList texts = scan_row_texts(info.value(mac));
        ScanExportRow row;
        for (int i = 0; i < labels.size(); ++i)
            row.append({labels.at(i), texts.at(i)});
        rows.append(row);
    }
    return rows;
}

QByteArray scan_export_csv(const QList<ScanExportRow> &rows) {
    QList<QStringList> lines;
    lines.reserve(rows.size());
    for (const ScanExportRow &row : rows) {
        QStringList fields;
        for (const auto &field : row)
            fields.append(formula_guarded(field.second));
        lines.append(fields);
    }
    CsvWriteOptions options;
    options.byte_order_mark = true;
    options.formula_guard = false;  // applied above, by the export's own rule
    return csv_write(scan_column_labels(), lines, options);
}

}  // namespace korvane

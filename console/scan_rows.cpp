#include "console/scan_rows.h"

QStringList scan_row_texts(const DeviceInfo &info) {
    const auto text = [&info](const char *key) { return info.value(QLatin1String(key)).toString(); };
    const bool online = info.value(QStringLiteral("_online")).toBool();
    return {text("_order"),        online ? QStringLiteral("在线") : QStringLiteral("离线"),
            text("ip"),            text("mac_hex"),
            text("part_number"),   text("serial_number"),
            text("firmware"),      text("first_seen")};
}

#include "window/discover_view.h"

namespace korvane {

namespace {

QString text_of(const DeviceInfo &info, const char *key) { return info.value(QLatin1String(key)).toString(); }

bool is_online(const DeviceInfo &info) { return info.value(QStringLiteral("_online")).toBool(); }

}  // namespace

void merge_seen_again(DeviceInfo *stored, const DeviceInfo &info) {
    stored->insert(QStringLiteral("last_seen"), info.value(QStringLiteral("last_seen")));
    stored->insert(QStringLiteral("_online"), true);
    stored->insert(QStringLiteral("ip"), info.value(QStringLiteral("ip")));
    stored->insert(QStringLiteral("source_ip"), info.value(QStringLiteral("source_ip"), QString()));
    stored->insert(QStringLiteral("tcp_port"), info.value(QStringLiteral("tcp_port")));
    for (const char *key : {"firmware", "serial_number", "part_number"}) {
        const QString k = QLatin1String(key);
        if (info.contains(k))
            stored->insert(k, info.value(k));
    }
}

QList<int> apply_cycle_result(const QStringList &order, QMap<QString, DeviceInfo> *records,
                              const QMap<QString, DeviceInfo> &heard) {
    QList<int> changed;
    for (int row = 0; row < order.size(); ++row) {
        auto it = records->find(order.at(row));
        if (it == records->end())
            continue;
        const bool was = is_online(*it);
        const bool now = heard.contains(order.at(row));
        it->insert(QStringLiteral("_online"), now);
        if (was != now)
            changed << row;
    }
    return changed;
}

int count_online(const QStringList &order, const QMap<QString, DeviceInfo> &records) {
    int online = 0;
    for (const QString &mac : order)
        if (is_online(records.value(mac)))
            ++online;
    return online;
}

QString connect_address(const DeviceInfo &info) {
    const QString source = text_of(info, "source_ip");
    return source.isEmpty() ? text_of(info, "ip") : source;
}

QString new_device_log_line(const DeviceInfo &info) {
    return QStringLiteral("[NEW #%1] %2  SN=%3  PN=%4  内部编号=%5  FW=%6")
        .arg(text_of(info, "_order"), text_of(info, "ip"), text_of(info, "mac_hex"), text_of(info, "part_number"),
             text_of(info, "serial_number"), text_of(info, "firmware"));
}

QString offline_log_line(const DeviceInfo &info) {
    return QStringLiteral("[OFFLINE] #%1 MAC=%2").arg(text_of(info, "_order"), text_of(info, "mac"));
}

QString scanning_status_text(int online, int total) {
    return QStringLiteral("Scanning... %1/%2 online").arg(online).arg(total);
}

QString stopped_status_text(int online, int total) {
    return QStringLiteral("已停止 — %1/%2 在线").arg(online).arg(total);
}

QString scan_time_text(const QDateTime &now, int total, int online) {
    return QStringLiteral("Current scan: %1  |  Total devices: %2  |  Online: %3")
        .arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
        .arg(total)
        .arg(online);
}

}  // namespace korvane

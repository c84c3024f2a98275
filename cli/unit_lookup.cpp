#include "cli/unit_lookup.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace korvane::cli {

const QStringList &answer_fields() {
    static const QStringList fields{QStringLiteral("ip"),
                                    QStringLiteral("mac"),
                                    QStringLiteral("product_name"),
                                    QStringLiteral("product_model"),
                                    QStringLiteral("serial_number"),
                                    QStringLiteral("firmware"),
                                    QStringLiteral("part_number"),
                                    QStringLiteral("tcp_port"),
                                    QStringLiteral("udp_port"),
                                    QStringLiteral("mac_hex"),
                                    QStringLiteral("source_ip")};
    return fields;
}

DeviceMap discover_units(const QString &subnet, double seconds, QString *error) {
    DeviceMap heard;
    ContinuousDiscovery scanner(subnet, 0.1);
    QEventLoop loop;
    QElapsedTimer elapsed;
    bool cycle_done = false;
    const auto keep = [&heard](const DeviceInfo &info) {
        heard.insert(info.value(QStringLiteral("mac")).toString(), info);
    };
    QObject::connect(&scanner, &ContinuousDiscovery::device_found, &loop, keep);
    QObject::connect(&scanner, &ContinuousDiscovery::device_updated, &loop, keep);
    QObject::connect(&scanner, &ContinuousDiscovery::error_occurred, &loop, [error](const QString &message) {
        if (error)
            *error = message;
    });
    QObject::connect(&scanner, &ContinuousDiscovery::cycle_complete, &loop, [&] {
        cycle_done = true;
        if (elapsed.elapsed() >= qint64(seconds * 1000))
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        if (cycle_done)
            loop.quit();
    });
    elapsed.start();
    deadline.start(int(seconds * 1000));
    scanner.start();
    loop.exec();
    scanner.stop();
    scanner.wait();
    return heard;
}

std::optional<DeviceInfo> unit_at(const DeviceMap &units, const QString &address) {
    for (const DeviceInfo &info : units) {
        if (info.value(QStringLiteral("ip")).toString() == address ||
            info.value(QStringLiteral("source_ip")).toString() == address)
            return info;
    }
    return std::nullopt;
}

}  // namespace korvane::cli

#include "records/identity.h"

namespace korvane::cli {

UnitIdentity unit_identity(const QString &address) {
    UnitIdentity identity{QString::fromLatin1(DEFAULT_BRAND), QString::fromLatin1(DEFAULT_MODEL), false};
    const std::optional<DeviceInfo> unit = unit_at(discover_units(subnet_of(address), 0), address);
    if (!unit)
        return identity;
    identity.heard = true;
    const QString name = unit->value(QStringLiteral("product_name")).toString();
    const QString model = unit->value(QStringLiteral("product_model")).toString();
    if (!name.isEmpty())
        identity.brand = name;
    if (!model.isEmpty())
        identity.model = model;
    return identity;
}

}  // namespace korvane::cli

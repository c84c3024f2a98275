#include "provisioning/unit_steps.h"

#include "protocol/net_config.h"
#include "records/identity.h"

namespace korvane {

QString current_config_line(const QString &mac, const QString &ip) {
    return QStringLiteral("  Current: MAC=%1  IP=%2").arg(mac, ip);
}

QString subnet_refusal(const QByteArray &ip, const QByteArray &gateway, const QByteArray &mask) {
    if (subnet_consistent(ip, gateway, mask))
        return QString();
    return QStringLiteral("  [REJECT] IP %1 and gateway %2 not in same subnet (mask %3)")
        .arg(ip_to_str(ip), ip_to_str(gateway), ip_to_str(mask));
}

QString product_info_line(const QString &part_number, const QString &internal_code) {
    return QStringLiteral("  [OK] PN: %1  内部编号: %2").arg(part_number, internal_code);
}

}  // namespace korvane

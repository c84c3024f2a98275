#include "provisioning/batch_unit.h"

#include <QStringList>
#include <stdexcept>

#include "protocol/discovery_protocol.h"
#include "records/identity.h"

namespace korvane {

namespace {

// The highest fourth octet a batch may hand out; .255 is the subnet's broadcast.
constexpr qint64 LAST_HOST_OCTET = 254;

}  // namespace

BatchIp batch_new_ip(const QString &base_ip, int index) {
    BatchIp ip;
    if (base_ip.isEmpty())
        return ip;
    const std::optional<QByteArray> base = parse_ipv4(base_ip);
    if (!base)
        throw std::invalid_argument("invalid base IP '" + base_ip.toStdString() + "'");
    ip.octet = static_cast<quint8>(base->at(3)) + static_cast<qint64>(index);
    if (ip.octet > LAST_HOST_OCTET) {
        ip.kind = BatchIp::Kind::Overflow;
        return ip;
    }
    ip.kind = BatchIp::Kind::Assigned;
    ip.bytes = *base;
    ip.bytes[3] = static_cast<char>(ip.octet);
    ip.text = ip_to_str(ip.bytes);
    return ip;
}

BatchUnit plan_batch_unit(int index, qint64 sn, quint32 model, bool assign_mac,
                          const QString &batch_code, const QString &base_ip) {
    BatchUnit unit;
    unit.index = index;
    unit.sn = sn;
    unit.internal_code = internal_code(batch_code, sn);
    if (assign_mac) {
        unit.new_mac = generate_mac(model, static_cast<quint64>(sn));
        unit.mac_text = mac_to_str(unit.new_mac);
    } else {
        unit.mac_text = QString::fromLatin1(UNCHANGED_MAC_TEXT);
    }
    unit.ip = batch_new_ip(base_ip, index);
    return unit;
}

QString batch_unit_label(const BatchUnit &unit, int count, bool assign_mac) {
    QString label = QStringLiteral("#%1/%2 SN=%3").arg(unit.index + 1).arg(count).arg(unit.internal_code);
    if (assign_mac)
        label += QStringLiteral(" MAC=") + unit.mac_text;
    if (unit.ip.kind == BatchIp::Kind::Assigned)
        label += QStringLiteral(" IP=") + unit.ip.text;
    return label;
}

QString first_unit_prompt() {
    return QStringList{QStringLiteral("请连接第 1 台设备并上电。"), QString(),
                       QStringLiteral("设备就绪后点击“是”。")}
        .join('\n');
}

QString next_unit_prompt(int done_index, qint64 next_sn, quint32 model, bool assign_mac) {
    const int done = done_index + 1;
    const int next = done_index + 2;
    QString last = QStringLiteral("下一台: SN=%1").arg(next_sn);
    if (assign_mac)
        last += QStringLiteral("  MAC=") + mac_to_str(generate_mac(model, static_cast<quint64>(next_sn)));
    return QStringList{QStringLiteral("第 %1 台已完成。").arg(done),
                       QString(),
                       QStringLiteral("步骤："),
                       QStringLiteral("  1. 断开/下电第 %1 台设备").arg(done),
                       QStringLiteral("  2. 连接第 %1 台设备，等待启动 (~3秒)").arg(next),
                       QStringLiteral("  3. 点击“是”"),
                       QString(),
                       last}
        .join('\n');
}

QString batch_broadcast_address(const QString &subnet) {
    const QString address = discovery_broadcast_address(subnet);
    if (!parse_ipv4(address))
        throw std::invalid_argument("invalid subnet '" + subnet.toStdString() + "'");
    return address;
}

}  // namespace korvane

#include "provisioning/batch_order.h"

#include <QSet>

#include "device_io/local_adapter.h"

#include "provisioning/unit_picker.h"
#include "records/identity.h"

namespace korvane {

quint32 BatchOrder::model() const {
    if (!assign_mac)
        return 0;
    return parse_model_code(model_text).value_or(0);
}

QString BatchOrder::subnet() const { return subnet_of(connection_address()); }

QChar BatchOrder::batch_letter() const { return batch_num_to_letter(batch_no); }

BatchConfirmInput BatchOrder::confirmation(bool shared_ledger) const {
    BatchConfirmInput in;
    in.count = count;
    in.part_number = part_number;
    in.batch_letter = batch_letter();
    in.sequence = numbers();
    in.assign_mac = assign_mac;
    in.base_ip = new_ip_base();
    in.subnet = subnet();
    in.shared_ledger = shared_ledger;
    in.slot_addresses = slot_addresses;
    return in;
}

QString batch_order_refusal(const BatchOrder &order) {
    if (order.assign_mac && !parse_model_code(order.model_text))
        return QStringLiteral("无效型号代码");
    // Every address the batch uses must be a plain dotted IPv4 address, so that nothing
    // malformed is ever sent to a unit or handed to the resolver.
    const QString address_error = batch_address_error(order.connection_address(), order.assign_ip, order.base_ip);
    if (!address_error.isEmpty())
        return address_error;
    if (order.hands_free) {
        const QString refusal = hands_free_refusal(order.assign_mac, order.assign_ip);
        if (!refusal.isEmpty())
            return refusal;
    }
    return batch_slots_refusal(order);
}

QString batch_slots_refusal(const BatchOrder &order) {
    if (order.slot_addresses.isEmpty())
        return QString();
    // Each slot's units wait at the factory address on their own segment: only the
    // batch's own steady discovery tells when a slot has its next unit.
    if (!order.hands_free)
        return QStringLiteral("多工位批量需要自动接续（分配 MAC 或 IP）");
    QSet<QString> seen;
    for (const QString &given : order.slot_addresses) {
        const QString address = given.trimmed();
        if (seen.contains(address))
            return QStringLiteral("工位地址 %1 重复").arg(address);
        seen.insert(address);
        if (!net::adapter_holding(address.toStdString()))
            return QStringLiteral("工位地址 %1 不是本机网卡的地址").arg(address);
        if (subnet_of(address) != order.subnet())
            return QStringLiteral("工位地址 %1 不在批量的子网 %2.x 内").arg(address, order.subnet());
    }
    return QString();
}

}  // namespace korvane

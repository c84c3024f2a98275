#include "provisioning/adapter_choice.h"

#include "device_io/local_adapter.h"

namespace korvane {

QList<AdapterChoice> slot_adapters(const QString &subnet) {
    QList<AdapterChoice> list;
    for (const net::LocalAdapter &adapter : net::adapters_in_subnet(subnet.trimmed().toStdString()))
        list << AdapterChoice{QString::fromStdString(adapter.name), QString::fromStdString(adapter.address)};
    return list;
}

AdapterChoice slot_adapter(const QString &address) {
    const QString trimmed = address.trimmed();
    if (const std::optional<net::LocalAdapter> adapter = net::adapter_holding(trimmed.toStdString()))
        return AdapterChoice{QString::fromStdString(adapter->name), trimmed};
    return AdapterChoice{QString(), trimmed};
}

}  // namespace korvane

#pragma once
// The order of a hands-free batch of new MACs and IPs on a station of slots: units of
// model 01 at the factory address 10.10.10.100, given IPs from 10.10.10.101, one slot per
// adapter address given.
#include <QStringList>

#include "provisioning/batch_order.h"

inline korvane::BatchOrder hands_free_order(int start, int count, const QStringList &slot_addresses) {
    korvane::BatchOrder order;
    order.start = start;
    order.count = count;
    order.assign_mac = true;
    order.model_text = QStringLiteral("01");
    order.assign_ip = true;
    order.base_ip = QStringLiteral("10.10.10.101");
    order.address = QStringLiteral("10.10.10.100");
    order.hands_free = true;
    order.slot_addresses = slot_addresses;
    return order;
}

#pragma once
// The batch the batch benchmarks give the worker: units 1 to `units` of model 01 (as a gap
// list, the numbers auto-fill would give), each with its MAC and an address counting up
// from `base_ip`, found at `address`, all with one part number.

#include <QList>
#include <QString>

#include "provisioning/batch_order.h"

inline korvane::BatchOrder bench_batch_order(int units, const QString &address, const QString &base_ip) {
    QList<qint64> seq;
    for (int n = 1; n <= units; ++n)
        seq << n;
    korvane::BatchOrder order;
    order.gaps = seq;
    order.count = seq.size();
    order.assign_mac = true;
    order.model_text = QStringLiteral("01");
    order.assign_ip = true;
    order.base_ip = base_ip;
    order.address = address;
    order.part_number = QStringLiteral("KV-R20-202605-001");
    return order;
}

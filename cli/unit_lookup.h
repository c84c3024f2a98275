#pragma once
// Discovery for the command line: the Discover tab's scanner, run for a while and then
// stopped, with what it heard.

#include <QMap>
#include <QString>
#include <optional>

#include "device_io/continuous_discovery.h"

namespace korvane::cli {

// Broadcasts on `subnet` ("10.10.10") for `seconds` (at least one whole cycle); the units
// heard, by MAC, each as last heard. `error` gets a cycle's error, when one had one.
DeviceMap discover_units(const QString &subnet, double seconds, QString *error = nullptr);

// The answer of the unit at `address`, among those heard.
std::optional<DeviceInfo> unit_at(const DeviceMap &units, const QString &address);

// The fields of a discovery answer, in the order a table and the JSON show them.
const QStringList &answer_fields();

}  // namespace korvane::cli

namespace korvane::cli {

// The brand and model a PN is made of, from the answer of the unit at `address` (its
// product name and model, each only when it gives one), as the window takes them from
// the units it hears; "KV" and "R20" otherwise. One discovery cycle on its subnet.
struct UnitIdentity {
    QString brand;
    QString model;
    bool heard = false;  // the unit answered discovery
};
UnitIdentity unit_identity(const QString &address);

}  // namespace korvane::cli

#pragma once
// The units' state as JSON, for the state file that end-to-end tests read, for the
// ready line and for people who want to see what each unit holds.
//
// A unit: "index", "phase" (off/on/rebooting/done), "address" (where it can be reached
// now, empty while off), "tcp_port", "product_name", "product_model", "firmware",
// "serial_number", "part_number" (texts up to their first zero byte),
// "serial_field_hex" and "part_number_field_hex" (the stored bytes), "product_info_written",
// "boots", "commands" (how often each command code arrived, keyed "0x30"), and the
// three configurations "active", "config" and "flash", each with the record's thirteen
// keys (addresses dotted, the MAC in colon form, ports and flags as numbers).

#include <QJsonObject>
#include <QString>

#include "simulator/sim_codec.h"

namespace unitsim {

class SimulatedUnit;

QJsonObject record_json(const NetRecord &record);
QJsonObject unit_report(const SimulatedUnit &unit);
// Replaces the file whole (write to a temporary, then rename), so a reader never sees
// half a file. False with a reason on failure.
bool write_json_file(const QString &path, const QJsonObject &object, QString *error);

}  // namespace unitsim

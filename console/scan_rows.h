#pragma once
// What the Discover tab shows of a unit. Pure.

#include <QStringList>

#include "protocol/discovery_protocol.h"

// The eight cell texts of a unit's row, in logical column order: rank, online state,
// ip, mac_hex, part_number, serial_number, firmware, first_seen. A missing value gives
// an empty text.
QStringList scan_row_texts(const DeviceInfo &info);

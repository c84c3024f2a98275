#pragma once
// The Discover tab's rules, apart from its widgets: how a unit seen again updates the
// tab's record, what a cycle result changes, and the texts the tab writes. Pure.

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "protocol/discovery_protocol.h"

namespace korvane {

// A unit seen again: last_seen, _online, ip, source_ip (empty when the answer has
// none) and tcp_port always follow the answer; firmware, serial_number and
// part_number only when the answer carries them. Identity, rank and first sighting
// stay.
void merge_seen_again(DeviceInfo *stored, const DeviceInfo &info);

// A completed cycle: each listed unit is online exactly when its MAC was heard.
// Returns the listed positions whose state changed, in first-seen order (a changed
// unit that is now offline has just gone offline).
QList<int> apply_cycle_result(const QStringList &order, QMap<QString, DeviceInfo> *records,
                              const QMap<QString, DeviceInfo> &heard);

// Listed units whose _online is true.
int count_online(const QStringList &order, const QMap<QString, DeviceInfo> &records);

// The address to connect to: the answer's sender, else the address the unit reports.
QString connect_address(const DeviceInfo &info);

// Log lines and labels.
QString new_device_log_line(const DeviceInfo &info);
QString offline_log_line(const DeviceInfo &info);
QString scanning_status_text(int online, int total);
QString stopped_status_text(int online, int total);
QString scan_time_text(const QDateTime &now, int total, int online);

}  // namespace korvane

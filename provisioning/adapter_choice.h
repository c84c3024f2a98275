#pragma once
// A network adapter of this PC that a batch can use as a slot: one unit behind it, at the
// factory address, reached through this adapter only. The value the adapter listing
// gives, the slot chooser offers and the slot board names each slot by.

#include <QString>

namespace korvane {

struct AdapterChoice {
    QString name;     // as the system names it ("以太网 2", "enx00e04c680001")
    QString address;  // the station's own IPv4 address on it, e.g. "10.10.10.11"

    bool operator==(const AdapterChoice &other) const { return name == other.name && address == other.address; }
    bool operator!=(const AdapterChoice &other) const { return !(*this == other); }
};

}  // namespace korvane

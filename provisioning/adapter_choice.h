#pragma once
// A network adapter of this PC that a batch can use as a slot: one unit behind it, at the
// factory address, reached through this adapter only. The value the adapter listing
// gives, the slot chooser offers and the slot board names each slot by.

#include <QList>
#include <QString>

namespace korvane {

struct AdapterChoice {
    QString name;     // as the system names it ("以太网 2", "enx00e04c680001")
    QString address;  // the station's own IPv4 address on it, e.g. "10.10.10.11"

    bool operator==(const AdapterChoice &other) const { return name == other.name && address == other.address; }
    bool operator!=(const AdapterChoice &other) const { return !(*this == other); }
};

// The adapters of this PC whose address lies in `subnet` (the first three parts, as the
// connection bar's address gives it: "10.10.10"), ordered by address, loopback never:
// the slots a batch there can use. Empty for a subnet that is no such prefix.
QList<AdapterChoice> slot_adapters(const QString &subnet);

// The adapter of this PC that holds `address`, named as the system names it; the address
// alone when no adapter holds it (any more).
AdapterChoice slot_adapter(const QString &address);

}  // namespace korvane

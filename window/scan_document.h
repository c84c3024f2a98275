#pragma once
// The scan document: the scan table as the scan cache and a JSON backup hold it, and
// the way back from such a file to table records. Pure, apart from reading the file.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "protocol/discovery_protocol.h"

namespace korvane {

inline const char *const SCAN_CACHE_FILE = "scan_cache.json";

// {"saved_at": ..., "devices": [...]} with one unit object of eleven members per MAC of
// order, in that order; values missing from a record are written as their defaults.
// Two-blank indent, ": " separators, non-ASCII as itself, the platform's line ends,
// no line end after the closing brace.
QByteArray scan_document(const QStringList &order, const QMap<QString, DeviceInfo> &info, const QDateTime &saved_at);

// What reading a scan document found.
struct ScanCacheContents {
    QString saved_at = QStringLiteral("?");  // "?" when the document has none
    int entry_count = 0;                     // entries under "devices"
    // The unit records of the entries, in file order, up to the first bad entry. Every
    // member of an entry is kept; members whose type a later use relies on are made
    // safe (see the .cpp), and a member of an unusable type counts as missing.
    QList<DeviceInfo> units;
    QString error;  // why reading stopped early; empty when every entry was read
};

ScanCacheContents parse_scan_document(const QByteArray &bytes);
ScanCacheContents read_scan_document(const QString &path);

// What the start of a scan offers to restore: the number of entries and when they
// were saved. Nothing when the file is missing, unreadable, not a scan document, or
// lists no unit.
struct ScanCacheOffer {
    int count = 0;
    QString saved_at;
};
std::optional<ScanCacheOffer> read_scan_cache_offer(const QString &path);

// Appends the units to the scan table state, as restored units: offline, keeping their
// stored rank, or ranked by their place when they have none. A MAC that is already
// listed (or listed twice in the file) is restored only the first time.
struct RestoreResult {
    QStringList restored;    // in the order appended
    QStringList duplicates;  // MACs skipped because already listed
};
RestoreResult restore_scan_units(QStringList &order, QMap<QString, DeviceInfo> &info, const QList<DeviceInfo> &units);

}  // namespace korvane

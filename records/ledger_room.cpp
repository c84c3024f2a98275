#include "records/ledger_room.h"

#include <QStorageInfo>
#include <cmath>

namespace korvane {

namespace {

qint64 in_blocks(qint64 bytes) {
    if (bytes <= 0)
        return 0;
    return (bytes + LEDGER_ROOM_BLOCK - 1) / LEDGER_ROOM_BLOCK * LEDGER_ROOM_BLOCK;
}

// The file's new version while the old one is still there: its size again plus a row.
qint64 rewrite(qint64 bytes) { return in_blocks(qMax<qint64>(bytes, 0) + LEDGER_ROOM_ROW); }

}  // namespace

qint64 ledger_room_needed(const LedgerRoomNeed &need) {
    // The new ledger and the lock file. An older-format ledger is copied whole under a new
    // name, and the new ledger starts afresh with the row.
    qint64 total = LEDGER_ROOM_BLOCK;
    total += need.legacy ? in_blocks(need.ledger_bytes) + rewrite(0) : rewrite(need.ledger_bytes);
    for (qint64 bytes : need.also_rewritten)
        total += rewrite(bytes);
    return total + LEDGER_ROOM_MARGIN;
}

std::optional<qint64> folder_bytes_available(const QString &folder) {
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    const qint64 available = storage.bytesAvailable();
    if (available < 0)
        return std::nullopt;
    return available;
}

QString room_size_text(qint64 bytes, bool round_up) {
    if (bytes <= 0)
        return QStringLiteral("0 KB");
    // KB below 100 KB, then MB up to a GB, then GB: "0.9 MB" rather than "921.6 KB".
    static const char *const units[] = {"KB", "MB", "GB"};
    const int unit = bytes < 100 * 1024 ? 0 : bytes < 1024LL * 1024 * 1024 ? 1 : 2;
    // In tenths of the unit, rounded the chosen way; the epsilon keeps exact tenths.
    const double tenths = double(bytes) / std::pow(1024.0, unit + 1) * 10.0;
    const double rounded = round_up ? std::ceil(tenths - 1e-9) : std::floor(tenths + 1e-9);
    return QStringLiteral("%1 %2").arg(rounded / 10.0, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

}  // namespace korvane

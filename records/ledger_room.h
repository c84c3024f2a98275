#pragma once
// Whether the ledger's folder has room to record one unit. A probe that only creates an
// empty file passes on a disk with no byte free (a new name needs no data block), and
// the row then fails after the unit already holds its new identity. What recording
// takes, counted before a unit is touched:
//   - the ledger rewritten whole beside itself (about its size again, plus the row),
//     before the new version takes the old one's place;
//     an older-format ledger is instead copied whole under a new name, and the new
//     ledger starts with the row;
//   - the change lock file;
//   - the files rewritten with every row (the shared ledger's outbox), and files the
//     tool may rewrite there meanwhile (the scan cache while a scan runs): each its size
//     again plus a row;
//   - a margin, for the file system's own bookkeeping and other programs.
// Each file is counted in whole blocks. The need is a pure function of sizes; the room
// is asked of the file system (QStorageInfo, on Windows and Linux alike).

#include <QList>
#include <QString>
#include <optional>

namespace korvane {

struct LedgerRoomNeed {
    qint64 ledger_bytes = 0;       // the ledger file now; 0 when there is none yet
    bool legacy = false;           // an older-format ledger: copied whole, a new one started
    QList<qint64> also_rewritten;  // sizes now of the other files a row may rewrite
};

// The space a file system counts for a file of this size: whole blocks.
inline constexpr qint64 LEDGER_ROOM_BLOCK = 4 * 1024;
// Room for the row itself (a row is a few hundred bytes; one block).
inline constexpr qint64 LEDGER_ROOM_ROW = LEDGER_ROOM_BLOCK;
// Kept free beyond what recording takes.
inline constexpr qint64 LEDGER_ROOM_MARGIN = 1024 * 1024;

// Bytes the ledger's folder must have free before a unit is touched.
qint64 ledger_room_needed(const LedgerRoomNeed &need);

// Bytes this process may still write in the folder's file system; nothing when the
// system cannot say (the check then lets the write go, as before).
std::optional<qint64> folder_bytes_available(const QString &folder);

// A size for the operator, one decimal, in KB below 100 KB, MB below a GB, GB above
// (1024-based): "0.9 MB", and "0 KB" for nothing at all. Room that is there is rounded
// down and room that is needed up, so that "可用 2.0 MB，需要 2.0 MB" never describes a
// refusal.
QString room_size_text(qint64 bytes, bool round_up);

}  // namespace korvane

#pragma once
// Whole-file replacement that never leaves a half-written file behind.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "records/file_stamp.h"

namespace korvane {

// Writes data to a temporary file beside path and, once every byte is on disk, puts it
// in place of path in one step. On any failure (full disk, read-only place, a target
// that another program holds locked) the file that was at path stays as it was.
// Returns the reason for the failure, or an empty text on success.
QString write_file_safely(const QString &path, const QByteArray &data);

// A run of bytes owned by someone else (the caller keeps them alive during the call).
struct ByteSpan {
    const char *data = nullptr;
    qint64 size = 0;
};

// As above, with the new content given as pieces written one after another, so that a
// caller holding most of the bytes already need not copy them into one buffer.
//
// Once the new file has its name, the folder is synced too (on Windows the replace
// itself writes through), so that after a power cut the name still points at the new
// version. The failure reasons are the system's own ("No space left on device"), also
// when the disk fills part-way through a write. When `written` is given it receives the
// stamp of the new file, or an invalid stamp when that cannot be told for sure.
QString write_file_safely(const QString &path, const std::vector<ByteSpan> &pieces, FileStamp *written = nullptr);

// Temporary files that a process killed between writing and renaming leaves beside the
// target: the target's name, a dot and six letters (the form write_file_safely uses).
bool is_leftover_temporary(const QString &target_file_name, const QString &candidate_file_name);
// Removes such files beside path. Only safe when no other writer of path is at work.
// Returns the names removed.
QStringList remove_leftover_temporaries(const QString &path);

}  // namespace korvane

#pragma once
// Whole-file replacement that never leaves a half-written file behind.

#include <QByteArray>
#include <QString>

namespace korvane {

// Writes data to a temporary file beside path and, once every byte is on disk, puts it
// in place of path in one step. On any failure (full disk, read-only place, a target
// that another program holds locked) the file that was at path stays as it was.
// Returns the reason for the failure, or an empty text on success.
QString write_file_safely(const QString &path, const QByteArray &data);

}  // namespace korvane

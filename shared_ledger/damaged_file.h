#pragma once
// A file of ours that no longer reads as ours (cut short, edited by hand, overwritten by
// another program) is never deleted nor rewritten: what it holds may still matter to
// someone. It is renamed beside itself, so that the tool can start a fresh one.

#include <QString>

namespace korvane {

// Renames `path` to "<path>.damaged-<yyyyMMdd-HHmmss>" (with "-2", "-3"... when that
// name is taken). Returns the new path, or empty when the file could not be renamed.
QString keep_damaged_file_aside(const QString &path);

}  // namespace korvane

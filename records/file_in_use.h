#pragma once
// Whether another program holds a file so that this one could not replace it now.
// Free of Qt, so that the Windows branch compiles with mingw-w64 in the test run.
//
// Windows: a program that opened the file without sharing it (a spreadsheet does) makes
// a write or a replacement fail; the probe opens the file for writing and deleting with
// every kind of sharing allowed, which fails exactly then. A failure that lasts only a
// moment (another running tool reading the file) is waited out, for two seconds at most.
// The tool's own looks and rewrites never meet here: they take turns under the ledger's
// change lock (ledger_readiness.h).
// POSIX: an open file never stops a replacement, but a program can lock it: a record
// lock (fcntl, taken by office programs on the files they edit) or a whole-file lock
// (flock) held by another process counts as held. The file is also opened for append
// (nothing is written), which fails for a file that cannot be written at all.

#include <string>

namespace korvane {

// Empty when the file is free (or does not exist); otherwise why it is not, in the
// system's words where it gives some (UTF-8).
std::string file_held_elsewhere(const std::string &utf8_path);

}  // namespace korvane

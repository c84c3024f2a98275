#pragma once
// A row appended in place at the ledger's end must never be seen half-written, nor stay
// half-written after a crash. The tool ends every row with CR LF, but a file whose last
// row lacks its line end may also be one a person saved so from an editor, whose row
// must stay. What tells the two apart is this record: before the row's first byte is
// written, a record saying where the row starts, what comes just before it and the row
// itself is written into the change lock's lasting file (change_lock.h, at
// ChangeLock::RECORD_OFFSET) and flushed to disk; once the row is on the disk the record
// is cleared (its first byte overwritten, not flushed: a record that comes back after a
// power cut describes a row that is whole). Writing over bytes of a file that keeps its
// size costs one flush and no new file. (Earlier versions of the tool wrote the record to
// a file of its own, "<ledger>.appending", created and removed at every append; one left
// by them is resolved the same way.)
//
// A record found later was left by a writer that did not finish (killed, crashed, power
// cut). Under the change lock, finish_interrupted_append() then looks at the ledger's
// end: nothing of the row, or the whole row, and the file stays as it is; a part of the
// row (or, after a power cut, bytes that never got their data) is cut off, kept beside
// the ledger as "<name>.torn-YYYYMMDD_HHMMSS.csv", and reported once.
//
// A record that is itself incomplete was cut short before its flush returned, so no
// byte of its row was written: it is cleared and the ledger left alone. A record whose
// bytes before the row no longer match the file (another program replaced the file
// since) is stale and cleared too.

#include <QByteArray>
#include <QString>
#include <optional>

namespace korvane {

class ChangeLock;

struct AppendIntent {
    qint64 offset = 0;  // where the row starts: the file's size before it
    QByteArray before;  // the file's last bytes before the row (at most BEFORE_BYTES)
    QByteArray row;     // the row's bytes, its CR LF included

    static constexpr int BEFORE_BYTES = 32;

    QByteArray encode() const;
    // `trailing`: bytes may follow the record (in the lock file, what is left of a longer
    // record before it); otherwise the bytes are the record alone.
    static std::optional<AppendIntent> decode(const QByteArray &bytes, bool trailing = false);
    // "<ledger>.appending": where earlier versions kept the record, a file of its own.
    static QString path_for(const QString &ledger_path);
};

// Writes the record into the held change lock's file and makes it durable. Empty on
// success, else the system's reason.
QString write_append_intent(ChangeLock &change, const AppendIntent &intent);
// The row is on the disk: the held lock's record no longer reads as one (not flushed).
void clear_append_intent(ChangeLock &change);
// Whether a record is there (whole or not), in the change lock's file or beside the
// ledger from an earlier version. Needs no lock.
bool append_intent_exists(const QString &ledger_path);
// The record, when there is a whole one (an earlier version's first).
std::optional<AppendIntent> read_append_intent(const QString &ledger_path);

struct AppendRecovery {
    bool cut = false;   // the ledger was cut back to where the row began
    QByteArray torn;    // the bytes cut off
    QString kept_path;  // the file that keeps them
    QString notice;     // what the operator is told, once
    QString error;      // the record could not be resolved: the ledger is as it was
};

// Resolves a record left by a writer that did not finish; nothing when there is none.
// Only under the ledger's change lock, `change`.
AppendRecovery finish_interrupted_append(const QString &ledger_path, ChangeLock &change);

// "<dir>/<ledger's name without .csv>.<kind>-YYYYMMDD_HHMMSS.csv", with "-2", "-3"...
// when that name is taken.
QString dated_side_path(const QString &ledger_path, const QString &kind);

}  // namespace korvane

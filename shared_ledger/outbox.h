#pragma once
// Rows on their way to the shared ledger, kept in a file beside the local ledger until
// the server has them. The file is rewritten whole and crash-safely on every change,
// so a crash or a power cut leaves the rows of before or after the change, never part
// of one. Rows leave in the order they came, the first only once the server holds it.
//
// Releases of reserved numbers wait here too, behind the rows recorded before them.
// A row the server refuses for good is set aside into a file of its own with the
// reason, so that the rows after it can go. A damaged outbox file is renamed, never
// deleted or rewritten: its rows stay there for someone to look at, and new rows start a
// fresh outbox.

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

#include "shared_ledger/ledger_store.h"

namespace korvane {

inline const char *const SHARED_OUTBOX_FILE = "mac_ledger.outbox.json";
// Beside the outbox: the rows the server refused for good, each with its reason.
inline const char *const SHARED_SET_ASIDE_SUFFIX = ".set_aside.json";

class Outbox {
public:
    explicit Outbox(const QString &path);

    QString path() const { return path_; }
    QString set_aside_path() const;

    // Adds a row at the end; empty on success, else why (the file stays as it was).
    QString add(const SharedRow &row);
    // The rows waiting, oldest first. *why is set when the file cannot be read.
    QList<SharedRow> rows(QString *why = nullptr);
    // Removes the oldest row when it is the one given (the server now holds it).
    QString remove_first(const QString &row_uid);
    // Moves the oldest row, when it is the one given, to the set-aside file with `reason`.
    QString set_aside_first(const QString &row_uid, const QString &reason);
    // How many rows wait, as of the last read or change.
    int count() const { return count_.load(); }
    // How many rows were set aside (the set-aside file's rows), as of the last rows()
    // or set-aside. Both counts are read without the mutex: a change holds it across a lock
    // file and a flush to the disk, and the window asks for them while it draws.
    int set_aside_count() const { return set_aside_count_.load(); }
    // What happened to damaged files since the last call (renamed, and where to).
    QStringList take_notices();

private:
    QString change(const std::function<bool(QList<SharedRow> &rows)> &edit);
    QString load(QList<SharedRow> *rows);
    QString save(const QList<SharedRow> &rows);
    void read_set_aside_count();

    QString path_;
    mutable QMutex mutex_;
    std::atomic<int> count_{0};
    std::atomic<int> set_aside_count_{0};
    QStringList notices_;
};

}  // namespace korvane

#pragma once
// Another process that holds a lock on a file for as long as the guard lives, as a
// spreadsheet or another program holding the file would. The child is this process
// forked: it opens the file, takes the lock, says so through a pipe and waits to be
// ended; the guard ends it (its own child, by its process id). POSIX only.
//
//   FileLockHolder holder(path, FileLockHolder::Kind::RecordLock);
//   QVERIFY2(holder.holding(), qPrintable(holder.problem()));

#include <QString>

class FileLockHolder {
public:
    enum class Kind {
        RecordLock,  // fcntl F_SETLK over the whole file, as office programs take
        WholeFile,   // flock LOCK_EX
    };
    FileLockHolder(const QString &path, Kind kind);
    ~FileLockHolder();
    FileLockHolder(const FileLockHolder &) = delete;
    FileLockHolder &operator=(const FileLockHolder &) = delete;

    // Whether this system has such locks to hold (POSIX). On Windows a ledger held by
    // another program is tested with tests/helpers/file_holder (test_ledger_held_open).
    static bool available() {
#ifdef _WIN32
        return false;
#else
        return true;
#endif
    }

    // A test's rows, one per kind of lock a spreadsheet may take: column "kind", the
    // Kind as an int (QFETCH(int, kind); FileLockHolder::Kind(kind)).
    static void add_kind_rows();

    bool holding() const { return holding_; }
    QString problem() const { return problem_; }
    qint64 pid() const { return pid_; }

private:
    qint64 pid_ = -1;
    bool holding_ = false;
    QString problem_;
};

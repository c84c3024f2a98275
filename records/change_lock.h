#pragma once
// The lock every change of the ledger holds, from reading the file to putting the new
// version (or the new row) in place, across threads and processes: two windows of the
// tool on one PC, the command line, stations sharing a folder.
//
// It is a lasting file beside the ledger, "<ledger>.lock", created once when missing and
// never removed, with an exclusive lock on one byte of it (far past what the file holds):
// an open-file-description lock on Linux (fcntl F_OFD_SETLK), LockFileEx on Windows. Each
// ChangeLock opens the file for itself, so two of them exclude each other whether they
// are in two processes or in two threads of one. Taking the lock costs no flush and no
// new file: the system keeps the lock, not the disk, and frees it the moment its holder
// ends however it ends (killed, crashed); a power cut takes it along with every process.
// A network folder's server keeps it for all its clients (SMB byte-range locks, NFS
// locks through its lock manager).
//
// The holder then writes who it is (process, host, program, since when) at the file's
// start, without a flush: it only matters while the holder lives, and whoever waits reads
// it from the system's cache to say who holds the lock. Windows keeps others from reading
// locked bytes, which is why the locked byte lies far past that text.
//
// The file also carries the record of an append under way (append_intent.h): written and
// flushed while the lock is held, in place of a file of its own.
//
//   ChangeLock change(ChangeLock::path_for(ledger_path));
//   if (!change.acquire())
//       return fail(change.error());
//   ... read, write, rename ...
//   (released when `change` goes out of scope)
//
// The platform parts are in change_lock_unix.cpp and change_lock_win.cpp.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>

#include "records/ledger_lock.h"

namespace korvane {

class ChangeLock {
public:
    // "<ledger>.lock"
    static QString path_for(const QString &ledger_path);

    // Where the file's parts lie: the holder's text from the start, the record of an
    // append under way from RECORD_OFFSET, and the byte that is locked.
    static constexpr qint64 HOLDER_BYTES = 512;
    static constexpr qint64 RECORD_OFFSET = HOLDER_BYTES;
    static constexpr qint64 LOCKED_BYTE = qint64(1) << 30;

    explicit ChangeLock(const QString &lock_path);
    ~ChangeLock();
    ChangeLock(const ChangeLock &) = delete;
    ChangeLock &operator=(const ChangeLock &) = delete;

    QString path() const { return path_; }

    // Takes the lock, waiting at most `wait` (the wait report as LedgerLock's). On
    // failure error() tells why, and timed_out() whether another holder kept it.
    bool acquire(std::chrono::milliseconds wait = LedgerLock::DEFAULT_WAIT,
                 const LedgerLock::WaitReport &report = LedgerLock::WaitReport());
    void release();
    bool held() const { return held_; }
    QString error() const { return error_; }
    bool timed_out() const { return timed_out_; }

    // Who holds the lock, as its file says; none when this object holds it, or when the
    // file names nobody.
    std::optional<LockHolder> holder() const;

    // While held: writes `bytes` at RECORD_OFFSET and makes them durable (the file, and
    // its folder entry when this object created the file). Empty, or the system's reason.
    QString write_record(const QByteArray &bytes);
    // While held: overwrites the record's first byte, so that it no longer reads as one.
    // Not flushed: a record that comes back after a power cut describes a row that is
    // whole on the disk, and is resolved as such.
    void clear_record();
    // The record area's bytes (at most `max` of them), through this object's handle
    // while it is open, else read afresh; empty when there is no file.
    QByteArray read_record(int max) const;

    // The holder's text, as written at the file's start.
    static QByteArray holder_text(const LockHolder &holder);
    static std::optional<LockHolder> parse_holder_text(const QByteArray &bytes);

private:
    LedgerLock::Attempt attempt();

    // The platform's part. open_file: the lasting file opened for reading and writing
    // (created when missing; created_ says so): Taken, Busy (Windows: a program holds
    // it without sharing), or Failed with error_ saying why.
    LedgerLock::Attempt open_file();
    void close_file();
    bool is_open() const;
    // Busy when another handle holds the byte; Failed (error_ set) when it cannot be
    // locked at all (a network folder without a lock service).
    LedgerLock::Attempt lock_byte();
    void unlock_byte();
    // Empty, or the system's reason.
    QString write_at(qint64 offset, const QByteArray &bytes);
    QString sync();
    QByteArray read_at(qint64 offset, int max) const;

    QString path_;
    QString error_;
    bool held_ = false;
    bool timed_out_ = false;
    bool created_ = false;  // this object created the file: its folder entry is not yet durable
#ifdef _WIN32
    void *handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace korvane

#pragma once
// Locks that tell processes sharing one ledger folder about each other. A running tool
// holds its instance lock for as long as it lives; the shared ledger's outbox is changed
// under a lock of this kind too. (The ledger's own change lock, taken at every change,
// is a lasting file with a byte-range lock on it: change_lock.h.)
//
// A lock here is a lock file beside the ledger (QLockFile): it names its holder (process,
// host, program), and a lock whose holder died (killed, crashed, power cut) counts as
// free again: at once when the holder ran on this machine and is gone, otherwise once
// the lock is older than stale_after. A lock file that names nobody (its writer died
// between creating it and writing into it) is abandoned after a moment. Waiting is
// bounded (wait_for_lock, shared with the change lock); a failure says who holds the
// lock and since when.
//
//   LedgerLock lock(LedgerLock::instance_lock_path(ledger_path));
//   if (!lock.acquire())
//       return fail(lock.error());
//   ...
//   (released when `lock` goes out of scope)

#include <QDateTime>
#include <QElapsedTimer>
#include <QLockFile>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace korvane {

// Who holds a lock, as its lock file says.
struct LockHolder {
    qint64 pid = 0;
    QString host;
    QString program;
    QDateTime since;  // when the lock was taken (the lock file's time); may be invalid

    bool is_this_process() const;
    // "production_tool (process 4711 on station-2) since 2026-05-14 09:03:07"
    QString describe() const;
};

class LedgerLock {
public:
    // "<file>.lock": held around every change of a file rewritten whole (the outbox).
    // The ledger's change lock has the same name (ChangeLock::path_for).
    static QString change_lock_path(const QString &ledger_path);
    // "<ledger>.instance.lock": held by a running tool for its whole life.
    static QString instance_lock_path(const QString &ledger_path);

    // How long a change (or the look before a unit) waits for another running tool's
    // change before it gives up: long enough for a rewrite of a decade's ledger (a
    // million rows) on a slow disk or a network folder.
    static constexpr std::chrono::milliseconds DEFAULT_WAIT{60000};
    // A wait this long is told to whoever waits (a status line), so that a tool that
    // waits for another is not taken for one that hangs.
    static constexpr std::chrono::milliseconds WAIT_TOLD_AFTER{1000};
    // A change lock of this kind (the outbox's) this old is taken to be left by a dead
    // holder on another machine (a rewrite holds it for seconds at most). Long, so that a
    // clock that is somewhat off between machines sharing a folder does not break a lock in use.
    static constexpr std::chrono::milliseconds CHANGE_STALE_AFTER{5 * 60 * 1000};

    // A lock file that names no holder is abandoned once it has done so for this long
    // while a process waits for it, or once its time is this far in the past: the
    // holder writes its name microseconds after creating the file.
    static constexpr std::chrono::milliseconds UNREADABLE_GRACE{1000};
    static constexpr std::chrono::milliseconds UNREADABLE_OLD{5000};

    // stale_after zero: only a holder that is gone from this machine frees the lock
    // (for locks held for a long time, like the instance lock).
    explicit LedgerLock(const QString &lock_path, std::chrono::milliseconds stale_after = CHANGE_STALE_AFTER);
    ~LedgerLock();
    LedgerLock(const LedgerLock &) = delete;
    LedgerLock &operator=(const LedgerLock &) = delete;

    QString path() const { return path_; }

    // Called on the waiting thread: with who holds the lock once the wait has lasted
    // WAIT_TOLD_AFTER, and with empty text when that wait is over (either way).
    using WaitReport = std::function<void(const QString &holder)>;

    // One look at whether a lock can be taken: taken, held by another, or not to be had
    // at all (the look says why).
    enum class Attempt { Taken, Busy, Failed };

    // Takes the lock, waiting at most `wait`. On failure error() tells why.
    bool acquire(std::chrono::milliseconds wait = DEFAULT_WAIT, const WaitReport &report = WaitReport());
    void release();
    bool held() const { return file_.isLocked(); }
    QString error() const { return error_; }

    // The process holding the lock now, when another one does.
    std::optional<LockHolder> holder() const;

private:
    Attempt attempt(QElapsedTimer &unreadable);
    QString cannot_create(int why) const;
    bool names_no_holder() const;

    QString path_;
    QLockFile file_;
    QString error_;
};

// The bounded wait every lock of the ledger's folder shares: `attempt` is called until it
// takes the lock or fails for good, or until `wait` has passed, in short, growing,
// jittered pauses (a change holds a lock for milliseconds to a few seconds, and several
// waiters should not wake in step). Once the wait has lasted WAIT_TOLD_AFTER, `report`
// is told who holds the lock (`holder`: its description, empty when it cannot be told),
// and told empty text when a wait it was told of is over. Returns what the last attempt
// gave: Busy means the wait ran out.
LedgerLock::Attempt wait_for_lock(std::chrono::milliseconds wait, const std::function<LedgerLock::Attempt()> &attempt,
                                  const std::function<QString()> &holder, const LedgerLock::WaitReport &report);

// Why a lock was not had in time: "the lock file {path} is held by {holder}; gave up
// after {n} s" (an empty holder is "another program").
QString lock_timeout_text(const QString &lock_path, const QString &holder, std::chrono::milliseconds wait);

// Why a lock file could not be made in its folder, from the folder itself (missing, not a
// folder, read-only, full) or from what the system said (`permission`: it refused us).
QString lock_file_cannot_be_created(const QString &lock_path, bool permission);

// The status line of a tool that waits for another one's change of the ledger:
// "等待台账 {path}：本工具的另一实例正在使用（{holder}），最多等待 {n} 秒".
QString ledger_wait_text(const QString &ledger_path, const QString &holder, std::chrono::milliseconds wait);

}  // namespace korvane

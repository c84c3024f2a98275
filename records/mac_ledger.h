#pragma once
// The CSV ledger of provisioning results next to the program. A row with a MAC new to the
// file goes on its end, written in place and flushed (append_intent.h says how a crash
// part-way is undone); a row that replaces earlier ones, and every delete, rewrite the
// file whole, crash-safely. Every change holds one lock across threads and processes, so
// that several windows of the tool (on one machine or on stations sharing a folder) can
// share one ledger without losing a row. What was last read or written is kept in memory
// and used while the file has not changed; a file that only grew since has just its new
// end read, and one changed otherwise by another program is read again.

#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "records/change_lock.h"
#include "records/ledger_lock.h"
#include "records/unit_status.h"

namespace korvane {

class LedgerCache;
struct ByteSpan;
struct FileStamp;

inline const char *const DEFAULT_LEDGER_FILE = "mac_ledger.csv";

// The eight columns, in file order.
const QStringList &LEDGER_FIELDNAMES();

// One ledger row: column name -> text. Rows of a legacy ledger are keyed by that
// file's own header names.
using LedgerRecord = QMap<QString, QString>;

// The outcome of a ledger change: ok, or the reason it failed (for the operator).
struct LedgerResult {
    bool ok = true;
    QString error;
    // Something the operator should be told even though the change succeeded (an older
    // ledger kept beside the new one); the caller logs it.
    QString notice;
    // delete_shown_records only: the records were no longer where the caller saw them.
    bool conflict = false;
    // append only, on success: the row as written, its time included.
    LedgerRecord record;
    explicit operator bool() const { return ok; }
    static LedgerResult failure(const QString &why) {
        LedgerResult result;
        result.ok = false;
        result.error = why;
        return result;
    }
};

struct LedgerPage {
    QList<LedgerRecord> records;  // the last `limit` records, in file order
    int total = 0;                // the number of records in the whole file
    bool complete = true;         // false when reading stopped part-way
    QString problem;              // why it stopped, naming the line
};

// What a read found; `complete` is false when reading stopped part-way.
struct LedgerReadResult {
    QList<LedgerRecord> records;
    bool complete = true;
    bool legacy = false;
    QStringList legacy_header;
    QString problem;  // why reading stopped, when it did
};

class LedgerContents;

class MacLedger {
public:
    // Creates the file when there is none. When no other running tool uses the ledger,
    // also removes the temporary files that a rewrite killed before its rename left.
    explicit MacLedger(const QString &path);
    ~MacLedger();

    QString path;

    // The error from the constructor when the file could not be created, else empty.
    QString creation_error() const;

    // Another running tool that used this ledger when this one was created (a second
    // window, or a station sharing the folder); none when this is the only one.
    std::optional<korvane::LockHolder> other_instance() const;

    // The tool is closing: lets go of the instance lock, so that a tool started later
    // (on this station or another one sharing the folder) is not told of this one. The
    // program ends without destroying its window, so this is the only release it gets.
    // Changes after it (a worker finishing its last row) no longer take the lock back.
    void release_instance();

    // How long a change waits for another process's change to end before it fails.
    void set_lock_wait(std::chrono::milliseconds wait);

    // Told a status line (ledger_wait_text) on the waiting thread when a change, or the
    // look before a unit, has waited a while for another running tool's change; told
    // empty text when that wait is over. Set once, before any thread uses the ledger.
    using WaitNotice = std::function<void(const QString &line)>;
    void set_wait_notice(WaitNotice notice);

    // Takes `change` (this ledger's change lock) as a change does: waiting at most the
    // lock wait, with the wait notice. The look before a unit, at whether another
    // program holds the file, runs under it too, so that it never sees another
    // tool's look or rewrite as another program.
    bool acquire_change_lock(korvane::ChangeLock &change);

    LedgerResult append(const QString &ip = QString(), const QString &mac = QString(),
                        const QString &new_ip = QString(), const QString &pn = QString(),
                        const QString &internal_code = QString(), const QString &firmware_version = QString(),
                        const QString &status = QString(unit_status::OK));
    QList<int> get_all_sns(int model_code = 0);
    LedgerPage get_records(int limit = 200);
    LedgerResult delete_records(const QList<int> &positions);
    LedgerResult clear_all();
    QList<LedgerRecord> _read_all();

    // A full read with its diagnostics.
    LedgerReadResult read_all_detailed();

    // Deletes the records at the given positions only if each is still exactly the
    // record given for it; otherwise deletes nothing and fails with `conflict` set.
    // The check and the delete are one operation, so a row appended by another thread
    // in between cannot make it remove the wrong record.
    LedgerResult delete_shown_records(const QMap<int, LedgerRecord> &shown);

    // Returns once no operation is in progress (for shutdown: a worker thread that is
    // still writing a row finishes the row before the program ends).
    void wait_idle() const;

    // Called with every row `append` is about to write (its eight columns, time first),
    // on the appending thread, under the lock and before the file changes. What it
    // returns is called once the row is in the file, outside the lock; not at all when
    // the write failed. Set once, before any thread appends. The shared ledger queues
    // each row this way, then sends it. `rewrites`: the files the hook rewrites for each
    // row (the outbox), which the room a row needs must count.
    using AppendHook = std::function<std::function<void()>(const QStringList &row)>;
    void set_append_hook(AppendHook hook, const QStringList &rewrites = QStringList());
    QStringList append_hook_files() const { return append_hook_files_; }

    // Called with what the operator should be told of that no caller asked about (a row
    // cut short by a crash, found and set aside by any read or change), once, on the
    // thread that found it, under the ledger's lock: it must not call the ledger. Without
    // a hook such notices go with the next change's LedgerResult::notice. Notices found
    // before the hook is set are given to it at once.
    using NoticeHook = std::function<void(const QString &notice)>;
    void set_notice_hook(NoticeHook hook);

private:
    // What a load is for (LedgerCache::Purpose says what each looks at).
    enum class LoadFor { Show, Append, Rewrite };
    // The ledger as it is now. For showing and counting, a row that another writer is
    // appending right now is left out, and one a writer left unfinished is first cut off
    // when the change lock is free.
    const LedgerContents &load(LoadFor purpose);
    const LedgerContents &load_to_show();
    // Under the change lock: resolves an append another writer did not finish. Empty,
    // or why it could not be resolved (then nothing may change the file).
    QString finish_interrupted_append_locked(korvane::ChangeLock &change);
    void report(const QString &notice);
    // Writes the row at the file's end, in place, after its intent record; `before_write`
    // runs once the row is certain to be tried. std::nullopt: the file is no longer what
    // `contents` holds (another program wrote it without the lock): rewrite instead.
    std::optional<LedgerResult> append_in_place(const LedgerContents &contents, const QByteArray &row,
                                                const std::function<void()> &before_write);
    // Takes the instance lock when it is free; records who else holds it otherwise.
    bool claim_instance();
    // Takes the change lock (acquire_change_lock) and, when free, the instance lock.
    bool acquire_change(korvane::ChangeLock &change);
    LedgerResult change_locked(LoadFor purpose,
                               const std::function<LedgerResult(const LedgerContents &contents)> &edit);
    LedgerResult lock_failure(const korvane::ChangeLock &lock) const;
    LedgerResult refuse_partial(const LedgerContents &contents) const;
    LedgerResult save(const QString &target, const std::vector<korvane::ByteSpan> &pieces,
                      korvane::FileStamp *written = nullptr) const;
    LedgerResult save(const QString &target, const QByteArray &bytes) const;
    // Rewrites the ledger with `bytes`; a ledger in the older format is first kept
    // beside it under a new name (legacy_copy_path) and the new file starts afresh.
    LedgerResult replace(const LedgerContents &old, const QByteArray &bytes);
    // Rewrites canonical contents without the records at `positions` (ascending) and
    // with `row` added at the end, writing only what is held and the new row.
    LedgerResult rewrite_in_place(const LedgerContents &contents, const QVector<int> &positions, const QByteArray &row);
    QString legacy_copy_path() const;
    LedgerResult delete_from(const LedgerContents &contents, const QSet<int> &positions);

    mutable QMutex mutex_;
    QString creation_error_;
    AppendHook append_hook_;
    QStringList append_hook_files_;
    NoticeHook notice_hook_;
    QStringList pending_notices_;
    std::unique_ptr<korvane::LedgerCache> cache_;
    korvane::LedgerLock instance_lock_;
    // The change lock while a change holds it (its file carries the append's record).
    korvane::ChangeLock *held_change_ = nullptr;
    std::optional<korvane::LockHolder> other_instance_;
    bool instance_released_ = false;
    // Read without the mutex by the look before a unit (acquire_change_lock).
    std::atomic<qint64> lock_wait_ms_{korvane::LedgerLock::DEFAULT_WAIT.count()};
    WaitNotice wait_notice_;
};

// What the window tells the operator when another running tool uses the same ledger.
QString shared_ledger_notice(const QString &ledger_path, const LockHolder &other);

}  // namespace korvane

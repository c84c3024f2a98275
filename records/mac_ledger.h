#pragma once
// The CSV ledger of provisioning results next to the program. Every operation reads
// the file afresh and every change rewrites it whole, crash-safely, under one lock.

#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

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
    explicit operator bool() const { return ok; }
    static LedgerResult failure(const QString &why)
    {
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
    explicit MacLedger(const QString &path);

    QString path;

    // The error from the constructor when the file could not be created, else empty.
    QString creation_error() const;

    LedgerResult append(const QString &ip = QString(), const QString &mac = QString(),
                        const QString &new_ip = QString(), const QString &pn = QString(),
                        const QString &internal_code = QString(),
                        const QString &firmware_version = QString(),
                        const QString &status = QStringLiteral("OK"));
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

    // Called after every row that `append` wrote, on the appending thread and outside
    // the lock, with the row's eight columns as written (time first). Set once, before
    // any thread appends. The shared ledger copies each row this way.
    void set_append_observer(std::function<void(const QStringList &row)> observer);

private:
    LedgerContents load() const;
    LedgerResult refuse_partial(const LedgerContents &contents) const;
    LedgerResult save(const QString &target, const QByteArray &bytes) const;
    // Rewrites the ledger with `bytes`; a ledger in the older format is first kept
    // beside it under a new name (legacy_copy_path) and the new file starts afresh.
    LedgerResult replace(const LedgerContents &old, const QByteArray &bytes) const;
    QString legacy_copy_path() const;
    LedgerResult delete_from(const LedgerContents &contents, const QSet<int> &positions) const;

    mutable QMutex mutex_;
    QString creation_error_;
    std::function<void(const QStringList &row)> append_observer_;
};

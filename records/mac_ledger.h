#pragma once
// The CSV ledger of provisioning results next to the program. Every operation reads
// the file afresh and every change rewrites it whole, crash-safely, under one lock.

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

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
    explicit operator bool() const { return ok; }
    static LedgerResult failure(const QString &why) { return LedgerResult{false, why}; }
};

struct LedgerPage {
    QList<LedgerRecord> records;  // the last `limit` records, in file order
    int total = 0;                // the number of records in the whole file
};

// What a read found; `complete` is false when reading stopped part-way.
struct LedgerReadResult {
    QList<LedgerRecord> records;
    bool complete = true;
    bool legacy = false;
    QStringList legacy_header;
    QString problem;  // why reading stopped, when it did
};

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

    // A full read with its diagnostics (used by the operations above).
    LedgerReadResult read_all_detailed();

private:
    mutable QMutex mutex_;
    QString creation_error_;
};

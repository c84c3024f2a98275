#pragma once
// Rows on their way to the shared ledger, kept in a file beside the local ledger until
// the server has them. The file is rewritten whole and crash-safely on every change,
// so a crash or a power cut leaves the rows of before or after the change, never part
// of one. Rows leave in the order they came, the first only once the server holds it.

#include <QList>
#include <QMutex>
#include <QString>
#include <functional>

#include "shared_ledger/ledger_store.h"

namespace korvane {

inline const char *const SHARED_OUTBOX_FILE = "mac_ledger.outbox.json";

class Outbox {
public:
    explicit Outbox(const QString &path);

    QString path() const { return path_; }

    // Adds a row at the end; empty on success, else why (the file stays as it was).
    QString add(const SharedRow &row);
    // The rows waiting, oldest first. *why is set when the file cannot be read.
    QList<SharedRow> rows(QString *why = nullptr) const;
    // Removes the oldest row when it is the one given (the server now holds it).
    QString remove_first(const QString &row_uid);
    // How many rows wait, as of the last read or change.
    int count() const;

private:
    QString change(const std::function<bool(QList<SharedRow> &rows)> &edit);
    QString load(QList<SharedRow> *rows) const;
    QString save(const QList<SharedRow> &rows) const;

    QString path_;
    mutable QMutex mutex_;
    mutable int count_ = 0;
};

}  // namespace korvane

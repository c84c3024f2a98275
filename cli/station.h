#pragma once
// The program folder as the command line uses it: the ledger there (with the lock every
// tool on it shares), and the optional shared ledger of station.ini, whose database
// calls block here (with their deadlines) since there is no window to keep responsive.

#include <QList>
#include <QString>
#include <memory>

#include "records/mac_ledger.h"

namespace korvane {
class SharedLedger;
}

namespace korvane::cli {

class Station {
public:
    // dir: the program folder; empty means the folder that holds the program.
    explicit Station(const QString &dir);
    ~Station();

    const QString &dir() const { return dir_; }
    MacLedger &ledger() { return ledger_; }

    // Lines to tell the operator at the start (another tool on the ledger, a ledger that
    // could not be created, the shared ledger's state).
    QStringList notices() const { return notices_; }

    // Why no row could be written now, in one line; empty when the ledger is ready.
    QString ledger_refusal();
    // Before units are touched: tells the notices on standard error, then ledger_refusal().
    QString opened();
    // Reserves MAC numbers where station.ini asks for a shared ledger: empty when granted
    // (at once without one), else why not, in one line. `done` gets the log line.
    QString reserve(int model, const QList<qint64> &sequence, QString *done = nullptr);

    // Whether MAC numbers are reserved across stations (a shared ledger in use).
    bool shares_numbers() const { return shared_ != nullptr; }
    // At a batch's end: gives back the reserved numbers no unit can carry (nothing
    // without a shared ledger); the line to tell, empty when there is nothing to say.
    QString release_unused(int model, const QList<qint64> &unused);

private:
    QString dir_;
    MacLedger ledger_;
    std::unique_ptr<SharedLedger> shared_;
    QString shared_problem_;  // station.ini present but unusable
    QStringList notices_;
};

// Lines joined into one, for a refusal on standard error.
QString one_line(const QString &text);

}  // namespace korvane::cli

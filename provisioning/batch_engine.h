#pragma once
// The batch engine: one batch from its start to its totals, without widgets, for the
// window's batch panel and `korvane-cli batch` alike. It checks the batch's description
// once (batch_spec.h), asks the front end (batch_front_end.h) for the ledger, the part
// number, the go-ahead and the reservation, in that order, then runs the worker that
// provisions the units (provision_worker.h) on its own thread. It follows which unit's
// configuration write went out and which rows the batch recorded, gives back at the end
// the reserved numbers no unit can carry, and tells what happens through its signals,
// all on the thread it lives on (the GUI thread, or the command line's main thread).
// One engine per batch.

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <memory>

#include "provisioning/batch_spec.h"
#include "provisioning/provision_worker.h"
#include "records/mac_ledger.h"

namespace korvane {

class BatchFrontEnd;

// How a batch ended.
struct BatchTotals {
    int ok = 0;
    int fail = 0;
    int count = 0;  // the batch's count
    // Why the batch stopped before its last unit; empty when it did not.
    QString halt_reason;
    bool halted() const { return !halt_reason.isEmpty(); }
};

class BatchEngine : public QObject {
    Q_OBJECT
public:
    explicit BatchEngine(BatchFrontEnd &front_end, const WorkerTimings &timings = WorkerTimings(),
                         QObject *parent = nullptr);
    // A worker still running is aborted and waited for (a unit being written is finished
    // first, so this can take seconds).
    ~BatchEngine() override;

    // Starts the batch `spec` describes: refused (told by `refused`) when the description
    // is wrong; not started when the ledger cannot take rows, the operator declines or
    // the numbers are not reserved (the front end has said why). True once the batch is
    // under way or waits for its reservation.
    bool start(const BatchSpec &spec);
    // The batch as started (its part number filled in).
    const BatchSpec &spec() const { return spec_; }

    // From the worker's start until `ended` has been emitted.
    bool running() const { return under_way_; }
    // The operator's answer to `prompt`: the unit is ready, or the batch is to stop.
    void go_on();
    // Safe at any time, any number of times; the unit under way is finished first.
    void abort();
    // The close of the program: aborts and waits up to `wait_ms` for the worker, then for
    // a ledger row it began. False when the worker still runs.
    bool stop(int wait_ms);

    // The running or last worker, or null before the batch is under way.
    ProvisionWorker *worker() const { return worker_.get(); }

signals:
    // The description was refused, before anything was planned: the line to tell.
    void refused(const QString &why);
    // The batch is under way: its worker is about to take UDP port 8082 and the units,
    // so whoever holds them lets go now.
    void started();
    // The worker's reports, on this object's thread (see ProvisionWorker).
    void progress(int current, int total, const QString &text);
    void log(const QString &text);
    // The operator is asked to power unit `current` (0-based); go_on() or abort() answers.
    void prompt(int current, int total, const QString &text);
    void waiting_for_unit(int current, int total, const QString &text);
    void notice(const QString &text);
    void unit_recorded(const LedgerRecord &row);
    void unit_ended(bool ok);
    // The batch is over, its worker's thread ended, the unused numbers given back.
    void ended(const BatchTotals &totals);

private:
    void launch();
    void worker_ended();

    BatchFrontEnd &front_end_;
    MacLedger *ledger_ = nullptr;  // the front end's, once it is ready
    WorkerTimings timings_;
    BatchSpec spec_;
    QList<qint64> numbers_;
    std::unique_ptr<ProvisionWorker> worker_;
    // What the give-back needs: the ledger's rows when the batch began and those it
    // recorded, and the highest unit index whose configuration write went out.
    bool gives_back_ = false;
    QList<LedgerRecord> rows_;
    int writing_ = -1;
    BatchTotals totals_;
    bool under_way_ = false;
};

}  // namespace korvane

Q_DECLARE_METATYPE(korvane::BatchTotals)

#pragma once
// The batch engine: one batch from its start to its totals, without widgets, for the
// window's batch panel and `korvane-cli batch` alike. It checks the batch's description
// once (batch_order.h), asks the front end (batch_front_end.h) for the ledger, the part
// number, the go-ahead and the reservation, in that order, then runs the worker that
// provisions the units (provision_worker.h) on its own thread. It follows which unit's
// configuration write went out and which rows the batch recorded, gives back at the end
// the reserved numbers no unit can carry, and tells what happens through its signals,
// all on the thread it lives on (the GUI thread, or the command line's main thread).
// One engine per batch.

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "provisioning/batch_order.h"
#include "provisioning/provision_worker.h"
#include "records/mac_ledger.h"

namespace korvane {

class BatchFrontEnd;

// How one slot's part of a batch ended.
struct SlotTotals {
    QString address;  // the station's address on the slot's adapter
    int ok = 0;
    int fail = 0;
    // Why the slot stopped before the batch's numbers ran out (its unit went silent, its
    // adapter went down, the ledger refused a row); the other slots went on.
    QString halt_reason;
    bool halted() const { return !halt_reason.isEmpty(); }
};

// How a batch ended.
struct BatchTotals {
    int ok = 0;
    int fail = 0;
    int count = 0;  // the batch's count
    // Why the batch stopped before its last unit; empty when it did not. With slots: when
    // every slot stopped early, the first one's reason, naming it.
    QString halt_reason;
    bool halted() const { return !halt_reason.isEmpty(); }
    // One per slot, slot 1 first; empty for a batch without slots. ok and fail above are
    // their sums.
    QList<SlotTotals> slot_totals;
};

// "[工位 k] " before a line of slot k's (after the line's leading blank lines); the line
// as it is for slot 0, a batch without slots.
QString slot_line(int slot, const QString &text);

// Each slot's totals, one line per slot in slot order, as the command line ends with them
// and the window's end box lists them: slot_line(k, the slot's finish or halt line).
// Empty for a batch without slots.
QStringList slot_totals_lines(const BatchTotals &totals);

class BatchEngine : public QObject {
    Q_OBJECT
public:
    explicit BatchEngine(BatchFrontEnd &front_end, const WorkerTimings &timings = WorkerTimings(),
                         QObject *parent = nullptr);
    // A worker still running is aborted and waited for (a unit being written is finished
    // first, so this can take seconds).
    ~BatchEngine() override;

    // Starts the batch `order` describes: refused (told by `refused`) when the description
    // is wrong; not started when the ledger cannot take rows, the operator declines or
    // the numbers are not reserved (the front end has said why). True once the batch is
    // under way or waits for its reservation.
    bool start(const BatchOrder &order);
    // The batch as started (its part number filled in).
    const BatchOrder &order() const { return order_; }

    // From the worker's start until `ended` has been emitted.
    bool running() const { return under_way_; }
    // The operator's answer to `prompt`: the unit is ready, or the batch is to stop.
    void go_on();
    // Safe at any time, any number of times; the unit under way is finished first.
    void abort();
    // The close of the program: aborts and waits up to `wait_ms` for the worker, then for
    // a ledger row it began. False when the worker still runs.
    bool stop(int wait_ms);

    // The running or last worker (slot 1's in a batch of slots), or null before the batch
    // is under way.
    ProvisionWorker *worker() const { return workers_.empty() ? nullptr : workers_.front().get(); }
    // The batch's slots (its order's slot_addresses); 0 without slots.
    int slot_count() const { return int(order_.slot_addresses.size()); }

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

    // A batch of slots reports everything above too (the texts of log, notice and
    // waiting_for_unit naming their slot; progress counting the units finished in every
    // slot); these say which slot (1-based, as in the order's slot_addresses) each report
    // is of. None of them comes for a batch without slots.
    // The slot waits for its next unit, or for its failed unit to be removed: what to tell.
    void slot_waiting(int slot, const QString &text);
    // The slot has taken a unit: the batch's unit `unit` (0-based; its number's place).
    void slot_unit_started(int slot, int unit);
    // The slot's unit's step (current/total as a batch without slots counts them).
    void slot_progress(int slot, int current, int total, const QString &text);
    void slot_notice(int slot, const QString &text);
    void slot_unit_recorded(int slot, const LedgerRecord &row);
    void slot_unit_ended(int slot, bool ok);
    // The slot's loop is over (its thread ended): its totals.
    void slot_ended(int slot, const SlotTotals &totals);

private:
    void launch();
    // The reports of the worker of `slot` (0: a batch without slots).
    void follow(ProvisionWorker *worker, int slot);
    void worker_ended(int slot);

    BatchFrontEnd &front_end_;
    MacLedger *ledger_ = nullptr;  // the front end's, once it is ready
    WorkerTimings timings_;
    BatchOrder order_;
    QList<qint64> numbers_;
    // One worker, or one per slot in slot order.
    std::vector<std::unique_ptr<ProvisionWorker>> workers_;
    int workers_ended_ = 0;
    int units_ended_ = 0;    // a batch of slots: units finished in every slot
    QHash<int, int> taken_;  // a batch of slots: the place of each slot's last unit taken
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
Q_DECLARE_METATYPE(korvane::SlotTotals)

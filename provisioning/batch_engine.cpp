#include "provisioning/batch_engine.h"

#include <QPointer>

#include "provisioning/batch_front_end.h"
#include "shared_ledger/unused_numbers.h"

namespace korvane {

BatchEngine::BatchEngine(BatchFrontEnd &front_end, const WorkerTimings &timings, QObject *parent)
    : QObject(parent), front_end_(front_end), timings_(timings) {
    qRegisterMetaType<BatchTotals>("BatchTotals");
}

BatchEngine::~BatchEngine() = default;

bool BatchEngine::start(const BatchSpec &spec) {
    spec_ = spec;
    const QString refusal = batch_spec_refusal(spec_);
    if (!refusal.isEmpty()) {
        emit refused(refusal);
        return false;
    }
    if (!front_end_.ledger_ready())
        return false;
    ledger_ = &front_end_.ledger();
    spec_.part_number = front_end_.part_number(spec_.batch_no);
    numbers_ = spec_.numbers();
    if (!front_end_.confirm(spec_.confirmation(front_end_.shares_numbers())))
        return false;
    if (!spec_.assign_mac) {
        launch();
        return true;
    }
    // With a shared ledger no unit gets a MAC whose number is not reserved for this
    // station; the batch starts once the reservation is granted.
    const QPointer<BatchEngine> self(this);
    front_end_.reserve(
        int(spec_.model()), numbers_,
        [self] {
            if (self)
                self->launch();
        },
        [] {});
    return true;
}

void BatchEngine::launch() {
    under_way_ = true;
    emit started();
    gives_back_ = spec_.assign_mac && front_end_.shares_numbers();
    writing_ = -1;
    totals_ = BatchTotals();
    totals_.count = spec_.count;
    // Read once: the worker skips units that already carry an identity the ledger
    // records as written, and the give-back weighs the rows before the batch's own.
    rows_ = spec_.assign_mac ? ledger_->_read_all() : QList<LedgerRecord>();
    worker_ = std::make_unique<ProvisionWorker>(spec_, ledger_, rows_, timings_);
    if (!gives_back_)
        rows_.clear();
    ProvisionWorker *worker = worker_.get();
    // The worker's thread emits; each report is heard here, queued, in the order sent.
    connect(worker, &ProvisionWorker::progress, this, &BatchEngine::progress);
    connect(worker, &ProvisionWorker::log, this, &BatchEngine::log);
    connect(worker, &ProvisionWorker::wait_for_user, this, &BatchEngine::prompt);
    connect(worker, &ProvisionWorker::waiting_for_unit, this, &BatchEngine::waiting_for_unit);
    connect(worker, &ProvisionWorker::notice, this, &BatchEngine::notice);
    connect(worker, &ProvisionWorker::unit_ended, this, &BatchEngine::unit_ended);
    connect(worker, &ProvisionWorker::writing, this, [this](int index) { writing_ = qMax(writing_, index); });
    connect(worker, &ProvisionWorker::recorded, this, [this](const LedgerRecord &row) {
        if (gives_back_)
            rows_ << row;
        emit unit_recorded(row);
    });
    connect(worker, &ProvisionWorker::halted, this, [this](const QString &reason) { totals_.halt_reason = reason; });
    connect(worker, &ProvisionWorker::batch_ended, this, [this](int ok, int fail) {
        totals_.ok = ok;
        totals_.fail = fail;
    });
    // After the worker's last word its thread ends; the batch is over then.
    connect(worker, &QThread::finished, this, &BatchEngine::worker_ended);
    worker->start();
}

void BatchEngine::worker_ended() {
    if (gives_back_) {
        // However the batch ended (finished, halted, aborted at any prompt): the numbers
        // no unit can carry go back for other stations.
        gives_back_ = false;
        front_end_.release_unused(int(spec_.model()),
                                  numbers_no_unit_carries(int(spec_.model()), numbers_, writing_, rows_));
        rows_.clear();
    }
    under_way_ = false;
    emit ended(totals_);
}

void BatchEngine::go_on() {
    if (worker_)
        worker_->user_continue();
}

void BatchEngine::abort() {
    if (worker_)
        worker_->abort();
}

bool BatchEngine::stop(int wait_ms) {
    if (!worker_ || !worker_->isRunning())
        return true;
    worker_->abort();
    const bool ended = worker_->wait(static_cast<unsigned long>(wait_ms));
    // A worker still running may be in the middle of a ledger row: let the row finish
    // before the process ends. Rewrites are atomic, so a row begun later is either whole
    // or absent.
    ledger_->wait_idle();
    // The program is closing: a batch whose worker has ended is over, whether or not its
    // end is still told.
    under_way_ = !ended;
    return ended;
}

}  // namespace korvane

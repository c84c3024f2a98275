#include "provisioning/batch_engine.h"

#include <QDeadlineTimer>
#include <QPointer>

#include "device_io/local_adapter.h"
#include "provisioning/batch_front_end.h"
#include "shared_ledger/unused_numbers.h"

namespace korvane {

QString slot_line(int slot, const QString &text) {
    if (slot <= 0)
        return text;
    int lead = 0;
    while (lead < text.size() && text.at(lead) == QLatin1Char('\n'))
        ++lead;
    return text.left(lead) + QStringLiteral("[工位 %1] ").arg(slot) + text.mid(lead);
}

QStringList slot_totals_lines(const BatchTotals &totals) {
    QStringList lines;
    for (int k = 1; k <= totals.slot_totals.size(); ++k) {
        const SlotTotals &part = totals.slot_totals.at(k - 1);
        lines << slot_line(k, part.halted() ? halt_log(part.ok, part.fail, part.halt_reason)
                                            : finish_log(part.ok, part.fail));
    }
    return lines;
}

BatchEngine::BatchEngine(BatchFrontEnd &front_end, const WorkerTimings &timings, QObject *parent)
    : QObject(parent), front_end_(front_end), timings_(timings) {
    qRegisterMetaType<BatchTotals>("BatchTotals");
    qRegisterMetaType<SlotTotals>("SlotTotals");
}

BatchEngine::~BatchEngine() = default;

bool BatchEngine::start(const BatchOrder &order) {
    order_ = order;
    const QString refusal = batch_order_refusal(order_);
    if (!refusal.isEmpty()) {
        emit refused(refusal);
        return false;
    }
    if (!front_end_.ledger_ready())
        return false;
    ledger_ = &front_end_.ledger();
    order_.part_number = front_end_.part_number(order_.batch_no);
    numbers_ = order_.numbers();
    if (!front_end_.confirm(order_.confirmation(front_end_.shares_numbers())))
        return false;
    if (!order_.assign_mac) {
        launch();
        return true;
    }
    // With a shared ledger no unit gets a MAC whose number is not reserved for this
    // station; the batch starts once the reservation is granted.
    const QPointer<BatchEngine> self(this);
    front_end_.reserve(
        int(order_.model()), numbers_,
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
    gives_back_ = order_.assign_mac && front_end_.shares_numbers();
    writing_ = -1;
    workers_ended_ = 0;
    units_ended_ = 0;
    taken_.clear();
    totals_ = BatchTotals();
    totals_.count = order_.count;
    // Read once: the worker skips units that already carry an identity the ledger
    // records as written, and the give-back weighs the rows before the batch's own.
    rows_ = order_.assign_mac ? ledger_->_read_all() : QList<LedgerRecord>();
    workers_.clear();
    if (order_.slot_addresses.isEmpty()) {
        workers_.push_back(std::make_unique<ProvisionWorker>(order_, ledger_, rows_, timings_));
    } else {
        // The slots share the batch's numbers, taken as each slot takes a unit, and what
        // the batch has written (with the ledger's written units).
        const auto numbers = std::make_shared<NumberQueue>(numbers_);
        const auto written = std::make_shared<SharedWrittenUnits>();
        const auto ledger_turn = std::make_shared<QMutex>();
        if (order_.assign_mac)
            written->add_ledger_rows(rows_);
        for (int k = 1; k <= slot_count(); ++k) {
            const QString address = order_.slot_addresses.at(k - 1).trimmed();
            WorkerSlot slot;
            slot.slot = k;
            // Checked with the description; an adapter gone since still ties the slot's
            // sockets to its address, and they fail with the system's reason.
            const std::optional<net::LocalAdapter> adapter = net::adapter_holding(address.toStdString());
            if (adapter)
                slot.adapter = *adapter;
            else
                slot.adapter.address = address.toStdString();
            slot.numbers = numbers;
            slot.written = written;
            slot.ledger_turn = ledger_turn;
            workers_.push_back(std::make_unique<ProvisionWorker>(order_, ledger_, QList<LedgerRecord>(), timings_));
            workers_.back()->run_on_slot(slot);
            SlotTotals part;
            part.address = address;
            totals_.slot_totals << part;
        }
    }
    if (!gives_back_)
        rows_.clear();
    for (std::size_t k = 0; k < workers_.size(); ++k)
        follow(workers_[k].get(), order_.slot_addresses.isEmpty() ? 0 : int(k) + 1);
    for (const std::unique_ptr<ProvisionWorker> &worker : workers_)
        worker->start();
}

void BatchEngine::follow(ProvisionWorker *worker, int slot) {
    // The worker's thread emits; each report is heard here, queued, in the order sent.
    if (slot == 0) {
        connect(worker, &ProvisionWorker::progress, this, &BatchEngine::progress);
        connect(worker, &ProvisionWorker::log, this, &BatchEngine::log);
        connect(worker, &ProvisionWorker::waiting_for_unit, this, &BatchEngine::waiting_for_unit);
        connect(worker, &ProvisionWorker::notice, this, &BatchEngine::notice);
        connect(worker, &ProvisionWorker::unit_ended, this, &BatchEngine::unit_ended);
    } else {
        connect(worker, &ProvisionWorker::progress, this, [this, slot](int current, int total, const QString &text) {
            emit slot_progress(slot, current, total, text);
            // A unit's last step (current one past its place) counts it among the ended,
            // as a batch without slots counts it: its unit_ended comes just after.
            const bool ends_unit = current == taken_.value(slot, -2) + 1;
            emit progress(units_ended_ + (ends_unit ? 1 : 0), total, slot_line(slot, text));
        });
        connect(worker, &ProvisionWorker::log, this,
                [this, slot](const QString &text) { emit log(slot_line(slot, text)); });
        connect(worker, &ProvisionWorker::waiting_for_unit, this,
                [this, slot](int current, int total, const QString &text) {
                    emit slot_waiting(slot, text);
                    emit waiting_for_unit(current, total, slot_line(slot, text));
                });
        connect(worker, &ProvisionWorker::notice, this, [this, slot](const QString &text) {
            emit slot_notice(slot, text);
            emit notice(slot_line(slot, text));
        });
        connect(worker, &ProvisionWorker::unit_taken, this, [this, slot](int unit) {
            taken_.insert(slot, unit);
            emit slot_unit_started(slot, unit);
        });
        connect(worker, &ProvisionWorker::unit_ended, this, [this, slot](bool ok) {
            ++units_ended_;
            emit slot_unit_ended(slot, ok);
            emit unit_ended(ok);
        });
    }
    connect(worker, &ProvisionWorker::wait_for_user, this, &BatchEngine::prompt);
    connect(worker, &ProvisionWorker::writing, this, [this](int index) { writing_ = qMax(writing_, index); });
    connect(worker, &ProvisionWorker::recorded, this, [this, slot](const LedgerRecord &row) {
        if (gives_back_)
            rows_ << row;
        if (slot > 0)
            emit slot_unit_recorded(slot, row);
        emit unit_recorded(row);
    });
    connect(worker, &ProvisionWorker::halted, this, [this, slot](const QString &reason) {
        if (slot == 0)
            totals_.halt_reason = reason;
        else
            totals_.slot_totals[slot - 1].halt_reason = reason;
    });
    connect(worker, &ProvisionWorker::batch_ended, this, [this, slot](int ok, int fail) {
        if (slot == 0) {
            totals_.ok = ok;
            totals_.fail = fail;
        } else {
            totals_.slot_totals[slot - 1].ok = ok;
            totals_.slot_totals[slot - 1].fail = fail;
        }
    });
    // After the worker's last word its thread ends; the batch is over once every
    // worker's has.
    connect(worker, &QThread::finished, this, [this, slot] { worker_ended(slot); });
}

void BatchEngine::worker_ended(int slot) {
    if (slot > 0)
        emit slot_ended(slot, totals_.slot_totals.at(slot - 1));
    if (++workers_ended_ < int(workers_.size()))
        return;
    if (slot > 0) {
        totals_.ok = 0;
        totals_.fail = 0;
        bool every_slot_halted = true;
        for (const SlotTotals &part : totals_.slot_totals) {
            totals_.ok += part.ok;
            totals_.fail += part.fail;
            every_slot_halted = every_slot_halted && part.halted();
        }
        if (every_slot_halted)
            totals_.halt_reason = slot_line(1, totals_.slot_totals.first().halt_reason);
    }
    if (gives_back_) {
        // However the batch ended (finished, halted, aborted at any prompt): the numbers
        // no unit can carry go back for other stations.
        gives_back_ = false;
        front_end_.release_unused(int(order_.model()),
                                  numbers_no_unit_carries(int(order_.model()), numbers_, writing_, rows_));
        rows_.clear();
    }
    under_way_ = false;
    emit ended(totals_);
}

void BatchEngine::go_on() {
    for (const std::unique_ptr<ProvisionWorker> &worker : workers_)
        worker->user_continue();
}

void BatchEngine::abort() {
    // Every slot stops; each finishes (or records) the unit it has under way.
    for (const std::unique_ptr<ProvisionWorker> &worker : workers_)
        worker->abort();
}

bool BatchEngine::stop(int wait_ms) {
    bool running = false;
    for (const std::unique_ptr<ProvisionWorker> &worker : workers_)
        running = running || worker->isRunning();
    if (!running)
        return true;
    abort();
    QDeadlineTimer deadline(wait_ms);
    bool ended = true;
    for (const std::unique_ptr<ProvisionWorker> &worker : workers_)
        ended = worker->wait(deadline) && ended;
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

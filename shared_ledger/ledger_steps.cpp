/*
 * Runs queued database work on one thread and brings the answers back to the owner's thread. run
 * and run_in_background wrap the work in a Step, the thread takes steps from the front of the
 * queue, and answered decides whether a result is still wanted. Each step has its own shared flag,
 * which both cancels it and tells it apart from the others. The queue, the stop mark and the
 * running step's flag are shared under mutex_.
 */
#include "shared_ledger/ledger_steps.h"

#include "shared_ledger/pg_connection.h"

namespace korvane {

LedgerSteps::LedgerSteps(int step_limit_ms, QObject *parent)
    : QObject(parent), limit_ms_(step_limit_ms), thread_(this) {
    thread_.setObjectName(QStringLiteral("ledger steps"));
}

LedgerSteps::~LedgerSteps() {
    {
        QMutexLocker lock(&mutex_);
        stopping_ = true;
        queue_.clear();
        if (running_cancel_)
            running_cancel_->store(true);
        wake_.wakeAll();
    }
    thread_.wait();
}

void LedgerSteps::Thread::run() {
    LedgerSteps &o = *owner_;
    for (;;) {
        Step step;
        {
            QMutexLocker lock(&o.mutex_);
            while (o.queue_.empty() && !o.stopping_)
                o.wake_.wait(&o.mutex_);
            if (o.stopping_)
                return;
            step = std::move(o.queue_.front());
            o.queue_.pop_front();
            // Set under the same lock as the stop check, so the destructor either ends the loop
            // before this step or finds its flag to raise.
            o.running_cancel_ = step.cancelled;
        }
        {
            const PgStepBound bound(step.deadline, step.cancelled.get());
            // The mutex is not held here, so the work can queue further steps without a deadlock.
            step.work(*step.cancelled);
        }
        {
            QMutexLocker lock(&o.mutex_);
            o.running_cancel_.reset();
        }
        if (step.done) {
            // Queued to the owner's thread; the owner outlives this thread (its
            // destructor waits for it), so the call cannot land on a destroyed object.
            QMetaObject::invokeMethod(
                &o, [owner = &o, cancelled = step.cancelled, done = step.done] { owner->answered(cancelled, done); },
                Qt::QueuedConnection);
        }
    }
}

void LedgerSteps::enqueue(Step step) {
    QMutexLocker lock(&mutex_);
    if (!thread_.isRunning() && !stopping_)
        thread_.start();
    queue_.push_back(std::move(step));
    wake_.wakeAll();
}

bool LedgerSteps::run(Work work, std::function<void()> done) {
    if (foreground_)
        return false;
    Step step{std::move(work), std::move(done), std::make_shared<std::atomic<bool>>(false), QDeadlineTimer(limit_ms_)};
    foreground_ = step.cancelled;
    enqueue(std::move(step));
    emit busy_changed(true);
    return true;
}

void LedgerSteps::run_in_background(std::function<void()> work, std::function<void()> done) {
    enqueue(Step{[work](const std::atomic<bool> &) { work(); }, std::move(done),
                 std::make_shared<std::atomic<bool>>(false), QDeadlineTimer(limit_ms_)});
}

void LedgerSteps::cancel() {
    if (!foreground_)
        return;
    foreground_->store(true);
    // Letting go at once allows a new run() while the abandoned work is still winding down.
    foreground_.reset();
    emit busy_changed(false);
}

void LedgerSteps::answered(const std::shared_ptr<std::atomic<bool>> &cancelled, const std::function<void()> &done) {
    if (cancelled->load())
        return;  // abandoned by the operator: its answer no longer concerns anyone
    // A background step's flag never matches. The slot is emptied before done runs, so done may
    // call run() again.
    if (foreground_ == cancelled) {
        foreground_.reset();
        emit busy_changed(false);
    }
    done();
}

}  // namespace korvane

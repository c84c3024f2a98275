#pragma once
// The window's database steps, run on a thread of their own so that the GUI thread never
// waits on the server: auto-fill's taken numbers, reservations, the rows the window
// records and the releases at a batch's end.
//
// Steps run one after another, in the order asked, on one thread (which keeps its
// connection between steps). Each runs inside a PgStepBound: its deadline counts from
// the moment it was asked for, so a step queued behind one that hangs still ends on
// time. A foreground step is one the operator waits for; cancel() abandons it: its
// connection's wait ends within 50 ms, and its answer, should one still come, is
// dropped (its `done` never runs). The step's own work sees the flag and cleans up
// (a reservation that arrives after a cancel is given back). Background steps are
// never cancelled and have no answer for the window.

#include <QDeadlineTimer>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>

namespace korvane {

class LedgerSteps : public QObject {
    Q_OBJECT
public:
    using Work = std::function<void(const std::atomic<bool> &cancelled)>;

    explicit LedgerSteps(int step_limit_ms, QObject *parent = nullptr);
    // Drops steps not yet begun, cancels the one under way and waits for it (its bound
    // ends it).
    ~LedgerSteps() override;

    int step_limit_ms() const { return limit_ms_; }

    // A step the operator waits for: `work` on the steps' thread, then `done` on this
    // object's thread unless cancel() came first. One at a time: false (and nothing
    // runs) while another is asked for and not yet answered or cancelled.
    bool run(Work work, std::function<void()> done);
    // A step nobody waits for; `done`, when given, runs on this object's thread after it.
    // May be asked for from any thread (a step's work queues its own clean-up).
    void run_in_background(std::function<void()> work, std::function<void()> done = {});
    // Abandons the foreground step; nothing when there is none.
    void cancel();
    // A foreground step asked for and not yet answered or cancelled.
    bool busy() const { return foreground_ != nullptr; }

signals:
    void busy_changed(bool busy);

private:
    struct Step {
        Work work;
        std::function<void()> done;
        std::shared_ptr<std::atomic<bool>> cancelled;
        QDeadlineTimer deadline;
    };
    class Thread : public QThread {
    public:
        explicit Thread(LedgerSteps *owner) : owner_(owner) {}
        void run() override;

    private:
        LedgerSteps *owner_;
    };
    void enqueue(Step step);
    void answered(const std::shared_ptr<std::atomic<bool>> &cancelled, const std::function<void()> &done);

    const int limit_ms_;
    Thread thread_;
    QMutex mutex_;
    QWaitCondition wake_;
    std::deque<Step> queue_;                             // under mutex_
    std::shared_ptr<std::atomic<bool>> running_cancel_;  // under mutex_: the step under way
    bool stopping_ = false;                              // under mutex_
    std::shared_ptr<std::atomic<bool>> foreground_;      // GUI thread only
};

}  // namespace korvane

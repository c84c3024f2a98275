#pragma once
// The operator of a station with several slots: one person who swaps units, serving the
// slots in the order their benches came to wait (a unit written and rebooted), one swap
// at a time, each swap taking a random time from a range (2 to 4 s by default).
//
// A slot whose bench waits while the operator is busy queues behind the others; the
// operator's idle time is the time no bench waits. A key can swap a slot at once, out of
// turn (a unit that failed and will not reboot, say): it leaves the queue.
//
// Runs on the thread of its owner's event loop (its timer).

#include <QList>
#include <QObject>
#include <QTimer>
#include <random>

namespace unitsim {

class SwapOperator : public QObject {
    Q_OBJECT
public:
    SwapOperator(int min_ms, int max_ms, unsigned seed, QObject *parent = nullptr);

    // Slot `slot` (1-based) waits for a swap. A slot already waiting or being served is
    // not queued twice.
    void want(int slot);
    // Swaps `slot` at once, out of turn; nothing when the operator is at it already.
    void swap_now(int slot);

    // The slot being swapped (0: none) and those waiting, in turn.
    int serving() const { return serving_; }
    QList<int> waiting() const { return waiting_; }

signals:
    // The operator starts on a slot; the swap takes pause_ms.
    void swap_started(int slot, int pause_ms);
    // The next unit of that slot is in place: power it up.
    void swapped(int slot);

private:
    void serve_next();
    void finish();

    int min_ms_;
    int max_ms_;
    std::mt19937 random_;
    QTimer timer_;
    QList<int> waiting_;
    int serving_ = 0;
};

}  // namespace unitsim

#pragma once
// The numbers of one batch, handed out one at a time to the slots that write its units.
//
// Several slots write units at once, each at its own pace; every slot takes the next
// number at the moment it takes a unit, so that MACs (and the IPs formed from a unit's
// place in the batch) stay unique and come in order of the units taken. A number whose
// unit got nothing written (it failed before the write, or the batch was aborted before
// its unit started) is given back, and the next slot to take a unit gets it first: the
// numbers used by the batch stay consecutive, with no hole left by a failed unit.
//
// Every member may be called from any thread; each call is one step under the queue's
// mutex.

#include <QList>
#include <QMutex>
#include <optional>
#include <vector>

namespace korvane {

// One number of the batch: its place in the batch (0-based: the unit's "#place+1", and
// the offset of its IP from the batch's base IP) and its sequence number.
struct BatchNumber {
    int place = 0;
    qint64 sequence = 0;
    bool operator==(const BatchNumber &o) const { return place == o.place && sequence == o.sequence; }
};

class NumberQueue {
public:
    // The batch's sequence numbers in the order the units are to get them.
    explicit NumberQueue(const QList<qint64> &sequences);

    // The first number, in batch order, that is neither handed out nor used; nothing
    // when every number is out or used.
    std::optional<BatchNumber> take();
    // Gives a number taken and not used back; it is the next one take() hands out.
    // False (and nothing changes) for a number that is not out.
    bool give_back(const BatchNumber &number);
    // Marks a number taken as used for good (its unit's row is written). False for a
    // number that is not out. A number neither given back nor marked stays out.
    bool mark_used(const BatchNumber &number);

    int size() const { return static_cast<int>(sequences_.size()); }
    // Numbers not handed out now (never taken, or given back).
    int available() const;
    // Numbers handed out and neither given back nor used yet.
    int out() const;
    // The sequence numbers available now, in batch order: what the batch gives back to a
    // reservation when it ends.
    QList<qint64> unused() const;

private:
    enum class State { Available, Out, Used };
    bool settle(const BatchNumber &number, State to);

    const QList<qint64> sequences_;
    mutable QMutex mutex_;
    std::vector<State> states_;
};

}  // namespace korvane

#pragma once
// What the operator is shown of the shared ledger's steps beyond the log and the status
// bar: that a step is awaited (with a way to cancel it), and why a reservation was
// refused. SharedLedgerLink decides when; the window shows it (window/shared_ledger_boxes.*).

#include <QString>
#include <functional>

namespace korvane {

class SharedLedgerPrompts {
public:
    virtual ~SharedLedgerPrompts() = default;

    // A step the operator waits for has begun: show `waiting` until step_ended(), and
    // call `cancel` once if the operator cancels it.
    virtual void step_waiting(const QString &waiting, std::function<void()> cancel) = 0;
    // The awaited step answered: what step_waiting showed goes.
    virtual void step_ended() = 0;
    // MAC assignment was refused: tell the operator, and return once they have seen it.
    virtual void refused(const QString &title, const QString &text) = 0;
};

}  // namespace korvane

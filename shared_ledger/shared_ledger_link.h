#pragma once
// The window's side of the optional shared ledger: set up from station.ini at start, it
// owns the connection to the server (SharedLedger) and the database steps the window
// asks for (LedgerSteps), and knows why MAC assignment is refused when station.ini is
// present but unusable. Both panels get it: a step the operator waits for (with its
// cancel), the reservation before a unit gets an assigned MAC, auto-fill's numbers in
// use, and the release of a batch's unused numbers. What the operator sees of a step
// beyond the log and the status bar goes through SharedLedgerPrompts (the window's boxes).
//
// Without station.ini none of this changes anything: every step answers at once from
// the CSV ledger. No database call runs on the GUI thread.

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace korvane {

class LedgerSteps;
class Log;
class MacLedger;
class SharedLedger;
class SharedLedgerPrompts;

class SharedLedgerLink : public QObject {
    Q_OBJECT
public:
    // prompts: what shows a step the operator waits for and a refusal.
    SharedLedgerLink(MacLedger &ledger, Log &log, SharedLedgerPrompts &prompts, QObject *parent = nullptr);
    ~SharedLedgerLink() override;

    // Reads station.ini in program_dir and connects the ledger to the server it names;
    // logs what it found. Once, when the log is there.
    void start(const QString &program_dir);

    // The shared ledger, or null (none configured, or its configuration unusable).
    SharedLedger *shared() const { return shared_.get(); }
    // Why MAC assignment is refused whatever the server says; empty otherwise.
    const QString &problem() const { return problem_; }
    // The database steps (null without a shared ledger).
    LedgerSteps *steps() const { return steps_.get(); }

    // True (and the operator told to wait) while a step the operator waits for is under way.
    bool step_busy();
    // A database step the operator waits for, off the GUI thread: the status bar says
    // `waiting` at once, the prompts (a box with a cancel button) after a moment. `done` runs with the
    // answer; `cancelled` when the operator cancels or another step is still awaited.
    void step(const QString &waiting, std::function<void(const std::atomic<bool> &)> work, std::function<void()> done,
              std::function<void()> cancelled);
    // MAC assignment: `granted` once the numbers are reserved for this station (at once
    // when no shared ledger is configured); otherwise the operator is told why and
    // `refused` runs. Nothing is sent to a unit before `granted`.
    void reserve(int model, const QList<qint64> &sequence, const QString &what, std::function<void()> granted,
                 std::function<void()> refused = {});
    // Auto-fill's used numbers: the ledger's and, in shared mode, those used or reserved
    // anywhere (asked off the GUI thread); `then` gets them, unless cancelled.
    void used_sequence_numbers(int model, std::function<void(const QList<int> &)> then);
    // Gives numbers no unit carries back to the server, off the GUI thread, and says how
    // that went; also counts this station's reservations afresh (`unused` may be empty).
    void release_unused(int model, const QList<qint64> &unused);

signals:
    // What the status bar should say; an empty text clears it.
    void status_message(const QString &text);
    // The mode, the outbox or the reservations may read differently now.
    void state_changed();

private:
    void connect_server(SharedLedger *shared);

    MacLedger &ledger_;
    Log &log_;
    SharedLedgerPrompts &prompts_;
    QString problem_;
    std::unique_ptr<SharedLedger> shared_;
    // Declared after `shared_`, which its steps use, so that it goes first.
    std::unique_ptr<LedgerSteps> steps_;
};

}  // namespace korvane

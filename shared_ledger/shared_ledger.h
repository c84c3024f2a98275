#pragma once
// The station's side of the shared ledger: its settings, a database connection for
// each thread that asks (the GUI thread and each batch worker get their own), and the
// outbox that carries every locally recorded row to the server, in order and once.
//
// Rows reach it through the local ledger's append hook, on whichever thread appended
// them: the row goes into the outbox file first, then the outbox is sent. A server that
// cannot be reached leaves rows waiting; they go at the next row, at start-up and every
// minute (the window's timer calls flush_outbox). Releases of reserved numbers take the
// same road. A row the server refuses for good is set aside with its reason.
//
// The station is this machine: its identity (station_identity.h) is kept beside the
// outbox and sent with every reservation, row and release.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThreadStorage>
#include <QMutex>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "records/mac_ledger.h"
#include "shared_ledger/ledger_store.h"
#include "shared_ledger/outbox.h"
#include "shared_ledger/station_config.h"

namespace korvane {

struct FlushReport {
    int sent = 0;
    int waiting = 0;
    int set_aside = 0;  // rows the server refused for good, moved to the set-aside file
    QString error;      // why sending stopped, when it did
};

class SharedLedger : public QObject {
    Q_OBJECT
public:
    // How long, after a failed send, rows recorded meanwhile only join the outbox
    // instead of trying the server again (so a dead server costs each unit nothing).
    static constexpr int RETRY_PAUSE_MS = 15000;

    // The station's identity is read from (or made in) the outbox's folder, unless the
    // config already carries a key (station.ini never does; tests playing stations may).
    SharedLedger(const StationConfig &config, const QString &outbox_path, const PgTimeouts &timeouts = PgTimeouts(),
                 QObject *parent = nullptr);
    ~SharedLedger() override;

    const StationConfig &config() const { return config_; }
    QString station() const { return config_.station; }
    // What the log should say once the window is up: a new identity made (and why), a
    // damaged outbox kept aside. Empty when nothing happened.
    QStringList start_notices() const { return start_notices_; }

    // This thread's own connection to the server.
    SharedLedgerStore &store();

    // How a row is sent once it is in the ledger file: given what sends it, what to run in
    // its place (the window hands a row its GUI thread wrote to a thread of its own).
    using SendWay = std::function<std::function<void()>(std::function<void()> send)>;
    // The one place the local ledger is connected to the shared ledger, for the window and
    // the command line alike: every row the ledger appends from now on is queued in the
    // outbox before the ledger file changes (a crash in between leaves the row on its way
    // to the server rather than only in the file), then sent once the row is written, by
    // `way` when given, else at once on the thread that wrote it. The outbox is rewritten
    // with every row, so the room a row needs counts it.
    void follow(MacLedger &ledger, SendWay way = SendWay());
    // Queues one row (its eight columns, time first) and returns what sends it.
    std::function<void()> queue_row(const QStringList &columns);
    // Both at once, for rows that are already written.
    void record_row(const QStringList &columns);
    // Sends waiting rows, oldest first, stopping at the first the server does not take.
    // retry_now = false respects the pause after a recent failure.
    FlushReport flush_outbox(bool retry_now = true);
    int outbox_count() const { return outbox_.count(); }
    QString outbox_path() const { return outbox_.path(); }
    // Rows the server refused for good, kept with their reasons in set_aside_path().
    int set_aside_count() const { return outbox_.set_aside_count(); }
    QString set_aside_path() const { return outbox_.set_aside_path(); }

    // Reserve and the numbers taken, on this thread's connection; every answer also
    // tells whether the server is reachable (server_changed).
    ReserveOutcome reserve(int model_code, const QList<qint64> &sequences);
    // Gives numbers back through the outbox: queued behind the rows recorded before, then
    // sent. Empty when the server has it; otherwise why not yet. With `queued` set the
    // release waits in the outbox and goes with a later flush, however long the server is
    // away; unset (the outbox file could not be written and the one direct try failed)
    // the numbers stay reserved for this station.
    QString release(int model_code, const QList<qint64> &sequences, bool *queued = nullptr);
    std::optional<QList<int>> taken_numbers(QString *why = nullptr);
    // Asks the server how many numbers this station holds reserved; emits
    // reserved_changed when the count is new. Blocking: call it off the GUI thread.
    std::optional<int> count_reserved(QString *why = nullptr);
    // The count as last heard (-1 before the first answer).
    int reserved_count() const { return reserved_.load(); }

    // Asks the server whether it answers (connecting when needed); empty when it does.
    QString check_server();
    // The server's state as last seen: answered, or refused or not reached.
    bool server_reachable() const { return reachable_.load() == 1; }
    bool server_unusable() const { return reachable_.load() == 0; }
    // What kind of problem the last answer was (None while the server answers); see
    // store_problem_status() for the status bar's words.
    StoreProblem server_problem() const { return StoreProblem(problem_.load()); }

signals:
    void outbox_changed(int waiting);
    // Emitted when the server becomes reachable or unreachable (why is then the reason).
    void server_changed(bool reachable, const QString &why);
    // A row that could not even be queued (the outbox file cannot be written).
    void row_not_queued(const QString &why);
    // A row the server refused for good was set aside (why: the row, the reason, where
    // it is kept); count is how many are set aside now.
    void row_set_aside(const QString &why, int count);
    // A unit here carries a MAC whose number another machine holds on the server.
    void mac_conflict(const QString &text);
    // The outbox file was damaged and kept aside under another name (text says where).
    void outbox_damaged(const QString &text);
    // How many numbers this station holds reserved, when that changed.
    void reserved_changed(int count);

private:
    void note_server(const QString &why, StoreProblem problem = StoreProblem::None);
    void report_outbox_notices();

    StationConfig config_;
    PgTimeouts timeouts_;
    Outbox outbox_;
    QThreadStorage<SharedLedgerStore *> stores_;
    QMutex sending_;
    std::atomic<qint64> retry_after_ms_{0};
    std::atomic<int> reachable_{-1};  // -1 not yet known, 0 no, 1 yes
    std::atomic<int> problem_{int(StoreProblem::None)};
    std::atomic<int> reserved_{-1};
    QStringList start_notices_;
};

}  // namespace korvane

#pragma once
// The station's side of the shared ledger: its settings, a database connection for
// each thread that asks (the GUI thread and each batch worker get their own), and the
// outbox that carries every locally recorded row to the server, in order and once.
//
// Rows reach it through the local ledger's append hook, on whichever thread appended
// them: the row goes into the outbox file first, then the outbox is sent. A server that
// cannot be reached leaves rows waiting; they go at the next row, at start-up and every
// minute (the window's timer calls flush_outbox).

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
    QString error;  // why sending stopped, when it did
};

class SharedLedger : public QObject {
    Q_OBJECT
public:
    // How long, after a failed send, rows recorded meanwhile only join the outbox
    // instead of trying the server again (so a dead server costs each unit nothing).
    static constexpr int RETRY_PAUSE_MS = 15000;

    SharedLedger(const StationConfig &config, const QString &outbox_path, const PgTimeouts &timeouts = PgTimeouts(),
                 QObject *parent = nullptr);
    ~SharedLedger() override;

    const StationConfig &config() const { return config_; }
    QString station() const { return config_.station; }

    // This thread's own connection to the server.
    SharedLedgerStore &store();

    // Copies every row the local ledger appends from now on: queued in the outbox before
    // the ledger file changes (a crash in between leaves the row on its way to the server
    // rather than only in the file), then sent once the row is written.
    void follow(MacLedger &ledger);
    // Queues one row (its eight columns, time first) and returns what sends it.
    std::function<void()> queue_row(const QStringList &columns);
    // Both at once, for rows that are already written.
    void record_row(const QStringList &columns);
    // Sends waiting rows, oldest first, stopping at the first the server does not take.
    // retry_now = false respects the pause after a recent failure.
    FlushReport flush_outbox(bool retry_now = true);
    int outbox_count() const { return outbox_.count(); }
    QString outbox_path() const { return outbox_.path(); }

    // Reserve, release and the numbers taken, on this thread's connection; every
    // answer also tells whether the server is reachable (server_changed).
    ReserveOutcome reserve(int model_code, const QList<qint64> &sequences);
    QString release(int model_code, const QList<qint64> &sequences);
    std::optional<QList<int>> taken_numbers(QString *why = nullptr);

    // Asks the server whether it answers (connecting when needed); empty when it does.
    QString check_server();
    // The server's state as last seen: answered, or refused or not reached.
    bool server_reachable() const { return reachable_.load() == 1; }
    bool server_unusable() const { return reachable_.load() == 0; }

signals:
    void outbox_changed(int waiting);
    // Emitted when the server becomes reachable or unreachable (why is then the reason).
    void server_changed(bool reachable, const QString &why);
    // A row that could not even be queued (the outbox file cannot be written).
    void row_not_queued(const QString &why);

private:
    void note_server(const QString &why);

    StationConfig config_;
    PgTimeouts timeouts_;
    Outbox outbox_;
    QThreadStorage<SharedLedgerStore *> stores_;
    QMutex sending_;
    std::atomic<qint64> retry_after_ms_{0};
    std::atomic<int> reachable_{-1};  // -1 not yet known, 0 no, 1 yes
};

}  // namespace korvane

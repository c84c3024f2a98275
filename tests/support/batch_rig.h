#pragma once
// Runs a ProvisionWorker as the batch panel does, against simulated units on loopback.
//
// The rig lives on the GUI thread and receives the worker's signals queued, in the
// order emitted. When the worker asks for unit k (wait_for_user with current k), the
// rig "powers" unit k alone (its discovery answer is the only one the responder gives;
// no unit when k is past the list) and answers with user_continue. A test may replace
// that answer through `on_prompt`.
//
// The worker broadcasts to the subnet "127.0.0", i.e. to 127.0.0.255:5000, where the
// discovery responder listens; units answer from, and listen on, their own 127.0.0.x.

#include <QList>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

#include "provisioning/batch_order.h"
#include "provisioning/provision_worker.h"
#include "records/mac_ledger.h"
#include "support/discovery_responder.h"
#include "support/scripted_unit.h"
#include "support/waits.h"

// Waits short enough for tests of failure paths, long enough for a loaded machine.
korvane::WorkerTimings fast_timings();

struct BatchParams {
    quint32 model = 0x01;
    QList<qint64> seq_list{1};
    QString base_ip;  // empty: no IPs assigned
    QString subnet = QStringLiteral("127.0.0");
    bool assign_mac = true;
    QString part_number = QStringLiteral("KV-R20-202605-001");
    QString batch_code = QStringLiteral("A");
    korvane::WorkerTimings timings = fast_timings();
    // Hands-free at this factory address; empty: the prompted batch.
    QString hands_free_at;
};

struct Signalled {
    int current = 0;
    int total = 0;
    QString text;
    bool operator==(const Signalled &o) const { return current == o.current && total == o.total && text == o.text; }
};

// For QCOMPARE's message.
inline char *toString(const Signalled &s) {
    return QTest::toString(QStringLiteral("(%1, %2, \"%3\")").arg(s.current).arg(s.total).arg(s.text));
}

// The description the panel would hand the engine for these parameters.
korvane::BatchOrder batch_order(const BatchParams &params);

class BatchRig : public QObject {
    Q_OBJECT
public:
    // Without a responder the units come from elsewhere (the simulator's line).
    explicit BatchRig(bool with_responder = true);
    ~BatchRig() override;

    // False (with `problem` set) when the temporary directory or the responder failed.
    bool ready() const { return problem.isEmpty(); }
    QString problem;

    scripted::ScriptedUnit &add_unit(scripted::UnitProfile profile);
    scripted::ScriptedUnit &unit(int k) { return *units_.at(static_cast<std::size_t>(k)); }

    // The ledger the worker writes (mac_ledger.csv in a temporary directory), or one at
    // another path.
    void use_ledger_at(const QString &path);
    QString ledger_path() const { return ledger_->path; }
    korvane::MacLedger &ledger() { return *ledger_; }
    // The rows in the file now, read with a ledger object of its own.
    QList<korvane::LedgerRecord> ledger_rows() const;

    korvane::ProvisionWorker *start(const BatchParams &params);
    korvane::ProvisionWorker *worker() { return worker_.get(); }
    // Waits for `finished`, then for the thread's end and for every queued signal.
    bool wait_finished(int timeout_ms = waits::EVENT_MS);
    // Starts the batch and runs it to its end: "ok,fail" from `finished`, or what went
    // wrong ("no end", "finished 2 times").
    QString run_to_end(const BatchParams &params, int timeout_ms = waits::EVENT_MS);

    // Powers unit `current` alone (none past the list) and lets the worker go on.
    void power_and_continue(int current);
    std::function<void(int current)> on_prompt;
    // Called with every log line as it arrives (to act at a given step, e.g. abort).
    std::function<void(const QString &text)> on_log;

    DiscoveryResponder responder;
    QStringList logs;
    QList<Signalled> progress;
    QList<Signalled> prompts;
    // The reasons of `halted` (a batch that stopped before its last unit).
    QStringList halts;
    // Hands-free: what the worker told the operator while waiting for a unit, the
    // notices (several units powered), and each unit's end (true: a success).
    QList<Signalled> waits;
    QStringList notices;
    QList<bool> ended;
    // Every signal in arrival order: "log: ...", "progress i/n ...", "prompt i/n", "halted: ...",
    // "finished ok,fail".
    QStringList events;
    int logs_with(const QString &text) const { return logs.count(text); }

signals:
    // The worker's result, relayed on the GUI thread so a QSignalSpy can wait for it.
    void batch_finished(int ok, int fail);

private:
    QTemporaryDir dir_;
    std::unique_ptr<korvane::MacLedger> ledger_;
    std::vector<std::unique_ptr<scripted::ScriptedUnit>> units_;
    std::unique_ptr<korvane::ProvisionWorker> worker_;

public:
    QSignalSpy finished_spy{this, &BatchRig::batch_finished};
};

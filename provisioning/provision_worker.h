#pragma once
// The batch worker: provisions a batch of units one at a time on its own thread.
// It touches no widget; it reports only through its signals. What it shares with
// the GUI (abort flag, ready event, ledger), the pauses an abort waits out, and why
// the window's close waits 2 s for it and the process then ends with _Exit:
// docs/threads.md.

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "device_io/local_adapter.h"
#include "device_io/socket.h"
#include "provisioning/batch_order.h"
#include "provisioning/batch_unit.h"
#include "provisioning/number_queue.h"
#include "provisioning/shared_written_units.h"
#include "provisioning/unit_picker.h"
#include "records/mac_ledger.h"

namespace korvane {

// The waits and limits of a batch, in milliseconds. The defaults are the production
// values; tests of failure paths may shrink them.
struct WorkerTimings {
    int discovery_attempts = 5;
    int discovery_timeout_ms = 2000;
    int after_request_ms = 50;
    int between_discovery_ms = 1000;
    int arp_limit_ms = 3000;
    int after_arp_ms = 1000;
    int connect_attempts = 3;
    int connect_retry_ms = 3000;
    int io_timeout_ms = 5000;
    int before_save_ms = 100;
    int before_readback_ms = 100;
    int after_reboot_ms = 2000;
    // After the first answer from a unit the batch may take, how long a discovery goes on
    // listening for a second one (units answer a broadcast within milliseconds).
    int discovery_settle_ms = 300;
    // Hands-free: a discovery round this often, each listening this long at most (the
    // settle time after the first new unit's answer ends it sooner).
    int round_period_ms = 1000;
    int round_listen_ms = 500;
    // The command that flushes an ARP entry; tests put a stand-in here.
    QString arp_program = QStringLiteral("arp");
};

// The one-shot event the worker waits on and the GUI sets; a set that lands between
// clear and wait is not lost.
class OneShotEvent {
public:
    void set();
    void clear();
    void wait();
    bool is_set() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool flag_ = false;
};

// One slot of a station: the loop of a worker that writes the units behind one network
// adapter, beside the other slots' workers of the same batch. They share the batch's
// numbers (each slot takes the next one when it takes a unit) and the set of units
// written; every socket of the slot is tied to its adapter.
struct WorkerSlot {
    int slot = 0;  // 1-based; 0: a batch without slots
    net::LocalAdapter adapter;
    std::shared_ptr<NumberQueue> numbers;
    std::shared_ptr<SharedWrittenUnits> written;
    // The slots' ledger steps one at a time: the check before a unit, made while another
    // slot's row is being written, would see this program's own hold on the file as
    // another program's.
    std::shared_ptr<QMutex> ledger_turn;
};

// The unit a discovery probe found: where to connect.
struct FoundDevice {
    QString address;  // the answer's sender, or the address inside it when none
    quint16 tcp_port = 0;
};

class ProvisionWorker : public QThread {
    Q_OBJECT
public:
    // The batch `order` describes, checked (batch_order_refusal) before it gets here.
    // ledger_rows: the ledger's rows as the batch begins, read by whoever starts it (with
    // MAC assignment only): units that already carry an identity they record as written
    // are never taken again.
    ProvisionWorker(const BatchOrder &order, MacLedger *ledger, const QList<LedgerRecord> &ledger_rows,
                    const WorkerTimings &timings = WorkerTimings(), QObject *parent = nullptr);
    // Aborts a run still under way and waits for the thread: a unit being written is
    // finished first, so this can take seconds.
    ~ProvisionWorker() override;

    // Safe from any thread, any number of times.
    void abort();
    void user_continue();
    // Makes this worker one slot of a batch of slots (before start()): hands-free, it
    // takes each unit found on the slot's adapter with the next number of the shared
    // queue, until the queue has none left. Its ledger rows must be those given to every
    // slot's worker (`written` has them already).
    void run_on_slot(const WorkerSlot &slot);
    int slot() const { return _slot.slot; }

    const quint32 model;
    const QList<qint64> seq_list;
    const int count;
    const QString base_ip;
    MacLedger *const ledger;
    const QString subnet;
    const bool assign_mac;
    const QString part_number;
    const QString batch_code;
    const WorkerTimings timings;
    // Hands-free: no prompts; the batch takes each next unit when it has answered from
    // this factory address in two rounds of discovery in a row. Empty: prompted.
    const QString factory_address;

signals:
    void progress(int current, int total, const QString &text);
    // The run's last word, exactly once however it ends: the counts. The thread's own
    // QThread::finished follows once run() has returned.
    void batch_ended(int ok, int fail);
    // The batch ends before its last unit because of a failure (a unit silent in a step
    // over its connection, a row the ledger would not take, anything unexpected): why,
    // for the operator. Comes just before `batch_ended`, which then carries the counts so
    // far.
    void halted(const QString &reason);
    void log(const QString &text);
    void wait_for_user(int current, int total, const QString &text);
    // A unit's row is in the ledger: the row as written.
    void recorded(const LedgerRecord &record);
    // Hands-free: the batch waits for unit `current` (0-based) to be powered; what to tell
    // the operator meanwhile (the next unit, or to remove the one that failed).
    void waiting_for_unit(int current, int total, const QString &text);
    // Something the operator must act on while the batch waits (several new units powered).
    void notice(const QString &text);
    // A unit's turn is over: a success or a failure (the hands-free sounds).
    void unit_ended(bool ok);
    // The configuration write of unit `index` (0-based) is going out: from now on the
    // unit may carry its new MAC.
    void writing(int index);
    // A slot's worker has taken a unit with the batch's unit `index` (0-based).
    void unit_taken(int index);

protected:
    void run() override;

private:
    // The loop: for each unit, wait for it, provision it, record it.
    void _run_impl();
    // The loop's one wait, for unit i (0-based): prompted, the operator powers it and
    // says so (the first unit's prompt, then the next one's); hands-free, the turn's own
    // discovery waits, so only the log says it. False when the batch ends here (an abort).
    bool _wait_for_unit(int i);
    // Whether the ledger can take unit i's row, asked before the unit is touched; when
    // not, says so and ends the run (false).
    bool _ledger_ready_for(int i);
    // A slot's loop: each unit its adapter finds, with the next number of the queue.
    void _run_slot();
    // One unit's turn, from its discovery (none when `taken`, a unit a slot found) to its
    // row; true when it counts as a success.
    bool _provision_unit(int i, const std::optional<FoundDevice> &taken = std::nullopt);
    // How a unit's turn ended: whether it counts as a success and, when the run cannot go
    // on after it (the unit went silent, or the ledger refused its row), the lines that
    // say what the unit holds and why the run halts.
    struct UnitEnd {
        bool ok = false;
        QStringList halt_log;
        std::optional<QString> halt_reason;
    };
    // One unit's turn, its failures that end the run caught; an abort while the turn
    // waits for its unit is not (each loop ends on it in its own way).
    UnitEnd _try_unit(int i, const std::optional<FoundDevice> &taken = std::nullopt);
    // Counts the unit's end and tells it; false when the run halts on it.
    bool _count_unit(const UnitEnd &end);
    // The turn from the read on, over an open connection.
    bool _provision_connected(net::Socket &sock, const BatchUnit &unit, const QString &label, const QString &address);
    std::optional<FoundDevice> _discover_device();
    // One discovery request and the valid answers to it within `window_ms`; with `settle`,
    // the listening ends discovery_settle_ms after the first answer from a unit not yet
    // written. False (with a line logged) on an error.
    bool _discovery_round(int n, int window_ms, bool settle, QList<HeardUnit> *answers);
    // The units among `answers` the batch may take; skipped ones and several new ones
    // are told in the log (each once) and the status bar.
    QList<HeardUnit> _fresh_units(const QList<HeardUnit> &answers);
    // The unit to connect to: logs it and keeps its firmware.
    FoundDevice _take(const HeardUnit &unit);
    // Hands-free: discovers about once a second until a unit can be taken (nothing on
    // abort, nor once a slot's queue has no number left).
    std::optional<FoundDevice> _await_steady_unit(int i);
    // What the batch has written so far (and the ledger's OK rows, when it assigns MACs).
    void _note_written(const BatchUnit &unit);
    net::Socket _tcp_connect_with_retry(const QString &address, quint16 port, int attempts = 3, double delay = 2.0);
    void _write_product_info(net::Socket &sock, const QString &internal_code);
    // Clears the ready event, asks the operator and waits for the answer.
    void _ask_operator(int current, const QString &text);
    // The unit under way went silent (or lost its connection) in a step: its row with
    // that step's failure status, the lines that say what it may hold, its progress;
    // then the batch ends (throws).
    [[noreturn]] void _unit_went_silent(const BatchUnit &unit, const QString &address, const QString &error);
    // Ends the run before its last unit: says why and reports the counts so far.
    void _halt(const QString &reason);
    // Appends an outcome row; a ledger that cannot be written ends the batch (throws).
    void _record(const QString &status, const QString &ip, const QString &mac, const QString &new_ip,
                 const QString &internal_code, const QString &firmware);
    // A failed turn: its row, its progress. Always false.
    bool _fail_unit(int i, const QString &status, const QString &ip, const QString &mac, const BatchUnit &unit,
                    const QString &firmware, const QString &progress_text);
    void _emit_batch_ended(int ok, int fail);
    void _sleep_ms(int ms);

    // The run's counts so far, and what is known of the unit under way (worker thread
    // only): what a batch that ends early reports.
    int _ok = 0;
    int _fail = 0;
    korvane::UnitTurn _turn;

    std::atomic<bool> _abort{false};
    OneShotEvent _user_ready;
    // The connection of a unit that failed with it open, kept until the operator has
    // answered the next prompt (then closed by the loop's wait).
    net::Socket _link;
    QString _dev_firmware;
    QString _broadcast_address;
    const bool _hands_free;
    std::shared_ptr<SharedWrittenUnits> _written;
    WorkerSlot _slot;
    QSet<QString> _skips_logged;  // unit keys
    QString _several_logged;      // the last set of several new units logged
    std::optional<SteadyPick> _steady;
    // Hands-free: the turn before failed, so its unit must be removed first.
    bool _last_failed = false;
    // A failed ARP flush is logged at its first occurrence only: it fails the same way
    // for every unit of the batch (no administrator rights, no command).
    bool _arp_failure_reported = false;
    // batch_ended is the run's last word and comes exactly once, whichever way it ends.
    std::atomic<bool> _ended_emitted{false};
};

}  // namespace korvane

#pragma once
// The batch panel of the Provision tab: its fields and previews, auto-fill, and the
// window's side of a batch. It turns its fields into a BatchOrder, hands that to a batch
// engine (batch_engine.h), and answers what the engine asks (the ledger's box, the
// confirmation, the shared ledger's reservation) and shows what it tells: prompts,
// progress, totals, the labels printed as it goes. With slots ticked (BatchSlots,
// batch_slots.h) the batch runs one unit per slot at once, a tile for each. The window
// lays it out beside the single panel and connects what it tells.
//
// Its widgets carry their names (objectName), e.g. "batch_start_sn", "btn_batch".

#include <QGroupBox>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "provisioning/batch_front_end.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace korvane {

class BatchEngine;
class BatchLabelRun;
class BatchSlots;
struct BatchOrder;
struct BatchTotals;
class DeviceMemory;
class HandsFreeControls;
class Log;
class MacLedger;
class ProvisionWorker;
class SharedLedgerLink;
class SlotChooser;
class SlotTiles;
class UnitLedgerCheck;
struct WorkerTimings;

class BatchPanel : public QGroupBox, private BatchFrontEnd {
    Q_OBJECT
public:
    // connection_address: the address the connection bar names now (its subnet is the
    // batch's; a hands-free batch watches that address). program_dir: where a batch's
    // labels go by default.
    BatchPanel(MacLedger &ledger, SharedLedgerLink &shared, UnitLedgerCheck &ledger_check, Log &log,
               DeviceMemory &memory, std::function<QString()> connection_address, const QString &program_dir,
               QWidget *parent = nullptr);
    ~BatchPanel() override;

    // The batch's progress bar, its line and the hands-free waiting line, in that order:
    // the tab lays them out below both panels.
    QList<QWidget *> progress_widgets() const;
    // The slots' tiles, hidden but while a batch of slots runs (and its last states stay
    // in view after it), where they stand in for the line and the waiting line; and the
    // choice "工位:", shown where two or more adapters are offered and no tiles stand.
    // The tab lays both out under the single panel, the tiles first, then calls
    // refresh_slots() (the choice is offered only once it is laid out).
    SlotTiles *slot_tiles() const;
    SlotChooser *slot_chooser() const;
    // The connection bar's address changed: the slots offered are its subnet's adapters.
    void refresh_slots();

    bool running() const;
    // Asks the running worker to stop (logged); nothing without a worker.
    void abort();
    // The window's close step: a running worker is aborted and given up to 2 s (a ledger
    // row it began is let finish), and the labels still being written reach their output.
    void shutdown();

    // The engine's reports, handled on the GUI thread.
    void on_progress(int current, int total, const QString &text);
    void on_wait_for_user(int current, int total, const QString &message);
    void on_finished(const BatchTotals &totals);

    // The running or last batch worker, or null.
    ProvisionWorker *worker() const;
    // The gaps auto-fill chose to fill, which the next start provisions instead of the
    // start and count; empty when there are none.
    const std::optional<QList<qint64>> &pending_gaps() const { return pending_gaps_; }
    void set_pending_gaps(const std::optional<QList<qint64>> &gaps) { pending_gaps_ = gaps; }
    // The waits a new worker gets: the production values unless a test shortens them.
    const WorkerTimings &worker_timings() const { return *timings_; }
    void set_worker_timings(const WorkerTimings &timings);

signals:
    // A batch is starting: its worker is about to take UDP port 8082 and the units, so
    // whoever holds them (a scan, the manual connection) lets go now.
    void started();
    // The batch ended with these totals, its rows in the ledger; its end box follows.
    void finished(int ok, int fail);
    // What the status bar should say.
    void status_message(const QString &text);

private:
    void build();
    void toggle_mac(int state);
    void toggle_ip(int state);
    void update_preview();
    void update_pn_preview();
    QString pn_of(int batch) const;

    // auto-fill (batch_autofill.cpp)
    void auto_fill();
    void auto_fill_from(const QList<int> &used);

    // starting and following a batch (batch_run.cpp)
    BatchOrder order() const;
    void start();
    void batch_started();
    // Shows the line and the waiting line, or the slots' tiles in their place.
    void show_tiles_or_lines();
    // A batch of slots: each slot's totals logged, and as the end box lists them after
    // the batch's own (empty without slots).
    QString slot_totals_text(const BatchTotals &totals);
    bool prepare_labels();
    bool ledger_ready() override;
    MacLedger &ledger() override { return ledger_; }
    QString part_number(int batch_no) override;
    bool confirm(const BatchConfirmInput &plan) override;

    // the shared ledger's reservations (batch_shared.cpp)
    bool shares_numbers() const override;
    void reserve(int model, const QList<qint64> &numbers, std::function<void()> granted,
                 std::function<void()> refused) override;
    void release_unused(int model, const QList<qint64> &unused) override;

    MacLedger &ledger_;
    SharedLedgerLink &shared_;
    UnitLedgerCheck &ledger_check_;
    Log &log_;
    DeviceMemory &memory_;
    std::function<QString()> connection_address_;

    QSpinBox *batch_start_sn = nullptr;
    QPushButton *btn_auto = nullptr;
    QSpinBox *batch_count = nullptr;
    QPushButton *btn_abort = nullptr;
    QCheckBox *batch_assign_mac = nullptr;
    QLabel *batch_mac_label_model = nullptr;
    QLineEdit *batch_model = nullptr;
    QCheckBox *batch_assign_ip = nullptr;
    QLineEdit *batch_base_ip = nullptr;
    QSpinBox *batch_no = nullptr;
    QLabel *batch_batch_letter = nullptr;
    QLabel *batch_pn_preview = nullptr;
    QLabel *batch_preview = nullptr;
    QPushButton *btn_batch = nullptr;
    // Not remembered: the tool keeps no settings, so each start begins unticked.
    QCheckBox *batch_print_labels = nullptr;
    HandsFreeControls *hands_free_ = nullptr;
    QProgressBar *progress_bar = nullptr;
    QLabel *progress_label = nullptr;

    BatchLabelRun *labels_ = nullptr;
    BatchSlots *batch_slots_ = nullptr;
    std::unique_ptr<WorkerTimings> timings_;
    // The running or last batch; a new start makes a new one.
    std::unique_ptr<BatchEngine> engine_;
    std::optional<QList<qint64>> pending_gaps_;
};

}  // namespace korvane

#pragma once
// The batch panel of the Provision tab: its fields and previews, auto-fill, the checks
// and confirmation before a start, the worker that provisions the units one after
// another, its prompts, progress and totals, the labels printed as it goes and the
// shared ledger's reservations for it. The window lays it out beside the single panel
// and connects what it tells.
//
// Its widgets carry their names (objectName), e.g. "batch_start_sn", "btn_batch".

#include <QGroupBox>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace korvane {

class BatchLabelRun;
class DeviceMemory;
class HandsFreeControls;
class Log;
class MacLedger;
class ProvisionWorker;
class SharedLedgerLink;
class UnitLedgerCheck;
struct WorkerTimings;

class BatchPanel : public QGroupBox {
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

    bool running() const;
    // Asks the running worker to stop (logged); nothing without a worker.
    void abort();
    // The window's close step: a running worker is aborted and given up to 2 s (a ledger
    // row it began is let finish), and the labels still being written reach their output.
    void shutdown();

    // The worker's reports, handled on the GUI thread.
    void on_progress(int current, int total, const QString &text);
    void on_wait_for_user(int current, int total, const QString &message);
    void on_finished(int ok, int fail);

    // The running or last batch worker, or null.
    ProvisionWorker *worker() const { return worker_.get(); }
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
    QString part_number(int batch) const;

    // auto-fill (batch_autofill.cpp)
    void auto_fill();
    void auto_fill_from(const QList<int> &used);

    // starting and following a batch (batch_run.cpp)
    void start();
    void start_worker(quint32 model, const QList<qint64> &sequence, const QString &base_ip, const QString &subnet,
                      bool assign_mac, const QString &part_number, QChar letter, int count,
                      const QString &hands_free_address);
    bool prepare_labels();

    // the shared ledger's reservations (batch_shared.cpp)
    void shared_batch_started(ProvisionWorker *worker, int model, const QList<qint64> &sequence, bool assign_mac);
    void shared_batch_finished();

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
    std::unique_ptr<WorkerTimings> timings_;
    std::unique_ptr<ProvisionWorker> worker_;
    std::optional<QList<qint64>> pending_gaps_;
    // Why the running batch stopped before its last unit, as its worker said; empty
    // while it has not.
    QString halt_reason_;
    // The batch's reserved numbers, released at its end where no unit can carry them.
    struct SharedBatch {
        bool active = false;
        int model = 0;
        QList<qint64> sequence;
        int writing = -1;  // the highest unit index whose configuration write went out
    } shared_batch_;
};

}  // namespace korvane

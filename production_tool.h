#pragma once
// The tool's one window and the home of its GUI state.
//
// The window's methods are split by area into files that mirror the folders:
//   production_tool.cpp          construction, frame, log, connection bar, dispatcher, shutdown
//   provisioning/single_*.cpp    the single panel and the single-unit flow
//   provisioning/batch_*.cpp     the batch panel
//   provisioning/batch_labels.cpp  labels printed as a batch goes
//   console/                     the Discover and Ledger tabs, label printing and the help
//                                panel are classes of their own (their headers); the window
//                                builds and connects them
//   production_tool_shared.cpp,
//   provisioning/batch_shared.cpp the optional shared ledger (shared_ledger/ holds its logic)
// Each handler reads widgets, calls pure logic (in the same folders, testable without
// widgets) and updates widgets. Widgets, state and handlers are private: an area that
// needs another's state asks a method of the area that owns it.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "labels/label_output.h"
#include "protocol/discovery_protocol.h"
#include "protocol/frame.h"
#include "provisioning/single_provision.h"
#include "provisioning/single_unit_flow.h"
#include "records/mac_ledger.h"

class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTextEdit;
class QThread;
class QTimer;
class QWidget;

namespace korvane {

class DeviceMemory;
class LogPanel;

class SharedLedger;
class LedgerSteps;

class TcpClient;

class ConnectionBar;
class DiscoverTab;
class LabelPrinter;
class LedgerTab;

class ProvisionWorker;
struct WorkerTimings;
class HandsFreeControls;

class ProductionTool : public QMainWindow {
    Q_OBJECT
public:
    // program_dir: where the tool keeps its files (ledger, scan cache, fixed export,
    // assets/logo.png). Empty means the directory that holds the program.
    explicit ProductionTool(const QString &program_dir = QString(), QWidget *parent = nullptr);
    ~ProductionTool() override;

    // The log panel: every area writes through these.
    void log_msg(const QString &message, const QString &color = QStringLiteral("black"));
    void log_ok(const QString &message);
    void log_err(const QString &message);
    void log_warn(const QString &message);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Tests reach the widgets and state below through this one door
    // (tests/support/production_tool_probe.h).
    friend class ProductionToolProbe;

    // ---- Main window (production_tool.cpp) -------------------------------------
    QString program_dir;
    MacLedger ledger;
    // The optional shared ledger (station.ini); declared after `ledger`, whose rows it
    // copies, and before the batch worker, which may still write rows while it goes.
    std::unique_ptr<korvane::SharedLedger> shared_ledger;
    // The window's database steps, on their own thread; declared after `shared_ledger`,
    // which its steps use, so that it goes first.
    std::unique_ptr<korvane::LedgerSteps> _ledger_steps;
    TcpClient *tcp_client = nullptr;
    ConnectionBar *connection_bar = nullptr;
    QTabWidget *tabs = nullptr;
    LogPanel *log_panel = nullptr;

    void init_ui();
    void setup_signals();

    // ---- Identity memory (records/device_memory.h) ----------------------------------
    DeviceMemory *device_memory = nullptr;
    QString last_brand() const;  // the memory, or "KV"
    QString last_model() const;  // the memory, or "R20"
    // A discovered unit's product name and model become the PN's brand and model
    // (each only when the unit gives one); both panels' PN previews follow.
    void _remember_device_identity(const QString &name, const QString &model);
    static QChar _batch_num_to_letter(int n);
    // brand-model-YYYYMM-seq with the local year and month now.
    QString _assemble_pn(const QString &brand, const QString &model, int seq) const;

    // ---- Provision tab: frame, single panel and flow (provisioning/) -------------
    QWidget *create_provision_tab();
    QGroupBox *create_single_panel();
    QSpinBox *single_batch_no = nullptr;
    QLabel *single_batch_letter = nullptr;
    QSpinBox *single_seq = nullptr;
    QLabel *single_pn_preview = nullptr;
    QLabel *single_ic_preview = nullptr;
    QCheckBox *single_assign_mac = nullptr;
    QLabel *single_mac_label_model = nullptr;
    QLineEdit *prov_model = nullptr;
    QLabel *single_mac_label_sn = nullptr;
    QSpinBox *prov_sn = nullptr;
    QCheckBox *single_assign_ip = nullptr;
    QLineEdit *prov_new_ip = nullptr;
    QLabel *single_preview = nullptr;
    QPushButton *btn_single_write = nullptr;
    // The flow itself (provisioning/single_unit_flow.*), made at the first write.
    SingleUnitFlow *_single_flow = nullptr;

    void provision_single();
    // The flow once its number is reserved (or none is needed): reads the unit first.
    void _begin_single_provision(const PendingProvision &pending);
    SingleUnitFlow *_single_unit_flow();
    // The running flow's state; nothing while none runs.
    std::optional<PendingProvision> _pending_provision() const;
    void _log_single_flow_line(const QString &text, SingleUnitFlow::LineKind kind);
    // The flow's end: the dispatcher takes the client back, the Ledger tab is refreshed,
    // then the boxes (the ledger's failure; after a write the reboot question and label).
    void _single_flow_ended(const SingleUnitFlow::Result &result);
    void update_single_preview();
    void _update_single_pn_preview();
    void _toggle_single_mac(int state);
    void _toggle_single_ip(int state);

    // ---- Provision tab: batch panel (provisioning/) ------------------------------
    QGroupBox *create_batch_panel();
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
    // Hands-free mode: its check boxes, waiting line and sounds (provisioning/hands_free_controls.*).
    HandsFreeControls *_hands_free = nullptr;
    QProgressBar *progress_bar = nullptr;
    QLabel *progress_label = nullptr;
    std::unique_ptr<ProvisionWorker> provision_worker;
    std::optional<QList<qint64>> _pending_gap_seq;
    // Why the running batch stopped before its last unit, as its worker said; empty
    // while it has not.
    QString _batch_halt_reason;
    // The waits a new batch worker gets; the production values unless a test shrinks them.
    std::unique_ptr<WorkerTimings> worker_timings;

    void _toggle_batch_mac(int state);
    void _toggle_batch_ip(int state);
    void update_batch_preview();
    void _update_pn_preview();
    void auto_fill_sn();
    // Auto-fill's proposal from the numbers in use.
    void _auto_fill_from(const QList<int> &used);
    void provision_batch();
    // The batch's start once its numbers are reserved (or none are needed); a hands-free
    // batch names the factory address it watches, a prompted one leaves it empty.
    void _start_batch_worker(quint32 model, const QList<qint64> &sequence, const QString &base_ip,
                             const QString &subnet, bool assign_mac, const QString &part_number, QChar letter,
                             int count, const QString &hands_free_address);
    void abort_batch();
    void on_batch_progress(int current, int total, const QString &text);
    void on_batch_wait_for_user(int current, int total, const QString &message);
    void on_batch_finished(int ok, int fail);
    bool batch_running() const;
    // The close step for a running worker: abort, wait up to 2 s, let a ledger row finish.
    void shutdown_batch();

    // ---- Ledger checks before a unit is touched (provisioning/ledger_gate.cpp) -----
    // True when the ledger can take a row now; otherwise tells the operator why and
    // what to do (log and warning box), and the caller sends nothing to any unit.
    bool _ledger_ready_for_unit();
    // True when the ledger reads completely; otherwise says so, and auto-fill proposes
    // nothing.
    bool _ledger_readable_for_autofill();

    // Labels as the batch goes: off at each start of the tool. The output is chosen when
    // the batch starts; the labels of this batch so far, printed or not.
    QCheckBox *batch_print_labels = nullptr;
    std::unique_ptr<korvane::BatchLabels> _batch_labels;
    // With the box ticked, asks where the batch's labels go; false when the operator
    // cancelled (the batch does not start).
    bool _prepare_batch_labels();
    void _on_batch_unit_recorded(const LedgerRecord &record);
    // At the batch's end (stopped or not) and when the window closes: waits for the
    // labels still being written, logs the labels not printed or printed with warnings,
    // and gives the lines for the end box (empty without labels, or with every label
    // printed whole).
    QString _finish_batch_labels();

    // ---- Shared ledger (production_tool_shared.cpp, provisioning/batch_shared.cpp) ----
    // Why MAC assignment is refused whatever the server says (station.ini present but
    // unusable); empty otherwise.
    QString _shared_ledger_problem;
    QLabel *shared_ledger_label = nullptr;
    QTimer *shared_ledger_timer = nullptr;
    // The start-up and once-a-minute look at the server and send of the outbox, on a
    // thread of its own (a server that does not answer holds it for seconds); null
    // when none is running.
    QThread *_shared_flush = nullptr;
    // The batch's reserved numbers, released at its end where no unit can carry them.
    struct SharedBatch {
        bool active = false;
        int model = 0;
        QList<qint64> sequence;
        int writing = -1;  // the highest unit index whose configuration write went out
    } _shared_batch;
    // The box that says which database step the window waits for, with its cancel.
    QPointer<QProgressDialog> _shared_wait_box;

    void init_shared_ledger();
    void update_shared_ledger_label();
    void flush_shared_outbox();
    void finish_shared_flush();
    // A database step the operator waits for, off the GUI thread: the status bar says
    // `waiting` at once, a box with a cancel button after a moment. `done` runs with the
    // answer; `cancelled` when the operator cancels or another step is still awaited.
    void _shared_step(const QString &waiting, std::function<void(const std::atomic<bool> &)> work,
                      std::function<void()> done, std::function<void()> cancelled);
    // MAC assignment: `granted` once the numbers are reserved for this station (at once
    // when no shared ledger is configured); otherwise the operator is told why and
    // `refused` runs. Nothing is sent to a unit before `granted`.
    void _shared_reserve(int model, const QList<qint64> &sequence, const QString &what, std::function<void()> granted,
                         std::function<void()> refused = {});
    // Auto-fill's used numbers: the ledger's and, in shared mode, those used or
    // reserved anywhere (asked off the GUI thread); `then` gets them, unless cancelled.
    void _used_sequence_numbers(int model, std::function<void(const QList<int> &)> then);
    // True (and the operator told to wait) while a step the window waits for is under way.
    bool _shared_step_busy();
    void _shared_batch_started(ProvisionWorker *worker, int model, const QList<qint64> &sequence, bool assign_mac);
    void _shared_batch_finished();

    // ---- Console pages (console/) -------------------------------------------------
    // The Discover tab, the Ledger tab and the labels of ledger rows are classes of their
    // own; the window builds them in init_ui and connects them.
    DiscoverTab *discover_tab = nullptr;
    LedgerTab *ledger_tab = nullptr;
    std::unique_ptr<LabelPrinter> label_printer;

    // "选中 → 连接": the chosen unit goes into the connection bar, the Provision tab
    // shows, and the connection follows a moment later.
    void connect_to_discovered(const QString &address, int port);

    // What the flows ask of the console pages, until they tell the window instead.
    bool scanner_running() const;
    QString _scan_cache_path() const;
    void _stop_scan_for_batch();
    void refresh_ledger();
    void print_label_records(const QList<LedgerRecord> &records);
};

}  // namespace korvane

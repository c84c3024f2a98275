#pragma once
// The tests' one door into the main window. ProductionTool keeps its widgets, state and
// handlers private; this friend hands them to tests by name, so a test can fill a panel,
// press a handler, or read a state the operator cannot see (the pending gap list, the
// scan order), without the window opening itself to its own areas.
//
//     ProductionTool window(dir.path());
//     ProductionToolProbe probe(window);
//     probe.batch_start_sn()->setValue(3);
//     probe.provision_batch();
//     QVERIFY(!probe.pending_gap_seq());
//
// Accessors carry the member's name without its leading underscore. A probe is a
// handle: it copies freely and must not outlive its window.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QProgressDialog>
#include <QMap>
#include <QSplitter>
#include <QTabWidget>
#include <QTextEdit>
#include <QString>
#include <QStringList>
#include <optional>

#include "console/log_panel.h"
#include "production_tool.h"
#include "provisioning/batch_labels.h"
#include "provisioning/batch_panel.h"
#include "provisioning/hands_free_controls.h"
#include "provisioning/provision_worker.h"
#include "records/device_memory.h"
#include "shared_ledger/ledger_mode_label.h"
#include "shared_ledger/ledger_steps.h"
#include "shared_ledger/shared_ledger_link.h"

namespace korvane {

class ProductionToolProbe {
public:
    ProductionToolProbe() = default;
    explicit ProductionToolProbe(ProductionTool &window) : w_(&window) {}

    // ---- Main window ---------------------------------------------------------------
    MacLedger &ledger() const { return w_->ledger; }
    TcpClient *tcp_client() const { return w_->tcp_client; }
    QLineEdit *conn_ip() const { return w_->conn_ip; }
    QSpinBox *conn_port() const { return w_->conn_port; }
    QPushButton *btn_connect() const { return w_->btn_connect; }
    QPushButton *btn_query() const { return w_->btn_query; }
    QLabel *conn_status() const { return w_->conn_status; }
    QLabel *device_info_label() const { return w_->device_info_label; }
    QTabWidget *tabs() const { return w_->tabs; }
    QTextEdit *log_text() const { return w_->log_panel->findChild<QTextEdit *>(QStringLiteral("log_text")); }
    // The vertical splitter with the tabs above and the log panel below.
    QSplitter *left_splitter() const { return qobject_cast<QSplitter *>(w_->tabs->parentWidget()); }
    void toggle_connection() const { w_->toggle_connection(); }

    // ---- Identity memory -------------------------------------------------------------
    void remember_device_brand(const QString &brand) const { w_->device_memory->remember(brand, QString()); }
    QString last_brand() const { return w_->last_brand(); }
    QString last_model() const { return w_->last_model(); }

    // ---- Single panel and flow ---------------------------------------------------------
    QSpinBox *single_batch_no() const { return w_->single_batch_no; }
    QLabel *single_batch_letter() const { return w_->single_batch_letter; }
    QSpinBox *single_seq() const { return w_->single_seq; }
    QLabel *single_pn_preview() const { return w_->single_pn_preview; }
    QLabel *single_ic_preview() const { return w_->single_ic_preview; }
    QCheckBox *single_assign_mac() const { return w_->single_assign_mac; }
    QLabel *single_mac_label_model() const { return w_->single_mac_label_model; }
    QLineEdit *prov_model() const { return w_->prov_model; }
    QLabel *single_mac_label_sn() const { return w_->single_mac_label_sn; }
    QSpinBox *prov_sn() const { return w_->prov_sn; }
    QCheckBox *single_assign_ip() const { return w_->single_assign_ip; }
    QLineEdit *prov_new_ip() const { return w_->prov_new_ip; }
    QLabel *single_preview() const { return w_->single_preview; }
    QPushButton *btn_single_write() const { return w_->btn_single_write; }
    std::optional<PendingProvision> &pending_provision() const { return w_->_pending_provision; }
    void update_single_pn_preview() const { w_->_update_single_pn_preview(); }
    void toggle_single_mac(int state) const { w_->_toggle_single_mac(state); }
    void toggle_single_ip(int state) const { w_->_toggle_single_ip(state); }

    // ---- Batch panel -------------------------------------------------------------------
    BatchPanel *batch() const { return w_->findChild<BatchPanel *>(); }
    QSpinBox *batch_start_sn() const { return batch_child<QSpinBox>("batch_start_sn"); }
    QPushButton *btn_auto() const { return batch_child<QPushButton>("btn_auto"); }
    QSpinBox *batch_count() const { return batch_child<QSpinBox>("batch_count"); }
    QPushButton *btn_abort() const { return batch_child<QPushButton>("btn_abort"); }
    QCheckBox *batch_assign_mac() const { return batch_child<QCheckBox>("batch_assign_mac"); }
    QLabel *batch_mac_label_model() const { return batch_child<QLabel>("batch_mac_label_model"); }
    QLineEdit *batch_model() const { return batch_child<QLineEdit>("batch_model"); }
    QCheckBox *batch_assign_ip() const { return batch_child<QCheckBox>("batch_assign_ip"); }
    QLineEdit *batch_base_ip() const { return batch_child<QLineEdit>("batch_base_ip"); }
    QSpinBox *batch_no() const { return batch_child<QSpinBox>("batch_no"); }
    QLabel *batch_batch_letter() const { return batch_child<QLabel>("batch_batch_letter"); }
    QLabel *batch_pn_preview() const { return batch_child<QLabel>("batch_pn_preview"); }
    QLabel *batch_preview() const { return batch_child<QLabel>("batch_preview"); }
    QPushButton *btn_batch() const { return batch_child<QPushButton>("btn_batch"); }
    // Laid out by the tab, below both panels.
    QProgressBar *progress_bar() const { return w_->findChild<QProgressBar *>(QStringLiteral("progress_bar")); }
    QLabel *progress_label() const { return w_->findChild<QLabel *>(QStringLiteral("progress_label")); }
    // The running or last batch worker, or null.
    ProvisionWorker *provision_worker() const { return batch()->worker(); }
    std::optional<QList<qint64>> pending_gap_seq() const { return batch()->pending_gaps(); }
    void set_pending_gap_seq(const QList<qint64> &gaps) const { batch()->set_pending_gaps(gaps); }
    // The waits the next batch worker gets.
    WorkerTimings worker_timings() const { return batch()->worker_timings(); }
    void set_worker_timings(const WorkerTimings &timings) const { batch()->set_worker_timings(timings); }
    void auto_fill_sn() const { btn_auto()->click(); }
    void provision_batch() const { btn_batch()->click(); }
    void abort_batch() const { batch()->abort(); }
    void on_batch_progress(int current, int total, const QString &text) const {
        batch()->on_progress(current, total, text);
    }
    void on_batch_wait_for_user(int current, int total, const QString &message) const {
        batch()->on_wait_for_user(current, total, message);
    }
    void on_batch_finished(int ok, int fail) const { batch()->on_finished(ok, fail); }
    bool batch_running() const { return batch()->running(); }

    // ---- Shared ledger -----------------------------------------------------------------
    SharedLedgerLink *shared_link() const { return w_->findChild<SharedLedgerLink *>(); }
    LedgerModeLabel *mode_label() const { return w_->findChild<LedgerModeLabel *>(); }
    korvane::SharedLedger *shared_ledger() const { return shared_link()->shared(); }
    QLabel *shared_ledger_label() const { return mode_label(); }
    void flush_shared_outbox() const { mode_label()->flush_outbox(); }
    bool shared_flush_running() const { return mode_label()->flushing(); }
    // The box saying which database step the window waits for (with its cancel), or null.
    QProgressDialog *shared_wait_box() const { return shared_link()->wait_box(); }
    // A step the window waits for is under way.
    bool shared_step_awaited() const { return ledger_steps() && ledger_steps()->busy(); }
    // The window's database steps (null without a shared ledger).
    korvane::LedgerSteps *ledger_steps() const { return shared_link()->steps(); }

    // ---- Discover tab ------------------------------------------------------------------
    QPushButton *btn_scan_start() const { return w_->btn_scan_start; }
    QPushButton *btn_scan_stop() const { return w_->btn_scan_stop; }
    QPushButton *btn_scan_clear() const { return w_->btn_scan_clear; }
    QPushButton *btn_scan_connect() const { return w_->btn_scan_connect; }
    QLabel *discover_status() const { return w_->discover_status; }
    QLabel *scan_time_label() const { return w_->scan_time_label; }
    QTableWidget *device_table() const { return w_->device_table; }
    QStringList &scan_device_order() const { return w_->_scan_device_order; }
    QMap<QString, DeviceInfo> &scan_device_info() const { return w_->_scan_device_info; }
    ContinuousDiscovery *continuous_scanner() const { return w_->_continuous_scanner; }
    void start_continuous_scan() const { w_->start_continuous_scan(); }
    void stop_continuous_scan() const { w_->stop_continuous_scan(); }
    void clear_scan_results() const { w_->clear_scan_results(); }
    void use_selected_device() const { w_->use_selected_device(); }
    bool scanner_running() const { return w_->scanner_running(); }
    // How long a stop waits for the scanner's thread (3000 ms unless shrunk).
    int &scanner_wait_ms() const { return w_->_scanner_wait_ms; }
    // A start waiting for the previous scanner to end.
    bool scan_start_pending() const { return w_->_scan_start_pending; }
    // The scanner's reports, as the tab receives them from the current scan.
    void on_scan_new_device(const DeviceInfo &info) const { w_->_on_scan_new_device(info); }
    void on_scan_device_updated(const DeviceInfo &info) const { w_->_on_scan_device_updated(info); }
    void on_scan_cycle_complete(const QMap<QString, DeviceInfo> &devices) const {
        w_->_on_scan_cycle_complete(devices);
    }
    void fill_device_row(int row, const DeviceInfo &info) const { w_->_fill_device_row(row, info); }

    // ---- Scan cache and exports --------------------------------------------------------
    QPushButton *btn_export_csv() const { return w_->btn_export_csv; }
    QPushButton *btn_export_excel() const { return w_->btn_export_excel; }
    QPushButton *btn_export_backup() const { return w_->btn_export_backup; }
    QPushButton *btn_export_open() const { return w_->btn_export_open; }
    QString &file_open_command() const { return w_->_file_open_command; }
    void save_scan_cache() const { w_->_save_scan_cache(); }
    bool load_scan_cache() const { return w_->_load_scan_cache(); }
    void offer_scan_cache() const { w_->_offer_scan_cache(); }
    QList<QList<QPair<QString, QString>>> get_scan_table_data() const { return w_->_get_scan_table_data(); }

    // ---- Ledger tab --------------------------------------------------------------------
    QTableWidget *ledger_table() const { return w_->ledger_table; }
    QLabel *ledger_count_label() const { return w_->ledger_count_label; }
    LedgerView &ledger_records() const { return w_->_ledger_records; }
    void refresh_ledger() const { w_->refresh_ledger(); }

    // ---- Labels ------------------------------------------------------------------------
    QCheckBox *batch_print_labels() const { return batch_child<QCheckBox>("batch_print_labels"); }
    HandsFreeControls *hands_free() const { return batch()->findChild<HandsFreeControls *>(); }
    QPushButton *btn_print_labels() const { return w_->btn_print_labels; }
    // The batch's labels without a batch: ask for the output, hand in recorded rows, end.
    BatchLabelRun *batch_labels() const { return batch()->findChild<BatchLabelRun *>(); }
    bool prepare_batch_labels() const { return batch_labels()->prepare(); }
    void on_batch_unit_recorded(const LedgerRecord &record) const { batch_labels()->unit_recorded(record); }
    QString finish_batch_labels() const { return batch_labels()->finish(); }

private:
    template <typename W>
    W *batch_child(const char *name) const {
        return batch()->findChild<W *>(QString::fromLatin1(name));
    }

    ProductionTool *w_ = nullptr;
};

}  // namespace korvane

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
// Accessors carry the member's name without its leading underscore. The pages that are
// classes of their own (the Discover and Ledger tabs) are found with findChild and used
// through their public interface; their widgets by object name. A probe is a handle: it
// copies freely and must not outlive its window.

#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QProgressDialog>
#include <QPushButton>
#include <QMap>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QString>
#include <QStringList>
#include <optional>

#include "console/discover_tab.h"
#include "console/ledger_tab.h"
#include "console/connection_bar.h"
#include "console/log_panel.h"
#include "production_tool.h"
#include "records/device_memory.h"
#include "shared_ledger/ledger_steps.h"

namespace korvane {

class ProductionToolProbe {
public:
    ProductionToolProbe() = default;
    explicit ProductionToolProbe(ProductionTool &window) : w_(&window) {}

    // ---- Main window ---------------------------------------------------------------
    MacLedger &ledger() const { return w_->ledger; }
    TcpClient *tcp_client() const { return w_->tcp_client; }
    ConnectionBar *connection_bar() const { return w_->findChild<ConnectionBar *>(); }
    QLineEdit *conn_ip() const { return named<QLineEdit>("conn_ip"); }
    QSpinBox *conn_port() const { return named<QSpinBox>("conn_port"); }
    QPushButton *btn_connect() const { return named<QPushButton>("btn_connect"); }
    QPushButton *btn_query() const { return named<QPushButton>("btn_query"); }
    QLabel *conn_status() const { return named<QLabel>("conn_status"); }
    QLabel *device_info_label() const { return named<QLabel>("device_info_label"); }
    QTabWidget *tabs() const { return w_->tabs; }
    QTextEdit *log_text() const { return w_->log_panel->findChild<QTextEdit *>(QStringLiteral("log_text")); }
    // The vertical splitter with the tabs above and the log panel below.
    QSplitter *left_splitter() const { return qobject_cast<QSplitter *>(w_->tabs->parentWidget()); }
    void toggle_connection() const { connection_bar()->toggle_connection(); }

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
    std::optional<PendingProvision> pending_provision() const { return w_->_pending_provision(); }
    void update_single_pn_preview() const { w_->_update_single_pn_preview(); }
    void toggle_single_mac(int state) const { w_->_toggle_single_mac(state); }
    void toggle_single_ip(int state) const { w_->_toggle_single_ip(state); }

    // ---- Batch panel -------------------------------------------------------------------
    QSpinBox *batch_start_sn() const { return w_->batch_start_sn; }
    QPushButton *btn_auto() const { return w_->btn_auto; }
    QSpinBox *batch_count() const { return w_->batch_count; }
    QPushButton *btn_abort() const { return w_->btn_abort; }
    QCheckBox *batch_assign_mac() const { return w_->batch_assign_mac; }
    QLabel *batch_mac_label_model() const { return w_->batch_mac_label_model; }
    QLineEdit *batch_model() const { return w_->batch_model; }
    QCheckBox *batch_assign_ip() const { return w_->batch_assign_ip; }
    QLineEdit *batch_base_ip() const { return w_->batch_base_ip; }
    QSpinBox *batch_no() const { return w_->batch_no; }
    QLabel *batch_batch_letter() const { return w_->batch_batch_letter; }
    QLabel *batch_pn_preview() const { return w_->batch_pn_preview; }
    QLabel *batch_preview() const { return w_->batch_preview; }
    QPushButton *btn_batch() const { return w_->btn_batch; }
    QProgressBar *progress_bar() const { return w_->progress_bar; }
    QLabel *progress_label() const { return w_->progress_label; }
    // The running or last batch worker, or null.
    ProvisionWorker *provision_worker() const { return w_->provision_worker.get(); }
    std::optional<QList<qint64>> &pending_gap_seq() const { return w_->_pending_gap_seq; }
    // The waits the next batch worker gets.
    WorkerTimings &worker_timings() const { return *w_->worker_timings; }
    void update_pn_preview() const { w_->_update_pn_preview(); }
    void auto_fill_sn() const { w_->auto_fill_sn(); }
    void provision_batch() const { w_->provision_batch(); }
    void abort_batch() const { w_->abort_batch(); }
    void on_batch_progress(int current, int total, const QString &text) const {
        w_->on_batch_progress(current, total, text);
    }
    void on_batch_wait_for_user(int current, int total, const QString &message) const {
        w_->on_batch_wait_for_user(current, total, message);
    }
    void on_batch_finished(int ok, int fail) const { w_->on_batch_finished(ok, fail); }
    bool batch_running() const { return w_->batch_running(); }

    // ---- Shared ledger -----------------------------------------------------------------
    korvane::SharedLedger *shared_ledger() const { return w_->shared_ledger.get(); }
    QLabel *shared_ledger_label() const { return w_->shared_ledger_label; }
    void flush_shared_outbox() const { w_->flush_shared_outbox(); }
    bool shared_flush_running() const { return w_->_shared_flush != nullptr; }
    // The box saying which database step the window waits for (with its cancel), or null.
    QProgressDialog *shared_wait_box() const { return w_->_shared_wait_box.data(); }
    // A step the window waits for is under way.
    bool shared_step_awaited() const { return w_->_ledger_steps && w_->_ledger_steps->busy(); }
    // The window's database steps (null without a shared ledger).
    korvane::LedgerSteps *ledger_steps() const { return w_->_ledger_steps.get(); }

    // ---- Discover tab (its own class, reached through its public interface) ------------
    DiscoverTab *discover_tab() const { return w_->findChild<DiscoverTab *>(); }
    QPushButton *btn_scan_start() const { return discover_widget<QPushButton>("btn_scan_start"); }
    QPushButton *btn_scan_stop() const { return discover_widget<QPushButton>("btn_scan_stop"); }
    QPushButton *btn_scan_clear() const { return discover_widget<QPushButton>("btn_scan_clear"); }
    QPushButton *btn_scan_connect() const { return discover_widget<QPushButton>("btn_scan_connect"); }
    QLabel *discover_status() const { return discover_widget<QLabel>("discover_status"); }
    QLabel *scan_time_label() const { return discover_widget<QLabel>("scan_time_label"); }
    QTableWidget *device_table() const { return discover_widget<QTableWidget>("device_table"); }
    QStringList scan_device_order() const { return discover_tab()->unit_order(); }
    QMap<QString, DeviceInfo> scan_device_info() const { return discover_tab()->unit_records(); }
    ContinuousDiscovery *continuous_scanner() const { return discover_tab()->current_scanner(); }
    void start_continuous_scan() const { discover_tab()->start_scan(); }
    void stop_continuous_scan() const { discover_tab()->stop_scan(); }
    void clear_scan_results() const { discover_tab()->clear_results(); }
    void use_selected_device() const { discover_tab()->use_selected_device(); }
    bool scanner_running() const { return discover_tab()->scanning(); }
    // How long a stop waits for the scanner's thread (3000 ms unless shortened).
    void set_scanner_wait_ms(int ms) const { discover_tab()->set_stop_wait_ms(ms); }
    // A start waiting for the previous scanner to end.
    bool scan_start_pending() const { return discover_tab()->start_pending(); }
    // The scanner's reports, as the tab receives them from the current scan.
    void on_scan_new_device(const DeviceInfo &info) const { discover_tab()->on_scan_new_device(info); }
    void on_scan_device_updated(const DeviceInfo &info) const { discover_tab()->on_scan_device_updated(info); }
    void on_scan_cycle_complete(const QMap<QString, DeviceInfo> &devices) const {
        discover_tab()->on_scan_cycle_complete(devices);
    }
    // A unit listed as recorded (its state and rank as given).
    void list_unit(const DeviceInfo &info) const { discover_tab()->list_unit(info); }

    // ---- Scan cache and exports --------------------------------------------------------
    QPushButton *btn_export_csv() const { return discover_widget<QPushButton>("btn_export_csv"); }
    QPushButton *btn_export_excel() const { return discover_widget<QPushButton>("btn_export_excel"); }
    QPushButton *btn_export_backup() const { return discover_widget<QPushButton>("btn_export_backup"); }
    QPushButton *btn_export_open() const { return discover_widget<QPushButton>("btn_export_open"); }
    void set_file_open_command(const QString &command) const { discover_tab()->set_file_open_command(command); }
    void save_scan_cache() const { discover_tab()->save_scan_cache(); }
    bool load_scan_cache() const { return discover_tab()->load_scan_cache(); }
    void offer_scan_cache() const { discover_tab()->offer_scan_cache(); }
    QList<QList<QPair<QString, QString>>> get_scan_table_data() const { return discover_tab()->export_rows(); }

    // ---- Ledger tab (its own class, reached through its public interface) --------------
    LedgerTab *ledger_tab() const { return w_->findChild<LedgerTab *>(); }
    QTableWidget *ledger_table() const { return ledger_widget<QTableWidget>("ledger_table"); }
    QLabel *ledger_count_label() const { return ledger_widget<QLabel>("ledger_count_label"); }
    const LedgerView &ledger_records() const { return ledger_tab()->shown_records(); }
    void refresh_ledger() const { ledger_tab()->refresh(); }

    // ---- Labels ------------------------------------------------------------------------
    QCheckBox *batch_print_labels() const { return w_->batch_print_labels; }
    HandsFreeControls *hands_free() const { return w_->_hands_free; }
    QPushButton *btn_print_labels() const { return ledger_widget<QPushButton>("btn_print_labels"); }
    // The batch's labels without a batch: ask for the output, hand in recorded rows, end.
    bool prepare_batch_labels() const { return w_->_prepare_batch_labels(); }
    void on_batch_unit_recorded(const LedgerRecord &record) const { w_->_on_batch_unit_recorded(record); }
    QString finish_batch_labels() const { return w_->_finish_batch_labels(); }

private:
    template <class T>
    T *named(const char *name) const {
        return connection_bar()->findChild<T *>(QLatin1String(name));
    }
    template <class T>
    T *discover_widget(const char *name) const {
        return discover_tab()->findChild<T *>(QLatin1String(name));
    }
    template <class T>
    T *ledger_widget(const char *name) const {
        return ledger_tab()->findChild<T *>(QLatin1String(name));
    }

    ProductionTool *w_ = nullptr;
};

}  // namespace korvane

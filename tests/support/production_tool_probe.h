/*
 * Drives and reads one ProductionTool window from a test, passing calls through the pointer w_ to
 * the pages and helper objects under it. A named widget is reached in two steps: the page by its
 * type from the window, then the widget by type and object name inside that page. Nothing found is
 * stored, so a call sees the object tree as it is at that moment; a lookup that fails gives null,
 * which the forwarding methods dereference without a check. Actions take two routes: some click
 * the button and so obey its enabled state, others call the page's method or handler directly and
 * bypass the button.
 */
#pragma once
// A handle on a whole window for the tests that need one. The window keeps no widget or
// state of its own; its pages keep theirs private. The probe finds each page with
// findChild, a page's widgets by their object names (the names the accessors carry), and
// otherwise uses the pages' public methods, as the window does.
//
//     ProductionTool window(dir.path());
//     ProductionToolProbe probe(window);
//     probe.batch_start_sn()->setValue(3);
//     probe.provision_batch();            // clicks "开始批量"
//     QVERIFY(!probe.pending_gap_seq());
//
// A probe copies freely and must not outlive its window.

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
#include <QTableWidget>
#include <QTextEdit>
#include <QString>
#include <QStringList>
#include <optional>

#include "device_io/tcp_client.h"
#include "provisioning/batch_engine.h"
#include "provisioning/provision_worker.h"
#include "records/device_memory.h"
#include "records/mac_ledger.h"
#include "shared_ledger/ledger_steps.h"
#include "shared_ledger/shared_ledger_link.h"
#include "window/batch_label_run.h"
#include "window/batch_panel.h"
#include "window/connection_bar.h"
#include "window/discover_tab.h"
#include "window/hands_free_controls.h"
#include "window/ledger_mode_label.h"
#include "window/ledger_tab.h"
#include "window/log_panel.h"
#include "window/production_tool.h"
#include "window/shared_ledger_boxes.h"
#include "window/single_panel.h"

namespace korvane {

// The methods are const because they change the window and not the probe: constness covers only
// the pointer, so a const probe can still click buttons and set values.
class ProductionToolProbe {
public:
    // Leaves w_ null, so that a probe can be declared before its window exists. Assign a probe
    // made from a window before calling anything else, since the accessors go through w_.
    ProductionToolProbe() = default;
    explicit ProductionToolProbe(ProductionTool &window) : w_(&window) {}

    // ---- Main window ---------------------------------------------------------------
    MacLedger &ledger() const { return w_->ledger(); }
    // Found by type alone, so a second TcpClient under the window would make the result depend on
    // the order of the children. The client is found only while the window is among its QObject
    // ancestors.
    TcpClient *tcp_client() const { return w_->findChild<TcpClient *>(); }
    ConnectionBar *connection_bar() const { return w_->findChild<ConnectionBar *>(); }
    QLineEdit *conn_ip() const { return bar_widget<QLineEdit>("conn_ip"); }
    QSpinBox *conn_port() const { return bar_widget<QSpinBox>("conn_port"); }
    QPushButton *btn_connect() const { return bar_widget<QPushButton>("btn_connect"); }
    QPushButton *btn_query() const { return bar_widget<QPushButton>("btn_query"); }
    QLabel *conn_status() const { return bar_widget<QLabel>("conn_status"); }
    QLabel *device_info_label() const { return bar_widget<QLabel>("device_info_label"); }
    QTabWidget *tabs() const { return w_->findChild<QTabWidget *>(); }
    LogPanel *log_panel() const { return w_->findChild<LogPanel *>(); }
    QTextEdit *log_text() const { return log_panel()->findChild<QTextEdit *>(QStringLiteral("log_text")); }
    // The vertical splitter with the tabs above and the log panel below.
    QSplitter *left_splitter() const { return qobject_cast<QSplitter *>(tabs()->parentWidget()); }
    // Calls the bar's method and not btn_connect, so a disabled button does not stop it; a test of
    // the button itself clicks btn_connect().
    void toggle_connection() const { connection_bar()->toggle_connection(); }

    // ---- Identity memory -------------------------------------------------------------
    DeviceMemory *device_memory() const { return w_->findChild<DeviceMemory *>(); }
    // The model goes in as a null QString. A test that needs a brand and a model together calls
    // device_memory()->remember() with both.
    void remember_device_brand(const QString &brand) const { device_memory()->remember(brand, QString()); }
    QString last_brand() const { return device_memory()->brand(); }
    QString last_model() const { return device_memory()->model(); }

    // ---- Single panel and flow ---------------------------------------------------------
    SinglePanel *single() const { return w_->findChild<SinglePanel *>(); }
    QSpinBox *single_batch_no() const { return single_widget<QSpinBox>("single_batch_no"); }
    QLabel *single_batch_letter() const { return single_widget<QLabel>("single_batch_letter"); }
    QSpinBox *single_seq() const { return single_widget<QSpinBox>("single_seq"); }
    QLabel *single_pn_preview() const { return single_widget<QLabel>("single_pn_preview"); }
    QLabel *single_ic_preview() const { return single_widget<QLabel>("single_ic_preview"); }
    QCheckBox *single_assign_mac() const { return single_widget<QCheckBox>("single_assign_mac"); }
    QLabel *single_mac_label_model() const { return single_widget<QLabel>("single_mac_label_model"); }
    QLineEdit *prov_model() const { return single_widget<QLineEdit>("prov_model"); }
    QLabel *single_mac_label_sn() const { return single_widget<QLabel>("single_mac_label_sn"); }
    QSpinBox *prov_sn() const { return single_widget<QSpinBox>("prov_sn"); }
    QCheckBox *single_assign_ip() const { return single_widget<QCheckBox>("single_assign_ip"); }
    QLineEdit *prov_new_ip() const { return single_widget<QLineEdit>("prov_new_ip"); }
    QLabel *single_preview() const { return single_widget<QLabel>("single_preview"); }
    QPushButton *btn_single_write() const { return single_widget<QPushButton>("btn_single_write"); }
    std::optional<PendingProvision> pending_provision() const { return single()->pending(); }
    // A check box's handler, given a state whatever the box shows.
    void toggle_single_mac(int state) const { emit single_assign_mac()->stateChanged(state); }
    // Qt signals are public, so the probe can emit one for the box. The box itself does not
    // change: a slot that reads isChecked() instead of its argument still sees the old value. The
    // state is a Qt::CheckState, so 0 is unchecked and 2 is checked; passing true gives 1, which
    // means partially checked.
    void toggle_single_ip(int state) const { emit single_assign_ip()->stateChanged(state); }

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
    // Searched from the window like the bar above it, because batch_child() sees only what lies
    // inside the batch panel.
    QLabel *progress_label() const { return w_->findChild<QLabel *>(QStringLiteral("progress_label")); }
    // The running or last batch worker, or null.
    ProvisionWorker *provision_worker() const { return batch()->worker(); }
    // No value and an empty list are different answers: an optional holding an empty list still
    // tests as true, so !pending_gap_seq() holds only when there is no list at all.
    std::optional<QList<qint64>> pending_gap_seq() const { return batch()->pending_gaps(); }
    // Takes a plain list, so the state without a value cannot be asked for through this method.
    void set_pending_gap_seq(const QList<qint64> &gaps) const { batch()->set_pending_gaps(gaps); }
    // The waits the next batch worker gets.
    WorkerTimings worker_timings() const { return batch()->worker_timings(); }
    // Set these before provision_batch(), as they are meant for the next worker and not for one
    // already running.
    void set_worker_timings(const WorkerTimings &timings) const { batch()->set_worker_timings(timings); }
    // click() does nothing on a disabled button, so when the number stays unchanged, check whether
    // btn_auto() is enabled.
    void auto_fill_sn() const { btn_auto()->click(); }
    // click() runs directly connected slots before it returns. If such a slot opens a modal box,
    // this call does not come back until the box closes, so a test must schedule its answer to the
    // box beforehand, for example with a timer.
    void provision_batch() const { btn_batch()->click(); }
    // Goes to the panel directly, so it works whatever the enabled state of btn_abort().
    void abort_batch() const { batch()->abort(); }
    // Calls the panel's handler in the test's own thread, without a signal from a worker. The
    // numbers are passed on unchecked, so a test can also try odd pairs such as 0 of 0.
    void on_batch_progress(int current, int total, const QString &text) const {
        batch()->on_progress(current, total, text);
    }
    void on_batch_wait_for_user(int current, int total, const QString &message) const {
        batch()->on_wait_for_user(current, total, message);
    }
    // Packs the two counts into the BatchTotals the panel expects: (3, 1) arrives as ok = 3 and
    // fail = 1. Any other member keeps what default construction gives it; a test that needs more
    // calls batch()->on_finished() with its own totals.
    void on_batch_finished(int ok, int fail) const {
        BatchTotals totals;
        totals.ok = ok;
        totals.fail = fail;
        batch()->on_finished(totals);
    }
    bool batch_running() const { return batch()->running(); }

    // ---- Shared ledger -----------------------------------------------------------------
    SharedLedgerLink *shared_link() const { return w_->findChild<SharedLedgerLink *>(); }
    LedgerModeLabel *mode_label() const { return w_->findChild<LedgerModeLabel *>(); }
    korvane::SharedLedger *shared_ledger() const { return shared_link()->shared(); }
    // The same object as mode_label(), seen as a plain QLabel for tests that only read its text or
    // look.
    QLabel *shared_ledger_label() const { return mode_label(); }
    // Asks the label to flush; shared_flush_running() reads the flushing state from the same
    // label, so the two are used as a pair.
    void flush_shared_outbox() const { mode_label()->flush_outbox(); }
    bool shared_flush_running() const { return mode_label()->flushing(); }
    // The box saying which database step the window waits for (with its cancel), or null.
    QProgressDialog *shared_wait_box() const { return w_->findChild<SharedLedgerBoxes *>()->wait_box(); }
    // A step the window waits for is under way.
    bool shared_step_awaited() const { return ledger_steps() && ledger_steps()->busy(); }
    // The window's database steps (null without a shared ledger).
    korvane::LedgerSteps *ledger_steps() const { return shared_link()->steps(); }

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
    // A QMap iterates by key, so this copy says nothing about the order in which units were
    // listed; scan_device_order() gives that.
    QMap<QString, DeviceInfo> scan_device_info() const { return discover_tab()->unit_records(); }
    ContinuousDiscovery *continuous_scanner() const { return discover_tab()->current_scanner(); }
    void start_continuous_scan() const { discover_tab()->start_scan(); }
    // The stop may wait for the scanner's thread up to the limit of set_scanner_wait_ms(), so a
    // test that shortens the limit does so before this call.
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
    // Hands the tab a whole map of units at once, where the two handlers above take one unit per
    // call.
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
    // The outer list holds the rows, and a row is a list of text pairs. Being a list and not a
    // map, a row keeps its column order, so a test can check that order too.
    QList<QList<QPair<QString, QString>>> get_scan_table_data() const { return discover_tab()->export_rows(); }

    // ---- Ledger tab (its own class, reached through its public interface) --------------
    LedgerTab *ledger_tab() const { return w_->findChild<LedgerTab *>(); }
    QTableWidget *ledger_table() const { return ledger_widget<QTableWidget>("ledger_table"); }
    QLabel *ledger_count_label() const { return ledger_widget<QLabel>("ledger_count_label"); }
    // A reference and not a copy: what it shows may change with a later refresh_ledger(). Copy it
    // first to compare the records before and after.
    const LedgerView &ledger_records() const { return ledger_tab()->shown_records(); }
    void refresh_ledger() const { ledger_tab()->refresh(); }

    // ---- Labels ------------------------------------------------------------------------
    QCheckBox *batch_print_labels() const { return batch_child<QCheckBox>("batch_print_labels"); }
    HandsFreeControls *hands_free() const { return batch()->findChild<HandsFreeControls *>(); }
    // Unlike the other label controls here, this button is on the ledger page, so a search from
    // the batch panel would not find it.
    QPushButton *btn_print_labels() const { return ledger_widget<QPushButton>("btn_print_labels"); }
    // The batch's labels without a batch: ask for the output, hand in recorded rows, end.
    BatchLabelRun *batch_labels() const { return batch()->findChild<BatchLabelRun *>(); }
    // The result goes to the test alone: after false the probe does not hold back later
    // on_batch_unit_recorded() or finish_batch_labels() calls.
    bool prepare_batch_labels() const { return batch_labels()->prepare(); }
    void on_batch_unit_recorded(const LedgerRecord &record) const { batch_labels()->unit_recorded(record); }
    QString finish_batch_labels() const { return batch_labels()->finish(); }

private:
    // findChild() needs both the exact object name and the type T, or a class derived from it. If
    // either differs it returns null with no error: bar_widget<QSpinBox>("conn_ip") is null when
    // conn_ip is a QLineEdit. Renaming an object therefore still compiles and shows only when the
    // test runs.
    template <class T>
    T *bar_widget(const char *name) const {
        return connection_bar()->findChild<T *>(QLatin1String(name));
    }
    // Starting at the single panel keeps a widget of the same name on another page from being
    // returned by mistake.
    template <class T>
    T *single_widget(const char *name) const {
        return single()->findChild<T *>(QLatin1String(name));
    }
    template <class T>
    T *discover_widget(const char *name) const {
        return discover_tab()->findChild<T *>(QLatin1String(name));
    }
    template <class T>
    T *ledger_widget(const char *name) const {
        return ledger_tab()->findChild<T *>(QLatin1String(name));
    }
    // The search is recursive, so widgets inside nested containers of the batch panel are found as
    // well as its direct children.
    template <typename W>
    W *batch_child(const char *name) const {
        return batch()->findChild<W *>(QString::fromLatin1(name));
    }

    // Not owned and never deleted here. A raw pointer does not turn null when the window is
    // destroyed.
    ProductionTool *w_ = nullptr;
};

}  // namespace korvane

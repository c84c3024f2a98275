#pragma once
// The tool's one window and the home of its GUI state.
//
// The window's methods are split by area into files that mirror the folders:
//   production_tool.cpp          construction, frame, log, connection bar, dispatcher, shutdown
//   provisioning/single_*.cpp    the single panel and the single-unit flow
//   provisioning/batch_panel.h   the batch panel (BatchPanel), its run and its labels
//   console/discover_tab*.cpp    the Discover tab
//   console/ledger_tab.cpp       the Ledger tab
//   console/ledger_labels.cpp    labels of ledger rows (the Ledger tab, the single flow)
//   console/scan_cache.cpp,
//   console/scan_export.cpp      scan cache and exports
//   console/help_panel.cpp       the usage guide
//   shared_ledger/shared_ledger_link.h, ledger_mode_label.h  the optional shared ledger
//   provisioning/ledger_gate.h   the ledger's checks before a unit is touched
// Each handler reads widgets, calls pure logic (in the same folders, testable without
// widgets) and updates widgets. Widgets, state and handlers are private: an area that
// needs another's state asks a method of the area that owns it.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "labels/label_output.h"
#include "protocol/discovery_protocol.h"
#include "protocol/frame.h"
#include "provisioning/single_provision.h"
#include "records/mac_ledger.h"

class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTextEdit;
class QTimer;
class QWidget;

namespace korvane {

class DeviceMemory;
class LogPanel;

class LedgerModeLabel;
class SharedLedgerLink;
class UnitLedgerCheck;

class TcpClient;
class ContinuousDiscovery;

class BatchPanel;

// What the Ledger tab shows: the last S of T records, row i being position T - S + i.
struct LedgerView {
    QList<LedgerRecord> records;
    int total = 0;
};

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
    // The optional shared ledger (station.ini), which copies the ledger's rows.
    SharedLedgerLink *shared_link = nullptr;
    LedgerModeLabel *ledger_mode_label = nullptr;
    // The ledger's checks before a unit is touched.
    std::unique_ptr<UnitLedgerCheck> ledger_check;
    TcpClient *tcp_client = nullptr;
    QLineEdit *conn_ip = nullptr;
    QSpinBox *conn_port = nullptr;
    QPushButton *btn_connect = nullptr;
    QPushButton *btn_query = nullptr;
    QLabel *conn_status = nullptr;
    QLabel *device_info_label = nullptr;
    QTabWidget *tabs = nullptr;
    LogPanel *log_panel = nullptr;

    void init_ui();
    void setup_signals();
    QWidget *create_connection_bar();
    void toggle_connection();
    void query_device_config();
    void on_tcp_connected();
    void on_tcp_disconnected();
    void on_tcp_error(const QString &message);
    void on_tcp_data(const QByteArray &payload, const packet_info &info);
    void handle_config_response(const QByteArray &payload);
    void handle_set_response(const QByteArray &payload);
    void handle_save_response(const QByteArray &payload);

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
    std::optional<PendingProvision> _pending_provision;

    void provision_single();
    // The flow once its number is reserved (or none is needed): reads the unit first.
    void _begin_single_provision(const PendingProvision &pending);
    void _provision_single_handler(const QByteArray &payload, const packet_info &info);
    void _finish_single_provision();
    void update_single_preview();
    void _update_single_pn_preview();
    void _toggle_single_mac(int state);
    void _toggle_single_ip(int state);
    // The flow's steps, called by _provision_single_handler.
    void _single_read_step(const QByteArray &answer);
    void _single_write_step(const QByteArray &answer);
    // Appends the flow's ledger row; on failure tells the operator (log line and,
    // once the flow has ended, a warning box). Returns the reason, empty on success.
    QString _append_single_row(const QString &mac, const QString &status, LedgerRecord *written = nullptr);

    // ---- Provision tab: batch panel (provisioning/batch_panel.h) ------------------
    BatchPanel *batch_panel = nullptr;
    // Builds the panel and connects what it tells: its start stops the scan and the
    // manual connection, its end refreshes the Ledger tab.
    QGroupBox *create_batch_panel();
    // The Discover tab's question before a scan starts (the worker holds UDP port 8082).
    bool batch_running() const;

    // ---- Shared ledger and ledger checks (SharedLedgerLink, UnitLedgerCheck) --------
    // What the link and the pages want the status bar to say; an empty text clears it.
    void show_status(const QString &text);
    // The single flow's ways to them.
    void _shared_reserve(int model, const QList<qint64> &sequence, const QString &what, std::function<void()> granted,
                         std::function<void()> refused = {});
    bool _shared_step_busy();
    bool _ledger_ready_for_unit();

    // ---- Discover tab (console/) -------------------------------------------------
    QWidget *create_discover_tab();
    QPushButton *btn_scan_start = nullptr;
    QPushButton *btn_scan_stop = nullptr;
    QPushButton *btn_scan_clear = nullptr;
    QPushButton *btn_scan_connect = nullptr;
    QPushButton *btn_export_csv = nullptr;
    QPushButton *btn_export_excel = nullptr;
    QPushButton *btn_export_backup = nullptr;
    QPushButton *btn_export_open = nullptr;
    QLabel *discover_status = nullptr;
    QLabel *scan_time_label = nullptr;
    QTableWidget *device_table = nullptr;
    QStringList _scan_columns;
    QStringList _scan_device_order;
    QMap<QString, DeviceInfo> _scan_device_info;
    ContinuousDiscovery *_continuous_scanner = nullptr;

    void start_continuous_scan();
    void stop_continuous_scan();
    void clear_scan_results();
    void use_selected_device();
    void _on_scan_new_device(const DeviceInfo &info);
    void _on_scan_device_updated(const DeviceInfo &info);
    void _on_scan_cycle_complete(const QMap<QString, DeviceInfo> &devices);
    void _fill_device_row(int row, const DeviceInfo &info);
    bool scanner_running() const;
    // Results count only from the scanner of the current scan: each start and each
    // stop moves the generation on, so what a stopped scanner still delivers (its
    // cut-short last cycle) is dropped instead of turning units red.
    int _scan_generation = 0;
    bool _scan_results_wanted(int generation) const;
    // Ends the current scan: drops its later results, asks the scanner to stop and
    // waits for it at most 3 s. Stop, a batch start and the window's close use it.
    void _stop_scanner_thread();
    // A batch start needs UDP port 8082, which a running scanner holds: stops it as
    // Stop does (without saving the scan cache) and leaves the tab saying why.
    void _stop_scan_for_batch();
    // The window's close step for the scanner.
    void shutdown_scanner();
    // How long a stop waits for the scanner's thread; the production 3 s unless a test
    // shrinks it.
    int _scanner_wait_ms = 3000;
    // A start pressed while the previous scanner was still ending (its stop's wait ran
    // out): says so, and starts the scan once that scanner has ended
    // (console/scan_restart.cpp). Stop, a batch start and the close cancel it.
    bool _scan_start_pending = false;
    void _start_scan_after_old_scanner();
    void _on_old_scanner_ended();
    // The table's columns fit their contents, refitted once after a burst of row
    // changes: Qt's own fit-to-contents mode measures every row again for each changed
    // cell, which takes seconds when a rack of units changes state at once.
    QTimer *_scan_column_fit = nullptr;
    void _schedule_scan_column_fit();
    // The row of a listed MAC (its position in _scan_device_order), or -1. Remembers
    // positions so that a rack's re-sightings do not each search the whole list; a
    // remembered position is checked against the list before it is trusted.
    int _scan_row_of(const QString &mac) const;
    mutable QHash<QString, int> _scan_row_hint;

    // ---- Scan cache and exports (console/) ---------------------------------------
    // The program that "打开" hands the fixed export to on systems other than Windows
    // (started with the file's path as its one argument); tests point it elsewhere.
    QString _file_open_command = QStringLiteral("xdg-open");

    QString _scan_cache_path() const;
    QString _scan_export_path() const;  // the fixed export of "打开"
    void _save_scan_cache();
    bool _load_scan_cache();
    // Start scan, step 2: with an empty table and a cache that lists units, asks whether
    // to restore them and does so on Yes. Silent when the cache is missing or unreadable.
    void _offer_scan_cache();
    QList<QList<QPair<QString, QString>>> _get_scan_table_data() const;
    // The file an export goes to, from a save dialog: empty when the table is empty
    // (with a warning in the log) or the operator cancelled (silently).
    QString _ask_export_path(const QString &title, const QString &proposed, const QString &filters);
    void save_scan_to_csv();
    void save_scan_to_excel();
    void save_scan_backup();
    void open_scan_folder();

    // ---- Ledger tab (console/) ---------------------------------------------------
    QWidget *create_ledger_tab();
    QTableWidget *ledger_table = nullptr;
    QLabel *ledger_count_label = nullptr;
    LedgerView _ledger_records;

    void refresh_ledger();
    void delete_selected_ledger();
    // The Ledger table's rows with a selected cell, top to bottom.
    QList<int> _selected_ledger_rows() const;
    void clear_ledger();
    void open_ledger_csv();

    // ---- Labels of ledger rows (console/ledger_labels.cpp) ---------------------------
    QPushButton *btn_print_labels = nullptr;
    // "打印标签": the selected rows' labels; rows not "OK" only after the operator agrees.
    void print_selected_labels();
    // Asks where the labels go, then prints them (through the print preview) or writes
    // the PDF.
    void print_label_records(const QList<LedgerRecord> &records);
    // "[WARN] Label A-0004: QR: 内容过长" for each label drawn with warnings.
    void _log_label_warnings(const QList<korvane::LabelModel> &labels, const QList<QStringList> &warnings);

    // ---- Help panel (console/) ---------------------------------------------------
    QGroupBox *create_help_panel();
};

}  // namespace korvane

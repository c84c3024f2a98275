#pragma once
// The Discover tab: the continuous scan for units on the line, its table in first-seen
// order (green online, red offline), the scan cache kept between runs, and the exports.
//
// The tab owns its scanner thread and everything it found. From outside it needs two
// answers, asked when the operator presses "▶ 扫描": the address whose subnet is
// scanned (the connection bar's IP, as typed) and whether a batch runs (the batch holds
// UDP port 8082, which the scanner binds). It tells the window which unit the operator
// chose to connect to (use_device); the window fills the connection bar, shows the
// Provision tab and connects.

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "protocol/discovery_protocol.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace korvane {

class ContinuousDiscovery;
class DeviceMemory;
class Log;

class DiscoverTab : public QWidget {
    Q_OBJECT
public:
    // program_dir holds the scan cache and the fixed export of "打开". scan_address gives
    // the address text whose subnet a scan broadcasts to; batch_running says whether a
    // batch holds the discovery port now.
    DiscoverTab(Log &log, DeviceMemory &memory, const QString &program_dir, std::function<QString()> scan_address,
                std::function<bool()> batch_running, QWidget *parent = nullptr);

    // The operator's buttons, as pressed ("▶ 扫描", "■ 停止", "清空", "选中 → 连接").
    void start_scan();
    void stop_scan();
    void clear_results();
    void use_selected_device();

    // A batch start needs UDP port 8082, which a running scanner holds: stops it as Stop
    // does (without saving the scan cache) and leaves the tab saying why.
    void stop_for_batch();
    // The window's close step: ends the scan, waiting for the scanner at most 3 s.
    void shutdown();

    bool scanning() const;
    // The files a Stop of the running scan rewrites beside the ledger (the scan cache);
    // none while no scan runs.
    QStringList files_a_stop_rewrites() const;

    // The scanner's reports, as the tab applies those of the current scan.
    void on_scan_new_device(const DeviceInfo &info);
    void on_scan_device_updated(const DeviceInfo &info);
    void on_scan_cycle_complete(const QMap<QString, DeviceInfo> &devices);
    // Lists a unit at the end of the table as recorded (its state and rank as given).
    void list_unit(const DeviceInfo &info);
    // Forgets a listed unit's record while its row stays, as a record lost between the
    // listing and a press would leave it.
    void forget_unit_record(const QString &mac);

    // The listed units: their MACs in first-seen order, and their records.
    const QStringList &unit_order() const { return device_order_; }
    const QMap<QString, DeviceInfo> &unit_records() const { return device_info_; }
    // The rows every export writes, in first-seen order and the table's logical columns.
    QList<QList<QPair<QString, QString>>> export_rows() const;
    // The current scan's scanner (or the last one, ended), null before the first start.
    ContinuousDiscovery *current_scanner() const { return scanner_; }
    // A start waiting for the previous scanner to end.
    bool start_pending() const { return start_pending_; }

    // The scan cache: written at each Stop that finds the table non-empty, offered and
    // restored at the next Start while the table is empty.
    QString scan_cache_path() const;
    void save_scan_cache();
    // Restores the cache's units (offline, with their ranks); true when it restored any.
    bool load_scan_cache();
    // With an empty table and a cache that lists units, asks whether to restore them and
    // does so on Yes. Silent when the cache is missing or unreadable.
    void offer_scan_cache();

    // How long a stop waits for the scanner's thread: 3 s unless a test shortens it.
    void set_stop_wait_ms(int ms) { stop_wait_ms_ = ms; }
    // The program that "打开" hands the fixed export to on systems other than Windows
    // (started with the file's path as its one argument): xdg-open unless changed.
    void set_file_open_command(const QString &command) { file_open_command_ = command; }

signals:
    // The operator chose this unit to connect to ("选中 → 连接").
    void use_device(const QString &address, int port);

private:
    void build();
    void fill_device_row(int row, const DeviceInfo &info);
    // Results count only from the scanner of the current scan: each start and each stop
    // moves the generation on, so what a stopped scanner still delivers (its cut-short
    // last cycle) is dropped instead of turning units red.
    bool results_wanted(int generation) const { return generation == generation_; }
    // Ends the current scan: drops its later results, asks the scanner to stop and waits
    // for it at most stop_wait_ms_. Stop, a batch start and the close use it.
    void stop_scanner_thread();
    void show_stopped_buttons();
    // A start pressed while the previous scanner was still ending (its stop's wait ran
    // out): says so, and starts the scan once that scanner has ended (discover_tab_restart.cpp).
    // Stop, a batch start and the close cancel it.
    void start_after_old_scanner();
    void on_old_scanner_ended();
    // The table's columns fit their contents, refitted once after a burst of row
    // changes: Qt's own fit-to-contents mode measures every row again for each changed
    // cell, which takes seconds when a rack of units changes state at once.
    void schedule_column_fit();
    // The row of a listed MAC (its position in device_order_), or -1. Remembers
    // positions so that a rack's re-sightings do not each search the whole list; a
    // remembered position is checked against the list before it is trusted.
    int row_of(const QString &mac) const;

    // Exports (discover_tab_export.cpp).
    QString scan_export_path() const;  // the fixed export of "打开"
    // The file an export goes to, from a save dialog: empty when the table is empty
    // (with a warning in the log) or the operator cancelled (silently).
    QString ask_export_path(const QString &title, const QString &proposed, const QString &filters);
    // Writes the file whole; on failure logs failure_text with the reason, false.
    bool write_export(const QString &path, const QByteArray &content, const QString &failure_text);
    void save_scan_to_csv();
    void save_scan_to_excel();
    void save_scan_backup();
    void open_scan_folder();

    Log &log_;
    DeviceMemory &memory_;
    const QString program_dir_;
    const std::function<QString()> scan_address_;
    const std::function<bool()> batch_running_;

    QPushButton *btn_scan_start_ = nullptr;
    QPushButton *btn_scan_stop_ = nullptr;
    QPushButton *btn_scan_clear_ = nullptr;
    QPushButton *btn_scan_connect_ = nullptr;
    QPushButton *btn_export_csv_ = nullptr;
    QPushButton *btn_export_excel_ = nullptr;
    QPushButton *btn_export_backup_ = nullptr;
    QPushButton *btn_export_open_ = nullptr;
    QLabel *discover_status_ = nullptr;
    QLabel *scan_time_label_ = nullptr;
    QTableWidget *device_table_ = nullptr;
    QTimer *column_fit_ = nullptr;

    QStringList device_order_;
    QMap<QString, DeviceInfo> device_info_;
    mutable QHash<QString, int> row_hint_;
    ContinuousDiscovery *scanner_ = nullptr;
    int generation_ = 0;
    bool start_pending_ = false;
    int stop_wait_ms_ = 3000;
    QString file_open_command_ = QStringLiteral("xdg-open");
};

}  // namespace korvane

// The Discover tab: its widgets, and starting, stopping and clearing the continuous
// scan. What the scanner reports is handled in discover_tab_scanner.cpp.

#include "window/discover_tab.h"

#include <QAbstractItemView>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "device_io/continuous_discovery.h"
#include "protocol/frame.h"
#include "records/device_memory.h"
#include "records/identity.h"
#include "records/log.h"
#include "window/discover_view.h"

namespace korvane {

namespace {

const char *const STYLE_SCAN_START =
    "QPushButton{background:#4CAF50;color:#fff;font-weight:bold;padding:0 16px;border-radius:4px;}"
    "QPushButton:hover{background:#43A047;}";
const char *const STYLE_SCAN_STOP =
    "QPushButton{background:#FF9800;color:#fff;font-weight:bold;padding:0 16px;border-radius:4px;}"
    "QPushButton:hover{background:#FB8C00;}QPushButton:disabled{background:#BDBDBD;}";
const char *const STYLE_SCAN_CLEAR =
    "QPushButton{background:#9E9E9E;color:#fff;font-weight:bold;padding:0 12px;border-radius:4px;}"
    "QPushButton:hover{background:#757575;}";
const char *const STYLE_SCAN_CONNECT =
    "QPushButton{background:#1976D2;color:#fff;font-weight:bold;padding:0 16px;border-radius:4px;}"
    "QPushButton:hover{background:#1565C0;}";
const char *const STYLE_EXPORT =
    "QPushButton{padding:0 10px;border:1px solid #ccc;border-radius:3px;}"
    "QPushButton:hover{background:#E3F2FD;}";
const char *const STYLE_TABLE =
    "QTableWidget { gridline-color:#E0E0E0; font-size:13px; }"
    "QTableWidget::item { padding:5px; }"
    "QHeaderView::section { background:#F5F5F5; padding:6px; font-size:13px;  font-weight:bold; "
    "border:none; border-bottom:2px solid #1976D2; }";
const char *const STYLE_STATUS_SCANNING = "color: #4CAF50; font-weight: bold;";
const char *const STYLE_STATUS_STOPPED = "color: #FF9800; font-weight: bold;";

constexpr double SCAN_INTERVAL_S = 0.5;

// object_name: the member the button is kept in, for whoever looks it up by name.
QPushButton *button(const char *object_name, const QString &text, int height, const char *style) {
    // Made without a parent. The layout it is added to hands it to the tab, which then owns and
    // deletes it.
    auto *b = new QPushButton(text);
    b->setObjectName(QLatin1String(object_name));
    b->setFixedHeight(height);
    b->setStyleSheet(QString::fromLatin1(style));
    return b;
}

QFrame *separator() {
    auto *line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setStyleSheet(QStringLiteral("color:#ccc;"));
    return line;
}

}  // namespace

// The two callbacks are kept and asked anew at each start_scan, so a scan uses the address and the
// batch state of that moment. The log and the device memory are held by reference and must outlive
// the tab.
DiscoverTab::DiscoverTab(Log &log, DeviceMemory &memory, const QString &program_dir,
                         std::function<QString()> scan_address, std::function<bool()> batch_running, QWidget *parent)
    : QWidget(parent),
      log_(log),
      memory_(memory),
      program_dir_(program_dir),
      scan_address_(std::move(scan_address)),
      batch_running_(std::move(batch_running)) {
    build();
}

// Called once, from the constructor. The table and the timer have to exist before the first
// schedule_column_fit, which uses the timer unchecked and through it the table's header.
void DiscoverTab::build() {
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);

    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(4);
    btn_scan_start_ = button("btn_scan_start", QStringLiteral("▶ 扫描"), 32, STYLE_SCAN_START);
    btn_scan_stop_ = button("btn_scan_stop", QStringLiteral("■ 停止"), 32, STYLE_SCAN_STOP);
    btn_scan_stop_->setEnabled(false);
    btn_scan_clear_ = button("btn_scan_clear", QStringLiteral("清空"), 32, STYLE_SCAN_CLEAR);
    btn_scan_connect_ = button("btn_scan_connect", QStringLiteral("选中 → 连接"), 32, STYLE_SCAN_CONNECT);
    discover_status_ = new QLabel;
    discover_status_->setObjectName(QStringLiteral("discover_status"));
    discover_status_->setStyleSheet(QStringLiteral("font-weight:bold; color:#1565C0;"));
    btn_export_csv_ = button("btn_export_csv", QStringLiteral("CSV"), 28, STYLE_EXPORT);
    btn_export_excel_ = button("btn_export_excel", QStringLiteral("Excel"), 28, STYLE_EXPORT);
    btn_export_backup_ = button("btn_export_backup", QStringLiteral("另存"), 28, STYLE_EXPORT);
    btn_export_open_ = button("btn_export_open", QStringLiteral("打开"), 28, STYLE_EXPORT);

    toolbar->addWidget(btn_scan_start_);
    toolbar->addWidget(btn_scan_stop_);
    toolbar->addWidget(btn_scan_clear_);
    toolbar->addSpacing(8);
    toolbar->addWidget(separator());
    toolbar->addSpacing(8);
    toolbar->addWidget(btn_scan_connect_);
    toolbar->addStretch();
    toolbar->addWidget(discover_status_);
    toolbar->addSpacing(8);
    toolbar->addWidget(separator());
    toolbar->addSpacing(8);
    for (QPushButton *b : {btn_export_csv_, btn_export_excel_, btn_export_backup_, btn_export_open_})
        toolbar->addWidget(b);
    layout->addLayout(toolbar);

    scan_time_label_ = new QLabel;
    scan_time_label_->setObjectName(QStringLiteral("scan_time_label"));
    scan_time_label_->setStyleSheet(QStringLiteral("color:#1565C0; font-size:11px; padding:2px 0;"));
    layout->addWidget(scan_time_label_);

    const QStringList columns{QStringLiteral("#"),        QStringLiteral("状态"),    QStringLiteral("设备 IP"),
                              QStringLiteral("SN"),       QStringLiteral("PN"),      QStringLiteral("内部编号"),
                              QStringLiteral("固件版本"), QStringLiteral("发现时间")};
    // Rows follow device_order_: use_selected_device takes row n for the n-th MAC in that list.
    // Whatever adds, removes or sorts rows has to keep the two in step.
    device_table_ = new QTableWidget(0, columns.size());
    device_table_->setObjectName(QStringLiteral("device_table"));
    device_table_->setHorizontalHeaderLabels(columns);
    device_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    device_table_->setAlternatingRowColors(true);
    device_table_->verticalHeader()->setVisible(false);
    device_table_->setStyleSheet(QString::fromUtf8(STYLE_TABLE));
    QHeaderView *header = device_table_->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setStretchLastSection(false);
    // Fixed: the operator cannot drag a width; the widths follow the contents through
    // schedule_column_fit.
    header->setSectionResizeMode(QHeaderView::Fixed);
    // Dragging a column changes only where it is shown. Its logical index stays, so code that
    // fills cells by column number is not affected.
    header->setSectionsMovable(true);
    layout->addWidget(device_table_, 1);
    // With a single shot of 0 ms the fit runs once control is back in the event loop, after the
    // changes that asked for it are finished.
    column_fit_ = new QTimer(this);
    column_fit_->setSingleShot(true);
    column_fit_->setInterval(0);
    // The mode is passed here because the header's own mode is Fixed, under which no section
    // follows its contents. resizeSections ignores the header's mode for this one pass.
    connect(column_fit_, &QTimer::timeout, this,
            [this] { device_table_->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents); });
    schedule_column_fit();

    connect(btn_scan_start_, &QPushButton::clicked, this, &DiscoverTab::start_scan);
    connect(btn_scan_stop_, &QPushButton::clicked, this, &DiscoverTab::stop_scan);
    connect(btn_scan_clear_, &QPushButton::clicked, this, &DiscoverTab::clear_results);
    connect(btn_scan_connect_, &QPushButton::clicked, this, &DiscoverTab::use_selected_device);
    connect(btn_export_csv_, &QPushButton::clicked, this, &DiscoverTab::save_scan_to_csv);
    connect(btn_export_excel_, &QPushButton::clicked, this, &DiscoverTab::save_scan_to_excel);
    connect(btn_export_backup_, &QPushButton::clicked, this, &DiscoverTab::save_scan_backup);
    connect(btn_export_open_, &QPushButton::clicked, this, &DiscoverTab::open_scan_folder);
}

// Gathers many requests into one fit. If one handler changes 50 rows and asks each time, the first
// call starts the timer, the other 49 find it active, and the widths are measured once.
void DiscoverTab::schedule_column_fit() {
    if (!column_fit_->isActive())
        column_fit_->start();
}

// Also true for a scanner that was told to stop but has not ended yet, so callers must not read it
// as "results are still wanted"; the generation number answers that.
bool DiscoverTab::scanning() const { return scanner_ != nullptr && scanner_->isRunning(); }

// Names the scan cache while a scanner runs, one that is still ending included, and gives an empty
// list otherwise.
QStringList DiscoverTab::files_a_stop_rewrites() const {
    return scanning() ? QStringList{scan_cache_path()} : QStringList();
}

void DiscoverTab::stop_scanner_thread() {
    // From here on nothing the old scanner still sends is applied: its cut-short last
    // cycle would otherwise turn every unit not yet heard in it red after the stop.
    ++generation_;
    // Tested after the number has gone up, not before: a scanner that has already ended may have
    // reports queued for this thread, and those must be dropped too.
    if (!scanning())
        return;
    // The request has to come before the wait, or the wait would just run out. The wait blocks the
    // GUI thread for at most stop_wait_ms_; when it runs out the thread is still running, a case
    // that start_scan deals with.
    scanner_->stop();
    scanner_->wait(static_cast<unsigned long>(stop_wait_ms_));
}

// The counterpart of the button states set at the end of start_scan; both ways of stopping that
// leave the tab in use share it.
void DiscoverTab::show_stopped_buttons() {
    btn_scan_start_->setEnabled(true);
    btn_scan_stop_->setEnabled(false);
    btn_scan_clear_->setEnabled(true);
}

// A start still waiting for an old scanner is dropped first, even when nothing scans, so that it
// does not come up during the batch.
void DiscoverTab::stop_for_batch() {
    start_pending_ = false;
    if (!scanning())
        return;
    // Stops it as the tab's own Stop does: up to 3 s, and its late results dropped.
    stop_scanner_thread();
    show_stopped_buttons();
    discover_status_->setText(QStringLiteral("已停止（批量开始）"));
    discover_status_->setStyleSheet(QString::fromLatin1(STYLE_STATUS_STOPPED));
    log_.msg(QStringLiteral("连续扫描已停止（批量配置需要端口 8082）"));
}

// Refusals come first, and each leaves the listed units and the earlier scanner untouched. The
// return for a running scanner also guards the delete further down, since a thread object must not
// be destroyed while its thread runs.
void DiscoverTab::start_scan() {
    if (scanning()) {
        // A stop whose wait ran out leaves the old scanner ending: start once it has.
        if (scanner_->stop_requested())
            start_after_old_scanner();
        return;
    }
    // This call is the start that may have been waiting. Cleared before the checks below, so a
    // refused start does not stay pending.
    start_pending_ = false;
    // The batch worker's probe binds the same UDP port 8082.
    if (batch_running_()) {
        log_.warn(QStringLiteral("批量配置进行中，不能开始扫描（端口 8082 被占用）"));
        return;
    }
    // The raw text is kept for the warning, while the trimmed one is checked and scanned: an
    // address with a blank after it is accepted.
    const QString typed = scan_address_();
    const QString ip_text = typed.trimmed();
    if (!parse_ipv4(ip_text)) {
        log_.warn(QStringLiteral("IP 地址无效，不能开始扫描: %1").arg(typed));
        return;
    }
    // Comes before the known MACs are gathered below, so that units it may add to device_order_
    // are among them.
    offer_scan_cache();

    // The finished scanner of an earlier scan is replaced; it holds no socket any more.
    delete scanner_;
    scanner_ = new ContinuousDiscovery(subnet_of(ip_text), SCAN_INTERVAL_S, this);
    // Set before start(), while the new thread cannot be reading it yet. A start does not clear
    // device_order_, so units listed by an earlier scan are included.
    scanner_->_known_macs = QSet<QString>(device_order_.begin(), device_order_.end());

    // Each connection keeps its scan's number by value. If this scan is number 5, a stop raises
    // generation_ to 6, and a report of scan 5 that was still queued is dropped when it arrives.
    const int generation = ++generation_;
    ContinuousDiscovery *scanner = scanner_;
    // Each report reaches its handler only while this scan is the current one.
    const auto while_current = [this, generation](auto handler) {
        // The parameter is auto because the signals carry different report types; the same wrapper
        // serves each handler that takes one report.
        return [this, generation, handler](const auto &report) {
            if (results_wanted(generation))
                (this->*handler)(report);
        };
    };
    // With the tab as receiver, what the scanner's thread emits is queued to the GUI thread, so
    // the handlers may touch widgets and the device lists without a lock.
    connect(scanner, &ContinuousDiscovery::device_found, this, while_current(&DiscoverTab::on_scan_new_device));
    connect(scanner, &ContinuousDiscovery::device_updated, this, while_current(&DiscoverTab::on_scan_device_updated));
    connect(scanner, &ContinuousDiscovery::cycle_complete, this, while_current(&DiscoverTab::on_scan_cycle_complete));
    connect(scanner, &ContinuousDiscovery::error_occurred, this, [this, generation](const QString &message) {
        if (results_wanted(generation))
            log_.err(message);
    });
    // Started only after the connections are made, or the first reports could be lost.
    scanner->start();

    btn_scan_start_->setEnabled(false);
    btn_scan_stop_->setEnabled(true);
    btn_scan_clear_->setEnabled(false);
    discover_status_->setText(QStringLiteral("Scanning..."));
    discover_status_->setStyleSheet(QString::fromLatin1(STYLE_STATUS_SCANNING));
    log_.msg(QStringLiteral("Continuous scan started"));
}

// The scanner is stopped first, so the cache and the count below are taken from lists that no
// later report of this scan changes.
void DiscoverTab::stop_scan() {
    start_pending_ = false;
    stop_scanner_thread();
    save_scan_cache();
    show_stopped_buttons();
    const int online = count_online(device_order_, device_info_);
    discover_status_->setText(stopped_status_text(online, device_order_.size()));
    discover_status_->setStyleSheet(QString::fromLatin1(STYLE_STATUS_STOPPED));
    log_.msg(QStringLiteral("连续扫描已停止"));
}

// Refused while a scanner runs, one still ending included. The order, the details and the table
// rows are emptied together, because a row is looked up by its place in device_order_.
void DiscoverTab::clear_results() {
    if (scanning())
        return;
    device_order_.clear();
    device_info_.clear();
    device_table_->setRowCount(0);
    schedule_column_fit();
    discover_status_->setText(QString());
    discover_status_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    log_.msg(QStringLiteral("Scan results cleared"));
}

void DiscoverTab::use_selected_device() {
    const int row = device_table_->currentRow();
    // currentRow is -1 when no row is current. The upper bound keeps at() within the list should
    // the table hold more rows than it.
    if (row < 0 || row >= device_order_.size()) {
        log_.warn(QStringLiteral("No device selected"));
        return;
    }
    const QString mac = device_order_.at(row);
    if (!device_info_.contains(mac)) {
        log_.warn(QStringLiteral("Device info not found"));
        return;
    }
    // A copy, so the log line after the signal still has the details even if a receiver changes
    // the device list.
    const DeviceInfo info = device_info_.value(mac);
    const QString address = connect_address(info);
    // A unit whose details name no TCP port is offered with the default one.
    const int port = info.contains(QStringLiteral("tcp_port")) ? info.value(QStringLiteral("tcp_port")).toInt()
                                                               : TCP_DEFAULT_PORT;
    // The window fills the connection bar and shows the Provision tab before this line,
    // and connects a moment after it.
    emit use_device(address, port);
    log_.msg(QStringLiteral("Selected: #%1 %2 SN=%3")
                 .arg(info.value(QStringLiteral("_order")).toString(), address,
                      info.value(QStringLiteral("serial_number")).toString()));
}

// For the end of the tab's use: it cancels a waiting start and ends the thread as a stop does, but
// writes no cache itself and changes no widget. It can block for up to stop_wait_ms_.
void DiscoverTab::shutdown() {
    start_pending_ = false;
    stop_scanner_thread();
}

}  // namespace korvane

// The Discover tab: its widgets, and starting, stopping and clearing the continuous
// scan. What the scanner reports is handled in discover_tab_handlers.cpp.

#include <QAbstractItemView>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "console/discover_view.h"
#include "device_io/continuous_discovery.h"
#include "production_tool.h"
#include "records/identity.h"

namespace korvane {

namespace {

const char *const STYLE_SCAN_START =
    "QPushButton{background:#4CAF50;color:#fff;font-weight:bold;padding:0 16px;border-radius:4px;}"
    "QPushButton:hover{background:#43A047;}";
// A style sheet background replaces the native greyed look, so the disabled state needs a colour
// of its own; this button starts out disabled.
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

// In seconds, unlike the delay below, which is in milliseconds.
constexpr double SCAN_INTERVAL_S = 0.5;
constexpr int CONNECT_DELAY_MS = 100;

// The button comes back without a parent, so the caller has to put it into a layout that ends up
// on a widget. The style is read as Latin-1 and should stay plain ASCII.
QPushButton *button(const QString &text, int height, const char *style) {
    auto *b = new QPushButton(text);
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

// Builds the toolbar, the scan time line and the device table, then connects the buttons. The
// widgets are kept in members because the scan methods switch and fill them later, so this has to
// run before any of those methods. The returned tab has no parent yet; the caller takes it over.
QWidget *ProductionTool::create_discover_tab() {
    auto *tab = new QWidget;
    auto *layout = new QVBoxLayout(tab);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 6, 6, 6);

    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(4);
    btn_scan_start = button(QStringLiteral("▶ 扫描"), 32, STYLE_SCAN_START);
    btn_scan_stop = button(QStringLiteral("■ 停止"), 32, STYLE_SCAN_STOP);
    // Start and Stop are enabled in opposition: Stop is usable only between a successful start and
    // the next stop.
    btn_scan_stop->setEnabled(false);
    btn_scan_clear = button(QStringLiteral("清空"), 32, STYLE_SCAN_CLEAR);
    btn_scan_connect = button(QStringLiteral("选中 → 连接"), 32, STYLE_SCAN_CONNECT);
    discover_status = new QLabel;
    discover_status->setStyleSheet(QStringLiteral("font-weight:bold; color:#1565C0;"));
    btn_export_csv = button(QStringLiteral("CSV"), 28, STYLE_EXPORT);
    btn_export_excel = button(QStringLiteral("Excel"), 28, STYLE_EXPORT);
    btn_export_backup = button(QStringLiteral("另存"), 28, STYLE_EXPORT);
    btn_export_open = button(QStringLiteral("打开"), 28, STYLE_EXPORT);

    toolbar->addWidget(btn_scan_start);
    toolbar->addWidget(btn_scan_stop);
    toolbar->addWidget(btn_scan_clear);
    toolbar->addSpacing(8);
    toolbar->addWidget(separator());
    toolbar->addSpacing(8);
    toolbar->addWidget(btn_scan_connect);
    toolbar->addStretch();
    toolbar->addWidget(discover_status);
    toolbar->addSpacing(8);
    toolbar->addWidget(separator());
    toolbar->addSpacing(8);
    for (QPushButton *b : {btn_export_csv, btn_export_excel, btn_export_backup, btn_export_open})
        toolbar->addWidget(b);
    // The toolbar's widgets have had no parent so far; adding the toolbar to the tab's own layout
    // makes them children of the tab, which then deletes them.
    layout->addLayout(toolbar);

    scan_time_label = new QLabel;
    scan_time_label->setStyleSheet(QStringLiteral("color:#1565C0; font-size:11px; padding:2px 0;"));
    layout->addWidget(scan_time_label);

    _scan_columns = QStringList{QStringLiteral("#"),        QStringLiteral("状态"),    QStringLiteral("设备 IP"),
                                QStringLiteral("SN"),       QStringLiteral("PN"),      QStringLiteral("内部编号"),
                                QStringLiteral("固件版本"), QStringLiteral("发现时间")};
    // The column count comes from the label list, so adding a label adds its column. Rows start at
    // zero.
    device_table = new QTableWidget(0, _scan_columns.size());
    device_table->setHorizontalHeaderLabels(_scan_columns);
    device_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    device_table->setAlternatingRowColors(true);
    device_table->verticalHeader()->setVisible(false);
    device_table->setStyleSheet(QString::fromUtf8(STYLE_TABLE));
    QHeaderView *header = device_table->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setStretchLastSection(false);
    // Fixed: the operator cannot drag a width; the widths follow the contents through
    // _schedule_scan_column_fit.
    header->setSectionResizeMode(QHeaderView::Fixed);
    // Dragging a header changes only the visual order; logical column numbers stay the same, so
    // code that addresses cells by column is unaffected.
    header->setSectionsMovable(true);
    layout->addWidget(device_table, 1);
    // A zero-interval single shot fires once the event loop is reached again, so many row changes
    // made in one go cost a single measurement of the table's contents. The timer belongs to the
    // window, not to the tab.
    _scan_column_fit = new QTimer(this);
    _scan_column_fit->setSingleShot(true);
    _scan_column_fit->setInterval(0);
    connect(_scan_column_fit, &QTimer::timeout, this,
            [this] { device_table->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents); });
    // Fits the columns to their header labels while there are no rows yet.
    _schedule_scan_column_fit();

    connect(btn_scan_start, &QPushButton::clicked, this, &ProductionTool::start_continuous_scan);
    connect(btn_scan_stop, &QPushButton::clicked, this, &ProductionTool::stop_continuous_scan);
    connect(btn_scan_clear, &QPushButton::clicked, this, &ProductionTool::clear_scan_results);
    connect(btn_scan_connect, &QPushButton::clicked, this, &ProductionTool::use_selected_device);
    connect(btn_export_csv, &QPushButton::clicked, this, &ProductionTool::save_scan_to_csv);
    connect(btn_export_excel, &QPushButton::clicked, this, &ProductionTool::save_scan_to_excel);
    connect(btn_export_backup, &QPushButton::clicked, this, &ProductionTool::save_scan_backup);
    connect(btn_export_open, &QPushButton::clicked, this, &ProductionTool::open_scan_folder);
    return tab;
}

// Safe to call after every row change: while a fit is already waiting, further requests fold into
// it. The timer is created in create_discover_tab, so that has to have run.
void ProductionTool::_schedule_scan_column_fit() {
    if (!_scan_column_fit->isActive())
        _scan_column_fit->start();
}

// Both checks are needed: the pointer is null before the first scan, and a finished scanner object
// stays in place until the next start replaces it.
bool ProductionTool::scanner_running() const {
    return _continuous_scanner != nullptr && _continuous_scanner->isRunning();
}

// Each scan remembers the generation it started with. If a scan starts as 5, stopping it makes the
// current generation 6, and whatever still arrives marked 5 is dropped.
bool ProductionTool::_scan_results_wanted(int generation) const { return generation == _scan_generation; }

void ProductionTool::_stop_scanner_thread() {
    // From here on nothing the old scanner still sends is applied: its cut-short last
    // cycle would otherwise turn every unit not yet heard in it red after the stop.
    ++_scan_generation;
    // The generation has been raised even when the thread has already ended, because reports it
    // queued earlier may still be waiting for delivery.
    if (!scanner_running())
        return;
    // The stop is only a request, and the wait blocks the calling thread until the scanner ends or
    // the limit passes. After a timeout the scanner is still running, which start_continuous_scan
    // checks for.
    _continuous_scanner->stop();
    _continuous_scanner->wait(static_cast<unsigned long>(_scanner_wait_ms));
}

// Also cancels a start that is still pending, so no scan begins later in the middle of the batch.
// With no scanner running, the buttons and status text are left as they are.
void ProductionTool::_stop_scan_for_batch() {
    _scan_start_pending = false;
    if (!scanner_running())
        return;
    // Stops it as the tab's own Stop does: up to 3 s, and its late results dropped.
    _stop_scanner_thread();
    btn_scan_start->setEnabled(true);
    btn_scan_stop->setEnabled(false);
    btn_scan_clear->setEnabled(true);
    discover_status->setText(QStringLiteral("已停止（批量开始）"));
    discover_status->setStyleSheet(QString::fromLatin1(STYLE_STATUS_STOPPED));
    log_msg(QStringLiteral("连续扫描已停止（批量配置需要端口 8082）"));
}

// Starts a scan unless one is running, a batch is running or the address is invalid. Each refusal
// returns before the buttons change or the old scanner is deleted, so the tab stays as it was.
void ProductionTool::start_continuous_scan() {
    if (scanner_running()) {
        // A stop whose wait ran out leaves the old scanner ending: start once it has.
        if (_continuous_scanner->stop_requested())
            _start_scan_after_old_scanner();
        return;
    }
    // This call is now the start itself, so an earlier postponed one must not fire as well.
    _scan_start_pending = false;
    // The batch worker's probe binds the same UDP port 8082.
    if (batch_running()) {
        log_warn(QStringLiteral("批量配置进行中，不能开始扫描（端口 8082 被占用）"));
        return;
    }
    const QString ip_text = conn_ip->text().trimmed();
    if (!parse_ipv4(ip_text)) {
        log_warn(QStringLiteral("IP 地址无效，不能开始扫描: %1").arg(conn_ip->text()));
        return;
    }
    _offer_scan_cache();

    // The finished scanner of an earlier scan is replaced; it holds no socket any more.
    delete _continuous_scanner;
    // Reached only when scanner_running() was false, so the deleted object was not a running
    // thread. The window is the new scanner's parent and deletes it if no later start does.
    _continuous_scanner = new ContinuousDiscovery(subnet_of(ip_text), SCAN_INTERVAL_S, this);
    // Filled from the units already listed, after the cache offer and before the thread starts, so
    // the scanner has the complete set from its first cycle.
    _continuous_scanner->_known_macs = QSet<QString>(_scan_device_order.begin(), _scan_device_order.end());

    const int generation = ++_scan_generation;
    ContinuousDiscovery *scanner = _continuous_scanner;
    // Each report reaches its handler only while this scan is the current one.
    const auto while_current = [this, generation](auto handler) {
        return [this, generation, handler](const auto &report) {
            // The check runs when the report is delivered, not when it is sent, so reports already
            // queued at the moment of a stop are dropped too. All four signals share this wrapper,
            // and a new one should go through it as well.
            if (_scan_results_wanted(generation))
                (this->*handler)(report);
        };
    };
    connect(scanner, &ContinuousDiscovery::device_found, this, while_current(&ProductionTool::_on_scan_new_device));
    connect(scanner, &ContinuousDiscovery::device_updated, this,
            while_current(&ProductionTool::_on_scan_device_updated));
    connect(scanner, &ContinuousDiscovery::cycle_complete, this,
            while_current(&ProductionTool::_on_scan_cycle_complete));
    connect(scanner, &ContinuousDiscovery::error_occurred, this, while_current(&ProductionTool::on_tcp_error));
    // Started only after the connections are made, so no early report is lost.
    scanner->start();

    btn_scan_start->setEnabled(false);
    btn_scan_stop->setEnabled(true);
    btn_scan_clear->setEnabled(false);
    discover_status->setText(QStringLiteral("Scanning..."));
    discover_status->setStyleSheet(QString::fromLatin1(STYLE_STATUS_SCANNING));
    log_msg(QStringLiteral("Continuous scan started"));
}

// The operator's Stop. The thread is stopped first, so the cache and the online count below are
// taken from results that late reports can no longer change.
void ProductionTool::stop_continuous_scan() {
    _scan_start_pending = false;
    _stop_scanner_thread();
    _save_scan_cache();
    // Start is enabled even if the wait ran out; a click then takes the branch in
    // start_continuous_scan that waits for the old scanner.
    btn_scan_start->setEnabled(true);
    btn_scan_stop->setEnabled(false);
    btn_scan_clear->setEnabled(true);
    const int online = count_online(_scan_device_order, _scan_device_info);
    discover_status->setText(stopped_status_text(online, _scan_device_order.size()));
    discover_status->setStyleSheet(QString::fromLatin1(STYLE_STATUS_STOPPED));
    log_msg(QStringLiteral("连续扫描已停止"));
}

// Does nothing while the scanner thread runs, which can still be the case after a stop whose wait
// ran out, although the button is enabled by then.
void ProductionTool::clear_scan_results() {
    if (scanner_running())
        return;
    // The order list, the info map and the table rows are emptied together, because a table row
    // number is used as an index into the order list.
    _scan_device_order.clear();
    _scan_device_info.clear();
    device_table->setRowCount(0);
    _schedule_scan_column_fit();
    discover_status->setText(QString());
    discover_status->setStyleSheet(QStringLiteral("font-weight: bold;"));
    log_msg(QStringLiteral("Scan results cleared"));
}

void ProductionTool::use_selected_device() {
    const int row = device_table->currentRow();
    // The current row is -1 when nothing is selected. The upper bound keeps the index valid if the
    // table ever has more rows than the list.
    if (row < 0 || row >= _scan_device_order.size()) {
        log_warn(QStringLiteral("No device selected"));
        return;
    }
    const QString mac = _scan_device_order.at(row);
    if (!_scan_device_info.contains(mac)) {
        log_warn(QStringLiteral("Device info not found"));
        return;
    }
    const DeviceInfo info = _scan_device_info.value(mac);
    const QString address = connect_address(info);
    conn_ip->setText(address);
    // A unit that reported no port gets the default one.
    conn_port->setValue(info.contains(QStringLiteral("tcp_port")) ? info.value(QStringLiteral("tcp_port")).toInt()
                                                                  : TCP_DEFAULT_PORT);
    tabs->setCurrentIndex(0);
    log_msg(QStringLiteral("Selected: #%1 %2 SN=%3")
                .arg(info.value(QStringLiteral("_order")).toString(), address,
                     info.value(QStringLiteral("serial_number")).toString()));
    // The delay returns to the event loop first, so the switch to the first tab can be painted
    // before the connection attempt begins.
    QTimer::singleShot(CONNECT_DELAY_MS, this, &ProductionTool::toggle_connection);
}

// Ends scanning without touching the widgets or saving the cache, unlike stop_continuous_scan.
// Clearing the pending flag keeps a postponed start from launching a new scanner afterwards.
void ProductionTool::shutdown_scanner() {
    _scan_start_pending = false;
    _stop_scanner_thread();
}

}  // namespace korvane

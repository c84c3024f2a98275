// The main window: construction, frame, log panel, connection bar and device line,
// the dispatcher of answers on the manual connection, and shutdown. The tabs and the
// help panel are built by their own areas (provisioning/, console/).

#include "production_tool.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "console/build_version.h"
#include "console/log_panel.h"
#include "device_io/tcp_client.h"
#include "protocol/net_config.h"
#include "provisioning/batch_panel.h"
#include "provisioning/ledger_gate.h"
#include "records/device_memory.h"
#include "records/identity.h"
#include "shared_ledger/ledger_mode_label.h"
#include "shared_ledger/ledger_steps.h"
#include "shared_ledger/shared_ledger.h"
#include "shared_ledger/shared_ledger_link.h"

namespace korvane {

namespace {

const char *const WINDOW_TITLE = "Korvane Production Tool v1.4";
const char *const STYLE_CONNECT = "background-color: #4CAF50; color: white; font-weight: bold;";
const char *const STYLE_DISCONNECT = "background-color: #f44336; color: white; font-weight: bold;";
const char *const STYLE_STATUS_OFF = "color: red; font-weight: bold;";
const char *const STYLE_STATUS_ON = "color: green; font-weight: bold;";
// Holds Chinese text, so it must be read with fromUtf8; the style strings above are plain ASCII,
// for which fromLatin1 is enough.
const char *const DEVICE_LINE_IDLE = "设备: (未连接)";

// An empty folder means the one the executable is in. Qt knows that folder only once the
// application object exists, so the window must be created after it.
QString resolve_program_dir(const QString &given) {
    return given.isEmpty() ? QCoreApplication::applicationDirPath() : given;
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order written here. The
// ledger's path is built from program_dir, so program_dir must stay declared before ledger.
ProductionTool::ProductionTool(const QString &dir, QWidget *parent)
    : QMainWindow(parent),
      program_dir(resolve_program_dir(dir)),
      ledger(QDir(program_dir).filePath(QString::fromLatin1(DEFAULT_LEDGER_FILE))) {
    tcp_client = new TcpClient(this);
    device_memory = new DeviceMemory(this);
    // The services below write through the log; init_ui lays it out.
    log_panel = new LogPanel;
    // Takes the ledger and the log by reference, as the ledger check below does, so both must
    // exist before it and stay alive as long as it is used.
    shared_link = new SharedLedgerLink(ledger, *log_panel, this);
    // A running scan rewrites the scan cache beside the ledger when it is stopped, which
    // may happen before a unit's row is written.
    ledger_check = std::make_unique<UnitLedgerCheck>(ledger, *log_panel, this, [this] {
        // Asked at the time of each check, not once here, because a scan can start or stop while
        // the window is open. Without a running scan the list is empty.
        return scanner_running() ? QStringList{_scan_cache_path()} : QStringList();
    });
    // Needs the services made above: create_batch_panel dereferences shared_link, ledger_check,
    // log_panel and device_memory. It also makes the status bar and the labels that the steps
    // below write to.
    init_ui();
    // The log's first line says which build this is, whoever started the window.
    log_msg(version_line(build_version(), build_revision()));
    // Comes before shared_link->start, so that a status message emitted during the start already
    // reaches the status bar.
    setup_signals();
    ledger_mode_label = new LedgerModeLabel(*shared_link, *log_panel);
    statusBar()->addPermanentWidget(ledger_mode_label);
    shared_link->start(program_dir);
    ledger_mode_label->start();
    // A ledger that could not be created does not stop the window from opening; the operator is
    // told in the log and in the status bar.
    if (!ledger.creation_error().isEmpty()) {
        const QString text = QStringLiteral("台账文件无法创建: %1 (%2)")
                                 .arg(QDir::toNativeSeparators(ledger.path), ledger.creation_error());
        log_err(text);
        statusBar()->showMessage(text);
    }
    // When both this and the error above apply, this text replaces the other in the status bar,
    // while the log keeps both.
    if (const auto other = ledger.other_instance()) {
        const QString text = korvane::shared_ledger_notice(ledger.path, *other);
        log_warn(text);
        statusBar()->showMessage(text);
    }
}

// The order matters. Members such as the ledger are destroyed after this body, and child objects
// still left only after that, by the base class; whatever uses the ledger from a thread must
// therefore be ended here by hand. Deleting the panel also takes it out of its parent, so it is
// not deleted twice.
ProductionTool::~ProductionTool() {
    // The look at the shared ledger's server uses the link, which goes before the label.
    ledger_mode_label->finish_flush();
    // A batch worker still running writes to the ledger until it ends: its panel goes
    // before the ledger does.
    delete batch_panel;
    // The receive thread must not outlive its QThread object.
    if (tcp_client) {
        // Cuts the client's signals to this window first, so that ending the connection does not
        // call slots on a window that is being torn down.
        tcp_client->disconnect(this);
        if (tcp_client->is_connected())
            tcp_client->disconnect_from_device();
        // Waits without a limit, unlike closeEvent: the client object is about to be destroyed, so
        // its thread has to be over.
        tcp_client->wait();
    }
}

// ---- Construction -----------------------------------------------------------------

void ProductionTool::init_ui() {
    setWindowTitle(QString::fromUtf8(WINDOW_TITLE));
    const QString icon_path = QDir(program_dir).filePath(QStringLiteral("assets/logo.png"));
    // Without the picture the window keeps its default icon; a missing file is no error.
    if (QFileInfo::exists(icon_path))
        setWindowIcon(QIcon(icon_path));
    setGeometry(50, 50, 1400, 800);
    setFont(QFont(QStringLiteral("Microsoft YaHei"), 10));

    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *layout = new QVBoxLayout(central);
    layout->setSpacing(2);
    layout->setContentsMargins(4, 4, 4, 4);

    layout->addWidget(create_connection_bar(), 0);

    device_info_label = new QLabel(QString::fromUtf8(DEVICE_LINE_IDLE));
    device_info_label->setFixedHeight(28);
    device_info_label->setStyleSheet(
        QStringLiteral("padding: 4px; background: #E3F2FD; border-radius: 4px; font-family: Consolas;"));
    layout->addWidget(device_info_label, 0);

    tabs = new QTabWidget;
    // A tab whose builder returns null is left out, and the others move up, so code must not rely
    // on fixed tab numbers.
    if (QWidget *w = create_provision_tab())
        tabs->addTab(w, QStringLiteral("🏭 配置"));
    if (QWidget *w = create_discover_tab())
        tabs->addTab(w, QStringLiteral("🔍 发现"));
    if (QWidget *w = create_ledger_tab())
        tabs->addTab(w, QStringLiteral("📋 记录"));

    auto *left = new QSplitter(Qt::Vertical);
    left->addWidget(tabs);
    // The log panel was created without a parent; the splitter takes ownership of it here.
    left->addWidget(log_panel);
    left->setStretchFactor(0, 3);
    left->setStretchFactor(1, 1);
    // The sizes set the first division between tabs and log; the stretch factors above share out
    // later changes of the window's height, three parts to one.
    left->setSizes({480, 200});

    auto *outer = new QSplitter(Qt::Horizontal);
    outer->addWidget(left);
    // Like the tabs, the help panel is optional. The stretch factor and size for the second place
    // then have nothing to act on.
    if (QGroupBox *help = create_help_panel())
        outer->addWidget(help);
    outer->setStretchFactor(0, 3);
    outer->setStretchFactor(1, 1);
    outer->setSizes({900, 350});
    layout->addWidget(outer, 1);

    setStatusBar(new QStatusBar(this));
    statusBar()->showMessage(QStringLiteral("就绪"));
}

QWidget *ProductionTool::create_connection_bar() {
    auto *bar = new QGroupBox(QStringLiteral("设备连接"));
    bar->setMaximumHeight(60);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 2, 6, 2);

    row->addWidget(new QLabel(QStringLiteral("IP:")));
    conn_ip = new QLineEdit(QStringLiteral("10.10.10.100"));
    conn_ip->setMaximumWidth(150);
    row->addWidget(conn_ip);

    row->addWidget(new QLabel(QStringLiteral("Port:")));
    conn_port = new QSpinBox;
    // Leaves out port 0 and ends at the largest 16-bit value, so the cast to quint16 in
    // toggle_connection loses nothing.
    conn_port->setRange(1, 65535);
    conn_port->setValue(TCP_DEFAULT_PORT);
    conn_port->setMaximumWidth(80);
    row->addWidget(conn_port);

    btn_connect = new QPushButton(QStringLiteral("连接"));
    btn_connect->setStyleSheet(QString::fromLatin1(STYLE_CONNECT));
    row->addWidget(btn_connect);

    btn_query = new QPushButton(QStringLiteral("查询配置"));
    // Disabled until on_tcp_connected enables it; on_tcp_disconnected disables it again.
    btn_query->setEnabled(false);
    row->addWidget(btn_query);

    conn_status = new QLabel(QStringLiteral("● 未连接"));
    conn_status->setStyleSheet(QString::fromLatin1(STYLE_STATUS_OFF));
    row->addWidget(conn_status);
    row->addStretch();

    connect(btn_connect, &QPushButton::clicked, this, &ProductionTool::toggle_connection);
    connect(btn_query, &QPushButton::clicked, this, &ProductionTool::query_device_config);
    return bar;
}

// The connections use Qt's default type: a signal emitted in another thread is queued to the
// window's thread, so the slots may touch widgets. Call this once only, since a second call would
// connect every slot twice.
void ProductionTool::setup_signals() {
    connect(device_memory, &DeviceMemory::changed, this, &ProductionTool::_update_single_pn_preview);
    connect(tcp_client, &TcpClient::connected, this, &ProductionTool::on_tcp_connected);
    connect(tcp_client, &TcpClient::disconnected, this, &ProductionTool::on_tcp_disconnected);
    connect(tcp_client, &TcpClient::data_received, this, &ProductionTool::on_tcp_data);
    connect(tcp_client, &TcpClient::error_occurred, this, &ProductionTool::on_tcp_error);
    connect(shared_link, &SharedLedgerLink::status_message, this, &ProductionTool::show_status);
}

void ProductionTool::show_status(const QString &text) {
    // An empty text is the sender's way to take its message back, so it clears the bar.
    if (text.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(text);
}

// ---- Forwarders for the single flow -------------------------------------------------

void ProductionTool::_shared_reserve(int model, const QList<qint64> &sequence, const QString &what,
                                     std::function<void()> granted, std::function<void()> refused) {
    // The two callbacks are moved on to the link and nothing is kept here, so what they capture
    // must stay valid until the link has finished with them.
    shared_link->reserve(model, sequence, what, std::move(granted), std::move(refused));
}

bool ProductionTool::_shared_step_busy() { return shared_link->step_busy(); }

bool ProductionTool::_ledger_ready_for_unit() { return ledger_check->ready_for_unit(); }

// ---- Batch panel ----------------------------------------------------------------------

QGroupBox *ProductionTool::create_batch_panel() {
    // The panel gets the address as a function, so it reads what the field holds at the time of
    // asking and not what it held when the panel was built.
    batch_panel = new BatchPanel(
        ledger, *shared_link, *ledger_check, *log_panel, *device_memory, [this] { return conn_ip->text(); },
        program_dir);
    // The worker's discovery probe binds UDP port 8082, which a running scan holds, and it
    // reaches the units itself.
    connect(batch_panel, &BatchPanel::started, this, [this] {
        _stop_scan_for_batch();
        // The manual connection is ended too, so that it does not stay open beside the batch's own
        // connections to the units.
        if (tcp_client->is_connected())
            tcp_client->disconnect_from_device();
    });
    connect(batch_panel, &BatchPanel::finished, this, &ProductionTool::refresh_ledger);
    connect(batch_panel, &BatchPanel::status_message, this, &ProductionTool::show_status);
    return batch_panel;
}

// Valid only after create_batch_panel has run, as the pointer is used without a test.
bool ProductionTool::batch_running() const { return batch_panel->running(); }

// ---- Log ----------------------------------------------------------------------------

void ProductionTool::log_msg(const QString &message, const QString &color) { log_panel->msg(message, color); }

// These three differ from log_msg only in the colour they pass: green, red and orange. The panel
// is told of no other severity.
void ProductionTool::log_ok(const QString &message) { log_msg(message, QStringLiteral("#2E7D32")); }
void ProductionTool::log_err(const QString &message) { log_msg(message, QStringLiteral("#C62828")); }
void ProductionTool::log_warn(const QString &message) { log_msg(message, QStringLiteral("#E65100")); }

// ---- Identity memory ----------------------------------------------------------------

QString ProductionTool::last_brand() const { return device_memory->brand(); }

QString ProductionTool::last_model() const { return device_memory->model(); }

void ProductionTool::_remember_device_identity(const QString &name, const QString &model) {
    device_memory->remember(name, model);
}

QChar ProductionTool::_batch_num_to_letter(int n) { return batch_num_to_letter(n); }

QString ProductionTool::_assemble_pn(const QString &brand, const QString &model, int seq) const {
    // The date is read at each call, so a window left open past midnight passes the new day.
    return assemble_pn(brand, model, seq, QDate::currentDate());
}

// ---- Connection bar -----------------------------------------------------------------

void ProductionTool::toggle_connection() {
    // The client's state decides what a click does, not the button's text. The text changes only
    // in on_tcp_connected and on_tcp_disconnected, so a click during a connection attempt still
    // finds the old one.
    if (tcp_client->is_connected()) {
        tcp_client->disconnect_from_device();
        return;
    }
    // Blanks pasted around the address are dropped here, while the field itself keeps them.
    const QString ip = conn_ip->text().trimmed();
    const int port = conn_port->value();
    log_msg(QStringLiteral("连接 %1:%2...").arg(ip).arg(port));
    tcp_client->connect_to_device(ip, static_cast<quint16>(port));
}

void ProductionTool::query_device_config() {
    // Logs only when the command was accepted for sending. The answer comes later through
    // on_tcp_data, which hands it to handle_config_response to fill the device line.
    if (tcp_client->send_command(TCP_CMD_NET_CONFIG_GET))
        log_msg(QStringLiteral("Querying device config..."));
}

void ProductionTool::on_tcp_connected() {
    conn_status->setText(QStringLiteral("● 已连接"));
    conn_status->setStyleSheet(QString::fromLatin1(STYLE_STATUS_ON));
    btn_connect->setText(QStringLiteral("断开"));
    btn_connect->setStyleSheet(QString::fromLatin1(STYLE_DISCONNECT));
    btn_query->setEnabled(true);
    log_ok(QStringLiteral("已连接 %1:%2").arg(conn_ip->text()).arg(conn_port->value()));
    statusBar()->showMessage(QStringLiteral("已连接"));
    // The query goes out from the event loop 200 ms later, after this slot has returned. Passing
    // the window as context drops the call if the window is destroyed before then.
    QTimer::singleShot(200, this, &ProductionTool::query_device_config);
}

// Undoes each change of on_tcp_connected; a widget changed there must be reset here too. The
// device line is reset as well, so that the facts of the last unit do not stand beside the next
// one.
void ProductionTool::on_tcp_disconnected() {
    conn_status->setText(QStringLiteral("● 未连接"));
    conn_status->setStyleSheet(QString::fromLatin1(STYLE_STATUS_OFF));
    btn_connect->setText(QStringLiteral("连接"));
    btn_connect->setStyleSheet(QString::fromLatin1(STYLE_CONNECT));
    btn_query->setEnabled(false);
    device_info_label->setText(QString::fromUtf8(DEVICE_LINE_IDLE));
    log_msg(QStringLiteral("已断开连接"));
    statusBar()->showMessage(QStringLiteral("未连接"));
}

void ProductionTool::on_tcp_error(const QString &message) { log_err(message); }

// ---- Dispatcher -----------------------------------------------------------------------

void ProductionTool::on_tcp_data(const QByteArray &payload, const packet_info &info) {
    // The command code alone picks the handler, and each handler checks the payload itself, since
    // its length is not tested here.
    switch (info.cmd) {
    case TCP_CMD_NET_CONFIG_GET:
        handle_config_response(payload);
        break;
    case TCP_CMD_NET_CONFIG_SET:
        handle_set_response(payload);
        break;
    case TCP_CMD_NET_CONFIG_SAVE_FLASH:
        handle_save_response(payload);
        break;
    default:
        // An answer with no handler is logged and dropped. The code is padded to two digits: 10 is
        // shown as 0x0A.
        log_msg(QStringLiteral("Response cmd=0x%1 len=%2")
                    .arg(QString::number(info.cmd, 16).toUpper().rightJustified(2, QLatin1Char('0')))
                    .arg(payload.size()));
        break;
    }
}

void ProductionTool::handle_config_response(const QByteArray &payload) {
    // The length is tested before any byte is read. If a field further back is added below, this
    // minimum must cover its end.
    if (payload.size() < 36) {
        log_err(QStringLiteral("Config response too short: %1 bytes").arg(payload.size()));
        return;
    }
    // The first byte is the result, and 1 means success here; with any other value the record is
    // not read.
    if (static_cast<quint8>(payload.at(0)) != 1) {
        log_err(QStringLiteral("Device returned error for config query"));
        return;
    }
    // The offsets in netcfg count from the start of the record, not of the payload, so each read
    // below adds this base.
    const int base = NET_CONFIG_RECORD_OFFSET;
    const QString local_ip = ip_to_str(payload.mid(base + netcfg::LOCAL_IP, 4));
    const QString gateway = ip_to_str(payload.mid(base + netcfg::GATEWAY, 4));
    const QString subnet = ip_to_str(payload.mid(base + netcfg::SUBNET, 4));
    const QString remote_ip = ip_to_str(payload.mid(base + netcfg::REMOTE_IP, 4));
    const QString mac = mac_to_str(payload.mid(base + netcfg::MAC, 6));
    const quint16 tcp_port = read_u16_le(payload, base + netcfg::TCP_PORT);
    const quint16 udp_port = read_u16_le(payload, base + netcfg::UDP_PORT);
    const quint16 remote_udp_port = read_u16_le(payload, base + netcfg::REMOTE_UDP_PORT);

    // The call with four texts fills %1 to %4 in one pass. Each later arg fills the lowest number
    // still open, so the order of these calls must follow %5 to %8.
    device_info_label->setText(
        QStringLiteral("Device:  MAC=%1   IP=%2   GW=%3   Subnet=%4   TCP=%5   UDP=%6   Remote=%7:%8")
            .arg(mac, local_ip, gateway, subnet)
            .arg(tcp_port)
            .arg(udp_port)
            .arg(remote_ip)
            .arg(remote_udp_port));
    log_ok(QStringLiteral("Device: MAC=%1  IP=%2  GW=%3").arg(mac, local_ip, gateway));
}

// These two count a first byte of 1 as success. Only answers that no flow waits for
// reach them; both provisioning flows read their own answers with the units' rule.
void ProductionTool::handle_set_response(const QByteArray &payload) {
    // The test for an empty payload must come first, as at(0) needs a byte; an empty answer counts
    // as a rejection.
    if (!payload.isEmpty() && static_cast<quint8>(payload.at(0)) == 1)
        log_ok(QStringLiteral("[OK] Config written to device"));
    else
        log_err(QStringLiteral("[FAIL] Config write rejected by device"));
}

void ProductionTool::handle_save_response(const QByteArray &payload) {
    // Same rule as for the write: 1 is success, while 0 or an empty payload is logged as a
    // failure.
    if (!payload.isEmpty() && static_cast<quint8>(payload.at(0)) == 1)
        log_ok(QStringLiteral("[OK] Config saved to Flash"));
    else
        log_err(QStringLiteral("[FAIL] Flash save failed"));
}

// ---- Shutdown ---------------------------------------------------------------------------

void ProductionTool::closeEvent(QCloseEvent *event) {
    // The scan is stopped first, because stopping it can still rewrite the scan cache beside the
    // ledger, and that has to happen while the instance lock is held.
    shutdown_scanner();
    // The batch's labels still being written reach their file before the lock goes.
    batch_panel->shutdown();
    if (tcp_client->is_connected())
        tcp_client->disconnect_from_device();
    // Waits one second at most, so a receive thread that does not end cannot keep the window from
    // closing; main() then ends the process without waiting for it.
    tcp_client->wait(1000);
    // main() ends the process without destroying the window: the ledger's instance
    // lock must go now, or the next start (here or at a station sharing the folder)
    // would be told of a tool that is no longer running.
    ledger.release_instance();
    event->accept();
    // Ends app.exec() in main(), which flushes the open streams and leaves the process. Everything
    // that must reach the disk has to be done before this.
    QCoreApplication::quit();
}

}  // namespace korvane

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
#include "console/connection_bar.h"
#include "console/discover_tab.h"
#include "console/help_panel.h"
#include "console/label_printer.h"
#include "console/ledger_tab.h"
#include "console/log_panel.h"
#include "device_io/tcp_client.h"
#include "protocol/net_config.h"
#include "provisioning/provision_worker.h"
#include "records/device_memory.h"
#include "records/identity.h"
#include "shared_ledger/ledger_steps.h"
#include "shared_ledger/shared_ledger.h"

namespace korvane {

namespace {

const char *const WINDOW_TITLE = "Korvane Production Tool v1.4";

QString resolve_program_dir(const QString &given) {
    return given.isEmpty() ? QCoreApplication::applicationDirPath() : given;
}

}  // namespace

ProductionTool::ProductionTool(const QString &dir, QWidget *parent)
    : QMainWindow(parent),
      program_dir(resolve_program_dir(dir)),
      ledger(QDir(program_dir).filePath(QString::fromLatin1(DEFAULT_LEDGER_FILE))),
      worker_timings(std::make_unique<WorkerTimings>()) {
    tcp_client = new TcpClient(this);
    device_memory = new DeviceMemory(this);
    init_ui();
    // The log's first line says which build this is, whoever started the window.
    log_msg(version_line(build_version(), build_revision()));
    setup_signals();
    init_shared_ledger();
    if (!ledger.creation_error().isEmpty()) {
        const QString text = QStringLiteral("台账文件无法创建: %1 (%2)")
                                 .arg(QDir::toNativeSeparators(ledger.path), ledger.creation_error());
        log_err(text);
        statusBar()->showMessage(text);
    }
    if (const auto other = ledger.other_instance()) {
        const QString text = korvane::shared_ledger_notice(ledger.path, *other);
        log_warn(text);
        statusBar()->showMessage(text);
    }
}

ProductionTool::~ProductionTool() {
    finish_shared_flush();
    // The receive thread must not outlive its QThread object.
    if (tcp_client) {
        tcp_client->disconnect(this);
        if (tcp_client->is_connected())
            tcp_client->disconnect_from_device();
        tcp_client->wait();
    }
}

// ---- Construction -----------------------------------------------------------------

void ProductionTool::init_ui() {
    setWindowTitle(QString::fromUtf8(WINDOW_TITLE));
    const QString icon_path = QDir(program_dir).filePath(QStringLiteral("assets/logo.png"));
    if (QFileInfo::exists(icon_path))
        setWindowIcon(QIcon(icon_path));
    setGeometry(50, 50, 1400, 800);
    setFont(QFont(QStringLiteral("Microsoft YaHei"), 10));

    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *layout = new QVBoxLayout(central);
    layout->setSpacing(2);
    layout->setContentsMargins(4, 4, 4, 4);

    // The log first: every page writes through it.
    log_panel = new LogPanel;
    connection_bar = new ConnectionBar(*tcp_client, *log_panel);
    layout->addWidget(connection_bar, 0);
    label_printer = std::make_unique<LabelPrinter>(*log_panel, *this, program_dir);
    discover_tab = new DiscoverTab(
        *log_panel, *device_memory, program_dir, [this] { return connection_bar->address(); },
        [this] { return batch_running(); });
    ledger_tab = new LedgerTab(ledger, *log_panel, *label_printer);
    connect(discover_tab, &DiscoverTab::use_device, this, &ProductionTool::connect_to_discovered);

    tabs = new QTabWidget;
    if (QWidget *w = create_provision_tab())
        tabs->addTab(w, QStringLiteral("🏭 配置"));
    tabs->addTab(discover_tab, QStringLiteral("🔍 发现"));
    tabs->addTab(ledger_tab, QStringLiteral("📋 记录"));

    auto *left = new QSplitter(Qt::Vertical);
    left->addWidget(tabs);
    left->addWidget(log_panel);
    left->setStretchFactor(0, 3);
    left->setStretchFactor(1, 1);
    left->setSizes({480, 200});

    auto *outer = new QSplitter(Qt::Horizontal);
    outer->addWidget(left);
    outer->addWidget(new HelpPanel);
    outer->setStretchFactor(0, 3);
    outer->setStretchFactor(1, 1);
    outer->setSizes({900, 350});
    layout->addWidget(outer, 1);

    setStatusBar(new QStatusBar(this));
    statusBar()->showMessage(QStringLiteral("就绪"));
}

void ProductionTool::setup_signals() {
    connect(device_memory, &DeviceMemory::changed, this, &ProductionTool::_update_pn_preview);
    connect(device_memory, &DeviceMemory::changed, this, &ProductionTool::_update_single_pn_preview);
    connect(connection_bar, &ConnectionBar::status_message, this,
            [this](const QString &text) { statusBar()->showMessage(text); });
}

// ---- Log ----------------------------------------------------------------------------

void ProductionTool::log_msg(const QString &message, const QString &color) { log_panel->msg(message, color); }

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
    return assemble_pn(brand, model, seq, QDate::currentDate());
}

// ---- Console pages ----------------------------------------------------------------------

void ProductionTool::connect_to_discovered(const QString &address, int port) {
    tabs->setCurrentIndex(0);
    connection_bar->connect_to(address, port);
}

bool ProductionTool::scanner_running() const { return discover_tab->scanning(); }

QString ProductionTool::_scan_cache_path() const { return discover_tab->scan_cache_path(); }

void ProductionTool::_stop_scan_for_batch() { discover_tab->stop_for_batch(); }

void ProductionTool::refresh_ledger() { ledger_tab->refresh(); }

void ProductionTool::print_label_records(const QList<LedgerRecord> &records) { label_printer->print(records); }

// ---- Shutdown ---------------------------------------------------------------------------

void ProductionTool::closeEvent(QCloseEvent *event) {
    discover_tab->shutdown();
    shutdown_batch();
    // The batch's labels still being written reach their file before the lock goes.
    _finish_batch_labels();
    if (tcp_client->is_connected())
        tcp_client->disconnect_from_device();
    tcp_client->wait(1000);
    // main() ends the process without destroying the window: the ledger's instance
    // lock must go now, or the next start (here or at a station sharing the folder)
    // would be told of a tool that is no longer running.
    ledger.release_instance();
    event->accept();
    QCoreApplication::quit();
}

}  // namespace korvane

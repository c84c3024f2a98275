// The main window: builds the services and the pages, lays them out, connects them, and
// closes them in order. The pages hold the flows; see docs/window.md for who tells whom.

#include "window/production_tool.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

#include "device_io/tcp_client.h"
#include "provisioning/build_version.h"
#include "records/device_memory.h"
#include "records/mac_ledger.h"
#include "shared_ledger/shared_ledger_link.h"
#include "window/batch_panel.h"
#include "window/connection_bar.h"
#include "window/discover_tab.h"
#include "window/help_panel.h"
#include "window/label_printer.h"
#include "window/ledger_mode_label.h"
#include "window/ledger_tab.h"
#include "window/log_panel.h"
#include "window/provision_tab.h"
#include "window/shared_ledger_boxes.h"
#include "window/single_panel.h"
#include "window/unit_ledger_check.h"

namespace korvane {

namespace {

const char *const WINDOW_TITLE = "Korvane Production Tool v1.4";

QString resolve_program_dir(const QString &given) {
    return given.isEmpty() ? QCoreApplication::applicationDirPath() : given;
}

}  // namespace

struct ProductionTool::Parts {
    explicit Parts(const QString &dir)
        : program_dir(dir), ledger(QDir(dir).filePath(QString::fromLatin1(DEFAULT_LEDGER_FILE))) {}

    const QString program_dir;
    MacLedger ledger;

    // Services, shared by the pages that need them.
    TcpClient *client = nullptr;  // the connection bar's and the single panel's unit
    DeviceMemory *memory = nullptr;
    LogPanel *log = nullptr;
    SharedLedgerBoxes *shared_boxes = nullptr;  // what the shared ledger shows in boxes
    SharedLedgerLink *shared = nullptr;
    std::unique_ptr<UnitLedgerCheck> ledger_check;
    std::unique_ptr<LabelPrinter> labels;

    // Pages.
    ConnectionBar *connection_bar = nullptr;
    SinglePanel *single = nullptr;
    BatchPanel *batch = nullptr;
    DiscoverTab *discover = nullptr;
    LedgerTab *ledger_tab = nullptr;
    HelpPanel *help = nullptr;
    LedgerModeLabel *mode_label = nullptr;
    QTabWidget *tabs = nullptr;

    QString ledger_wait_line;  // in the status bar while the ledger is waited for
};

ProductionTool::ProductionTool(const QString &dir, QWidget *parent)
    : QMainWindow(parent), parts_(std::make_unique<Parts>(resolve_program_dir(dir))) {
    build_services();
    build_pages();
    lay_out();
    // The log's first line says which build this is, whoever started the window.
    parts_->log->msg(version_line(build_version(), build_revision()));
    connect_pages();
    parts_->shared->start(parts_->program_dir);
    parts_->mode_label->start();
    say_ledger_state();
}

ProductionTool::~ProductionTool() {
    Parts &p = *parts_;
    // The look at the shared ledger's server uses the link, which goes with the window.
    p.mode_label->finish_flush();
    // A batch worker still running writes to the ledger until it ends: its panel goes
    // before the ledger does.
    delete p.batch;
    p.batch = nullptr;
    // The receive thread must not outlive its QThread object.
    p.client->disconnect(this);
    if (p.client->is_connected())
        p.client->disconnect_from_device();
    p.client->wait();
    // The pages go while the services they were given are still there.
    delete centralWidget();
}

MacLedger &ProductionTool::ledger() { return parts_->ledger; }

void ProductionTool::build_services() {
    Parts &p = *parts_;
    p.client = new TcpClient(this);
    p.memory = new DeviceMemory(this);
    // Every other part writes through the log; lay_out places it under the tabs.
    p.log = new LogPanel;
    // What the ledger finds on its own (a row a crash cut short, set aside) goes to the
    // log on the window's thread, whichever thread found it.
    LogPanel *log = p.log;
    p.ledger.set_notice_hook(
        [log](const QString &notice) { QMetaObject::invokeMethod(log, [log, notice] { log->warn(notice); }); });
    p.shared_boxes = new SharedLedgerBoxes(this);
    p.shared = new SharedLedgerLink(p.ledger, *p.log, *p.shared_boxes, this);
    // A running scan rewrites the scan cache beside the ledger when it is stopped, which
    // may happen before a unit's row is written.
    p.ledger_check = std::make_unique<UnitLedgerCheck>(p.ledger, *p.log, this,
                                                       [&p] { return p.discover->files_a_stop_rewrites(); });
    p.labels = std::make_unique<LabelPrinter>(*p.log, *this, p.program_dir);
}

void ProductionTool::build_pages() {
    Parts &p = *parts_;
    p.connection_bar = new ConnectionBar(*p.client, *p.log);
    const auto connection_address = [&p] { return p.connection_bar->address(); };
    p.single = new SinglePanel(
        {*p.client, p.ledger, *p.memory, *p.log, *p.shared, *p.ledger_check, *p.labels, connection_address});
    p.batch = new BatchPanel(p.ledger, *p.shared, *p.ledger_check, *p.log, *p.memory, connection_address,
                             p.program_dir);
    p.discover = new DiscoverTab(*p.log, *p.memory, p.program_dir, connection_address,
                                 [&p] { return p.batch && p.batch->running(); });
    p.ledger_tab = new LedgerTab(p.ledger, *p.log, *p.labels);
    p.help = new HelpPanel;
    p.mode_label = new LedgerModeLabel(*p.shared, *p.log);
}

void ProductionTool::lay_out() {
    Parts &p = *parts_;
    setWindowTitle(QString::fromUtf8(WINDOW_TITLE));
    const QString icon_path = QDir(p.program_dir).filePath(QStringLiteral("assets/logo.png"));
    if (QFileInfo::exists(icon_path))
        setWindowIcon(QIcon(icon_path));
    setGeometry(50, 50, 1400, 800);
    setFont(QFont(QStringLiteral("Microsoft YaHei"), 10));

    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *layout = new QVBoxLayout(central);
    layout->setSpacing(2);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(p.connection_bar, 0);

    p.tabs = new QTabWidget;
    p.tabs->addTab(provision_tab(p.single, p.batch), QStringLiteral("🏭 配置"));
    p.tabs->addTab(p.discover, QStringLiteral("🔍 发现"));
    p.tabs->addTab(p.ledger_tab, QStringLiteral("📋 记录"));

    auto *left = new QSplitter(Qt::Vertical);
    left->addWidget(p.tabs);
    left->addWidget(p.log);
    left->setStretchFactor(0, 3);
    left->setStretchFactor(1, 1);
    left->setSizes({480, 200});

    auto *outer = new QSplitter(Qt::Horizontal);
    outer->addWidget(left);
    outer->addWidget(p.help);
    outer->setStretchFactor(0, 3);
    outer->setStretchFactor(1, 1);
    outer->setSizes({900, 350});
    layout->addWidget(outer, 1);

    setStatusBar(new QStatusBar(this));
    statusBar()->showMessage(QStringLiteral("就绪"));
    statusBar()->addPermanentWidget(p.mode_label);
}

void ProductionTool::connect_pages() {
    Parts &p = *parts_;
    connect(p.connection_bar, &ConnectionBar::status_message, this, &ProductionTool::show_status);
    connect(p.shared, &SharedLedgerLink::status_message, this, &ProductionTool::show_status);
    connect(p.batch, &BatchPanel::status_message, this, &ProductionTool::show_status);

    // A unit chosen on the Discover tab: the Provision tab, and the connection to it.
    connect(p.discover, &DiscoverTab::use_device, this, [&p](const QString &address, int port) {
        p.tabs->setCurrentIndex(0);
        p.connection_bar->connect_to(address, port);
    });

    // The single flow reads the connection's answers while it runs; the bar shows the
    // others. Its end also brings the Ledger tab up to date.
    connect(p.single, &SinglePanel::flow_started, p.connection_bar, &ConnectionBar::hold_answers);
    connect(p.single, &SinglePanel::flow_ended, p.connection_bar, &ConnectionBar::release_answers);
    connect(p.single, &SinglePanel::flow_ended, p.ledger_tab, &LedgerTab::refresh);

    // A batch's worker takes UDP port 8082, which a running scan holds, and reaches the
    // units itself: the scan stops and the manual connection closes first.
    connect(p.batch, &BatchPanel::started, this, [&p] {
        p.discover->stop_for_batch();
        if (p.client->is_connected())
            p.client->disconnect_from_device();
    });
    connect(p.batch, &BatchPanel::finished, p.ledger_tab, &LedgerTab::refresh);
    // The slots offered are the adapters in the connection bar's subnet.
    connect(p.connection_bar, &ConnectionBar::address_changed, p.batch, &BatchPanel::refresh_slots);

    // A change of the ledger, or the look before a unit, that waits for another running
    // tool's change says so in the log and the status bar, from whichever thread waits
    // (a batch's rows are written on its worker's thread).
    p.ledger.set_wait_notice([this](const QString &line) {
        if (QThread::currentThread() == thread())
            show_ledger_wait(line);
        else
            QMetaObject::invokeMethod(
                this, [this, line] { show_ledger_wait(line); }, Qt::QueuedConnection);
    });
}

void ProductionTool::say_ledger_state() {
    MacLedger &ledger = parts_->ledger;
    if (!ledger.creation_error().isEmpty()) {
        const QString text = QStringLiteral("台账文件无法创建: %1 (%2)")
                                 .arg(QDir::toNativeSeparators(ledger.path), ledger.creation_error());
        parts_->log->err(text);
        statusBar()->showMessage(text);
    }
    if (const auto other = ledger.other_instance()) {
        const QString text = shared_ledger_notice(ledger.path, *other);
        parts_->log->warn(text);
        statusBar()->showMessage(text);
    }
}

void ProductionTool::show_status(const QString &text) {
    if (text.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(text);
}

void ProductionTool::show_ledger_wait(const QString &line) {
    Parts &p = *parts_;
    if (line.isEmpty()) {  // the wait is over
        if (!p.ledger_wait_line.isEmpty() && statusBar()->currentMessage() == p.ledger_wait_line)
            statusBar()->clearMessage();
        p.ledger_wait_line.clear();
        return;
    }
    p.ledger_wait_line = line;
    p.log->warn(line);
    statusBar()->showMessage(line);
    // A wait on this thread holds the event loop until it ends: the line is painted now.
    statusBar()->repaint();
    p.log->repaint();
}

void ProductionTool::closeEvent(QCloseEvent *event) {
    Parts &p = *parts_;
    p.discover->shutdown();
    // The batch's labels still being written reach their file before the lock goes.
    p.batch->shutdown();
    if (p.client->is_connected())
        p.client->disconnect_from_device();
    p.client->wait(1000);
    // main() ends the process without destroying the window: the ledger's instance
    // lock must go now, or the next start (here or at a station sharing the folder)
    // would be told of a tool that is no longer running.
    p.ledger.release_instance();
    event->accept();
    QCoreApplication::quit();
}

}  // namespace korvane

// The window's side of the optional shared ledger: the mode shown in the status bar,
// the outbox sent at start-up and every minute, and the reservation that must succeed
// before a unit is written with an assigned MAC. Without station.ini none of this
// changes anything: the label reads "本地台账" and every flow works on the CSV ledger.

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <memory>

#include "production_tool.h"
#include "shared_ledger/shared_ledger.h"
#include "shared_ledger/station_config.h"

using namespace korvane;

namespace {

constexpr int OUTBOX_RETRY_MS = 60 * 1000;

}  // namespace

void ProductionTool::init_shared_ledger() {
    shared_ledger_label = new QLabel;
    statusBar()->addPermanentWidget(shared_ledger_label);

    const StationConfig config = read_station_config(program_dir);
    if (config.state == StationConfig::State::Unusable) {
        // Never a silent fall-back: the operator must not think the station is protected.
        _shared_ledger_problem = QStringLiteral("共享台账配置无效，MAC 分配已停用: %1").arg(config.problem);
        log_err(_shared_ledger_problem);
        statusBar()->showMessage(_shared_ledger_problem);
    } else if (config.usable()) {
        shared_ledger = std::make_unique<SharedLedger>(
            config, QDir(program_dir).filePath(QString::fromLatin1(SHARED_OUTBOX_FILE)));
        SharedLedger *shared = shared_ledger.get();
        shared->follow(ledger);
        // Emitted on whichever thread wrote the row; shown here on the GUI thread.
        connect(shared, &SharedLedger::outbox_changed, this, &ProductionTool::update_shared_ledger_label);
        connect(shared, &SharedLedger::server_changed, this, [this](bool reachable, const QString &why) {
            if (reachable)
                log_ok(QStringLiteral("共享台账服务器已连接 (%1)").arg(shared_ledger->config().describe_server()));
            else
                log_err(QStringLiteral("%1 — MAC 分配暂停；仅改 IP 和仅记录照常，记录先存入待发送文件。").arg(why));
            update_shared_ledger_label();
        });
        connect(shared, &SharedLedger::row_not_queued, this, &ProductionTool::log_err);
        log_msg(QStringLiteral("共享台账: 站点 %1, 服务器 %2").arg(config.station, config.describe_server()));

        shared_ledger_timer = new QTimer(this);
        shared_ledger_timer->setInterval(OUTBOX_RETRY_MS);
        connect(shared_ledger_timer, &QTimer::timeout, this, &ProductionTool::flush_shared_outbox);
        shared_ledger_timer->start();
        // Once the window is up: whether the server answers, and the rows left from the last run.
        QTimer::singleShot(0, this, &ProductionTool::flush_shared_outbox);
    }
    update_shared_ledger_label();
}

void ProductionTool::update_shared_ledger_label() {
    if (!shared_ledger) {
        if (_shared_ledger_problem.isEmpty()) {
            shared_ledger_label->setText(QStringLiteral("本地台账"));
            shared_ledger_label->setStyleSheet(QString());
        } else {
            shared_ledger_label->setText(QStringLiteral("共享台账: 配置错误，MAC 分配已停用"));
            shared_ledger_label->setStyleSheet(QStringLiteral("color: #C62828; font-weight: bold;"));
        }
        shared_ledger_label->setToolTip(_shared_ledger_problem);
        return;
    }
    QString text = QStringLiteral("共享台账: 站点 %1").arg(shared_ledger->station());
    const bool reachable = !shared_ledger->server_unusable();
    if (!reachable)
        text += QStringLiteral(" (服务器不可用)");
    const int waiting = shared_ledger->outbox_count();
    if (waiting > 0)
        text += QStringLiteral(" | 待发送 %1").arg(waiting);
    shared_ledger_label->setText(text);
    shared_ledger_label->setStyleSheet(reachable ? QStringLiteral("color: #2E7D32; font-weight: bold;")
                                                 : QStringLiteral("color: #E65100; font-weight: bold;"));
    shared_ledger_label->setToolTip(shared_ledger->config().describe_server());
}

void ProductionTool::flush_shared_outbox() {
    if (!shared_ledger || _shared_flush)
        return;
    // Also keeps the mode shown true while nothing is recorded or reserved. Off the GUI
    // thread: a server that does not answer holds the caller up to its time-outs. The
    // thread gets its own connection, which ends with it.
    SharedLedger *shared = shared_ledger.get();
    auto report = std::make_shared<FlushReport>();
    _shared_flush = QThread::create([shared, report] {
        if (shared->check_server().isEmpty())
            *report = shared->flush_outbox(true);
    });
    connect(_shared_flush, &QThread::finished, this, [this, report] {
        _shared_flush->deleteLater();
        _shared_flush = nullptr;
        if (report->sent > 0)
            log_ok(QStringLiteral("共享台账: %1 条待发送记录已送达").arg(report->sent));
        update_shared_ledger_label();
    });
    _shared_flush->start();
}

// Bounded by the connection's time-outs (PgTimeouts).
void ProductionTool::finish_shared_flush() {
    if (!_shared_flush)
        return;
    _shared_flush->wait();
    delete _shared_flush;
    _shared_flush = nullptr;
}

bool ProductionTool::_shared_reserve(int model, const QList<qint64> &sequence, const QString &what) {
    if (!_shared_ledger_problem.isEmpty()) {
        log_err(_shared_ledger_problem);
        statusBar()->showMessage(_shared_ledger_problem);
        QMessageBox::warning(this, QStringLiteral("MAC 分配已停用"), _shared_ledger_problem);
        return false;
    }
    if (!shared_ledger)
        return true;
    const ReserveOutcome out = shared_ledger->reserve(model, sequence);
    update_shared_ledger_label();
    if (out.ok) {
        log_msg(QStringLiteral("共享台账: 已预留 %1 (站点 %2)").arg(what, shared_ledger->station()));
        return true;
    }
    QString text;
    if (!out.conflicts.isEmpty()) {
        text = QStringLiteral("共享台账拒绝预留 %1:\n%2").arg(what, reservation_conflict_text(out.conflicts));
    } else {
        text = QStringLiteral("无法预留 %1，未写入任何设备。\n%2\n\n仅改 IP 或仅记录（不分配 MAC）可照常进行。")
                   .arg(what, out.error);
    }
    log_err(text);
    statusBar()->showMessage(text.section(QLatin1Char('\n'), 0, 0));
    QMessageBox::warning(this, QStringLiteral("MAC 未预留"), text);
    return false;
}

QList<int> ProductionTool::_used_sequence_numbers(int model) {
    QList<int> used = ledger.get_all_sns(model);
    if (!shared_ledger)
        return used;
    QString why;
    const std::optional<QList<int>> taken = shared_ledger->taken_numbers(&why);
    update_shared_ledger_label();
    if (!taken) {
        log_warn(QStringLiteral("自动填充只看到本地记录（%1）；开始批量时仍会向服务器预留。").arg(why));
        return used;
    }
    return used + *taken;
}

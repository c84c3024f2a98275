// The window's side of the optional shared ledger: the mode shown in the status bar,
// the outbox sent at start-up and every minute, and the reservation that must succeed
// before a unit is written with an assigned MAC. Without station.ini none of this
// changes anything: the label reads "本地台账" and every flow works on the CSV ledger.
//
// No database call runs on the GUI thread: the window's steps go to LedgerSteps, the
// look at start-up and every minute to a thread of its own.

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <memory>

#include "production_tool.h"
#include "shared_ledger/ledger_steps.h"
#include "shared_ledger/shared_ledger.h"
#include "shared_ledger/station_config.h"
#include "shared_ledger/store_problem.h"

using namespace korvane;

namespace {

constexpr int OUTBOX_RETRY_MS = 60 * 1000;
// A step that answers within this never shows its box (the status bar still says it).
constexpr int WAIT_BOX_DELAY_MS = 300;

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
        if (!shared->config().usable()) {
            // The settings were fine but this machine's identity cannot be kept: the
            // server could not tell it from a copy, so MAC assignment stays refused.
            _shared_ledger_problem = shared->config().problem;
            shared_ledger.reset();
            log_err(_shared_ledger_problem);
            statusBar()->showMessage(_shared_ledger_problem);
            update_shared_ledger_label();
            return;
        }
        _ledger_steps = std::make_unique<LedgerSteps>(PgTimeouts().step_ms);
        LedgerSteps *steps = _ledger_steps.get();
        // Rows are queued in the outbox before the ledger file changes (see follow()).
        // A row the window records (the single flow, the Ledger tab) is then sent by the
        // steps' thread; a batch worker's row goes from the worker's own thread.
        QThread *gui = thread();
        ledger.set_append_hook([this, shared, steps, gui](const QStringList &row) -> std::function<void()> {
            std::function<void()> send = shared->queue_row(row);
            if (QThread::currentThread() != gui)
                return send;
            return [this, shared, steps, send] {
                steps->run_in_background(
                    [shared, send] {
                        send();
                        shared->count_reserved();
                    },
                    [this] { update_shared_ledger_label(); });
            };
        });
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
        connect(shared, &SharedLedger::row_set_aside, this, [this](const QString &why) {
            log_err(why);
            update_shared_ledger_label();
        });
        connect(shared, &SharedLedger::mac_conflict, this, &ProductionTool::log_err);
        connect(shared, &SharedLedger::outbox_damaged, this, &ProductionTool::log_warn);
        connect(shared, &SharedLedger::reserved_changed, this, &ProductionTool::update_shared_ledger_label);
        log_msg(QStringLiteral("共享台账: 站点 %1, 服务器 %2").arg(config.station, config.describe_server()));
        // A new identity for this machine, a damaged outbox kept aside: said once, now
        // that the log is there.
        for (const QString &notice : shared->start_notices())
            log_warn(notice);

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
    // What is wrong, in the words an operator can act on: "(权限不足) MAC 分配已暂停".
    if (!reachable)
        text += QLatin1Char(' ') + store_problem_status(shared_ledger->server_problem());
    const int waiting = shared_ledger->outbox_count();
    if (waiting > 0)
        text += QStringLiteral(" | 待发送 %1").arg(waiting);
    const int held = shared_ledger->reserved_count();
    if (held > 0)
        text += QStringLiteral(" | 本站预留 %1 个序号").arg(held);
    QString tip = shared_ledger->config().describe_server();
    const int set_aside = shared_ledger->set_aside_count();
    if (set_aside > 0) {
        text += QStringLiteral(" | 服务器拒收 %1 条").arg(set_aside);
        tip += QLatin1Char('\n') + QDir::toNativeSeparators(shared_ledger->set_aside_path());
    }
    shared_ledger_label->setText(text);
    shared_ledger_label->setStyleSheet(reachable ? QStringLiteral("color: #2E7D32; font-weight: bold;")
                                                 : QStringLiteral("color: #E65100; font-weight: bold;"));
    shared_ledger_label->setToolTip(tip);
}

void ProductionTool::flush_shared_outbox() {
    if (!shared_ledger || _shared_flush)
        return;
    // Also keeps the mode shown true while nothing is recorded or reserved. Off the GUI
    // thread: a server that does not answer holds the caller up to its time-outs. The
    // thread gets its own connection, which ends with it.
    SharedLedger *shared = shared_ledger.get();
    auto report = std::make_shared<FlushReport>();
    const int limit_ms = PgTimeouts().step_ms;
    _shared_flush = QThread::create([shared, report, limit_ms] {
        const PgStepBound bound{QDeadlineTimer(limit_ms)};
        if (shared->check_server().isEmpty()) {
            shared->count_reserved();
            // Sending has its own bound per row: a long outbox takes as long as it needs.
            const PgStepBound sending{QDeadlineTimer(QDeadlineTimer::Forever)};
            *report = shared->flush_outbox(true);
        }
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

bool ProductionTool::_shared_step_busy() {
    if (!_ledger_steps || !_ledger_steps->busy())
        return false;
    log_warn(QStringLiteral("共享台账: 上一步尚未结束，请稍候。"));
    return true;
}

void ProductionTool::_shared_step(const QString &waiting, std::function<void(const std::atomic<bool> &)> work,
                                  std::function<void()> done, std::function<void()> cancelled) {
    const bool started = _ledger_steps->run(std::move(work), [this, done] {
        if (_shared_wait_box) {
            _shared_wait_box->disconnect(this);
            _shared_wait_box->deleteLater();
        }
        statusBar()->clearMessage();
        update_shared_ledger_label();
        done();
    });
    if (!started) {
        _shared_step_busy();
        if (cancelled)
            cancelled();
        return;
    }
    statusBar()->showMessage(waiting);
    auto *box = new QProgressDialog(waiting, QStringLiteral("取消"), 0, 0, this);
    box->setWindowTitle(QStringLiteral("共享台账"));
    box->setWindowModality(Qt::WindowModal);
    box->setAutoClose(false);
    box->setAutoReset(false);
    box->setMinimumDuration(WAIT_BOX_DELAY_MS);
    _shared_wait_box = box;
    QTimer::singleShot(WAIT_BOX_DELAY_MS, box, [box] { box->open(); });
    connect(box, &QProgressDialog::canceled, this, [this, box, waiting, cancelled] {
        box->disconnect(this);
        box->deleteLater();
        _ledger_steps->cancel();
        const QString text = QStringLiteral("已取消: %1 未向任何设备发送。").arg(waiting);
        log_warn(text);
        statusBar()->showMessage(text);
        if (cancelled)
            cancelled();
    });
}

void ProductionTool::_shared_reserve(int model, const QList<qint64> &sequence, const QString &what,
                                     std::function<void()> granted, std::function<void()> refused) {
    if (!_shared_ledger_problem.isEmpty()) {
        log_err(_shared_ledger_problem);
        statusBar()->showMessage(_shared_ledger_problem);
        QMessageBox::warning(this, QStringLiteral("MAC 分配已停用"), _shared_ledger_problem);
        if (refused)
            refused();
        return;
    }
    if (!shared_ledger) {
        granted();
        return;
    }
    SharedLedger *shared = shared_ledger.get();
    auto out = std::make_shared<ReserveOutcome>();
    LedgerSteps *steps = _ledger_steps.get();
    const auto work = [shared, steps, model, sequence, out](const std::atomic<bool> &cancelled) {
        *out = shared->reserve(model, sequence);
        const PgStepBound *bound = PgStepBound::current();
        const bool unknown = bound && bound->statement_abandoned();
        if (out->conflicts.isEmpty() && (cancelled.load() || (!out->ok && unknown))) {
            // Cancelled, or a statement abandoned on the way: nothing is sent to a unit,
            // and numbers the server may have granted meanwhile (its answer lost or no
            // longer awaited) are given back, as a step of its own so that the operator
            // hears of this one now. A release that fails waits in the outbox.
            steps->run_in_background([shared, model, sequence] { shared->release(model, sequence); });
            out->ok = false;
        }
        if (!cancelled.load())
            shared->count_reserved();
    };
    const auto done = [this, out, what, granted, refused] {
        if (out->ok) {
            log_msg(QStringLiteral("共享台账: 已预留 %1 (站点 %2)").arg(what, shared_ledger->station()));
            granted();
            return;
        }
        QString text;
        if (!out->conflicts.isEmpty()) {
            text = QStringLiteral("共享台账拒绝预留 %1:\n%2").arg(what, reservation_conflict_text(out->conflicts));
        } else {
            text = QStringLiteral("无法预留 %1，未写入任何设备。\n%2\n\n仅改 IP 或仅记录（不分配 MAC）可照常进行。")
                       .arg(what, out->error);
        }
        log_err(text);
        statusBar()->showMessage(text.section(QLatin1Char('\n'), 0, 0));
        QMessageBox::warning(this, QStringLiteral("MAC 未预留"), text);
        if (refused)
            refused();
    };
    _shared_step(QStringLiteral("正在预留…"), work, done, refused);
}

void ProductionTool::_used_sequence_numbers(int model, std::function<void(const QList<int> &)> then) {
    const QList<int> used = ledger.get_all_sns(model);
    if (!shared_ledger) {
        then(used);
        return;
    }
    SharedLedger *shared = shared_ledger.get();
    auto taken = std::make_shared<std::optional<QList<int>>>();
    auto why = std::make_shared<QString>();
    const auto work = [shared, taken, why](const std::atomic<bool> &) { *taken = shared->taken_numbers(why.get()); };
    const auto done = [this, used, taken, why, then] {
        if (!*taken) {
            log_warn(QStringLiteral("自动填充只看到本地记录（%1）；开始批量时仍会向服务器预留。").arg(*why));
            then(used);
            return;
        }
        then(used + **taken);
    };
    _shared_step(QStringLiteral("正在读取服务器上已用的序号…"), work, done, {});
}

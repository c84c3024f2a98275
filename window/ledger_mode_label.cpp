#include "window/ledger_mode_label.h"

#include <QDir>
#include <QThread>
#include <QTimer>
#include <memory>

#include "records/log.h"
#include "shared_ledger/shared_ledger.h"
#include "shared_ledger/shared_ledger_link.h"
#include "shared_ledger/store_problem.h"

namespace korvane {

namespace {

constexpr int OUTBOX_RETRY_MS = 60 * 1000;

}  // namespace

LedgerModeLabel::LedgerModeLabel(SharedLedgerLink &link, Log &log, QWidget *parent)
    : QLabel(parent), link_(link), log_(log) {
    connect(&link_, &SharedLedgerLink::state_changed, this, &LedgerModeLabel::refresh);
}

LedgerModeLabel::~LedgerModeLabel() { finish_flush(); }

void LedgerModeLabel::start() {
    if (link_.shared()) {
        timer_ = new QTimer(this);
        timer_->setInterval(OUTBOX_RETRY_MS);
        connect(timer_, &QTimer::timeout, this, &LedgerModeLabel::flush_outbox);
        timer_->start();
        // Once the window is up: whether the server answers, and the rows left from the last run.
        QTimer::singleShot(0, this, &LedgerModeLabel::flush_outbox);
    }
    refresh();
}

void LedgerModeLabel::refresh() {
    const SharedLedger *shared = link_.shared();
    if (!shared) {
        if (link_.problem().isEmpty()) {
            setText(QStringLiteral("本地台账"));
            setStyleSheet(QString());
        } else {
            setText(QStringLiteral("共享台账: 配置错误，MAC 分配已停用"));
            setStyleSheet(QStringLiteral("color: #C62828; font-weight: bold;"));
        }
        setToolTip(link_.problem());
        return;
    }
    QString text = QStringLiteral("共享台账: 站点 %1").arg(shared->station());
    const bool reachable = !shared->server_unusable();
    // What is wrong, in the words an operator can act on: "(权限不足) MAC 分配已暂停".
    if (!reachable)
        text += QLatin1Char(' ') + store_problem_status(shared->server_problem());
    const int waiting = shared->outbox_count();
    if (waiting > 0)
        text += QStringLiteral(" | 待发送 %1").arg(waiting);
    const int held = shared->reserved_count();
    if (held > 0)
        text += QStringLiteral(" | 本站预留 %1 个序号").arg(held);
    QString tip = shared->config().describe_server();
    const int set_aside = shared->set_aside_count();
    if (set_aside > 0) {
        text += QStringLiteral(" | 服务器拒收 %1 条").arg(set_aside);
        tip += QLatin1Char('\n') + QDir::toNativeSeparators(shared->set_aside_path());
    }
    setText(text);
    setStyleSheet(reachable ? QStringLiteral("color: #2E7D32; font-weight: bold;")
                            : QStringLiteral("color: #E65100; font-weight: bold;"));
    setToolTip(tip);
}

void LedgerModeLabel::flush_outbox() {
    SharedLedger *shared = link_.shared();
    if (!shared || flush_)
        return;
    // Also keeps the mode shown true while nothing is recorded or reserved. The thread
    // gets its own connection, which ends with it.
    auto report = std::make_shared<FlushReport>();
    const int limit_ms = PgTimeouts().step_ms;
    flush_ = QThread::create([shared, report, limit_ms] {
        const PgStepBound bound{QDeadlineTimer(limit_ms)};
        if (shared->check_server().isEmpty()) {
            shared->count_reserved();
            // Sending has its own bound per row: a long outbox takes as long as it needs.
            const PgStepBound sending{QDeadlineTimer(QDeadlineTimer::Forever)};
            *report = shared->flush_outbox(true);
        }
    });
    connect(flush_, &QThread::finished, this, [this, report] {
        flush_->deleteLater();
        flush_ = nullptr;
        if (report->sent > 0)
            log_.ok(QStringLiteral("共享台账: %1 条待发送记录已送达").arg(report->sent));
        refresh();
    });
    flush_->start();
}

void LedgerModeLabel::finish_flush() {
    if (!flush_)
        return;
    flush_->wait();
    delete flush_;
    flush_ = nullptr;
}

}  // namespace korvane

#include "shared_ledger/shared_ledger_link.h"

#include <QDir>
#include <QThread>
#include <optional>

#include "records/log.h"
#include "records/mac_ledger.h"
#include "shared_ledger/ledger_steps.h"
#include "shared_ledger/shared_ledger.h"
#include "shared_ledger/shared_ledger_prompts.h"
#include "shared_ledger/station_config.h"

namespace korvane {

SharedLedgerLink::SharedLedgerLink(MacLedger &ledger, Log &log, SharedLedgerPrompts &prompts, QObject *parent)
    : QObject(parent), ledger_(ledger), log_(log), prompts_(prompts) {}

SharedLedgerLink::~SharedLedgerLink() = default;

void SharedLedgerLink::start(const QString &program_dir) {
    const StationConfig config = read_station_config(program_dir);
    if (config.state == StationConfig::State::Unusable) {
        // Never a silent fall-back: the operator must not think the station is protected.
        problem_ = QStringLiteral("共享台账配置无效，MAC 分配已停用: %1").arg(config.problem);
        log_.err(problem_);
        emit status_message(problem_);
        return;
    }
    if (!config.usable())
        return;
    shared_ = std::make_unique<SharedLedger>(config,
                                             QDir(program_dir).filePath(QString::fromLatin1(SHARED_OUTBOX_FILE)));
    SharedLedger *shared = shared_.get();
    if (!shared->config().usable()) {
        // The settings were fine but this machine's identity cannot be kept: the server
        // could not tell it from a copy, so MAC assignment stays refused.
        problem_ = shared->config().problem;
        shared_.reset();
        log_.err(problem_);
        emit status_message(problem_);
        return;
    }
    steps_ = std::make_unique<LedgerSteps>(PgTimeouts().step_ms);
    connect_server(shared);
    log_.msg(QStringLiteral("共享台账: 站点 %1, 服务器 %2").arg(config.station, config.describe_server()));
    // A new identity for this machine, a damaged outbox kept aside: said once, now that
    // the log is there.
    for (const QString &notice : shared->start_notices())
        log_.warn(notice);
}

void SharedLedgerLink::connect_server(SharedLedger *shared) {
    LedgerSteps *steps = steps_.get();
    // Rows are queued in the outbox before the ledger file changes (see follow()). A row
    // recorded on the GUI thread (the single flow, the Ledger tab) is then sent by the
    // steps' thread; a batch worker's row goes from the worker's own thread.
    QThread *gui = thread();
    shared->follow(ledger_, [this, shared, steps, gui](std::function<void()> send) -> std::function<void()> {
        if (QThread::currentThread() != gui)
            return send;
        return [this, shared, steps, send] {
            steps->run_in_background(
                [shared, send] {
                    send();
                    shared->count_reserved();
                },
                [this] { emit state_changed(); });
        };
    });
    // Emitted on whichever thread wrote the row; heard here on the GUI thread.
    connect(shared, &SharedLedger::outbox_changed, this, &SharedLedgerLink::state_changed);
    connect(shared, &SharedLedger::server_changed, this, [this](bool reachable, const QString &why) {
        if (reachable)
            log_.ok(QStringLiteral("共享台账服务器已连接 (%1)").arg(shared_->config().describe_server()));
        else
            log_.err(QStringLiteral("%1 — MAC 分配暂停；仅改 IP 和仅记录照常，记录先存入待发送文件。").arg(why));
        emit state_changed();
    });
    connect(shared, &SharedLedger::row_not_queued, this, [this](const QString &why) { log_.err(why); });
    connect(shared, &SharedLedger::row_set_aside, this, [this](const QString &why) {
        log_.err(why);
        emit state_changed();
    });
    connect(shared, &SharedLedger::mac_conflict, this, [this](const QString &text) { log_.err(text); });
    connect(shared, &SharedLedger::outbox_damaged, this, [this](const QString &text) { log_.warn(text); });
    connect(shared, &SharedLedger::reserved_changed, this, &SharedLedgerLink::state_changed);
}

bool SharedLedgerLink::step_busy() {
    if (!steps_ || !steps_->busy())
        return false;
    log_.warn(QStringLiteral("共享台账: 上一步尚未结束，请稍候。"));
    return true;
}

void SharedLedgerLink::step(const QString &waiting, std::function<void(const std::atomic<bool> &)> work,
                            std::function<void()> done, std::function<void()> cancelled) {
    const bool started = steps_->run(std::move(work), [this, done] {
        prompts_.step_ended();
        emit status_message(QString());
        emit state_changed();
        done();
    });
    if (!started) {
        step_busy();
        if (cancelled)
            cancelled();
        return;
    }
    emit status_message(waiting);
    prompts_.step_waiting(waiting, [this, waiting, cancelled] {
        steps_->cancel();
        const QString text = QStringLiteral("已取消: %1 未向任何设备发送。").arg(waiting);
        log_.warn(text);
        emit status_message(text);
        if (cancelled)
            cancelled();
    });
}

void SharedLedgerLink::reserve(int model, const QList<qint64> &sequence, const QString &what,
                               std::function<void()> granted, std::function<void()> refused) {
    if (!problem_.isEmpty()) {
        log_.err(problem_);
        emit status_message(problem_);
        prompts_.refused(QStringLiteral("MAC 分配已停用"), problem_);
        if (refused)
            refused();
        return;
    }
    if (!shared_) {
        granted();
        return;
    }
    SharedLedger *shared = shared_.get();
    auto out = std::make_shared<ReserveOutcome>();
    LedgerSteps *steps = steps_.get();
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
            log_.msg(QStringLiteral("共享台账: 已预留 %1 (站点 %2)").arg(what, shared_->station()));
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
        log_.err(text);
        emit status_message(text.section(QLatin1Char('\n'), 0, 0));
        prompts_.refused(QStringLiteral("MAC 未预留"), text);
        if (refused)
            refused();
    };
    step(QStringLiteral("正在预留…"), work, done, refused);
}

void SharedLedgerLink::used_sequence_numbers(int model, std::function<void(const QList<int> &)> then) {
    const QList<int> used = ledger_.get_all_sns(model);
    if (!shared_) {
        then(used);
        return;
    }
    SharedLedger *shared = shared_.get();
    auto taken = std::make_shared<std::optional<QList<int>>>();
    auto why = std::make_shared<QString>();
    const auto work = [shared, taken, why](const std::atomic<bool> &) { *taken = shared->taken_numbers(why.get()); };
    const auto done = [this, used, taken, why, then] {
        if (!*taken) {
            log_.warn(QStringLiteral("自动填充只看到本地记录（%1）；开始批量时仍会向服务器预留。").arg(*why));
            then(used);
            return;
        }
        then(used + **taken);
    };
    step(QStringLiteral("正在读取服务器上已用的序号…"), work, done, {});
}

void SharedLedgerLink::release_unused(int model, const QList<qint64> &unused) {
    if (!shared_)
        return;
    SharedLedger *shared = shared_.get();
    auto why = std::make_shared<QString>();
    auto queued = std::make_shared<bool>(false);
    steps_->run_in_background(
        [shared, model, unused, why, queued] {
            if (!unused.isEmpty())
                *why = shared->release(model, unused, queued.get());
            shared->count_reserved();
        },
        [this, why, queued, count = unused.size()] {
            if (count > 0 && why->isEmpty()) {
                log_.msg(QStringLiteral("共享台账: 未使用的序号已释放 (%1 个)").arg(count));
            } else if (count > 0 && *queued) {
                // Not lost: the release goes with the outbox once the server takes it.
                log_.warn(QStringLiteral("共享台账: 未使用的 %1 个序号的释放已存入待发送文件，服务器恢复后释放: %2")
                              .arg(count)
                              .arg(*why));
            } else if (count > 0) {
                // They stay reserved for this station, which may take them again later.
                log_.warn(
                    QStringLiteral("共享台账: 未使用的 %1 个序号未能释放，仍由本站预留: %2").arg(count).arg(*why));
            }
            emit state_changed();
        });
}

}  // namespace korvane

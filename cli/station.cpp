#include "cli/station.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include "cli/terminal.h"
#include "records/ledger_readiness.h"
#include "shared_ledger/ledger_store.h"
#include "shared_ledger/outbox.h"
#include "shared_ledger/pg_connection.h"
#include "shared_ledger/shared_ledger.h"
#include "shared_ledger/station_config.h"

namespace korvane::cli {

namespace {

QString resolve(const QString &dir) {
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() : QDir(dir).absolutePath();
}

}  // namespace

QString one_line(const QString &text) {
    QStringList parts;
    for (const QString &part : text.split(QLatin1Char('\n'))) {
        if (!part.trimmed().isEmpty())
            parts << part.trimmed();
    }
    return parts.join(QLatin1Char(' '));
}

Station::Station(const QString &dir)
    : dir_(resolve(dir)), ledger_(QDir(dir_).filePath(QString::fromLatin1(DEFAULT_LEDGER_FILE))) {
    if (!ledger_.creation_error().isEmpty()) {
        notices_ << QStringLiteral("台账文件无法创建: %1 (%2)")
                        .arg(QDir::toNativeSeparators(ledger_.path), ledger_.creation_error());
    }
    if (const auto other = ledger_.other_instance())
        notices_ << shared_ledger_notice(ledger_.path, *other);
    // A wait for another running tool's change of the ledger is said on standard error,
    // from the main thread (a batch's rows are written on its worker's thread).
    ledger_.set_wait_notice([](const QString &line) {
        if (line.isEmpty())
            return;
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread())
            say(line);
        else
            QMetaObject::invokeMethod(
                app, [line] { say(line); }, Qt::QueuedConnection);
    });

    const StationConfig config = read_station_config(dir_);
    if (config.state == StationConfig::State::Unusable) {
        shared_problem_ = QStringLiteral("共享台账配置无效，MAC 分配已停用: %1").arg(config.problem);
        notices_ << shared_problem_;
        return;
    }
    if (!config.usable())
        return;
    shared_ = std::make_unique<SharedLedger>(config, QDir(dir_).filePath(QString::fromLatin1(SHARED_OUTBOX_FILE)));
    if (!shared_->config().usable()) {
        shared_problem_ = shared_->config().problem;
        shared_.reset();
        notices_ << shared_problem_;
        return;
    }
    notices_ << QStringLiteral("共享台账: 站点 %1, 服务器 %2").arg(config.station, config.describe_server());
    notices_ << shared_->start_notices();
    // Each row is queued in the outbox before the ledger file changes and sent once it is
    // in the file, on the thread that wrote it (a batch's rows on the worker's thread).
    shared_->follow(ledger_);
}

Station::~Station() {
    // A batch worker may still be writing its last row.
    ledger_.wait_idle();
    ledger_.release_instance();
}

QString Station::ledger_refusal() {
    const LedgerReadiness ready = check_ledger_ready(ledger_);
    if (ready)
        return QString();
    return one_line(
        QStringLiteral("[REJECT] %1 %2 %3").arg(ready.problem, ready.remedy, QStringLiteral("未向任何设备发送数据。")));
}

QString Station::opened() {
    for (const QString &notice : notices_)
        say(notice);
    return ledger_refusal();
}

QString Station::reserve(int model, const QList<qint64> &sequence, QString *done) {
    if (!shared_problem_.isEmpty())
        return one_line(shared_problem_);
    if (!shared_)
        return QString();
    const QString what = reservation_subject(model, sequence);
    ReserveOutcome out;
    {
        const PgStepBound bound{QDeadlineTimer(PgTimeouts().step_ms)};
        out = shared_->reserve(model, sequence);
        if (out.conflicts.isEmpty() && !out.ok && bound.statement_abandoned()) {
            // The server may have granted numbers whose answer was lost: given back.
            const PgStepBound release_bound{QDeadlineTimer(PgTimeouts().step_ms)};
            shared_->release(model, sequence);
        }
    }
    if (out.ok) {
        if (done)
            *done = QStringLiteral("共享台账: 已预留 %1 (站点 %2)").arg(what, shared_->station());
        return QString();
    }
    if (!out.conflicts.isEmpty())
        return one_line(QStringLiteral("共享台账拒绝预留 %1:\n%2").arg(what, reservation_conflict_text(out.conflicts)));
    return one_line(QStringLiteral("无法预留 %1，未写入任何设备。\n%2").arg(what, out.error));
}

QString Station::release_unused(int model, const QList<qint64> &unused) {
    if (!shared_ || unused.isEmpty())
        return QString();
    bool queued = false;
    const PgStepBound bound{QDeadlineTimer(PgTimeouts().step_ms)};
    const QString why = shared_->release(model, unused, &queued);
    if (why.isEmpty())
        return QStringLiteral("共享台账: 未使用的序号已释放 (%1 个)").arg(unused.size());
    if (queued)
        return QStringLiteral("共享台账: 未使用的 %1 个序号的释放已存入待发送文件，服务器恢复后释放: %2")
            .arg(unused.size())
            .arg(why);
    return QStringLiteral("共享台账: 未使用的 %1 个序号未能释放，仍由本站预留: %2").arg(unused.size()).arg(why);
}

}  // namespace korvane::cli

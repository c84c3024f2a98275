#include "shared_ledger/shared_ledger.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include "shared_ledger/station_identity.h"

namespace korvane {

namespace {

qint64 now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

SharedLedger::SharedLedger(const StationConfig &config, const QString &outbox_path, const PgTimeouts &timeouts,
                           QObject *parent)
    : QObject(parent), config_(config), timeouts_(timeouts), outbox_(outbox_path) {
    if (config_.host.isEmpty())
        config_.host = this_machine().host;
    // A key given with the settings wins (a program that plays several stations at once);
    // station.ini never gives one.
    const StationIdentity identity = config_.station_key.isEmpty()
                                         ? load_station_identity(QFileInfo(outbox_path).absolutePath())
                                         : StationIdentity{config_.station_key, QString(), QString()};
    if (!identity.notice.isEmpty())
        start_notices_ << identity.notice;
    config_.station_key = identity.key;
    if (identity.key.isEmpty() && config_.usable()) {
        // Without an identity kept from one start to the next the server could not tell
        // this machine from a copy of it: nothing is reserved.
        config_.state = StationConfig::State::Unusable;
        config_.problem = QStringLiteral("共享台账: 本机的站点标识无法保存: %1").arg(identity.problem);
    }
    start_notices_ << outbox_.take_notices();
}

SharedLedger::~SharedLedger() {
    // Stores of threads that have ended went with them; this thread's goes now.
    if (stores_.hasLocalData())
        stores_.setLocalData(nullptr);
}

SharedLedgerStore &SharedLedger::store() {
    if (!stores_.hasLocalData() || !stores_.localData())
        stores_.setLocalData(new SharedLedgerStore(config_, timeouts_));
    return *stores_.localData();
}

void SharedLedger::note_server(const QString &why, StoreProblem problem) {
    const int now = why.isEmpty() ? 1 : 0;
    if (now == 0 && problem == StoreProblem::None)
        problem = StoreProblem::Other;
    problem_.store(int(now == 1 ? StoreProblem::None : problem));
    if (reachable_.exchange(now) != now)
        emit server_changed(now == 1, why);
}

void SharedLedger::report_outbox_notices() {
    for (const QString &text : outbox_.take_notices())
        emit outbox_damaged(text);
}

std::function<void()> SharedLedger::queue_row(const QStringList &columns) {
    SharedRow row;
    row.station = config_.station;
    row.station_key = config_.station_key;
    row.row_uid = config_.station + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    row.recorded_at = QDateTime::currentDateTime();
    row.columns = columns;
    const QString why = outbox_.add(row);
    report_outbox_notices();
    if (!why.isEmpty()) {
        // The row cannot wait in the outbox: one direct try once it is written, so that
        // it is only lost to the shared table if the server is away too.
        return [this, row, why] {
            const QString direct = store().insert_row(row);
            note_server(direct, store().last_problem());
            if (!direct.isEmpty())
                emit row_not_queued(QStringLiteral("共享台账: 记录 %1 未能保存待发送 (%2)，也未能直接发送 (%3)")
                                        .arg(row.columns.value(2), why, direct));
        };
    }
    return [this] {
        emit outbox_changed(outbox_.count());
        flush_outbox(false);
    };
}

void SharedLedger::record_row(const QStringList &columns) { queue_row(columns)(); }

void SharedLedger::follow(MacLedger &ledger, SendWay way) {
    ledger.set_append_hook(
        [this, way](const QStringList &row) -> std::function<void()> {
            std::function<void()> send = queue_row(row);
            return way ? way(std::move(send)) : send;
        },
        {outbox_.path()});
}

FlushReport SharedLedger::flush_outbox(bool retry_now) {
    FlushReport report;
    if (!retry_now && now_ms() < retry_after_ms_.load()) {
        report.waiting = outbox_.count();
        return report;
    }
    // One sender at a time keeps the order. A thread that finds another sending leaves
    // its rows to it: the sender reads the outbox afresh before each row and looks once
    // more after letting go.
    for (int round = 0; round < 2; ++round) {
        if (!sending_.tryLock())
            break;
        for (;;) {
            QString why;
            const QList<SharedRow> rows = outbox_.rows(&why);
            report_outbox_notices();
            if (!why.isEmpty()) {
                report.error = why;
                break;
            }
            if (rows.isEmpty())
                break;
            const SharedRow &first = rows.first();
            SharedLedgerStore &db = store();
            why = db.send(first);
            if (!why.isEmpty() && db.last_refused_for_good()) {
                // The server answered, and will answer the same every time: this row must
                // not hold back the ones after it.
                note_server(QString());
                const QString kept = outbox_.set_aside_first(first.row_uid, why);
                if (!kept.isEmpty()) {
                    report.error = kept;
                    break;
                }
                ++report.set_aside;
                const int count = outbox_.set_aside_count();
                emit row_set_aside(QStringLiteral("共享台账拒绝了记录 %1 (%2)，已移到 %3，后面的记录照常发送: %4")
                                       .arg(first.kind == SharedRow::Kind::Release
                                                ? reservation_subject(first.model_code, first.sequences)
                                                : first.columns.value(2),
                                            first.row_uid, QDir::toNativeSeparators(outbox_.set_aside_path()), why),
                                   count);
                emit outbox_changed(outbox_.count());
                continue;
            }
            note_server(why, db.last_problem());
            if (!why.isEmpty()) {
                report.error = why;
                retry_after_ms_.store(now_ms() + RETRY_PAUSE_MS);
                break;
            }
            retry_after_ms_.store(0);
            if (!db.last_conflict().isEmpty())
                emit mac_conflict(db.last_conflict());
            // Stored on the server; if this removal were lost (a crash right now) the
            // row would go again and the server would keep its first copy.
            why = outbox_.remove_first(first.row_uid);
            if (!why.isEmpty()) {
                report.error = why;
                break;
            }
            ++report.sent;
            emit outbox_changed(outbox_.count());
        }
        sending_.unlock();
        if (!report.error.isEmpty() || outbox_.count() == 0)
            break;
    }
    report.waiting = outbox_.count();
    return report;
}

QString SharedLedger::check_server() {
    const QString why = store().ping();
    note_server(why, store().last_problem());
    return why;
}

ReserveOutcome SharedLedger::reserve(int model_code, const QList<qint64> &sequences) {
    const ReserveOutcome out = store().reserve(model_code, sequences);
    note_server(out.error, out.problem);
    return out;
}

QString SharedLedger::release(int model_code, const QList<qint64> &sequences, bool *queued) {
    if (queued)
        *queued = false;
    if (sequences.isEmpty())
        return QString();
    SharedRow entry;
    entry.kind = SharedRow::Kind::Release;
    entry.station = config_.station;
    entry.station_key = config_.station_key;
    entry.row_uid = config_.station + QStringLiteral("/release/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.recorded_at = QDateTime::currentDateTime();
    entry.model_code = model_code;
    entry.sequences = sequences;
    QString why = outbox_.add(entry);
    report_outbox_notices();
    if (!why.isEmpty()) {
        // Cannot wait in the outbox: one direct try.
        why = store().send(entry);
        note_server(why, store().last_problem());
        return why;
    }
    emit outbox_changed(outbox_.count());
    const FlushReport report = flush_outbox(true);
    if (report.waiting == 0)
        return QString();
    if (queued)
        *queued = true;
    return report.error.isEmpty() ? QStringLiteral("共享台账: 释放在待发送文件中等待发送") : report.error;
}

std::optional<int> SharedLedger::count_reserved(QString *why_out) {
    QString why;
    const std::optional<int> count = store().reserved_count(&why);
    note_server(why, store().last_problem());
    if (why_out)
        *why_out = why;
    if (count && reserved_.exchange(*count) != *count)
        emit reserved_changed(*count);
    return count;
}

std::optional<QList<int>> SharedLedger::taken_numbers(QString *why_out) {
    QString why;
    auto numbers = store().taken_numbers(&why);
    note_server(why, store().last_problem());
    if (why_out)
        *why_out = why;
    return numbers;
}

}  // namespace korvane

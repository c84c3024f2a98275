#include "shared_ledger/shared_ledger.h"

#include <QUuid>

namespace korvane {

namespace {

qint64 now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

SharedLedger::SharedLedger(const StationConfig &config, const QString &outbox_path, const PgTimeouts &timeouts,
                           QObject *parent)
    : QObject(parent), config_(config), timeouts_(timeouts), outbox_(outbox_path) {}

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

void SharedLedger::note_server(const QString &why) {
    const int now = why.isEmpty() ? 1 : 0;
    if (reachable_.exchange(now) != now)
        emit server_changed(now == 1, why);
}

std::function<void()> SharedLedger::queue_row(const QStringList &columns) {
    SharedRow row;
    row.station = config_.station;
    row.row_uid = config_.station + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    row.recorded_at = QDateTime::currentDateTime();
    row.columns = columns;
    const QString why = outbox_.add(row);
    if (!why.isEmpty()) {
        // The row cannot wait in the outbox: one direct try once it is written, so that
        // it is only lost to the shared table if the server is away too.
        return [this, row, why] {
            const QString direct = store().insert_row(row);
            note_server(direct);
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

void SharedLedger::follow(MacLedger &ledger) {
    ledger.set_append_hook([this](const QStringList &row) { return queue_row(row); }, {outbox_.path()});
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
            if (!why.isEmpty()) {
                report.error = why;
                break;
            }
            if (rows.isEmpty())
                break;
            why = store().insert_row(rows.first());
            note_server(why);
            if (!why.isEmpty()) {
                report.error = why;
                retry_after_ms_.store(now_ms() + RETRY_PAUSE_MS);
                break;
            }
            retry_after_ms_.store(0);
            // Stored on the server; if this removal were lost (a crash right now) the
            // row would go again and the server would keep its first copy.
            why = outbox_.remove_first(rows.first().row_uid);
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
    note_server(why);
    return why;
}

ReserveOutcome SharedLedger::reserve(int model_code, const QList<qint64> &sequences) {
    const ReserveOutcome out = store().reserve(model_code, sequences);
    note_server(out.error);
    return out;
}

QString SharedLedger::release(int model_code, const QList<qint64> &sequences) {
    const QString why = store().release(model_code, sequences);
    note_server(why);
    return why;
}

std::optional<QList<int>> SharedLedger::taken_numbers(QString *why_out) {
    QString why;
    auto numbers = store().taken_numbers(&why);
    note_server(why);
    if (why_out)
        *why_out = why;
    return numbers;
}

}  // namespace korvane

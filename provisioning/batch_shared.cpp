// The batch and the shared ledger: the planned numbers are reserved when the operator
// confirms (batch_run.cpp asks), and at the batch's end the reservations no unit can
// carry are given back, so that other stations may use those numbers.
//
// A number is given back only when its unit was certainly never written: the worker
// never sent it a configuration write and it has no row, or its row says it failed
// before anything was sent (not found, no connection, configuration unreadable, subnet
// refused). This holds however the batch ended: finished, halted, or aborted at any
// prompt. A unit whose write went out and that has no row (its worker crashed) keeps
// its number. The release runs off the GUI thread; one that fails (a server outage)
// waits in the outbox.

#include "production_tool.h"
#include "provisioning/provision_worker.h"
#include "records/identity.h"
#include "shared_ledger/ledger_steps.h"
#include "shared_ledger/shared_ledger.h"

using namespace korvane;

namespace {

bool failed_before_writing(const QString &status) {
    return status == QLatin1String("DISCOVER_FAIL") || status == QLatin1String("CONNECT_FAIL") ||
           status == QLatin1String("READ_FAIL") || status == QLatin1String("SUBNET_ERR");
}

}  // namespace

void ProductionTool::_shared_batch_started(ProvisionWorker *worker, int model, const QList<qint64> &sequence,
                                           bool assign_mac) {
    _shared_batch = SharedBatch();
    if (!shared_ledger || !assign_mac)
        return;
    _shared_batch.active = true;
    _shared_batch.model = model;
    _shared_batch.sequence = sequence;
    connect(worker, &ProvisionWorker::writing, this,
            [this](int index) { _shared_batch.writing = qMax(_shared_batch.writing, index); });
}

void ProductionTool::_shared_batch_finished() {
    if (!_shared_batch.active || !shared_ledger)
        return;
    const SharedBatch batch = _shared_batch;
    _shared_batch = SharedBatch();

    // The latest row of each MAC, as the local ledger keeps it.
    QMap<QString, QString> status_of_mac;
    for (const LedgerRecord &row : ledger._read_all())
        status_of_mac.insert(row.value(QStringLiteral("MAC")), row.value(QStringLiteral("状态")));
    QList<qint64> unused;
    for (int i = 0; i < batch.sequence.size(); ++i) {
        const qint64 seq = batch.sequence.at(i);
        const QString mac = mac_to_str(generate_mac(quint32(batch.model), quint64(seq)));
        const QString status = status_of_mac.value(mac);
        const bool never_written = status.isEmpty() ? i > batch.writing : failed_before_writing(status);
        if (never_written)
            unused << seq;
    }
    // Also when nothing is given back: the count of held numbers shown is made afresh.
    SharedLedger *shared = shared_ledger.get();
    auto why = std::make_shared<QString>();
    auto queued = std::make_shared<bool>(false);
    const int model = batch.model;
    _ledger_steps->run_in_background(
        [shared, model, unused, why, queued] {
            if (!unused.isEmpty())
                *why = shared->release(model, unused, queued.get());
            shared->count_reserved();
        },
        [this, why, queued, count = unused.size()] {
            if (count > 0 && why->isEmpty()) {
                log_msg(QStringLiteral("共享台账: 未使用的序号已释放 (%1 个)").arg(count));
            } else if (count > 0 && *queued) {
                // Not lost: the release goes with the outbox once the server takes it.
                log_warn(QStringLiteral("共享台账: 未使用的 %1 个序号的释放已存入待发送文件，服务器恢复后释放: %2")
                             .arg(count)
                             .arg(*why));
            } else if (count > 0) {
                // They stay reserved for this station, which may take them again later.
                log_warn(QStringLiteral("共享台账: 未使用的 %1 个序号未能释放，仍由本站预留: %2").arg(count).arg(*why));
            }
            update_shared_ledger_label();
        });
}

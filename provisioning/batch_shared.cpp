// The batch and the shared ledger: the planned numbers are reserved when the operator
// confirms (batch_run.cpp asks), and at the batch's end the reservations no unit can
// carry are given back, so that other stations may use those numbers.
//
// A number is given back only when its unit was certainly never written: the worker
// never reached it, or its row says it failed before anything was sent (not found,
// no connection, configuration unreadable, subnet refused). A unit that was being
// written when the batch ended without a row (its worker crashed) keeps its number.

#include "production_tool.h"
#include "provisioning/provision_worker.h"
#include "records/identity.h"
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
    connect(worker, &ProvisionWorker::progress, this, [this](int current, int, const QString &) {
        _shared_batch.reached = qMax(_shared_batch.reached, current);
    });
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
        if (i > batch.reached) {
            unused << seq;
            continue;
        }
        const QString mac = mac_to_str(generate_mac(quint32(batch.model), quint64(seq)));
        if (failed_before_writing(status_of_mac.value(mac)))
            unused << seq;
    }
    if (unused.isEmpty())
        return;
    const QString why = shared_ledger->release(batch.model, unused);
    if (why.isEmpty()) {
        log_msg(QStringLiteral("共享台账: 未使用的序号已释放 (%1 个)").arg(unused.size()));
    } else {
        // They stay reserved for this station, which may take them again later.
        log_warn(QStringLiteral("共享台账: 未使用的 %1 个序号未能释放，仍由本站预留: %2").arg(unused.size()).arg(why));
    }
    update_shared_ledger_label();
}

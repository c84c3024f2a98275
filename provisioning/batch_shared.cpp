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

#include "provisioning/batch_panel.h"
#include "provisioning/provision_worker.h"
#include "records/identity.h"
#include "shared_ledger/shared_ledger_link.h"

using namespace korvane;

namespace {

bool failed_before_writing(const QString &status) {
    return status == QLatin1String("DISCOVER_FAIL") || status == QLatin1String("CONNECT_FAIL") ||
           status == QLatin1String("READ_FAIL") || status == QLatin1String("SUBNET_ERR");
}

}  // namespace

void BatchPanel::shared_batch_started(ProvisionWorker *worker, int model, const QList<qint64> &sequence,
                                      bool assign_mac) {
    shared_batch_ = SharedBatch();
    if (!shared_.shared() || !assign_mac)
        return;
    shared_batch_.active = true;
    shared_batch_.model = model;
    shared_batch_.sequence = sequence;
    connect(worker, &ProvisionWorker::writing, this,
            [this](int index) { shared_batch_.writing = qMax(shared_batch_.writing, index); });
}

void BatchPanel::shared_batch_finished() {
    if (!shared_batch_.active || !shared_.shared())
        return;
    const SharedBatch batch = shared_batch_;
    shared_batch_ = SharedBatch();

    // The latest row of each MAC, as the local ledger keeps it.
    QMap<QString, QString> status_of_mac;
    for (const LedgerRecord &row : ledger_._read_all())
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
    shared_.release_unused(batch.model, unused);
}

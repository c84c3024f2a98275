// The batch and the shared ledger: the planned numbers are reserved when the operator
// confirms (batch_run.cpp asks), and at the batch's end the reservations no unit can
// carry are given back, so that other stations may use those numbers.
//
// Which numbers go back is shared_ledger/unused_numbers.h's rule, the command line's too;
// it holds however the batch ended: finished, halted, or aborted at any prompt. The
// release runs off the GUI thread; one that fails (a server outage) waits in the outbox.

#include "window/batch_panel.h"
#include "provisioning/provision_worker.h"
#include "records/mac_ledger.h"
#include "shared_ledger/shared_ledger_link.h"
#include "shared_ledger/unused_numbers.h"

using namespace korvane;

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

    const QList<qint64> unused = numbers_no_unit_carries(batch.model, batch.sequence, batch.writing,
                                                         ledger_._read_all());
    // Also when nothing is given back: the count of held numbers shown is made afresh.
    shared_.release_unused(batch.model, unused);
}

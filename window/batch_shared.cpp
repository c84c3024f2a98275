// The batch and the shared ledger, the window's way: the planned numbers are reserved
// off the GUI thread when the operator has confirmed (the engine asks), and at the
// batch's end the reservations no unit can carry are given back, so that other stations
// may use those numbers. Which numbers go back is the engine's (unused_numbers.h's rule,
// the command line's too). The release runs off the GUI thread; one that fails (a server
// outage) waits in the outbox.

#include "provisioning/provision_worker.h"
#include "records/mac_ledger.h"
#include "shared_ledger/ledger_store.h"
#include "window/batch_label_run.h"
#include "window/batch_panel.h"
#include "shared_ledger/shared_ledger_link.h"

namespace korvane {

bool BatchPanel::shares_numbers() const { return shared_.shared() != nullptr; }

void BatchPanel::reserve(int model, const QList<qint64> &numbers, std::function<void()> granted,
                         std::function<void()> refused) {
    shared_.reserve(model, numbers, reservation_subject(model, numbers), std::move(granted),
                    [this, refused = std::move(refused)] {
                        labels_->cancel();
                        refused();
                    });
}

void BatchPanel::release_unused(int model, const QList<qint64> &unused) {
    // Also when nothing is given back: the count of held numbers shown is made afresh.
    shared_.release_unused(model, unused);
}

}  // namespace korvane

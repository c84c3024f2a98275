#pragma once
// What the batch engine asks of the front end that runs it, at the moments the engine
// chooses: the window answers with its boxes and keeps database steps off its thread,
// the command line answers on its terminal and blocks. Nothing here decides the batch's
// order; that is the engine's (batch_engine.h).

#include <QList>
#include <QString>
#include <functional>

#include "provisioning/batch_plan.h"

namespace korvane {

class MacLedger;

class BatchFrontEnd {
public:
    virtual ~BatchFrontEnd() = default;

    // Whether the ledger can take a row now, asked once the description is accepted and
    // before anything is planned: every unit will need one. When not, the operator has
    // been told why and what to do.
    virtual bool ledger_ready() = 0;
    // The ledger the batch records in, asked once it is ready.
    virtual MacLedger &ledger() = 0;
    // The batch's part number (batch_no: 1..26), asked once the ledger is ready.
    virtual QString part_number(int batch_no) = 0;
    // The operator's go-ahead for the batch as `plan` describes it; false: it does not
    // start.
    virtual bool confirm(const BatchConfirmInput &plan) = 0;
    // Whether MAC numbers are reserved across stations here (a shared ledger).
    virtual bool shares_numbers() const = 0;
    // MAC assignment: the numbers reserved for this station, then `granted`; or the
    // operator is told why not and `refused` runs. Exactly one of them runs, perhaps
    // later, and nothing is sent to a unit before `granted`.
    virtual void reserve(int model, const QList<qint64> &numbers, std::function<void()> granted,
                         std::function<void()> refused) = 0;
    // At the batch's end, where numbers are shared: the reserved numbers no unit can
    // carry go back (`unused` may be empty: the count held is made afresh).
    virtual void release_unused(int model, const QList<qint64> &unused) = 0;
};

}  // namespace korvane

#pragma once
// Which of a finished batch's reserved MAC numbers no unit can carry, so that they may be
// given back for other stations. A number goes back only when its unit was certainly never
// written: the worker never sent it a configuration write and it has no row, or its row
// says it failed before anything was sent (not found, no connection, configuration
// unreadable, subnet refused). A unit whose write went out and that has no row keeps its
// number. Pure.

#include <QList>

#include "records/mac_ledger.h"

namespace korvane {

// `sequence`: the batch's numbers in unit order; `writing`: the highest unit index whose
// configuration write went out (-1 for none); `rows`: the ledger's rows (the latest row of
// a MAC counts).
QList<qint64> numbers_no_unit_carries(int model, const QList<qint64> &sequence, int writing,
                                      const QList<LedgerRecord> &rows);

}  // namespace korvane

#pragma once
// What a batch has written, for every loop of the batch at once: the slots of a station
// write their units side by side, and a unit one slot wrote must never be taken again by
// any of them (the batch's skip set is the batch's, not a slot's). Every member may be
// called from any thread; each call is one step under the set's mutex.

#include <QList>
#include <QMutex>
#include <QString>

#include "provisioning/unit_picker.h"
#include "records/mac_ledger.h"

namespace korvane {

class SharedWrittenUnits {
public:
    void add(const QString &mac, const QString &address);
    void add_ledger_rows(const QList<LedgerRecord> &rows);
    bool contains(const HeardUnit &answer) const;
    // The set as it is now, for sorting one discovery's answers.
    WrittenUnits snapshot() const;

private:
    mutable QMutex mutex_;
    WrittenUnits units_;
};

}  // namespace korvane

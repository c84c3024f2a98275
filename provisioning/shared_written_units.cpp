#include "provisioning/shared_written_units.h"

#include <QMutexLocker>

namespace korvane {

void SharedWrittenUnits::add(const QString &mac, const QString &address) {
    QMutexLocker lock(&mutex_);
    units_.add(mac, address);
}

void SharedWrittenUnits::add_ledger_rows(const QList<LedgerRecord> &rows) {
    QMutexLocker lock(&mutex_);
    units_.add_ledger_rows(rows);
}

bool SharedWrittenUnits::contains(const HeardUnit &answer) const {
    QMutexLocker lock(&mutex_);
    return units_.contains(answer);
}

WrittenUnits SharedWrittenUnits::snapshot() const {
    QMutexLocker lock(&mutex_);
    return units_;
}

}  // namespace korvane

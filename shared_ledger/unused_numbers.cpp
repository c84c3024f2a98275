/*
 * Turns each reserved number into its MAC, looks up that MAC's last row and collects, in unit
 * order, the numbers whose units were never written.
 */
#include "shared_ledger/unused_numbers.h"

#include <QMap>
#include <QSet>

#include "records/identity.h"
#include "records/unit_status.h"

namespace korvane {

QList<qint64> numbers_no_unit_carries(int model, const QList<qint64> &sequence, int writing,
                                      const QList<LedgerRecord> &rows) {
    static const QSet<QString> before_writing{unit_status::DISCOVER_FAIL, unit_status::CONNECT_FAIL,
                                              unit_status::READ_FAIL, unit_status::SUBNET_ERR};
    QMap<QString, QString> latest_status;
    // insert() replaces an earlier value, so the rows must come oldest first.
    for (const LedgerRecord &row : rows)
        latest_status.insert(row.value(QStringLiteral("MAC")), row.value(QStringLiteral("状态")));
    QList<qint64> unused;
    for (int i = 0; i < sequence.size(); ++i) {
        const QString mac = mac_to_str(generate_mac(quint32(model), quint64(sequence.at(i))));
        const auto status = latest_status.constFind(mac);
        // A row's status outranks the position. Without rows and with writing = 2, units 0 to 2
        // keep their numbers and those from 3 on are unused.
        const bool never_written = status == latest_status.constEnd() ? i > writing
                                                                      : before_writing.contains(status.value());
        if (never_written)
            unused << sequence.at(i);
    }
    return unused;
}

}  // namespace korvane

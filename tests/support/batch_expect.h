#pragma once
// Small helpers for batch tests: simulated units numbered by their place in a batch,
// what a unit received, what a ledger row holds, and the bytes a unit should get.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "records/mac_ledger.h"
#include "support/scripted_unit.h"

namespace batch_expect {

// Unit n listens on 127.0.0.(20+n), has MAC 02:FE:00:00:00:n, IP 127.0.0.(100+n),
// gateway 127.0.0.1, mask 255.255.255.0, firmware 2.1.0.n.
scripted::UnitProfile unit_profile(int n);

// The command codes of the frames a unit received on one connection, in order.
QList<int> commands(const peer::ScriptedPeer &unit, int connection = 0);

// The payload of the first frame with this command on one connection (empty if none).
QByteArray payload_of(const peer::ScriptedPeer &unit, int cmd, int connection = 0);

// The seven fields after the time stamp, in column order.
QStringList row_fields(const korvane::LedgerRecord &row);
// The status column of each row.
QStringList statuses(const QList<korvane::LedgerRecord> &rows);
// True when the time column has the form MM-dd HH:mm:ss.
bool has_ledger_time(const korvane::LedgerRecord &row);

// The SET payload a unit should receive: its record with the new values, then 1, 0.
QByteArray expected_set_payload(const QString &ip, const QString &gateway, const QString &mask, const QByteArray &mac);
// The 48-byte product information: PN in 32 bytes, internal code in 16, zero-filled.
QByteArray expected_product_info(const QByteArray &pn, const QByteArray &code);

}  // namespace batch_expect

#pragma once
// The window's own rows on a ledger that other programs write at the same time (the tests
// of the window and command lines on one folder): row n comes from the address IP and
// carries a MAC of its own, 02:4B:09:00:HH:LL from n, which no unit of the tests has, so
// that each program's rows can be told apart and counted afterwards.

#include <QString>

#include "records/mac_ledger.h"

namespace windowrows {

inline const QString IP = QStringLiteral("127.0.0.9");

inline QString mac(int n) {
    return QStringLiteral("02:4B:09:00:%1:%2")
        .arg(n / 256, 2, 16, QLatin1Char('0'))
        .arg(n % 256, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// Records the window's row n as the window records a unit's; its MAC, or an empty text
// when the ledger refused the row.
inline QString append(korvane::MacLedger &ledger, int n) {
    const QString row_mac = mac(n);
    const korvane::LedgerResult recorded = ledger.append(IP, row_mac, QString(), QStringLiteral("PN"),
                                                         QStringLiteral("W-0001"), QString(), QStringLiteral("OK"));
    return recorded ? row_mac : QString();
}

}  // namespace windowrows

#pragma once
// The MAC text the tool gives number `sequence` of model 01, the model the tests'
// batches, reservations and ledger rows use: the tool's own scheme, so that a test
// expects what a unit, a row and a label must carry.

#include <QString>

#include "records/identity.h"

inline QString mac_of(qint64 sequence) {
    return korvane::mac_to_str(korvane::generate_mac(0x01, static_cast<quint64>(sequence)));
}

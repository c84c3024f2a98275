#pragma once
// A ledger row as JSON: the ledger's own column names as keys, each value its text.

#include <QJsonObject>

#include "records/mac_ledger.h"

namespace korvane::cli {

QJsonObject ledger_row_json(const LedgerRecord &record);

}  // namespace korvane::cli

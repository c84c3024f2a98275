#include "cli/ledger_json.h"

namespace korvane::cli {

QJsonObject ledger_row_json(const LedgerRecord &record) {
    QJsonObject row;
    for (const QString &field : LEDGER_FIELDNAMES())
        row.insert(field, record.value(field));
    return row;
}

}  // namespace korvane::cli

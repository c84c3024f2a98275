// ledger: the ledger's records, read as the Ledger tab reads them, filtered by day and
// status.

#include <QDir>
#include <QJsonObject>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/json_lines.h"
#include "cli/ledger_json.h"
#include "cli/station.h"
#include "cli/terminal.h"
#include "records/csv.h"
#include "records/ledger_view.h"

namespace korvane::cli {

int run_ledger(const QCommandLineParser &parser) {
    OptionReader options(parser);
    const QString since = options.month_day(QStringLiteral("since"));
    const QString status = options.text(QStringLiteral("status"));
    if (!options.error().isEmpty())
        return usage_error(options.error());
    const JsonLines json(parser.isSet(QStringLiteral("json")));

    Station station(parser.value(QStringLiteral("dir")));
    const LedgerReadResult read = station.ledger().read_all_detailed();
    if (!read.complete)
        say(QStringLiteral("[WARN] %1").arg(read.problem));

    QList<LedgerRecord> shown;
    for (const LedgerRecord &raw : read.records) {
        const LedgerRecord record = shown_under_current_columns(raw);
        if (!since.isEmpty() && record.value(QStringLiteral("时间")).left(5) < since)
            continue;
        if (!status.isEmpty() && record.value(QStringLiteral("状态")) != status)
            continue;
        shown << record;
    }
    if (json.enabled()) {
        for (const LedgerRecord &record : shown)
            json.write(ledger_row_json(record));
    } else {
        // The ledger's own CSV form (without the formula guard, which is for spreadsheets).
        QByteArray table;
        csv_append_row(table, LEDGER_FIELDNAMES(), false);
        for (const LedgerRecord &record : shown) {
            QStringList cells;
            for (const QString &field : LEDGER_FIELDNAMES())
                cells << record.value(field);
            csv_append_row(table, cells, false);
        }
        print(QString::fromUtf8(table).trimmed().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }
    say(ledger_count_text(shown) + QStringLiteral(" (%1)").arg(QDir::toNativeSeparators(station.ledger().path)));
    return EXIT_DONE;
}

}  // namespace korvane::cli

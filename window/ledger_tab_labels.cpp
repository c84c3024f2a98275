// The Ledger tab's "打印标签": the labels of the selected rows, each drawn from the row
// as recorded (window/label_printer.* prints them).

#include "window/ledger_tab.h"

#include <QMessageBox>
#include <algorithm>

#include "labels/label_text.h"
#include "records/log.h"
#include "window/label_printer.h"
#include "records/unit_status.h"

namespace korvane {

namespace {

const char *const TITLE_LABELS = "打印标签";

// Up to ten rows as "A-0002 (WRITE_FAIL)", one a line, and how many more there are.
QString listed_rows(const QList<LedgerRecord> &records) {
    QStringList lines;
    for (int i = 0; i < records.size() && i < 10; ++i) {
        lines.append(QStringLiteral("%1 (%2)").arg(label_display_text(records.at(i).value(QStringLiteral("内部编号"))),
                                                   label_display_text(records.at(i).value(QStringLiteral("状态")))));
    }
    if (records.size() > 10)
        lines.append(QStringLiteral("... (共 %1 条)").arg(records.size()));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

void LedgerTab::print_selected_labels() {
    const QList<int> rows = selected_rows();
    if (rows.isEmpty()) {
        log_.warn(QStringLiteral("未选择行"));
        return;
    }

    QList<LedgerRecord> chosen;
    QList<LedgerRecord> not_ok;
    for (const int row : rows) {
        const LedgerRecord &record = records_.records.at(row);
        chosen.append(record);
        if (record.value(QStringLiteral("状态")) != unit_status::OK)
            not_ok.append(record);
    }

    if (!not_ok.isEmpty()) {
        // A label says the unit is good unless it names another status: those are printed
        // only when the operator says so.
        const auto answer = QMessageBox::question(window(), QString::fromUtf8(TITLE_LABELS),
                                                  QStringLiteral("选中的 %1 条记录中有 %2 条状态不是 OK：\n%3\n\n"
                                                                 "这些标签上将印出其状态。是否也打印这些标签？\n"
                                                                 "（“否”只打印状态为 OK 的记录）")
                                                      .arg(chosen.size())
                                                      .arg(not_ok.size())
                                                      .arg(listed_rows(not_ok)),
                                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                                  QMessageBox::No);
        if (answer == QMessageBox::No) {
            chosen.erase(std::remove_if(chosen.begin(), chosen.end(),
                                        [](const LedgerRecord &r) {
                                            return r.value(QStringLiteral("状态")) != unit_status::OK;
                                        }),
                         chosen.end());
        } else if (answer != QMessageBox::Yes) {
            return;
        }
    }
    if (chosen.isEmpty()) {
        log_.warn(QStringLiteral("没有要打印的标签"));
        return;
    }
    labels_.print(chosen);
}

}  // namespace korvane

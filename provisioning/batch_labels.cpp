// Labels as the batch goes: with "每台成功后打印标签" ticked, the output is chosen when
// the batch starts, and each unit recorded OK gets its label at once. A label that
// cannot be output never stops the batch nor touches the ledger: it is logged, and the
// labels not printed are listed at the end, to be printed from the Ledger tab. A label
// printed with a warning (its QR code missing, a text cut short) is listed at the end
// too. A PDF is written on a thread of its own: each label is logged when it is in the
// file, and the batch's end (or the window's closing) waits for the last ones.

#include <QCheckBox>
#include <QDate>
#include <QDateTime>
#include <QStringList>

#include "console/label_output_dialog.h"
#include "production_tool.h"

using namespace korvane;

namespace {

// Up to ten lines of a list for a box, and "..." when there are more.
QString first_lines(QStringList lines) {
    if (lines.size() > 10) {
        lines = lines.mid(0, 10);
        lines.append(QStringLiteral("..."));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

bool ProductionTool::_prepare_batch_labels() {
    _batch_labels.reset();
    if (!batch_print_labels->isChecked())
        return true;
    const std::optional<LabelOutput> chosen = ask_label_output(
        this, QStringLiteral("每台设备记录为 OK 后立即打印其标签，输出到："), program_dir, LabelPrinterUse::Later);
    if (!chosen) {
        log_warn(QStringLiteral("未选择标签输出，批量未开始"));
        return false;
    }
    const LabelOutput output = batch_label_output(*chosen, program_dir,
                                                  QDateTime::currentDateTime().toString(
                                                      QStringLiteral("yyyyMMdd_HHmmss")));
    if (!output.note.isEmpty())
        log_warn(output.note);
    _batch_labels = std::make_unique<BatchLabels>(output);
    const QString where = output.describe();
    connect(_batch_labels.get(), &BatchLabels::done, this, [this, where](const LabelOutcome &outcome) {
        const QString code = outcome.label.internal_code;
        if (!outcome.error.isEmpty())
            log_err(QStringLiteral("  [FAIL] Label %1 not printed: %2").arg(code, outcome.error));
        else if (!outcome.warnings.isEmpty())
            log_warn(QStringLiteral("  [WARN] Label %1 → %2: %3")
                         .arg(code, where, outcome.warnings.join(QStringLiteral("; "))));
        else
            log_ok(QStringLiteral("  [OK] Label %1 → %2").arg(code, where));
    });
    log_msg(QStringLiteral("标签输出: %1").arg(output.describe()));
    return true;
}

void ProductionTool::_on_batch_unit_recorded(const LedgerRecord &record) {
    if (!_batch_labels || record.value(QStringLiteral("状态")) != QLatin1String("OK"))
        return;
    _batch_labels->add(label_from_record(record, QDate::currentDate()));
}

QString ProductionTool::_finish_batch_labels() {
    if (!_batch_labels)
        return QString();
    // The file's last labels are logged as they are written, before the totals.
    _batch_labels->finish();
    const std::unique_ptr<BatchLabels> labels = std::move(_batch_labels);
    if (!labels->printed().isEmpty())
        log_ok(QStringLiteral("标签已打印: %1 张 → %2").arg(labels->printed().size()).arg(labels->output().describe()));

    QString box;
    if (!labels->warned().isEmpty()) {
        QStringList warned;
        for (const LabelOutcome &outcome : labels->warned())
            warned.append(QStringLiteral("%1: %2").arg(label_display_text(outcome.label.internal_code),
                                                       outcome.warnings.join(QStringLiteral("; "))));
        log_warn(QStringLiteral("标签有警告 (%1 张): %2").arg(warned.size()).arg(warned.join(QStringLiteral(", "))));
        box += QStringLiteral("\n\n标签有警告: %1 张\n%2").arg(warned.size()).arg(first_lines(warned));
    }
    if (labels->not_printed().isEmpty())
        return box;

    QStringList left;
    for (const LabelModel &label : labels->not_printed())
        left.append(
            QStringLiteral("%1 (%2)").arg(label_display_text(label.internal_code), label_display_text(label.mac)));
    log_warn(QStringLiteral("标签未打印 (%1 张): %2").arg(left.size()).arg(left.join(QStringLiteral(", "))));
    log_warn(QStringLiteral("可在“📋 记录”标签页选中这些记录，点击“打印标签”补打。"));
    return box + QStringLiteral("\n\n标签未打印: %1 张\n%2\n可在“📋 记录”标签页补打。")
                     .arg(left.size())
                     .arg(first_lines(left));
}

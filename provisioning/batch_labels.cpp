// Labels as the batch goes: with "每台成功后打印标签" ticked, the output is chosen when
// the batch starts, and each unit recorded OK gets its label at once. A label that
// cannot be output never stops the batch nor touches the ledger: it is logged, and the
// labels not printed are listed at the end, to be printed from the Ledger tab.

#include <QCheckBox>
#include <QDate>
#include <QStringList>

#include "console/label_output_dialog.h"
#include "production_tool.h"

using namespace korvane;

bool ProductionTool::_prepare_batch_labels() {
    _batch_labels.reset();
    if (!batch_print_labels->isChecked())
        return true;
    const std::optional<LabelOutput> output = ask_label_output(
        this, QStringLiteral("每台设备记录为 OK 后立即打印其标签，输出到："), program_dir, LabelPrinterUse::Later);
    if (!output) {
        log_warn(QStringLiteral("未选择标签输出，批量未开始"));
        return false;
    }
    _batch_labels = std::make_unique<BatchLabels>(*output);
    log_msg(QStringLiteral("标签输出: %1").arg(output->describe()));
    return true;
}

void ProductionTool::_on_batch_unit_recorded(const LedgerRecord &record) {
    if (!_batch_labels || record.value(QStringLiteral("状态")) != QLatin1String("OK"))
        return;
    const LabelModel label = label_from_record(record, QDate::currentDate());
    const QString error = _batch_labels->add(label);
    if (error.isEmpty())
        log_ok(QStringLiteral("  [OK] Label %1 → %2").arg(label.internal_code, _batch_labels->output().describe()));
    else
        log_err(QStringLiteral("  [FAIL] Label %1 not printed: %2").arg(label.internal_code, error));
}

QString ProductionTool::_finish_batch_labels() {
    if (!_batch_labels)
        return QString();
    const std::unique_ptr<BatchLabels> labels = std::move(_batch_labels);
    if (!labels->printed().isEmpty())
        log_ok(QStringLiteral("标签已打印: %1 张 → %2").arg(labels->printed().size()).arg(labels->output().describe()));
    if (labels->not_printed().isEmpty())
        return QString();

    QStringList left;
    for (const LabelModel &label : labels->not_printed())
        left.append(
            QStringLiteral("%1 (%2)").arg(label_display_text(label.internal_code), label_display_text(label.mac)));
    log_warn(QStringLiteral("标签未打印 (%1 张): %2").arg(left.size()).arg(left.join(QStringLiteral(", "))));
    log_warn(QStringLiteral("可在“📋 记录”标签页选中这些记录，点击“打印标签”补打。"));
    QStringList shown = left.mid(0, 10);
    if (left.size() > 10)
        shown.append(QStringLiteral("..."));
    return QStringLiteral("\n\n标签未打印: %1 张\n%2\n可在“📋 记录”标签页补打。")
        .arg(left.size())
        .arg(shown.join(QLatin1Char('\n')));
}

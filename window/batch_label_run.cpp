#include "window/batch_label_run.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QWidget>

#include "window/label_output_dialog.h"
#include "records/log.h"
#include "labels/batch_labels.h"
#include "labels/label_output.h"
#include "labels/label_text.h"
#include "provisioning/batch_engine.h"
#include "records/unit_status.h"

namespace korvane {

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

BatchLabelRun::BatchLabelRun(Log &log, QWidget *box_parent, const QString &program_dir)
    : QObject(box_parent), log_(log), box_parent_(box_parent), program_dir_(program_dir) {}

BatchLabelRun::~BatchLabelRun() = default;

bool BatchLabelRun::prepare() {
    labels_.reset();
    slot_of_.clear();
    const std::optional<LabelOutput> chosen = ask_label_output(box_parent_->window(),
                                                               QStringLiteral(
                                                                   "每台设备记录为 OK 后立即打印其标签，输出到："),
                                                               program_dir_, LabelPrinterUse::Later);
    if (!chosen) {
        log_.warn(QStringLiteral("未选择标签输出，批量未开始"));
        return false;
    }
    const LabelOutput output = batch_label_output(*chosen, program_dir_,
                                                  QDateTime::currentDateTime().toString(
                                                      QStringLiteral("yyyyMMdd_HHmmss")));
    if (!output.note.isEmpty())
        log_.warn(output.note);
    labels_ = std::make_unique<BatchLabels>(output);
    const QString where = output.describe();
    connect(labels_.get(), &BatchLabels::done, this, [this, where](const LabelOutcome &outcome) {
        const QString code = outcome.label.internal_code;
        const int slot = slot_of_.take(code);
        if (!outcome.error.isEmpty())
            log_.err(slot_line(slot, QStringLiteral("  [FAIL] Label %1 not printed: %2").arg(code, outcome.error)));
        else if (!outcome.warnings.isEmpty())
            log_.warn(slot_line(slot, QStringLiteral("  [WARN] Label %1 → %2: %3")
                                          .arg(code, where, outcome.warnings.join(QStringLiteral("; ")))));
        else
            log_.ok(slot_line(slot, QStringLiteral("  [OK] Label %1 → %2").arg(code, where)));
        emit label_done(slot, code, outcome.error.isEmpty());
    });
    log_.msg(QStringLiteral("标签输出: %1").arg(output.describe()));
    return true;
}

void BatchLabelRun::unit_recorded(const LedgerRecord &record, int slot) {
    if (!labels_ || record.value(QStringLiteral("状态")) != unit_status::OK)
        return;
    const LabelModel label = label_from_record(record, QDate::currentDate());
    if (slot > 0)
        slot_of_.insert(label.internal_code, slot);
    labels_->add(label);
}

void BatchLabelRun::cancel() {
    labels_.reset();
    slot_of_.clear();
}

QString BatchLabelRun::finish() {
    if (!labels_)
        return QString();
    // The file's last labels are logged as they are written, before the totals.
    labels_->finish();
    const std::unique_ptr<BatchLabels> labels = std::move(labels_);
    if (!labels->printed().isEmpty())
        log_.ok(
            QStringLiteral("标签已打印: %1 张 → %2").arg(labels->printed().size()).arg(labels->output().describe()));

    QString box;
    if (!labels->warned().isEmpty()) {
        QStringList warned;
        for (const LabelOutcome &outcome : labels->warned())
            warned.append(QStringLiteral("%1: %2").arg(label_display_text(outcome.label.internal_code),
                                                       outcome.warnings.join(QStringLiteral("; "))));
        log_.warn(QStringLiteral("标签有警告 (%1 张): %2").arg(warned.size()).arg(warned.join(QStringLiteral(", "))));
        box += QStringLiteral("\n\n标签有警告: %1 张\n%2").arg(warned.size()).arg(first_lines(warned));
    }
    if (labels->not_printed().isEmpty())
        return box;

    QStringList left;
    for (const LabelModel &label : labels->not_printed())
        left.append(
            QStringLiteral("%1 (%2)").arg(label_display_text(label.internal_code), label_display_text(label.mac)));
    log_.warn(QStringLiteral("标签未打印 (%1 张): %2").arg(left.size()).arg(left.join(QStringLiteral(", "))));
    log_.warn(QStringLiteral("可在“📋 记录”标签页选中这些记录，点击“打印标签”补打。"));
    return box + QStringLiteral("\n\n标签未打印: %1 张\n%2\n可在“📋 记录”标签页补打。")
                     .arg(left.size())
                     .arg(first_lines(left));
}

}  // namespace korvane

// Auto-fill of the batch's first sequence number from the ledger: continue after the
// highest used number, fill the gaps below it, or start again at 0.

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

#include "records/log.h"
#include "window/batch_panel.h"
#include "provisioning/batch_plan.h"
#include "window/unit_ledger_check.h"
#include "records/identity.h"
#include "shared_ledger/shared_ledger_link.h"

namespace korvane {

namespace {

// What the operator chose in an auto-fill dialog.
enum class AutoFillChoice { Continue, Fill, Reset };

// Gaps below the highest used number: continue after it, fill them, or reset. Escape
// and the close button count as fill, the box's one NoRole button.
AutoFillChoice ask_about_gaps(QWidget *parent, const GapAnalysis &gaps) {
    QMessageBox box(parent);
    box.setWindowTitle(gap_dialog_title());
    box.setText(gap_dialog_text(gaps));
    QPushButton *cont = box.addButton(continue_button_text(gaps), QMessageBox::YesRole);
    QPushButton *fill = box.addButton(fill_button_text(gaps), QMessageBox::NoRole);
    box.addButton(reset_button_text(), QMessageBox::ResetRole);
    box.setDefaultButton(cont);
    box.setEscapeButton(fill);
    box.exec();

    QAbstractButton *chosen = box.clickedButton();
    if (chosen == cont)
        return AutoFillChoice::Continue;
    if (chosen == fill)
        return AutoFillChoice::Fill;
    return AutoFillChoice::Reset;
}

// No gaps: continue after the highest used number, or reset. The box has no escape
// button, so Escape and the close button do nothing.
AutoFillChoice ask_to_continue(QWidget *parent, const GapAnalysis &gaps) {
    QMessageBox box(parent);
    box.setWindowTitle(continuous_dialog_title());
    box.setText(continuous_dialog_text(gaps));
    QPushButton *cont = box.addButton(continue_button_text(gaps), QMessageBox::YesRole);
    QPushButton *reset = box.addButton(reset_button_text(), QMessageBox::ResetRole);
    box.setDefaultButton(cont);
    box.exec();
    return box.clickedButton() == reset ? AutoFillChoice::Reset : AutoFillChoice::Continue;
}

}  // namespace

void BatchPanel::auto_fill() {
    pending_gaps_.reset();
    const std::optional<quint8> model = parse_model_code(batch_model->text());
    if (!model) {
        log_.err(QStringLiteral("无效型号代码"));
        return;
    }
    if (shared_.step_busy() || !ledger_check_.readable_for_autofill())
        return;
    // The ledger pools the numbers of every model code and batch letter; a shared ledger
    // adds those used or reserved by any station.
    shared_.used_sequence_numbers(*model, [this](const QList<int> &used) { auto_fill_from(used); });
}

void BatchPanel::auto_fill_from(const QList<int> &used) {
    const std::optional<GapAnalysis> gaps = analyze_gaps(used);
    if (!gaps) {
        batch_start_sn->setValue(1);
        log_.msg(empty_ledger_log());
        return;
    }
    const bool has_gaps = gaps->missing_count != 0;
    switch (has_gaps ? ask_about_gaps(window(), *gaps) : ask_to_continue(window(), *gaps)) {
    case AutoFillChoice::Continue:
        batch_start_sn->setValue(int(qMin<qint64>(gaps->next, batch_start_sn->maximum())));
        // The gap-free box's own text doubles as its log line.
        log_.msg(has_gaps ? continue_log(*gaps) : continuous_dialog_text(*gaps));
        break;
    case AutoFillChoice::Fill:
        pending_gaps_ = gaps->missing;
        batch_start_sn->setValue(int(gaps->missing.first()));
        batch_count->setValue(int(qMin<qint64>(gaps->missing_count, batch_count->maximum())));
        log_.msg(fill_log(*gaps));
        break;
    case AutoFillChoice::Reset:
        batch_start_sn->setValue(0);
        log_.msg(reset_log());
        break;
    }
}

}  // namespace korvane

// Auto-fill of the batch's first sequence number from the ledger: continue after the
// highest used number, fill the gaps below it, or start again at 0.

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

#include "production_tool.h"
#include "provisioning/batch_plan.h"
#include "records/identity.h"

namespace {

// Gaps below the highest used number: continue after it, fill them, or reset. Escape
// and the close button count as fill, the box's one NoRole button.
void ask_about_gaps(ProductionTool *w, const GapAnalysis &gaps) {
    QMessageBox box(w);
    box.setWindowTitle(gap_dialog_title());
    box.setText(gap_dialog_text(gaps));
    QPushButton *cont = box.addButton(continue_button_text(gaps), QMessageBox::YesRole);
    QPushButton *fill = box.addButton(fill_button_text(gaps), QMessageBox::NoRole);
    box.addButton(reset_button_text(), QMessageBox::ResetRole);
    box.setDefaultButton(cont);
    box.setEscapeButton(fill);
    box.exec();

    QAbstractButton *chosen = box.clickedButton();
    if (chosen == cont) {
        w->batch_start_sn->setValue(int(qMin<qint64>(gaps.next, w->batch_start_sn->maximum())));
        w->log_msg(continue_log(gaps));
    } else if (chosen == fill) {
        w->_pending_gap_seq = gaps.missing;
        w->batch_start_sn->setValue(int(gaps.missing.first()));
        w->batch_count->setValue(int(qMin<qint64>(gaps.missing_count, w->batch_count->maximum())));
        w->log_msg(fill_log(gaps));
    } else {
        w->batch_start_sn->setValue(0);
        w->log_msg(reset_log());
    }
}

// No gaps: continue after the highest used number, or reset. The box has no escape
// button, so Escape and the close button do nothing.
void ask_to_continue(ProductionTool *w, const GapAnalysis &gaps) {
    QMessageBox box(w);
    box.setWindowTitle(continuous_dialog_title());
    box.setText(continuous_dialog_text(gaps));
    QPushButton *cont = box.addButton(continue_button_text(gaps), QMessageBox::YesRole);
    QPushButton *reset = box.addButton(reset_button_text(), QMessageBox::ResetRole);
    box.setDefaultButton(cont);
    box.exec();

    if (box.clickedButton() == reset) {
        w->batch_start_sn->setValue(0);
        w->log_msg(reset_log());
    } else {
        w->batch_start_sn->setValue(int(qMin<qint64>(gaps.next, w->batch_start_sn->maximum())));
        w->log_msg(continuous_dialog_text(gaps));
    }
}

}  // namespace

void ProductionTool::auto_fill_sn() {
    _pending_gap_seq.reset();
    const std::optional<quint8> model = parse_model_code(batch_model->text());
    if (!model) {
        log_err(QStringLiteral("无效型号代码"));
        return;
    }
    // The ledger pools the numbers of every model code and batch letter; a shared ledger
    // adds those used or reserved by any station.
    const std::optional<GapAnalysis> gaps = analyze_gaps(_used_sequence_numbers(*model));
    if (!gaps) {
        batch_start_sn->setValue(1);
        log_msg(empty_ledger_log());
        return;
    }
    if (gaps->missing_count == 0)
        ask_to_continue(this, *gaps);
    else
        ask_about_gaps(this, *gaps);
}

// The window's side of a batch: the fields made into a BatchOrder, what the batch engine
// asks (the ledger's box, the confirmation), the prompts, progress and totals it tells,
// the abort, and the window's close step for a running batch. Its boxes belong to the
// window; the batch's order is the engine's.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include "provisioning/batch_engine.h"
#include "records/log.h"
#include "window/batch_label_run.h"
#include "window/batch_panel.h"
#include "window/batch_slots.h"
#include "provisioning/batch_plan.h"
#include "window/hands_free_controls.h"
#include "window/unit_ledger_check.h"
#include "provisioning/provision_worker.h"
#include "records/mac_ledger.h"
#include "shared_ledger/shared_ledger_link.h"

namespace korvane {

bool BatchPanel::running() const { return engine_ && engine_->running(); }

ProvisionWorker *BatchPanel::worker() const { return engine_ ? engine_->worker() : nullptr; }

BatchOrder BatchPanel::order() const {
    BatchOrder order;
    order.start = batch_start_sn->value();
    order.count = batch_count->value();
    order.gaps = pending_gaps_;
    order.assign_mac = batch_assign_mac->isChecked();
    order.model_text = batch_model->text();
    order.assign_ip = batch_assign_ip->isChecked();
    order.base_ip = batch_base_ip->text();
    order.address = connection_address_();
    order.batch_no = batch_no->value();
    order.hands_free = hands_free_->hands_free();
    order.print_labels = batch_print_labels->isChecked();
    order.slot_addresses = batch_slots_->addresses();
    return order;
}

void BatchPanel::start() {
    if (running()) {
        log_.warn(QStringLiteral("批量任务已在运行！"));
        return;
    }
    if (shared_.step_busy())
        return;
    // The previous batch, if any, has ended: the running check above saw to that.
    engine_ = std::make_unique<BatchEngine>(static_cast<BatchFrontEnd &>(*this), *timings_);
    BatchEngine *engine = engine_.get();
    // A refusal comes before anything is planned, so a pending gap list survives for the
    // corrected start.
    connect(engine, &BatchEngine::refused, this, [this](const QString &why) { log_.err(why); });
    // The tiles begin on the batch's slots before the panel shows them.
    batch_slots_->follow(*engine);
    connect(engine, &BatchEngine::started, this, &BatchPanel::batch_started);
    connect(engine, &BatchEngine::progress, this, &BatchPanel::on_progress);
    connect(engine, &BatchEngine::log, this, [this](const QString &text) { log_.msg(text); });
    connect(engine, &BatchEngine::prompt, this, &BatchPanel::on_wait_for_user);
    // A slot's label names its slot.
    connect(engine, &BatchEngine::unit_recorded, this, [this](const LedgerRecord &row) {
        if (engine_->slot_count() == 0)
            labels_->unit_recorded(row);
    });
    connect(engine, &BatchEngine::slot_unit_recorded, labels_,
            [this](int slot, const LedgerRecord &row) { labels_->unit_recorded(row, slot); });
    connect(engine, &BatchEngine::waiting_for_unit, this, [this](int, int, const QString &text) {
        // A batch of slots says it on each slot's tile.
        if (!batch_slots_->tiles_shown())
            hands_free_->show_waiting(text);
        emit status_message(text);
    });
    connect(engine, &BatchEngine::notice, this, [this](const QString &text) { emit status_message(text); });
    connect(engine, &BatchEngine::unit_ended, hands_free_, &HandsFreeControls::unit_ended);
    connect(engine, &BatchEngine::ended, this, &BatchPanel::on_finished);
    engine->start(order());
}

bool BatchPanel::ledger_ready() {
    // Every unit of the batch will need its row: a ledger that cannot take one is found
    // now, before any unit is touched (a pending gap list survives this too).
    return ledger_check_.ready_for_unit();
}

QString BatchPanel::part_number(int batch_no) { return pn_of(batch_no); }

bool BatchPanel::confirm(const BatchConfirmInput &plan) {
    // Where the labels go is asked before the confirmation, which then starts the batch
    // with everything settled; cancelling it leaves a pending gap list in place.
    if (!prepare_labels())
        return false;
    pending_gaps_.reset();
    if (QMessageBox::question(window(), confirm_title(), batch_confirm_text(plan),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        labels_->cancel();
        return false;
    }
    return true;
}

// With the box ticked, asks where the batch's labels go; false when the operator
// cancelled (the batch does not start).
bool BatchPanel::prepare_labels() {
    labels_->cancel();
    if (!batch_print_labels->isChecked())
        return true;
    return labels_->prepare();
}

void BatchPanel::batch_started() {
    // The worker's discovery probe binds UDP port 8082, which a running scan holds, and
    // it reaches the units itself.
    emit started();

    progress_bar->setMaximum(engine_->order().count);
    progress_bar->setValue(0);
    btn_abort->setEnabled(true);
    hands_free_->batch_started(engine_->order().hands_free);
    show_tiles_or_lines();
}

void BatchPanel::show_tiles_or_lines() {
    // The tiles stand where the line and the waiting line were: each slot's line is its
    // tile, and the room they take keeps the tab's buttons in view at 1400 x 800.
    const bool tiles = batch_slots_->tiles_shown();
    progress_label->setVisible(!tiles);
    if (tiles)
        hands_free_->hide_waiting();
}

void BatchPanel::on_wait_for_user(int current, int total, const QString &message) {
    // The worker waits on its ready event until one of the two calls below; the box
    // is modal, so nothing else reaches the worker meanwhile.
    const QMessageBox::StandardButton answer = QMessageBox::question(window(), prompt_title(current, total),
                                                                     prompt_text(message),
                                                                     QMessageBox::Yes | QMessageBox::No,
                                                                     QMessageBox::Yes);
    if (!engine_)
        return;
    if (answer == QMessageBox::Yes)
        engine_->go_on();
    else
        engine_->abort();
}

void BatchPanel::on_progress(int current, int total, const QString &text) {
    hands_free_->hide_waiting();
    progress_bar->setValue(current);
    progress_label->setText(text);
    emit status_message(QStringLiteral("批量: %1/%2 - %3").arg(current).arg(total).arg(text));
}

void BatchPanel::on_finished(const BatchTotals &totals) {
    const int ok = totals.ok;
    const int fail = totals.fail;
    btn_abort->setEnabled(false);
    hands_free_->hide_waiting();
    if (totals.halted()) {
        // Stopped before its last unit: never shown as a success.
        const QString &reason = totals.halt_reason;
        progress_label->setText(halt_label(ok, fail));
        emit status_message(halt_status(ok, fail, reason));
        log_.err(halt_log(ok, fail, reason));
        const QString per_slot = slot_totals_text(totals);
        emit finished(ok, fail);
        const QString labels_left = labels_->finish();
        QMessageBox::critical(window(), halt_box_title(), halt_box_text(ok, fail, reason) + per_slot + labels_left);
        batch_slots_->put_away();
        return;
    }
    progress_label->setText(finish_label(ok, fail));
    emit status_message(finish_status(ok, fail));
    if (fail == 0)
        log_.ok(finish_log(ok, fail));
    else
        log_.warn(finish_log(ok, fail));
    const QString per_slot = slot_totals_text(totals);
    emit finished(ok, fail);
    const QString labels_left = labels_->finish();
    QMessageBox::information(window(), QStringLiteral("批量完成"), finish_box_text(ok, fail) + per_slot + labels_left);
    batch_slots_->put_away();
}

QString BatchPanel::slot_totals_text(const BatchTotals &totals) {
    const QStringList lines = slot_totals_lines(totals);
    if (lines.isEmpty())
        return QString();
    for (const QString &line : lines)
        log_.msg(line);
    return QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
}

void BatchPanel::abort() {
    if (!worker())
        return;
    engine_->abort();
    log_.warn(QStringLiteral("正在中止..."));
}

void BatchPanel::shutdown() {
    if (engine_)
        engine_->stop(2000);
    // The batch's labels still being written reach their output.
    labels_->finish();
}

}  // namespace korvane

// Starting a batch and following it: the checks and confirmation, handing UDP port
// 8082 and the unit over to the worker, its prompts, progress and totals, the abort,
// and the window's close step for a running worker. Its boxes belong to the window.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include "records/log.h"
#include "window/batch_label_run.h"
#include "window/batch_panel.h"
#include "provisioning/batch_plan.h"
#include "window/hands_free_controls.h"
#include "window/unit_ledger_check.h"
#include "provisioning/provision_worker.h"
#include "provisioning/unit_picker.h"
#include "records/identity.h"
#include "shared_ledger/ledger_store.h"
#include "shared_ledger/shared_ledger_link.h"

namespace korvane {

bool BatchPanel::running() const { return worker_ && worker_->isRunning(); }

void BatchPanel::start() {
    if (running()) {
        log_.warn(QStringLiteral("批量任务已在运行！"));
        return;
    }
    if (shared_.step_busy())
        return;
    const QString conn_address = connection_address_().trimmed();
    const bool assign_mac = batch_assign_mac->isChecked();
    const bool assign_ip = batch_assign_ip->isChecked();

    quint32 model = 0;
    if (assign_mac) {
        const std::optional<quint8> parsed = parse_model_code(batch_model->text());
        if (!parsed) {
            log_.err(QStringLiteral("无效型号代码"));
            return;
        }
        model = *parsed;
    }
    const qint64 start = batch_start_sn->value();
    const int count = batch_count->value();
    const QString base_ip = assign_ip ? batch_base_ip->text().trimmed() : QString();

    // Refused like an invalid model: before anything is planned, so a pending gap list
    // survives for the corrected start.
    const QString address_error = batch_address_error(conn_address, assign_ip, base_ip);
    if (!address_error.isEmpty()) {
        log_.err(address_error);
        return;
    }
    const bool hands_free = hands_free_->hands_free();
    const QString hands_free_error = hands_free ? hands_free_refusal(assign_mac, assign_ip) : QString();
    if (!hands_free_error.isEmpty()) {
        log_.err(hands_free_error);
        return;
    }

    // Every unit of the batch will need its row: a ledger that cannot take one is found
    // now, before any unit is touched (a pending gap list survives this too).
    if (!ledger_check_.ready_for_unit())
        return;

    // Where the labels go is asked before the confirmation, which then starts the batch
    // with everything settled; cancelling it leaves a pending gap list in place.
    if (!prepare_labels())
        return;

    const QList<qint64> sequence = batch_sequence(pending_gaps_, start, count);
    pending_gaps_.reset();
    const int batch = batch_no->value();
    const QString part_number = this->part_number(batch);
    const QChar letter = batch_num_to_letter(batch);
    const QString subnet = subnet_of(conn_address);

    BatchConfirmInput confirm;
    confirm.count = count;
    confirm.part_number = part_number;
    confirm.batch_letter = letter;
    confirm.sequence = sequence;
    confirm.assign_mac = assign_mac;
    confirm.base_ip = base_ip;
    confirm.subnet = subnet;
    confirm.shared_ledger = shared_.shared() != nullptr;
    if (QMessageBox::question(window(), confirm_title(), batch_confirm_text(confirm),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        labels_->cancel();
        return;
    }
    // With a shared ledger no unit gets a MAC whose number is not reserved for this station;
    // the reservation is asked off the GUI thread, and the batch starts once it is granted.
    // Hands-free, the worker watches the factory address the connection bar names.
    const QString hands_free_address = hands_free ? conn_address : QString();
    const auto launch = [this, model, sequence, base_ip, subnet, assign_mac, part_number, letter, count,
                         hands_free_address] {
        start_worker(model, sequence, base_ip, subnet, assign_mac, part_number, letter, count, hands_free_address);
    };
    if (!assign_mac) {
        launch();
        return;
    }
    shared_.reserve(int(model), sequence, korvane::reservation_subject(int(model), sequence), launch,
                    [this] { labels_->cancel(); });
}

// With the box ticked, asks where the batch's labels go; false when the operator
// cancelled (the batch does not start).
bool BatchPanel::prepare_labels() {
    labels_->cancel();
    if (!batch_print_labels->isChecked())
        return true;
    return labels_->prepare();
}

void BatchPanel::start_worker(quint32 model, const QList<qint64> &sequence, const QString &base_ip,
                              const QString &subnet, bool assign_mac, const QString &part_number, QChar letter,
                              int count, const QString &hands_free_address) {
    // The worker's discovery probe binds UDP port 8082, which a running scan holds, and
    // it reaches the units itself.
    emit started();

    progress_bar->setMaximum(count);
    progress_bar->setValue(0);
    btn_abort->setEnabled(true);

    // The previous worker, if any, has finished: the running check above saw to that.
    worker_ = std::make_unique<ProvisionWorker>(model, sequence, base_ip, &ledger_, subnet, assign_mac, part_number,
                                                QString(letter), *timings_);
    ProvisionWorker *worker = worker_.get();
    connect(worker, &ProvisionWorker::progress, this, &BatchPanel::on_progress);
    connect(worker, &ProvisionWorker::finished, this, &BatchPanel::on_finished);
    connect(worker, &ProvisionWorker::log, this, [this](const QString &text) { log_.msg(text); });
    connect(worker, &ProvisionWorker::wait_for_user, this, &BatchPanel::on_wait_for_user);
    halt_reason_.clear();
    connect(worker, &ProvisionWorker::halted, this, [this](const QString &reason) { halt_reason_ = reason; });
    connect(worker, &ProvisionWorker::recorded, labels_, &BatchLabelRun::unit_recorded);
    const bool hands_free = !hands_free_address.isEmpty();
    if (hands_free) {
        worker->set_hands_free(hands_free_address);
        connect(worker, &ProvisionWorker::waiting_for_unit, this, [this](int, int, const QString &text) {
            hands_free_->show_waiting(text);
            emit status_message(text);
        });
    }
    connect(worker, &ProvisionWorker::notice, this, [this](const QString &text) { emit status_message(text); });
    hands_free_->batch_started(hands_free);
    connect(worker, &ProvisionWorker::unit_ended, hands_free_, &HandsFreeControls::unit_ended);
    shared_batch_started(worker, int(model), sequence, assign_mac);
    worker->start();
}

void BatchPanel::on_wait_for_user(int current, int total, const QString &message) {
    // The worker waits on its ready event until one of the two calls below; the box
    // is modal, so nothing else reaches the worker meanwhile.
    const QMessageBox::StandardButton answer = QMessageBox::question(window(), prompt_title(current, total),
                                                                     prompt_text(message),
                                                                     QMessageBox::Yes | QMessageBox::No,
                                                                     QMessageBox::Yes);
    if (!worker_)
        return;
    if (answer == QMessageBox::Yes)
        worker_->user_continue();
    else
        worker_->abort();
}

void BatchPanel::on_progress(int current, int total, const QString &text) {
    hands_free_->hide_waiting();
    progress_bar->setValue(current);
    progress_label->setText(text);
    emit status_message(QStringLiteral("批量: %1/%2 - %3").arg(current).arg(total).arg(text));
}

void BatchPanel::on_finished(int ok, int fail) {
    btn_abort->setEnabled(false);
    hands_free_->hide_waiting();
    if (!halt_reason_.isEmpty()) {
        // Stopped before its last unit: never shown as a success.
        const QString reason = halt_reason_;
        halt_reason_.clear();
        progress_label->setText(halt_label(ok, fail));
        emit status_message(halt_status(ok, fail, reason));
        log_.err(halt_log(ok, fail, reason));
        shared_batch_finished();
        emit finished(ok, fail);
        const QString labels_left = labels_->finish();
        QMessageBox::critical(window(), halt_box_title(), halt_box_text(ok, fail, reason) + labels_left);
        return;
    }
    progress_label->setText(finish_label(ok, fail));
    emit status_message(finish_status(ok, fail));
    if (fail == 0)
        log_.ok(finish_log(ok, fail));
    else
        log_.warn(finish_log(ok, fail));
    shared_batch_finished();
    emit finished(ok, fail);
    const QString labels_left = labels_->finish();
    QMessageBox::information(window(), QStringLiteral("批量完成"), finish_box_text(ok, fail) + labels_left);
}

void BatchPanel::abort() {
    if (!worker_)
        return;
    worker_->abort();
    log_.warn(QStringLiteral("正在中止..."));
}

void BatchPanel::shutdown() {
    if (running()) {
        worker_->abort();
        worker_->wait(2000);
        // A worker still running may be in the middle of a ledger row: let the row finish
        // before the process ends. Rewrites are atomic, so a row begun later is either whole
        // or absent.
        ledger_.wait_idle();
    }
    // The batch's labels still being written reach their output.
    labels_->finish();
}

}  // namespace korvane

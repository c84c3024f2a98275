// Starting a batch and following it: the checks and confirmation, handing UDP port
// 8082 and the unit over to the worker, its prompts, progress and totals, the abort,
// and the window's close step for a running worker.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>

#include "console/connection_bar.h"
#include "device_io/tcp_client.h"
#include "production_tool.h"
#include "provisioning/batch_plan.h"
#include "provisioning/hands_free_controls.h"
#include "provisioning/provision_worker.h"
#include "provisioning/unit_picker.h"
#include "records/identity.h"
#include "shared_ledger/ledger_store.h"

namespace korvane {

bool ProductionTool::batch_running() const { return provision_worker && provision_worker->isRunning(); }

void ProductionTool::provision_batch() {
    if (batch_running()) {
        log_warn(QStringLiteral("批量任务已在运行！"));
        return;
    }
    if (_shared_step_busy())
        return;
    const QString conn_address = connection_bar->address().trimmed();
    const bool assign_mac = batch_assign_mac->isChecked();
    const bool assign_ip = batch_assign_ip->isChecked();

    quint32 model = 0;
    if (assign_mac) {
        const std::optional<quint8> parsed = parse_model_code(batch_model->text());
        if (!parsed) {
            log_err(QStringLiteral("无效型号代码"));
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
        log_err(address_error);
        return;
    }
    const bool hands_free = _hands_free && _hands_free->hands_free();
    const QString hands_free_error = hands_free ? hands_free_refusal(assign_mac, assign_ip) : QString();
    if (!hands_free_error.isEmpty()) {
        log_err(hands_free_error);
        return;
    }

    // Every unit of the batch will need its row: a ledger that cannot take one is found
    // now, before any unit is touched (a pending gap list survives this too).
    if (!_ledger_ready_for_unit())
        return;

    // Where the labels go is asked before the confirmation, which then starts the batch
    // with everything settled; cancelling it leaves a pending gap list in place.
    if (!_prepare_batch_labels())
        return;

    const QList<qint64> sequence = batch_sequence(_pending_gap_seq, start, count);
    _pending_gap_seq.reset();
    const int batch = batch_no->value();
    const QString part_number = _assemble_pn(last_brand(), last_model(), batch);
    const QChar letter = _batch_num_to_letter(batch);
    const QString subnet = subnet_of(conn_address);

    BatchConfirmInput confirm;
    confirm.count = count;
    confirm.part_number = part_number;
    confirm.batch_letter = letter;
    confirm.sequence = sequence;
    confirm.assign_mac = assign_mac;
    confirm.base_ip = base_ip;
    confirm.subnet = subnet;
    confirm.shared_ledger = shared_ledger != nullptr;
    if (QMessageBox::question(this, confirm_title(), batch_confirm_text(confirm), QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes) {
        _batch_labels.reset();
        return;
    }
    // With a shared ledger no unit gets a MAC whose number is not reserved for this station;
    // the reservation is asked off the GUI thread, and the batch starts once it is granted.
    // Hands-free, the worker watches the factory address the connection bar names.
    const QString hands_free_address = hands_free ? conn_address : QString();
    const auto launch = [this, model, sequence, base_ip, subnet, assign_mac, part_number, letter, count,
                         hands_free_address] {
        _start_batch_worker(model, sequence, base_ip, subnet, assign_mac, part_number, letter, count,
                            hands_free_address);
    };
    if (!assign_mac) {
        launch();
        return;
    }
    _shared_reserve(int(model), sequence, korvane::reservation_subject(int(model), sequence), launch,
                    [this] { _batch_labels.reset(); });
}

void ProductionTool::_start_batch_worker(quint32 model, const QList<qint64> &sequence, const QString &base_ip,
                                         const QString &subnet, bool assign_mac, const QString &part_number,
                                         QChar letter, int count, const QString &hands_free_address) {
    // The worker's discovery probe binds UDP port 8082, which a running scan holds.
    _stop_scan_for_batch();
    if (tcp_client->is_connected())
        tcp_client->disconnect_from_device();

    progress_bar->setMaximum(count);
    progress_bar->setValue(0);
    btn_abort->setEnabled(true);

    // The previous worker, if any, has finished: the running check above saw to that.
    provision_worker = std::make_unique<ProvisionWorker>(model, sequence, base_ip, &ledger, subnet, assign_mac,
                                                         part_number, QString(letter), *worker_timings);
    ProvisionWorker *worker = provision_worker.get();
    connect(worker, &ProvisionWorker::progress, this, &ProductionTool::on_batch_progress);
    connect(worker, &ProvisionWorker::finished, this, &ProductionTool::on_batch_finished);
    connect(worker, &ProvisionWorker::log, this, [this](const QString &text) { log_msg(text); });
    connect(worker, &ProvisionWorker::wait_for_user, this, &ProductionTool::on_batch_wait_for_user);
    _batch_halt_reason.clear();
    connect(worker, &ProvisionWorker::halted, this, [this](const QString &reason) { _batch_halt_reason = reason; });
    connect(worker, &ProvisionWorker::recorded, this, &ProductionTool::_on_batch_unit_recorded);
    const bool hands_free = !hands_free_address.isEmpty();
    if (hands_free) {
        worker->set_hands_free(hands_free_address);
        connect(worker, &ProvisionWorker::waiting_for_unit, this, [this](int, int, const QString &text) {
            _hands_free->show_waiting(text);
            statusBar()->showMessage(text);
        });
    }
    connect(worker, &ProvisionWorker::notice, this, [this](const QString &text) { statusBar()->showMessage(text); });
    if (_hands_free) {
        _hands_free->batch_started(hands_free);
        connect(worker, &ProvisionWorker::unit_ended, _hands_free, &HandsFreeControls::unit_ended);
    }
    _shared_batch_started(worker, int(model), sequence, assign_mac);
    worker->start();
}

void ProductionTool::on_batch_wait_for_user(int current, int total, const QString &message) {
    // The worker waits on its ready event until one of the two calls below; the box
    // is modal, so nothing else reaches the worker meanwhile.
    const QMessageBox::StandardButton answer = QMessageBox::question(this, prompt_title(current, total),
                                                                     prompt_text(message),
                                                                     QMessageBox::Yes | QMessageBox::No,
                                                                     QMessageBox::Yes);
    if (!provision_worker)
        return;
    if (answer == QMessageBox::Yes)
        provision_worker->user_continue();
    else
        provision_worker->abort();
}

void ProductionTool::on_batch_progress(int current, int total, const QString &text) {
    if (_hands_free)
        _hands_free->hide_waiting();
    progress_bar->setValue(current);
    progress_label->setText(text);
    statusBar()->showMessage(QStringLiteral("批量: %1/%2 - %3").arg(current).arg(total).arg(text));
}

void ProductionTool::on_batch_finished(int ok, int fail) {
    btn_abort->setEnabled(false);
    if (_hands_free)
        _hands_free->hide_waiting();
    if (!_batch_halt_reason.isEmpty()) {
        // Stopped before its last unit: never shown as a success.
        const QString reason = _batch_halt_reason;
        _batch_halt_reason.clear();
        progress_label->setText(halt_label(ok, fail));
        statusBar()->showMessage(halt_status(ok, fail, reason));
        log_err(halt_log(ok, fail, reason));
        _shared_batch_finished();
        refresh_ledger();
        const QString labels_left = _finish_batch_labels();
        QMessageBox::critical(this, halt_box_title(), halt_box_text(ok, fail, reason) + labels_left);
        return;
    }
    progress_label->setText(finish_label(ok, fail));
    statusBar()->showMessage(finish_status(ok, fail));
    if (fail == 0)
        log_ok(finish_log(ok, fail));
    else
        log_warn(finish_log(ok, fail));
    _shared_batch_finished();
    refresh_ledger();
    const QString labels_left = _finish_batch_labels();
    QMessageBox::information(this, QStringLiteral("批量完成"), finish_box_text(ok, fail) + labels_left);
}

void ProductionTool::abort_batch() {
    if (!provision_worker)
        return;
    provision_worker->abort();
    log_warn(QStringLiteral("正在中止..."));
}

void ProductionTool::shutdown_batch() {
    if (!batch_running())
        return;
    provision_worker->abort();
    provision_worker->wait(2000);
    // A worker still running may be in the middle of a ledger row: let the row finish
    // before the process ends. Rewrites are atomic, so a row begun later is either whole
    // or absent.
    ledger.wait_idle();
}

}  // namespace korvane

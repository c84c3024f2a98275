// The single panel's write button over the window's own connection: the checks before
// anything is sent, then the single-unit flow (provisioning/single_unit_flow.*) with its
// lines in the log, and at its end the boxes: the ledger's failure, the reboot question
// and the unit's label.
//
// Answers arrive as data_received on the GUI thread. While a flow runs it holds that
// signal instead of the connection bar (flow_started / flow_ended tell the window), so
// that at every moment exactly one of the two receives each frame.
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>

#include "window/label_printer.h"
#include "records/log.h"
#include "device_io/tcp_client.h"
#include "window/unit_ledger_check.h"
#include "window/single_panel.h"
#include "records/device_memory.h"
#include "records/identity.h"
#include "shared_ledger/ledger_store.h"
#include "shared_ledger/shared_ledger_link.h"

namespace korvane {

void SinglePanel::write() {
    // There is never more than one flow. A flow has no time-out, so one whose answer
    // never came would otherwise keep the connection bar away for good: a new press
    // ends it, says where it stood, and starts afresh.
    if (flow_ && flow_->running()) {
        const QString step = flow_->pending()->step;
        flow_->abandon();
        services_.log.warn(abandoned_flow_line(step));
    }

    if (!connected_or_say_so())
        return;
    if (services_.shared.step_busy())
        return;

    const int batch = batch_no_->value();
    const QString pn = assemble_pn(services_.memory.brand(), services_.memory.model(), batch, QDate::currentDate());
    const QString ic = internal_code(batch_num_to_letter(batch), seq_->value());
    const SinglePlan plan = plan_single_provision(assign_mac_->isChecked(), model_->text(), quint32(mac_sn_->value()),
                                                  assign_ip_->isChecked(), new_ip_->text(), pn, ic);
    if (!plan.pending) {
        services_.log.err(plan.error);
        return;
    }
    // With a shared ledger the MAC's number is reserved before anything is sent, off the
    // GUI thread; the flow goes on once it is granted.
    if (plan.pending->assign_mac) {
        const auto identity = generated_mac_identity(plan.pending->mac_str);
        if (identity) {
            const PendingProvision pending = *plan.pending;
            services_.shared.reserve(identity->first, {identity->second},
                                     reservation_subject(identity->first, {identity->second}),
                                     [this, pending] { begin(pending); });
            return;
        }
    }
    begin(*plan.pending);
}

std::optional<PendingProvision> SinglePanel::pending() const {
    if (!flow_)
        return std::nullopt;
    return flow_->pending();
}

bool SinglePanel::connected_or_say_so() {
    if (services_.client.is_connected())
        return true;
    QMessageBox::warning(window(), QStringLiteral("未连接"), QStringLiteral("请先连接设备。"));
    return false;
}

void SinglePanel::begin(const PendingProvision &pending) {
    // The wait for a reservation may have outlived the connection.
    if (!connected_or_say_so())
        return;
    // The unit's row must be possible before the unit gets a new identity.
    if (!services_.ledger_check.ready_for_unit())
        return;

    SingleUnitFlow *unit_flow = flow();
    emit flow_started();
    unit_flow->start(pending, services_.unit_address);
}

SingleUnitFlow *SinglePanel::flow() {
    if (!flow_) {
        flow_ = new SingleUnitFlow(&services_.client, &services_.ledger, this);
        connect(flow_, &SingleUnitFlow::line, this, &SinglePanel::log_flow_line);
        connect(flow_, &SingleUnitFlow::ended, this, &SinglePanel::on_flow_ended);
    }
    return flow_;
}

void SinglePanel::log_flow_line(const QString &text, SingleUnitFlow::LineKind kind) {
    switch (kind) {
    case SingleUnitFlow::LineKind::Info:
        services_.log.msg(text);
        break;
    case SingleUnitFlow::LineKind::Ok:
        services_.log.ok(text);
        break;
    case SingleUnitFlow::LineKind::Error:
        services_.log.err(text);
        break;
    case SingleUnitFlow::LineKind::Warning:
        services_.log.warn(text);
        break;
    }
}

void SinglePanel::on_flow_ended(const SingleUnitFlow::Result &result) {
    // The connection bar takes the client's frames back (and the Ledger tab reads the
    // row) before any box opens: the boxes run an event loop, and frames arriving
    // meanwhile belong to the bar.
    emit flow_ended();

    const PendingProvision &p = result.plan;
    if (!result.ledger_problem.isEmpty()) {
        QMessageBox::warning(window(), QStringLiteral("台账写入失败"),
                             ledger_failure_text(result.status, result.row_mac, p.new_ip, p.part_number,
                                                 p.internal_code, result.ledger_problem));
    }
    if (result.outcome != SingleUnitFlow::Outcome::Written)
        return;

    QMessageBox question(QMessageBox::Question, QStringLiteral("写入成功"),
                         reboot_question_text(p.part_number, p.internal_code, p.new_ip),
                         QMessageBox::Yes | QMessageBox::No, window());
    question.setDefaultButton(QMessageBox::Yes);
    // The unit's label is offered only for a row that is in the ledger.
    if (result.ledger_problem.isEmpty())
        question.setCheckBox(new QCheckBox(QStringLiteral("打印此设备的标签")));
    const int answer_button = question.exec();
    const bool print_label = question.checkBox() && question.checkBox()->isChecked();
    if (answer_button == QMessageBox::Yes)
        flow_->reboot();
    else
        flow_->skip_reboot();
    if (print_label)
        services_.labels.print({result.row});
}

}  // namespace korvane

// The single panel's write button over the window's own connection: the checks before
// anything is sent, then the single-unit flow (provisioning/single_unit_flow.*) with its
// lines in the log, and at its end the boxes: the ledger's failure, the reboot question
// and the unit's label.
//
// Answers arrive as data_received on the GUI thread. While a flow runs it holds that
// signal instead of the window's dispatcher, which takes it back when the flow ends, so
// that at every moment exactly one of the two receives each frame.
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>

#include "console/connection_bar.h"
#include "device_io/tcp_client.h"
#include "production_tool.h"
#include "provisioning/single_provision.h"
#include "provisioning/single_unit_flow.h"
#include "records/identity.h"
#include "shared_ledger/ledger_store.h"

namespace korvane {

void ProductionTool::provision_single() {
    // There is never more than one flow. A flow has no time-out, so one whose answer
    // never came would otherwise keep the dispatcher away for good: a new press ends
    // it, says where it stood, and starts afresh.
    if (_single_flow && _single_flow->running()) {
        const QString step = _single_flow->pending()->step;
        _single_flow->abandon();
        log_warn(abandoned_flow_line(step));
    }

    if (!tcp_client->is_connected()) {
        QMessageBox::warning(this, QStringLiteral("未连接"), QStringLiteral("请先连接设备。"));
        return;
    }
    if (_shared_step_busy())
        return;

    const int batch = single_batch_no->value();
    const QString pn = _assemble_pn(last_brand(), last_model(), batch);
    const QString ic = internal_code(_batch_num_to_letter(batch), single_seq->value());
    const SinglePlan plan = plan_single_provision(single_assign_mac->isChecked(), prov_model->text(),
                                                  quint32(prov_sn->value()), single_assign_ip->isChecked(),
                                                  prov_new_ip->text(), pn, ic);
    if (!plan.pending) {
        log_err(plan.error);
        return;
    }
    // With a shared ledger the MAC's number is reserved before anything is sent, off the
    // GUI thread; the flow goes on once it is granted.
    if (plan.pending->assign_mac) {
        const auto identity = korvane::generated_mac_identity(plan.pending->mac_str);
        if (identity) {
            const PendingProvision pending = *plan.pending;
            _shared_reserve(identity->first, {identity->second},
                            korvane::reservation_subject(identity->first, {identity->second}),
                            [this, pending] { _begin_single_provision(pending); });
            return;
        }
    }
    _begin_single_provision(*plan.pending);
}

void ProductionTool::_begin_single_provision(const PendingProvision &pending) {
    // The wait for a reservation may have outlived the connection.
    if (!tcp_client->is_connected()) {
        QMessageBox::warning(this, QStringLiteral("未连接"), QStringLiteral("请先连接设备。"));
        return;
    }
    // The unit's row must be possible before the unit gets a new identity.
    if (!_ledger_ready_for_unit())
        return;

    SingleUnitFlow *flow = _single_unit_flow();
    connection_bar->hold_answers();
    flow->start(pending, [this] { return connection_bar->address(); });
}

SingleUnitFlow *ProductionTool::_single_unit_flow() {
    if (!_single_flow) {
        _single_flow = new SingleUnitFlow(tcp_client, &ledger, this);
        connect(_single_flow, &SingleUnitFlow::line, this, &ProductionTool::_log_single_flow_line);
        connect(_single_flow, &SingleUnitFlow::ended, this, &ProductionTool::_single_flow_ended);
    }
    return _single_flow;
}

std::optional<PendingProvision> ProductionTool::_pending_provision() const {
    if (!_single_flow)
        return std::nullopt;
    return _single_flow->pending();
}

void ProductionTool::_log_single_flow_line(const QString &text, SingleUnitFlow::LineKind kind) {
    switch (kind) {
    case SingleUnitFlow::LineKind::Info:
        log_msg(text);
        break;
    case SingleUnitFlow::LineKind::Ok:
        log_ok(text);
        break;
    case SingleUnitFlow::LineKind::Error:
        log_err(text);
        break;
    case SingleUnitFlow::LineKind::Warning:
        log_warn(text);
        break;
    }
}

void ProductionTool::_single_flow_ended(const SingleUnitFlow::Result &result) {
    // The dispatcher takes the client's frames back before any box opens: the boxes run
    // an event loop, and frames arriving meanwhile belong to it.
    connection_bar->release_answers();
    refresh_ledger();

    const PendingProvision &p = result.plan;
    if (!result.ledger_problem.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("台账写入失败"),
                             ledger_failure_text(result.status, result.row_mac, p.new_ip, p.part_number,
                                                 p.internal_code, result.ledger_problem));
    }
    if (result.outcome != SingleUnitFlow::Outcome::Written)
        return;

    QMessageBox question(QMessageBox::Question, QStringLiteral("写入成功"),
                         reboot_question_text(p.part_number, p.internal_code, p.new_ip),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::Yes);
    // The unit's label is offered only for a row that is in the ledger.
    if (result.ledger_problem.isEmpty())
        question.setCheckBox(new QCheckBox(QStringLiteral("打印此设备的标签")));
    const int answer_button = question.exec();
    const bool print_label = question.checkBox() && question.checkBox()->isChecked();
    if (answer_button == QMessageBox::Yes)
        _single_flow->reboot();
    else
        _single_flow->skip_reboot();
    if (print_label)
        print_label_records({result.row});
}

}  // namespace korvane

// The single-unit flow over the window's own connection: read the configuration,
// patch MAC and/or IP, check the subnet, write it, write PN and internal code, record
// the row, offer a reboot.
//
// Answers arrive as data_received on the GUI thread. While a flow runs it holds that
// signal instead of the window's dispatcher, and gives it back when it ends, so that
// at every moment exactly one of the two receives each frame.
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QCheckBox>

#include "device_io/tcp_client.h"
#include "production_tool.h"
#include "protocol/net_config.h"
#include "provisioning/single_provision.h"
#include "records/identity.h"
#include "shared_ledger/ledger_store.h"

namespace korvane {

void ProductionTool::provision_single() {
    // There is never more than one flow. A flow has no time-out, so one whose answer
    // never came would otherwise keep the dispatcher away for good: a new press ends
    // it, says where it stood, and starts afresh.
    if (_pending_provision) {
        const QString step = _pending_provision->step;
        _finish_single_provision();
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

    log_msg(provisioning_line(pending));
    _pending_provision = pending;

    disconnect(tcp_client, &TcpClient::data_received, this, &ProductionTool::on_tcp_data);
    connect(tcp_client, &TcpClient::data_received, this, &ProductionTool::_provision_single_handler,
            Qt::UniqueConnection);

    // A failed send is reported by the client itself; the flow waits on.
    tcp_client->send_command(TCP_CMD_NET_CONFIG_GET);
}

void ProductionTool::_provision_single_handler(const QByteArray &payload, const packet_info &info) {
    // Only the answer the current step waits for moves the flow; everything else,
    // including frames that arrive after it ended, is dropped without a word.
    if (!_pending_provision)
        return;
    if (_pending_provision->step == QLatin1String("read") && info.cmd == TCP_CMD_NET_CONFIG_GET)
        _single_read_step(payload);
    else if (_pending_provision->step == QLatin1String("write") && info.cmd == TCP_CMD_NET_CONFIG_SET)
        _single_write_step(payload);
}

void ProductionTool::_single_read_step(const QByteArray &answer) {
    PendingProvision &p = *_pending_provision;
    std::optional<QByteArray> new_ip;
    if (!p.new_ip.isEmpty())
        new_ip = parse_ipv4(p.new_ip);  // checked when the flow started
    const SingleReadOutcome outcome = single_read_step(answer, p.new_mac, new_ip);

    switch (outcome.kind) {
    case SingleReadOutcome::Kind::Unreadable:
        log_err(outcome.message);
        _finish_single_provision();
        return;
    case SingleReadOutcome::Kind::NoChange:
    case SingleReadOutcome::Kind::SubnetReject:
    case SingleReadOutcome::Kind::Write:
        break;
    }

    p.raw_data = outcome.patched;
    p.old_mac = outcome.old_mac;
    log_msg(outcome.current_line);

    if (outcome.kind == SingleReadOutcome::Kind::SubnetReject) {
        log_err(outcome.message);
        _finish_single_provision();
        return;
    }

    p.step = QStringLiteral("write");
    log_msg(outcome.message);
    if (outcome.kind == SingleReadOutcome::Kind::NoChange) {
        // Nothing to change in the configuration: no SET is sent, and the flow goes on
        // as if the unit had accepted one.
        _single_write_step(QByteArray(1, '\0'));
        return;
    }
    tcp_client->send_command(TCP_CMD_NET_CONFIG_SET, outcome.set_payload);
}

void ProductionTool::_single_write_step(const QByteArray &answer) {
    // The state is gone once the flow ends; the rest works on this copy.
    const PendingProvision p = *_pending_provision;

    if (!is_write_success(answer)) {
        log_err(write_fail_line(answer));
        const QString ledger_problem = _append_single_row(p.mac_str, QStringLiteral("WRITE_FAIL"));
        _finish_single_provision();
        if (!ledger_problem.isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("台账写入失败"),
                                 ledger_failure_text(QStringLiteral("WRITE_FAIL"), p.mac_str, p.new_ip, p.part_number,
                                                     p.internal_code, ledger_problem));
        }
        return;
    }

    log_ok(write_ok_line(p.mac_str, p.new_ip));
    if (tcp_client->send_command(TCP_CMD_PRODUCT_INFO_SET,
                                 build_product_info_payload(p.part_number, p.internal_code))) {
        log_ok(QStringLiteral("  [OK] PN: %1  内部编号: %2").arg(p.part_number, p.internal_code));
    } else {
        // The client has said why; the PN line must not claim a write that never left.
        log_err(QStringLiteral("  [FAIL] PN: %1  内部编号: %2 not sent").arg(p.part_number, p.internal_code));
    }

    const QString row_mac = p.assign_mac ? p.mac_str : p.old_mac;
    LedgerRecord written;
    const QString ledger_problem = _append_single_row(row_mac, QStringLiteral("OK"), &written);

    // Ended before any box opens: the boxes run an event loop, and frames arriving
    // meanwhile belong to the dispatcher.
    _finish_single_provision();

    if (!ledger_problem.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("台账写入失败"),
                             ledger_failure_text(QStringLiteral("OK"), row_mac, p.new_ip, p.part_number,
                                                 p.internal_code, ledger_problem));
    }

    QMessageBox question(QMessageBox::Question, QStringLiteral("写入成功"),
                         reboot_question_text(p.part_number, p.internal_code, p.new_ip),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::Yes);
    // The unit's label is offered only for a row that is in the ledger.
    if (ledger_problem.isEmpty())
        question.setCheckBox(new QCheckBox(QStringLiteral("打印此设备的标签")));
    const int answer_button = question.exec();
    const bool print_label = question.checkBox() && question.checkBox()->isChecked();
    if (answer_button == QMessageBox::Yes) {
        log_msg(QStringLiteral("  Sending reboot command..."));
        if (tcp_client->send_command(TCP_CMD_RESET_DEVICE))
            log_ok(QStringLiteral("  [OK] Device rebooting with new config"));
        tcp_client->disconnect_from_device();
    } else {
        log_msg(QStringLiteral("  Skipped reboot (user choice)"));
    }
    if (print_label)
        print_label_records({written});
}

QString ProductionTool::_append_single_row(const QString &mac, const QString &status, LedgerRecord *written) {
    const PendingProvision &p = *_pending_provision;
    const LedgerResult result = ledger.append(conn_ip->text(), mac, p.new_ip, p.part_number, p.internal_code, QString(),
                                              status);
    if (!result.notice.isEmpty())
        log_warn(result.notice);
    if (result.ok) {
        if (written)
            *written = result.record;
        return QString();
    }
    log_err(QStringLiteral("  [ERROR] Ledger row not written: %1").arg(result.error));
    return result.error;
}

void ProductionTool::_finish_single_provision() {
    disconnect(tcp_client, &TcpClient::data_received, this, &ProductionTool::_provision_single_handler);
    connect(tcp_client, &TcpClient::data_received, this, &ProductionTool::on_tcp_data, Qt::UniqueConnection);
    _pending_provision.reset();
    refresh_ledger();
}

}  // namespace korvane

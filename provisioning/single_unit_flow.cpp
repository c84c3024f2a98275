#include "provisioning/single_unit_flow.h"
#include "provisioning/unit_steps.h"

#include <utility>

#include "device_io/tcp_client.h"
#include "protocol/net_config.h"
#include "records/identity.h"
#include "records/unit_status.h"

namespace korvane {

SingleUnitFlow::SingleUnitFlow(TcpClient *client, MacLedger *ledger, QObject *parent)
    : QObject(parent), client_(client), ledger_(ledger) {}

void SingleUnitFlow::start(const PendingProvision &plan, std::function<QString()> unit_address) {
    info(provisioning_line(plan));
    pending_ = plan;
    pending_->step = QStringLiteral("read");
    unit_address_ = std::move(unit_address);
    connect(client_, &TcpClient::data_received, this, &SingleUnitFlow::on_frame, Qt::UniqueConnection);
    // A failed send is reported by the client itself; the flow waits on.
    client_->send_command(TCP_CMD_NET_CONFIG_GET);
}

void SingleUnitFlow::abandon() {
    if (!pending_)
        return;
    Result result;
    result.outcome = Outcome::Abandoned;
    finish(result);
}

void SingleUnitFlow::on_frame(const QByteArray &payload, const packet_info &info) {
    // Only the answer the current step waits for moves the flow; everything else,
    // including frames that arrive after it ended, is dropped without a word.
    if (!pending_)
        return;
    if (pending_->step == QLatin1String("read") && info.cmd == TCP_CMD_NET_CONFIG_GET)
        read_step(payload);
    else if (pending_->step == QLatin1String("write") && info.cmd == TCP_CMD_NET_CONFIG_SET)
        write_step(payload);
}

void SingleUnitFlow::read_step(const QByteArray &answer) {
    PendingProvision &p = *pending_;
    std::optional<QByteArray> new_ip;
    if (!p.new_ip.isEmpty())
        new_ip = parse_ipv4(p.new_ip);  // checked when the flow was planned
    const SingleReadOutcome outcome = single_read_step(answer, p.new_mac, new_ip);

    Result result;
    if (outcome.kind == SingleReadOutcome::Kind::Unreadable) {
        error(outcome.message);
        result.outcome = Outcome::Unreadable;
        finish(result);
        return;
    }

    p.raw_data = outcome.patched;
    p.old_mac = outcome.old_mac;
    info(outcome.current_line);

    if (outcome.kind == SingleReadOutcome::Kind::SubnetReject) {
        error(outcome.message);
        result.outcome = Outcome::SubnetRejected;
        finish(result);
        return;
    }

    p.step = QStringLiteral("write");
    info(outcome.message);
    if (outcome.kind == SingleReadOutcome::Kind::NoChange) {
        // Nothing to change in the configuration: no SET is sent, and the flow goes on
        // as if the unit had accepted one.
        write_step(QByteArray(1, '\0'));
        return;
    }
    client_->send_command(TCP_CMD_NET_CONFIG_SET, outcome.set_payload);
}

void SingleUnitFlow::write_step(const QByteArray &answer) {
    const PendingProvision p = *pending_;
    Result result;

    if (!is_write_success(answer)) {
        error(write_fail_line(answer));
        result.outcome = Outcome::WriteFailed;
        append_row(p.mac_str, unit_status::WRITE_FAIL, result);
        finish(result);
        return;
    }

    ok(write_ok_line(p.mac_str, p.new_ip));
    if (client_->send_command(TCP_CMD_PRODUCT_INFO_SET, build_product_info_payload(p.part_number, p.internal_code))) {
        ok(product_info_line(p.part_number, p.internal_code));
    } else {
        // The client has said why; the PN line must not claim a write that never left.
        error(QStringLiteral("  [FAIL] PN: %1  内部编号: %2 not sent").arg(p.part_number, p.internal_code));
    }

    result.outcome = Outcome::Written;
    append_row(p.assign_mac ? p.mac_str : p.old_mac, unit_status::OK, result);
    finish(result);
}

void SingleUnitFlow::append_row(const QString &mac, const QString &status, Result &result) {
    const PendingProvision &p = *pending_;
    result.status = status;
    result.row_mac = mac;
    const LedgerResult appended = ledger_->append(unit_address_(), mac, p.new_ip, p.part_number, p.internal_code,
                                                  QString(), status);
    if (!appended.notice.isEmpty())
        emit line(appended.notice, LineKind::Warning);
    if (appended.ok) {
        result.row = appended.record;
        return;
    }
    error(QStringLiteral("  [ERROR] Ledger row not written: %1").arg(appended.error));
    result.ledger_problem = appended.error;
}

void SingleUnitFlow::finish(Result result) {
    result.plan = *pending_;
    disconnect(client_, &TcpClient::data_received, this, &SingleUnitFlow::on_frame);
    pending_.reset();
    emit ended(result);
}

void SingleUnitFlow::reboot() {
    info(QStringLiteral("  Sending reboot command..."));
    if (client_->send_command(TCP_CMD_RESET_DEVICE))
        ok(QStringLiteral("  [OK] Device rebooting with new config"));
    client_->disconnect_from_device();
}

void SingleUnitFlow::skip_reboot() { info(QStringLiteral("  Skipped reboot (user choice)")); }

}  // namespace korvane

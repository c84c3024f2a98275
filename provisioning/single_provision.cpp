#include "provisioning/single_provision.h"

#include <QStringList>

#include "protocol/net_config.h"
#include "provisioning/unit_steps.h"
#include "records/identity.h"

namespace korvane {

namespace {

// The bytes [offset, offset + width) of data, or nothing when data ends before them.
std::optional<QByteArray> field(const QByteArray &data, int offset, int width) {
    // QByteArray::mid shortens its result at the end of the data instead of failing, so the length
    // is checked first: 6 bytes at offset 18 need 24 bytes, and a 20-byte array gives nothing
    // rather than 2 bytes.
    if (offset < 0 || data.size() < offset + width)
        return std::nullopt;
    return data.mid(offset, width);
}

const QString MISSING = QStringLiteral("-");

QString ip_field(const QByteArray &data, int offset) {
    const auto bytes = field(data, offset, 4);
    return bytes ? ip_to_str(*bytes) : MISSING;
}

QString mac_field(const QByteArray &data, int offset) {
    const auto bytes = field(data, offset, 6);
    return bytes ? mac_to_str(*bytes) : MISSING;
}

QString byte_field(const QByteArray &data, int offset) {
    const auto bytes = field(data, offset, 1);
    return bytes ? QString::number(quint8(bytes->at(0))) : MISSING;
}

// The patched answer's record offsets.
constexpr int ANSWER_LOCAL_IP = NET_CONFIG_RECORD_OFFSET + netcfg::LOCAL_IP;
constexpr int ANSWER_GATEWAY = NET_CONFIG_RECORD_OFFSET + netcfg::GATEWAY;
constexpr int ANSWER_SUBNET = NET_CONFIG_RECORD_OFFSET + netcfg::SUBNET;
constexpr int ANSWER_MAC = NET_CONFIG_RECORD_OFFSET + netcfg::MAC;
// The flow needs the answer up to the end of its MAC field.
constexpr int SINGLE_READ_MIN = ANSWER_MAC + 6;  // 30

}  // namespace

QString single_preview_line(const QString &model_text, bool assign_mac, quint32 mac_sn, bool assign_ip,
                            const QString &ip_text) {
    const std::optional<quint8> model = parse_model_code(model_text);
    if (!model)
        return QString();
    const QString refused = single_ip_error(assign_ip, ip_text);
    if (!refused.isEmpty())
        return refused;
    QStringList items;
    if (assign_mac)
        items << QStringLiteral("MAC: %1").arg(mac_to_str(generate_mac(*model, mac_sn)));
    if (assign_ip)
        items << QStringLiteral("IP: %1").arg(ip_text.trimmed());
    if (items.isEmpty())
        return QStringLiteral("→ (仅写入内部编号，不修改 MAC/IP)");
    return QStringLiteral("→ ") + items.join(QStringLiteral("  "));
}

SinglePlan plan_single_provision(bool assign_mac, const QString &model_text, quint32 mac_sn, bool assign_ip,
                                 const QString &ip_text, const QString &part_number, const QString &internal_code) {
    SinglePlan plan;
    PendingProvision p;
    p.step = QStringLiteral("read");
    p.assign_mac = assign_mac;
    // Stays in place when no MAC is assigned, so mac_str cannot serve as a test for a MAC change;
    // provisioning_line looks at assign_mac instead.
    p.mac_str = SINGLE_MAC_UNCHANGED;
    if (assign_mac) {
        const std::optional<quint8> model = parse_model_code(model_text);
        if (!model) {
            plan.error = QStringLiteral("无效型号代码");
            return plan;
        }
        p.new_mac = generate_mac(*model, mac_sn);
        p.mac_str = mac_to_str(*p.new_mac);
    }
    if (assign_ip) {
        // Only a plain dotted address, or four bytes of something else would be written
        // into the unit.
        plan.error = single_ip_error(true, ip_text);
        if (!plan.error.isEmpty())
            return plan;
        p.new_ip = ip_text.trimmed();
    }
    p.part_number = part_number;
    p.internal_code = internal_code;
    // Set only after the checks have passed: an early return leaves pending empty, so a refused
    // press cannot start a half-filled flow.
    plan.pending = p;
    return plan;
}

QString single_ip_error(bool assign_ip, const QString &ip_text) {
    if (!assign_ip)
        return QString();
    const QString ip = ip_text.trimmed();
    // Tested after trimming and before parsing, so a field of blanks gets the forgotten-address
    // text and not the invalid-address one.
    if (ip.isEmpty())
        return QStringLiteral("未填写新 IP：已勾选“分配 IP”，请填写新 IP（如 10.10.10.101），或取消勾选");
    if (!parse_ipv4(ip))
        return QStringLiteral("无效IP地址: \"%1\"").arg(ip);
    return QString();
}

QString provisioning_line(const PendingProvision &p) {
    QStringList items{QStringLiteral("PN=%1").arg(p.part_number), QStringLiteral("内部编号=%1").arg(p.internal_code)};
    if (p.assign_mac)
        items << QStringLiteral("MAC=%1").arg(p.mac_str);
    if (!p.new_ip.isEmpty())
        items << QStringLiteral("IP=%1").arg(p.new_ip);
    return QStringLiteral("Provisioning → ") + items.join(QStringLiteral("  "));
}

SingleReadOutcome single_read_step(const QByteArray &answer, const std::optional<QByteArray> &new_mac,
                                   const std::optional<QByteArray> &new_ip) {
    SingleReadOutcome out;
    if (answer.size() < SINGLE_READ_MIN || !is_get_success(answer)) {
        out.kind = SingleReadOutcome::Kind::Unreadable;
        out.message = QStringLiteral("Cannot read device config");
        return out;
    }
    out.old_mac = mac_to_str(answer.mid(ANSWER_MAC, 6));
    out.current_line = current_config_line(out.old_mac, ip_to_str(answer.mid(ANSWER_LOCAL_IP, 4)));

    out.patched = answer;
    const bool writes_mac = new_mac && new_mac->size() == 6;
    const bool writes_ip = new_ip && new_ip->size() == 4;
    if (writes_mac)
        out.patched.replace(ANSWER_MAC, 6, *new_mac);
    if (writes_ip)
        out.patched.replace(ANSWER_LOCAL_IP, 4, *new_ip);
    if (!writes_mac && !writes_ip) {
        out.kind = SingleReadOutcome::Kind::NoChange;
        out.message = QStringLiteral("  No MAC/IP changes, writing 内部编号 only...");
        return out;
    }

    const QByteArray ip = out.patched.mid(ANSWER_LOCAL_IP, 4);
    const QByteArray gateway = out.patched.mid(ANSWER_GATEWAY, 4);
    const QByteArray mask = out.patched.mid(ANSWER_SUBNET, 4);
    const QString refused = subnet_refusal(ip, gateway, mask);
    if (!refused.isEmpty()) {
        out.kind = SingleReadOutcome::Kind::SubnetReject;
        out.message = refused;
        return out;
    }

    out.kind = SingleReadOutcome::Kind::Write;
    // The patch is already in place; the builder only cuts and sets the flags.
    out.set_payload = build_single_set_payload(out.patched, std::nullopt, std::nullopt);
    out.message = set_payload_line(out.set_payload);
    return out;
}

QString set_payload_line(const QByteArray &payload) {
    // The offsets go in without NET_CONFIG_RECORD_OFFSET, because the payload is read from the
    // start of the record, unlike an answer.
    return QStringLiteral("  SET payload: IP=%1 GW=%2 MAC=%3 src=%4 flash=%5 save=%6")
        .arg(ip_field(payload, netcfg::LOCAL_IP), ip_field(payload, netcfg::GATEWAY), mac_field(payload, netcfg::MAC),
             byte_field(payload, netcfg::CONFIG_SOURCE), byte_field(payload, netcfg::USE_FLASH_CONFIG),
             byte_field(payload, netcfg::USE_FLASH_CONFIG + 1));
}

QString write_ok_line(const QString &mac_str, const QString &new_ip) {
    QString line = QStringLiteral("  [OK] Written & saved to flash: MAC=%1").arg(mac_str);
    if (!new_ip.isEmpty())
        line += QStringLiteral("  IP=%1").arg(new_ip);
    return line;
}

QString write_fail_line(const QByteArray &answer) {
    const QString result = answer.isEmpty() ? QStringLiteral("no data") : QString::number(quint8(answer.at(0)));
    return QStringLiteral("  [FAIL] Write rejected (result=%1)").arg(result);
}

QString reboot_question_text(const QString &part_number, const QString &internal_code, const QString &new_ip) {
    // One arg call fills the markers in a single pass; with chained calls a "%2" inside the part
    // number would be taken for the next marker. The unchanged text serves for the IP as well.
    return QStringLiteral("配置已写入设备！\n\nPN: %1\n内部编号: %2\nIP: %3\n\n是否重启设备以应用新配置？")
        .arg(part_number, internal_code, new_ip.isEmpty() ? SINGLE_MAC_UNCHANGED : new_ip);
}

QString abandoned_flow_line(const QString &step) {
    // After a SET has gone out, a missing answer leaves the unit's state unknown. Any other step
    // gets the wording below, which says nothing was written, so a new step that sends data needs
    // a branch of its own.
    if (step == QLatin1String("write")) {
        return QStringLiteral(
            "  [WARN] Previous write abandoned at step \"write\": no answer to "
            "NET_CONFIG_SET came; the unit may hold the new config without a ledger row");
    }
    return QStringLiteral(
               "  [WARN] Previous write abandoned at step \"%1\": no answer to NET_CONFIG_GET came; "
               "nothing was written")
        .arg(step);
}

QString ledger_failure_text(const QString &status, const QString &mac, const QString &new_ip,
                            const QString &part_number, const QString &internal_code, const QString &reason) {
    // The reason is the last parameter but fills %1, since it heads the text.
    return QStringLiteral("结果未能写入台账：\n%1\n\n请手动记录：\n状态: %2\nMAC: %3\n新IP: %4\nPN: %5\n内部编号: %6")
        .arg(reason, status, mac, new_ip.isEmpty() ? SINGLE_MAC_UNCHANGED : new_ip, part_number, internal_code);
}

}  // namespace korvane

#include "provisioning/unit_steps.h"

#include "protocol/frame.h"
#include "protocol/net_config.h"
#include "provisioning/batch_unit.h"
#include "provisioning/single_provision.h"
#include "records/identity.h"
#include "records/unit_status.h"

namespace korvane {

namespace {

// The answer's offsets of the record's fields.
constexpr int ANSWER_LOCAL_IP = NET_CONFIG_RECORD_OFFSET + netcfg::LOCAL_IP;
constexpr int ANSWER_GATEWAY = NET_CONFIG_RECORD_OFFSET + netcfg::GATEWAY;
constexpr int ANSWER_SUBNET = NET_CONFIG_RECORD_OFFSET + netcfg::SUBNET;
constexpr int ANSWER_MAC = NET_CONFIG_RECORD_OFFSET + netcfg::MAC;
// The single flow needs the answer up to the end of its MAC field; the batch the whole record.
constexpr int ANSWER_BYTES_MIN = ANSWER_MAC + 6;  // 30

}  // namespace

UnitPatch patch_unit_config(const QByteArray &answer, ConfigForm form, const std::optional<QByteArray> &new_mac,
                            const std::optional<QByteArray> &new_ip) {
    UnitPatch out;
    const int least = form == ConfigForm::AnswerBytes ? ANSWER_BYTES_MIN : NET_CONFIG_ANSWER_SIZE;
    if (answer.size() < least || !answer_succeeded(TCP_CMD_NET_CONFIG_GET, answer))
        return out;
    out.readable = true;
    out.current_mac = mac_to_str(answer.mid(ANSWER_MAC, 6));
    out.current_ip = ip_to_str(answer.mid(ANSWER_LOCAL_IP, 4));

    out.patched = answer;
    const bool writes_mac = new_mac && new_mac->size() == 6;
    const bool writes_ip = new_ip && new_ip->size() == 4;
    if (writes_mac)
        out.patched.replace(ANSWER_MAC, 6, *new_mac);
    if (writes_ip)
        out.patched.replace(ANSWER_LOCAL_IP, 4, *new_ip);
    out.writes = writes_mac || writes_ip;
    if (!out.writes)
        return out;

    // Also when only the MAC changes: the unit's own address is then the one tested.
    out.subnet_refused = subnet_refusal(out.patched.mid(ANSWER_LOCAL_IP, 4), out.patched.mid(ANSWER_GATEWAY, 4),
                                        out.patched.mid(ANSWER_SUBNET, 4));
    if (!out.subnet_refused.isEmpty())
        return out;
    if (form == ConfigForm::AnswerBytes) {
        // The patch is already in place; the builder only cuts and sets the flags.
        out.set_payload = build_single_set_payload(out.patched, std::nullopt, std::nullopt);
    } else {
        out.set_payload = _build_set_payload(*_parse_net_config(out.patched));
    }
    return out;
}

bool answer_succeeded(quint8 command, const QByteArray &answer) {
    if (command == TCP_CMD_NET_CONFIG_GET)
        return is_get_success(answer);
    return is_write_success(answer);
}

QString current_config_line(const QString &mac, const QString &ip) {
    return QStringLiteral("  Current: MAC=%1  IP=%2").arg(mac, ip);
}

QString subnet_refusal(const QByteArray &ip, const QByteArray &gateway, const QByteArray &mask) {
    if (subnet_consistent(ip, gateway, mask))
        return QString();
    return QStringLiteral("  [REJECT] IP %1 and gateway %2 not in same subnet (mask %3)")
        .arg(ip_to_str(ip), ip_to_str(gateway), ip_to_str(mask));
}

QString product_info_line(const QString &part_number, const QString &internal_code) {
    return QStringLiteral("  [OK] PN: %1  内部编号: %2").arg(part_number, internal_code);
}

UnitRowRules single_row_rules() {
    UnitRowRules rules;
    rules.placeholder = SINGLE_MAC_UNCHANGED;
    return rules;
}

UnitRowRules batch_row_rules() {
    UnitRowRules rules;
    rules.placeholder = QString::fromLatin1(UNCHANGED_MAC_TEXT);
    rules.failure_names_read_mac = true;
    rules.record_only_names_read_ip = true;
    return rules;
}

UnitRowIdentity unit_row_identity(const QString &status, const UnitFacts &facts, const UnitRowRules &rules) {
    UnitRowIdentity row;
    row.new_ip = facts.new_ip;
    // Written (or recorded only): the row names the MAC the unit carries now.
    const bool written = status == unit_status::OK || status == unit_status::VERIFY_WARN;
    if (!facts.new_mac.isEmpty())
        row.mac = facts.new_mac;
    else if (!facts.current_mac.isEmpty() && (written || rules.failure_names_read_mac))
        row.mac = facts.current_mac;
    else
        row.mac = rules.placeholder;
    const bool record_only = status == unit_status::OK && facts.new_mac.isEmpty() && facts.new_ip.isEmpty();
    if (record_only && rules.record_only_names_read_ip)
        row.new_ip = facts.current_ip;
    return row;
}

}  // namespace korvane

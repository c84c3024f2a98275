#include "provisioning/batch_unit.h"

#include <QStringList>
#include <stdexcept>

#include "protocol/discovery_protocol.h"
#include "records/identity.h"
#include "records/unit_status.h"

namespace korvane {

namespace {

// The highest fourth octet a batch may hand out; .255 is the subnet's broadcast.
constexpr qint64 LAST_HOST_OCTET = 254;

}  // namespace

BatchIp batch_new_ip(const QString &base_ip, int index) {
    BatchIp ip;
    if (base_ip.isEmpty())
        return ip;
    // The worker also calls this with index 0 before its first unit, so a malformed base ends the
    // run before anything is sent.
    const std::optional<QByteArray> base = parse_ipv4(base_ip);
    if (!base)
        throw std::invalid_argument("invalid base IP '" + base_ip.toStdString() + "'");
    // The byte goes through quint8 because a plain char may be signed, which would turn 200 into
    // -56. The 64-bit sum cannot wrap at 256: base .250 gives 254 at index 4 and 255, an overflow,
    // at index 5.
    ip.octet = static_cast<quint8>(base->at(3)) + static_cast<qint64>(index);
    if (ip.octet > LAST_HOST_OCTET) {
        // Bytes and text stay empty here; octet keeps the computed value for the caller's error
        // line.
        ip.kind = BatchIp::Kind::Overflow;
        return ip;
    }
    ip.kind = BatchIp::Kind::Assigned;
    ip.bytes = *base;
    // The first three octets stay the base's, as nothing is ever carried into the third. The text
    // is formed after this line so that it shows the new octet.
    ip.bytes[3] = static_cast<char>(ip.octet);
    ip.text = ip_to_str(ip.bytes);
    return ip;
}

BatchUnit plan_batch_unit(int index, qint64 sn, quint32 model, bool assign_mac, const QString &batch_code,
                          const QString &base_ip) {
    BatchUnit unit;
    unit.index = index;
    unit.sn = sn;
    unit.internal_code = internal_code(batch_code, sn);
    if (assign_mac) {
        // next_unit_prompt forms its MAC from the same model and sequence number; change both
        // together, or the prompt announces another MAC than the one written.
        unit.new_mac = generate_mac(model, static_cast<quint64>(sn));
        unit.mac_text = mac_to_str(unit.new_mac);
    } else {
        // The worker puts the MAC it reads from the unit in place of this text; a unit that fails
        // before that read is recorded with the placeholder.
        unit.mac_text = QString::fromLatin1(UNCHANGED_MAC_TEXT);
    }
    unit.ip = batch_new_ip(base_ip, index);
    return unit;
}

QString batch_unit_label(const BatchUnit &unit, int count, bool assign_mac) {
    // The internal code is filled in last, so a percent sign in it is not taken for a marker by a
    // later arg call. Index 0 of 10 shows as #1/10.
    QString label = QStringLiteral("#%1/%2 SN=%3").arg(unit.index + 1).arg(count).arg(unit.internal_code);
    if (assign_mac)
        label += QStringLiteral(" MAC=") + unit.mac_text;
    if (unit.ip.kind == BatchIp::Kind::Assigned)
        label += QStringLiteral(" IP=") + unit.ip.text;
    return label;
}

QString first_unit_prompt() {
    return QStringList{QStringLiteral("请连接第 1 台设备并上电。"), QString(), QStringLiteral("设备就绪后点击“是”。")}
        .join('\n');
}

// There must be a next unit: the worker returns before this call after the last one. For
// done_index 0 the text names unit 1 as done and unit 2 as next.
QString next_unit_prompt(int done_index, qint64 next_sn, quint32 model, bool assign_mac) {
    const int done = done_index + 1;
    const int next = done_index + 2;
    QString last = QStringLiteral("下一台: SN=%1").arg(next_sn);
    if (assign_mac)
        last += QStringLiteral("  MAC=") + mac_to_str(generate_mac(model, static_cast<quint64>(next_sn)));
    return QStringList{QStringLiteral("第 %1 台已完成。").arg(done),
                       QString(),
                       QStringLiteral("步骤："),
                       QStringLiteral("  1. 断开/下电第 %1 台设备").arg(done),
                       QStringLiteral("  2. 连接第 %1 台设备，等待启动 (~3秒)").arg(next),
                       QStringLiteral("  3. 点击“是”"),
                       QString(),
                       last}
        .join('\n');
}

QString batch_broadcast_address(const QString &subnet) {
    const QString address = discovery_broadcast_address(subnet);
    // The parsed bytes are dropped; parsing serves only as the check, and the address is passed on
    // as text.
    if (!parse_ipv4(address))
        throw std::invalid_argument("invalid subnet '" + subnet.toStdString() + "'");
    return address;
}

QString step_failure_status(UnitStep step) {
    switch (step) {
    case UnitStep::Read:
        return unit_status::READ_FAIL;
    case UnitStep::Write:
        return unit_status::WRITE_FAIL;
    case UnitStep::FlashSave:
        return unit_status::SAVE_FAIL;
    case UnitStep::ReadBack:
        break;
    }
    return unit_status::VERIFY_FAIL;
}

QString step_name(UnitStep step) {
    switch (step) {
    case UnitStep::Read:
        return QStringLiteral("read");
    case UnitStep::Write:
        return QStringLiteral("write");
    case UnitStep::FlashSave:
        return QStringLiteral("flash save");
    case UnitStep::ReadBack:
        break;
    }
    return QStringLiteral("read-back");
}

QString step_name_zh(UnitStep step) {
    switch (step) {
    case UnitStep::Read:
        return QStringLiteral("读取");
    case UnitStep::Write:
        return QStringLiteral("写入");
    case UnitStep::FlashSave:
        return QStringLiteral("保存");
    case UnitStep::ReadBack:
        break;
    }
    return QStringLiteral("回读校验");
}

QString unit_name(const BatchUnit &unit, int count) {
    return QStringLiteral("#%1/%2 SN=%3").arg(unit.index + 1).arg(count).arg(unit.internal_code);
}

QString identity_text(const QString &mac, const QString &ip) {
    // Joining a list puts the separator only between two known parts; with neither known the
    // result is empty. The "(unchanged)" placeholder is not empty and so appears as a MAC.
    QStringList parts;
    if (!mac.isEmpty())
        parts << QStringLiteral("MAC=") + mac;
    if (!ip.isEmpty())
        parts << QStringLiteral("IP=") + ip;
    return parts.join(QStringLiteral("  "));
}

QStringList silent_unit_log(const UnitTurn &turn, const QString &error) {
    const QString status = step_failure_status(turn.step);
    // One arg call fills both markers at once, so a percent sign in the error text is not replaced
    // again.
    QStringList lines{QStringLiteral("  [FAIL] No answer in the %1 step: %2").arg(step_name(turn.step), error)};
    // The worker sets holds to Maybe just before it sends the write, so silence in the read step
    // lands here and silence in a later step takes the other branch.
    if (turn.holds == UnitHolds::Unchanged) {
        lines << QStringLiteral("  Nothing was written to the unit; recorded as %1").arg(status);
    } else {
        lines << QStringLiteral("  [WARN] The unit may already hold %1; recorded as %2")
                     .arg(identity_text(turn.mac_text, turn.ip_text), status);
    }
    return lines;
}

QString silent_unit_reason(const UnitTurn &turn, const QString &error) {
    QString reason = QStringLiteral("设备 %1 在%2步骤无应答（%3），已记录为 %4")
                         .arg(turn.name, step_name_zh(turn.step), error, step_failure_status(turn.step));
    if (turn.holds != UnitHolds::Unchanged)
        reason += QStringLiteral("；该设备可能已持有 %1，请检查").arg(identity_text(turn.mac_text, turn.ip_text));
    return reason;
}

QStringList unrecorded_unit_log(const UnitTurn &turn, const QString &status, const QString &error) {
    const QString identity = identity_text(turn.mac_text, turn.ip_text);
    QStringList lines{
        QStringLiteral("[FATAL] Ledger row not written for %1 (status %2): %3").arg(turn.name, status, error)};
    // For Unchanged the identity describes the missing row, not the unit: after a refused write it
    // can name a MAC the unit never took.
    switch (turn.holds) {
    case UnitHolds::Written:
        lines << QStringLiteral("[FATAL] The unit holds %1 without a record: write it down").arg(identity);
        break;
    case UnitHolds::Maybe:
        lines << QStringLiteral("[FATAL] The unit may hold %1 without a record: write it down").arg(identity);
        break;
    case UnitHolds::Unchanged:
        lines << QStringLiteral("[FATAL] Nothing was written to the unit; the missing row: %1").arg(identity);
        break;
    }
    return lines;
}

QString unrecorded_unit_reason(const UnitTurn &turn, const QString &status, const QString &error) {
    const QString identity = identity_text(turn.mac_text, turn.ip_text);
    QString reason = QStringLiteral("设备 %1 的记录（%2）未能写入台账：%3\n\n").arg(turn.name, status, error);
    switch (turn.holds) {
    case UnitHolds::Written:
        reason += QStringLiteral("该设备已持有 %1，但台账中没有它的记录，请手动记下。").arg(identity);
        break;
    case UnitHolds::Maybe:
        reason += QStringLiteral("该设备可能已持有 %1，但台账中没有它的记录，请手动记下并检查该设备。").arg(identity);
        break;
    case UnitHolds::Unchanged:
        reason += QStringLiteral("未向该设备写入配置；缺少的记录为 %1。").arg(identity);
        break;
    }
    return reason;
}

// Takes the name as text because the unit's turn has not begun, and the worker's UnitTurn may
// still describe the unit before it.
QStringList unready_ledger_log(const QString &unit, const QString &problem, const QString &remedy) {
    return {QStringLiteral("[FATAL] Batch stopped before %1: the ledger cannot take its row; nothing was sent to "
                           "the unit")
                .arg(unit),
            QStringLiteral("  ") + problem, QStringLiteral("  ") + remedy};
}

QString unready_ledger_reason(const QString &unit, const QString &problem, const QString &remedy) {
    return QStringLiteral("设备 %1 开始前，台账无法记录：%2\n\n%3\n\n未向该设备发送数据。").arg(unit, problem, remedy);
}

}  // namespace korvane

#include "provisioning/batch_plan.h"

#include <QtGlobal>
#include <algorithm>

#include "records/identity.h"

namespace korvane {

namespace {

const QString PREVIEW_SEPARATOR = QStringLiteral("  |  ");

// A run of ASCII digits short enough never to overflow.
std::optional<qint64> decimal_part(const QString &part) {
    // Twelve digits reach at most 999999999999, far inside qint64, so neither the loop below nor a
    // count added later can overflow. An empty part, as in "10..1.5", is refused here.
    if (part.isEmpty() || part.size() > 12)
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : part) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // Shifts the earlier digits left and adds the new one: "101" goes 1, 10, 101.
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// The first `limit` numbers joined by ", ", then " ... ({total} total)" when the list
// is longer than that.
QString numbers_text(const QList<qint64> &numbers, qint64 total, int limit) {
    QStringList parts;
    for (int i = 0; i < numbers.size() && i < limit; ++i)
        parts << QString::number(numbers.at(i));
    QString text = parts.join(QStringLiteral(", "));
    // Tests the total, not the list's size, because the list may already have been cut: 1000 kept
    // out of 5000 missing must still read "5000 total".
    if (total > limit)
        text += QStringLiteral(" ... (%1 total)").arg(total);
    return text;
}

}  // namespace

// ---- Preview --------------------------------------------------------------------

std::optional<qint64> last_octet(const QString &base_ip, int count) {
    const QStringList parts = base_ip.split(QLatin1Char('.'));
    if (parts.size() < 4)
        return std::nullopt;
    for (const QString &part : parts) {
        if (!decimal_part(part))
            return std::nullopt;
    }
    return *decimal_part(parts.at(3)) + count - 1;
}

QString batch_preview_text(const BatchPreviewInput &in) {
    // Inclusive end: start 5 with count 10 gives 14.
    const qint64 last = in.start + in.count - 1;
    QStringList pieces;
    pieces << QStringLiteral("内部编号: %1 ~ %2")
                  .arg(internal_code(in.batch_letter, in.start), internal_code(in.batch_letter, last));
    if (in.assign_mac) {
        const std::optional<quint8> model = parse_model_code(in.model_text);
        // Drops the whole line, including the code range already added, so no partial preview
        // appears.
        if (!model)
            return QString();
        pieces << QStringLiteral("MAC %1 ~ %2")
                      .arg(mac_to_str(generate_mac(*model, quint64(in.start))),
                           mac_to_str(generate_mac(*model, quint64(last))));
    }
    if (in.assign_ip) {
        const QString refused = batch_base_ip_error(true, in.base_ip);
        if (!refused.isEmpty())
            return refused;
        const QString base = in.base_ip.trimmed();
        // Dereferenced without a test because batch_base_ip_error has already refused a base that
        // is not four decimal parts.
        pieces << QStringLiteral("IP %1 ~ ...%2").arg(base).arg(*last_octet(base, in.count));
    }
    return pieces.join(PREVIEW_SEPARATOR);
}

QString batch_base_ip_error(bool assign_ip, const QString &base_ip) {
    if (!assign_ip)
        return QString();
    // Checked after trimming, so callers that go on to use the address must trim it too, as the
    // preview does.
    const QString base = base_ip.trimmed();
    if (base.isEmpty())
        return QStringLiteral(
            "未填写起始 IP：已勾选“分配 IP（自动递增）”，请填写起始 IP（如 10.10.10.101），或取消勾选");
    if (!parse_ipv4(base))
        return QStringLiteral("无效的起始 IP: \"%1\"（应为四段 0-255 的十进制数字，如 10.10.10.101）").arg(base);
    return QString();
}

// ---- Auto-fill ----------------------------------------------------------------------

std::optional<GapAnalysis> analyze_gaps(const QList<int> &used_numbers, int keep) {
    // Held as qint64 so that max + 1 does not overflow when the ledger contains the largest int.
    QList<qint64> used;
    for (int n : used_numbers) {
        // Zero and negatives must go, since the missing count below takes numbering to begin at 1.
        if (n > 0)
            used << n;
    }
    // Sorting has to come first: std::unique removes only neighbouring duplicates, and first and
    // max are read from the two ends.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    if (used.isEmpty())
        return std::nullopt;

    GapAnalysis gaps;
    gaps.used_count = used.size();
    gaps.first = used.first();
    gaps.max = used.last();
    gaps.next = gaps.max + 1;
    // Exact without listing anything, because the numbers are distinct and above 0. Used 2, 3, 7
    // gives 7 - 3 = 4 missing: 1, 4, 5, 6.
    gaps.missing_count = gaps.max - gaps.used_count;
    // Walk the holes between used numbers, stopping once enough are listed.
    qint64 candidate = 1;
    for (qint64 u : used) {
        // The candidate is the lowest number not yet accounted for. With used 2, 3, 7 it lists 1,
        // skips past 2 and 3, then lists 4, 5, 6. With keep 2 it stops at 1, 4 while missing_count
        // stays 4.
        for (; candidate < u && gaps.missing.size() < keep; ++candidate)
            gaps.missing << candidate;
        if (gaps.missing.size() >= keep)
            break;
        candidate = u + 1;
    }
    return gaps;
}

QString gap_text(const GapAnalysis &gaps) { return numbers_text(gaps.missing, gaps.missing_count, 20); }

QString gap_dialog_title() { return QStringLiteral("检测到序号缺口"); }

QString gap_dialog_text(const GapAnalysis &gaps) {
    QStringList lines;
    lines << QStringLiteral("记录中有 %1 条 (seq %2~%3)").arg(gaps.used_count).arg(gaps.first).arg(gaps.max);
    lines << QStringLiteral("缺失序号: %1").arg(gap_text(gaps));
    if (gaps.first > 1) {
        lines << QString();
        lines << QStringLiteral("注意: 序号不是从 1 开始的 (首个 = %1)").arg(gaps.first);
    }
    // The join puts breaks only between lines; the extra one ends the last line.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString continue_button_text(const GapAnalysis &gaps) { return QStringLiteral("从 %1 继续").arg(gaps.next); }
QString fill_button_text(const GapAnalysis &gaps) { return QStringLiteral("填充 %1 个缺口").arg(gaps.missing_count); }
QString reset_button_text() { return QStringLiteral("从 0 重新开始"); }

QString continuous_dialog_title() { return QStringLiteral("自动填充序号"); }
QString continuous_dialog_text(const GapAnalysis &gaps) {
    // The range is worded as starting at 1, so it holds only for an analysis with missing_count 0.
    return QStringLiteral("记录连续 (1~%1)，下一个: %2").arg(gaps.max).arg(gaps.next);
}

QString empty_ledger_log() { return QStringLiteral("记录为空，从序号 1 开始"); }
QString continue_log(const GapAnalysis &gaps) {
    return QStringLiteral("从 max+1 继续: seq %1（跳过缺口）").arg(gaps.next);
}
QString fill_log(const GapAnalysis &gaps) {
    return QStringLiteral("填充缺口: %1 个 → %2").arg(gaps.missing_count).arg(gap_text(gaps));
}
QString reset_log() { return QStringLiteral("重置: 从 seq 0 开始（忽略记录）"); }

// ---- Start --------------------------------------------------------------------------

QList<qint64> batch_sequence(const std::optional<QList<qint64>> &pending, qint64 start, int count) {
    // A pending list overrides start. Pending 4, 6, 9 with count 2 gives 4, 6; with count 5 it
    // gives just those three, not padded. A list that is present but empty counts as none.
    if (pending && !pending->isEmpty())
        return pending->mid(0, count);
    QList<qint64> sequence;
    sequence.reserve(count);
    for (int i = 0; i < count; ++i)
        sequence << start + i;
    return sequence;
}

QString batch_address_error(const QString &conn_address, bool assign_ip, const QString &base_ip) {
    const QString base_refused = batch_base_ip_error(assign_ip, base_ip);
    if (!base_refused.isEmpty())
        return base_refused;
    // Required even when no IPs are assigned, because the batch's subnet is derived from this
    // address.
    if (!parse_ipv4(conn_address))
        return QStringLiteral("无效的连接地址: \"%1\"（批量的子网取自此地址，应为四段 0-255 的十进制数字）")
            .arg(conn_address);
    return QString();
}

QString confirm_title() { return QStringLiteral("确认批量"); }

QString batch_confirm_text(const BatchConfirmInput &in) {
    QStringList lines;
    lines << QStringLiteral("批量写入 %1 台设备？").arg(in.count);
    lines << QString();
    lines << QStringLiteral("PN: %1（整批相同）").arg(in.part_number);
    lines << QStringLiteral("内部编号: %1 ~ %2%3")
                 .arg(internal_code(in.batch_letter, in.sequence.first()),
                      internal_code(in.batch_letter, in.sequence.last()),
                      in.shared_ledger ? QStringLiteral("（本站编号，不在站点间预留，其他站点可能相同）") : QString());
    if (in.assign_mac)
        lines << QStringLiteral("MAC seq: %1").arg(numbers_text(in.sequence, in.sequence.size(), 10));
    if (!in.base_ip.isEmpty()) {
        if (const std::optional<qint64> octet = last_octet(in.base_ip, in.count))
            lines << QStringLiteral("IP: %1 ~ ...%2").arg(in.base_ip).arg(*octet);
    }
    lines << QString();
    lines << QStringLiteral("子网: %1.x（自动发现设备）").arg(in.subnet);
    if (!in.slot_addresses.isEmpty())
        lines << QStringLiteral("工位: %1 个（%2）")
                     .arg(in.slot_addresses.size())
                     .arg(in.slot_addresses.join(QStringLiteral(", ")));
    lines << QString();
    // Each slot is a segment of its own: one unit at a time per slot, not per station.
    lines << (in.slot_addresses.isEmpty() ? QStringLiteral("注意：每次只上电一台设备！")
                                          : QStringLiteral("注意：每个工位每次只上电一台设备！"));
    // Nothing the batch writes tells a written unit from a new one: the operator must.
    if (!in.assign_mac && in.base_ip.isEmpty())
        lines << QStringLiteral("不分配 MAC 和 IP 时无法分辨已写入的设备：每台完成后请务必下电移走。");
    return lines.join(QLatin1Char('\n'));
}

QString prompt_title(int current, int total) { return QStringLiteral("设备 (%1/%2)").arg(current).arg(total); }
QString prompt_text(const QString &worker_message) { return worker_message + QStringLiteral("\n\n设备已连接并上电？"); }

QString finish_label(int ok, int fail) { return QStringLiteral("完成: %1 成功, %2 失败").arg(ok).arg(fail); }
QString finish_status(int ok, int fail) { return QStringLiteral("批量完成: %1 成功, %2 失败").arg(ok).arg(fail); }
QString finish_log(int ok, int fail) {
    // The caller picks the success or warning log by the same fail == 0 test, so wording and level
    // match.
    return fail == 0 ? QStringLiteral("批量完成: %1 成功").arg(ok) : finish_status(ok, fail);
}
QString finish_box_text(int ok, int fail) { return QStringLiteral("成功: %1\n失败: %2").arg(ok).arg(fail); }

QString halt_label(int ok, int fail) { return QStringLiteral("已停止: %1 成功, %2 失败").arg(ok).arg(fail); }
QString halt_status(int ok, int fail, const QString &reason) {
    // The reason is substituted last, so a "%1" inside it is not replaced by a count.
    return QStringLiteral("批量已停止: %1 成功, %2 失败 - %3").arg(ok).arg(fail).arg(reason);
}
QString halt_log(int ok, int fail, const QString &reason) { return halt_status(ok, fail, reason); }
QString halt_box_title() { return QStringLiteral("批量已停止"); }
QString halt_box_text(int ok, int fail, const QString &reason) {
    return QStringLiteral("批量未完成即停止：\n%1\n\n成功: %2\n失败: %3").arg(reason).arg(ok).arg(fail);
}

}  // namespace korvane

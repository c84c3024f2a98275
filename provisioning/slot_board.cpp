#include "provisioning/slot_board.h"
#include "records/unit_status.h"

#include <QRegularExpression>

namespace korvane {

namespace {

const QString STATUS_COLUMN = QStringLiteral("状态");
const QString CODE_COLUMN = QStringLiteral("内部编号");
const QString MAC_COLUMN = QStringLiteral("MAC");

QString waiting_text() { return QStringLiteral("等待设备"); }

// A reason that is a status word alone ("CONNECT_FAIL"): shown as the failure's word.
bool is_status_word(const QString &text) {
    static const QRegularExpression word(QStringLiteral("^[A-Z]+(_[A-Z]+)+$"));
    return word.match(text).hasMatch();
}

// The internal code and the MAC (or why it failed), as the tile shows a unit; either may be empty.
QString two_parts(const QString &first, const QString &second) {
    if (second.isEmpty())
        return first;
    if (first.isEmpty())
        return second;
    return first + QStringLiteral("  ") + second;
}

}  // namespace

SlotBoard::SlotBoard(QObject *parent) : QObject(parent) {}

void SlotBoard::begin(const QList<AdapterChoice> &adapters) {
    views_.clear();
    units_.clear();
    for (int k = 0; k < adapters.size(); ++k) {
        SlotView view;
        view.number = k + 1;
        view.adapter = adapters.at(k);
        view.phase = SlotPhase::Waiting;
        view.state = waiting_text();
        views_.push_back(view);
        units_.push_back(Unit{});
    }
    emit slots_changed();
}

void SlotBoard::end() {
    for (int slot = 1; slot <= views_.size(); ++slot) {
        const SlotPhase phase = views_[slot - 1].phase;
        if (phase == SlotPhase::Waiting || phase == SlotPhase::Writing)
            show_outcome(slot, SlotPhase::Ended, QStringLiteral("已结束"));
    }
}

void SlotBoard::unit_started(int slot, int n, const QString &internal_code, const QString &mac) {
    if (!known(slot))
        return;
    Unit &unit = units_[slot - 1];
    unit = Unit{};
    unit.present = true;
    unit.n = n;
    unit.internal_code = internal_code;
    unit.mac = mac;
    SlotView &view = views_[slot - 1];
    view.phase = SlotPhase::Writing;
    view.state = QStringLiteral("正在写入第 %1 台").arg(n);
    view.detail = two_parts(internal_code, mac);
    emit slot_changed(slot);
}

void SlotBoard::unit_recorded(int slot, const LedgerRecord &row) {
    if (!known(slot))
        return;
    Unit &unit = units_[slot - 1];
    const QString code = row.value(CODE_COLUMN);
    // A row for another unit than the one judged last: a unit whose start was not told.
    if (!unit.present || (unit.verdict != Verdict::None && code != unit.internal_code)) {
        unit = Unit{};
        unit.present = true;
    }
    if (!code.isEmpty())
        unit.internal_code = code;
    if (!row.value(MAC_COLUMN).isEmpty())
        unit.mac = row.value(MAC_COLUMN);
    unit.status = row.value(STATUS_COLUMN);

    SlotView &view = views_[slot - 1];
    view.detail = two_parts(unit.internal_code, unit.mac);
    if (unit.status == unit_status::OK) {
        view.phase = SlotPhase::Done;
        view.state = QStringLiteral("完成");
        judge(slot, Verdict::Ok);
    } else if (unit.status.contains(QLatin1String("WARN"))) {
        view.phase = SlotPhase::Warned;
        view.state = QStringLiteral("完成: %1").arg(unit.status);
        judge(slot, Verdict::Ok);
    } else {
        view.phase = SlotPhase::Failed;
        view.state = unit.status.isEmpty() ? QStringLiteral("失败") : QStringLiteral("失败: %1").arg(unit.status);
        // A reason told before the row stays in view.
        if (!unit.reason.isEmpty())
            view.detail = two_parts(unit.internal_code, unit.reason);
        judge(slot, Verdict::Fail);
    }
    emit slot_changed(slot);
}

void SlotBoard::unit_failed(int slot, const QString &why) {
    if (!known(slot))
        return;
    Unit &unit = units_[slot - 1];
    unit.present = true;
    const QString reason = why.simplified();
    if (is_status_word(reason))
        unit.status = reason;
    else
        unit.reason = reason;
    // A row that said OK does not stand against a failure told after it.
    if (unit.status == unit_status::OK || unit.status.contains(QLatin1String("WARN")))
        unit.status.clear();

    SlotView &view = views_[slot - 1];
    view.phase = SlotPhase::Failed;
    view.state = unit.status.isEmpty() ? QStringLiteral("失败") : QStringLiteral("失败: %1").arg(unit.status);
    // With a reason, the reason takes the MAC's place beside the internal code.
    view.detail = two_parts(unit.internal_code, unit.reason.isEmpty() ? unit.mac : unit.reason);
    judge(slot, Verdict::Fail);
    emit slot_changed(slot);
}

void SlotBoard::waiting(int slot, const QString &text) {
    if (!known(slot))
        return;
    show_outcome(slot, SlotPhase::Waiting, text.isEmpty() ? waiting_text() : text);
}

void SlotBoard::remove_unit(int slot, const QString &text, const QString &why) {
    if (!known(slot))
        return;
    show_outcome(slot, SlotPhase::Remove, text.isEmpty() ? QStringLiteral("请移除上一台设备") : text);
    if (!why.isEmpty()) {
        views_[slot - 1].detail = why;
        emit slot_changed(slot);
    }
}

void SlotBoard::halted(int slot, const QString &why) {
    if (!known(slot))
        return;
    SlotView &view = views_[slot - 1];
    view.phase = SlotPhase::Failed;
    view.state = QStringLiteral("工位已停止");
    view.detail = why.simplified();
    emit slot_changed(slot);
}

void SlotBoard::label_done(int slot, const QString &internal_code, bool printed) {
    if (!known(slot) || internal_code.isEmpty() || units_.at(slot - 1).internal_code != internal_code)
        return;
    Unit &unit = units_[slot - 1];
    unit.label = printed ? QStringLiteral("标签已打印") : QStringLiteral("标签未打印");
    SlotView &view = views_[slot - 1];
    if (!view.detail.contains(unit.label))
        view.detail = two_parts(view.detail, unit.label);
    emit slot_changed(slot);
}

SlotTally SlotBoard::totals() const {
    SlotTally all;
    for (const SlotView &view : views_) {
        all.ok += view.totals.ok;
        all.fail += view.totals.fail;
    }
    return all;
}

QStringList SlotBoard::totals_lines() const {
    QStringList lines;
    if (views_.isEmpty())
        return lines;
    for (const SlotView &view : views_) {
        const QString adapter = view.adapter.name.isEmpty()
                                    ? view.adapter.address
                                    : QStringLiteral("%1, %2").arg(view.adapter.name, view.adapter.address);
        lines << QStringLiteral("工位 %1 (%2): 成功 %3, 失败 %4")
                     .arg(view.number)
                     .arg(adapter)
                     .arg(view.totals.ok)
                     .arg(view.totals.fail);
    }
    const SlotTally all = totals();
    lines << QStringLiteral("合计: 成功 %1, 失败 %2").arg(all.ok).arg(all.fail);
    return lines;
}

void SlotBoard::judge(int slot, Verdict verdict) {
    Unit &unit = units_[slot - 1];
    SlotTally &totals = views_[slot - 1].totals;
    if (unit.verdict == Verdict::Ok)
        --totals.ok;
    else if (unit.verdict == Verdict::Fail)
        --totals.fail;
    unit.verdict = verdict;
    if (verdict == Verdict::Ok)
        ++totals.ok;
    else if (verdict == Verdict::Fail)
        ++totals.fail;
}

QString SlotBoard::outcome_line(const Unit &unit) const {
    if (unit.verdict == Verdict::None)
        return QString();
    const QString word = !unit.status.isEmpty()        ? unit.status
                         : unit.verdict == Verdict::Ok ? QString(unit_status::OK)
                                                       : QStringLiteral("失败");
    if (unit.internal_code.isEmpty())
        return two_parts(QStringLiteral("上一台: %1").arg(word), unit.label);
    return two_parts(QStringLiteral("上一台 %1: %2").arg(unit.internal_code, word), unit.label);
}

void SlotBoard::show_outcome(int slot, SlotPhase phase, const QString &state) {
    SlotView &view = views_[slot - 1];
    view.phase = phase;
    view.state = state;
    view.detail = outcome_line(units_[slot - 1]);
    emit slot_changed(slot);
}

}  // namespace korvane

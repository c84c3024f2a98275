#include "provisioning/unit_picker.h"

#include <QStringList>

#include "records/identity.h"
#include "records/unit_status.h"

namespace korvane {

namespace {

// The first two bytes of every MAC the tool hands out.
QString own_mac_prefix() { return mac_to_str(generate_mac(0, 0).left(2)) + QLatin1Char(':'); }

}  // namespace

QString HeardUnit::key() const { return address + QLatin1Char('|') + mac + QLatin1Char('|') + serial; }

HeardUnit heard_unit(const DeviceInfo &info) {
    HeardUnit a;
    const QString source = info.value(QStringLiteral("source_ip")).toString();
    a.address = source.isEmpty() ? info.value(QStringLiteral("ip")).toString() : source;
    a.tcp_port = static_cast<quint16>(info.value(QStringLiteral("tcp_port")).toUInt());
    a.mac = info.value(QStringLiteral("mac")).toString();
    a.serial = info.value(QStringLiteral("serial_number")).toString();
    a.firmware = info.value(QStringLiteral("firmware")).toString();
    a.product_name = info.value(QStringLiteral("product_name")).toString();
    return a;
}

void WrittenUnits::add(const QString &mac, const QString &address) {
    // An empty MAC in the set would match an answer that reports none, and contains would call
    // that unit written.
    if (!mac.isEmpty())
        macs_.insert(mac.toUpper());
    if (!address.isEmpty())
        addresses_.insert(address);
}

void WrittenUnits::add_ledger_rows(const QList<LedgerRecord> &rows) {
    const QString prefix = own_mac_prefix();
    for (const LedgerRecord &row : rows) {
        const QString mac = row.value(QStringLiteral("MAC")).trimmed().toUpper();
        if (row.value(QStringLiteral("状态")).trimmed() == unit_status::OK && mac.startsWith(prefix))
            macs_.insert(mac);
    }
}

bool WrittenUnits::contains(const HeardUnit &answer) const {
    return macs_.contains(answer.mac.toUpper()) || addresses_.contains(answer.address);
}

SortedAnswers sort_answers(const QList<HeardUnit> &answers, const WrittenUnits &written) {
    SortedAnswers sorted;
    QSet<QString> seen;
    for (const HeardUnit &a : answers) {
        if (seen.contains(a.key()))
            continue;
        seen.insert(a.key());
        (written.contains(a) ? sorted.written : sorted.fresh).append(a);
    }
    return sorted;
}

QString several_units_line(const QList<HeardUnit> &units) {
    QStringList parts;
    for (const HeardUnit &u : units)
        parts << QStringLiteral("%1 MAC=%2").arg(u.address, u.mac);
    parts.sort();
    return parts.join(QStringLiteral(", "));
}

QString skipped_unit_log(const QString &mac) { return QStringLiteral("跳过已写入的设备 MAC=%1 (仍在上电?)").arg(mac); }

QString several_units_text() { return QStringLiteral("发现多台未写入设备，请只保留一台上电"); }

QString next_unit_wait_text(int current, int total) {
    // current is 0-based: 2 of 10 shows as 3/10.
    return QStringLiteral("请更换下一台设备 (%1/%2)").arg(current + 1).arg(total);
}

QString remove_unit_wait_text(int current, int total) {
    return QStringLiteral("请移除上一台设备，再更换下一台设备 (%1/%2)").arg(current + 1).arg(total);
}

QString elsewhere_unit_log(const HeardUnit &unit, const QString &factory_address) {
    return QStringLiteral("  设备 %1 MAC=%2 不在出厂地址 %3，未接续").arg(unit.address, unit.mac, factory_address);
}

QString hands_free_refusal(bool assign_mac, bool assign_ip) {
    if (assign_mac || assign_ip)
        return QString();
    return QStringLiteral("自动接续需要分配 MAC 或 IP：只记录时无法分辨已写入的设备");
}

SteadyPick::Verdict SteadyPick::round(const QList<HeardUnit> &fresh) {
    Verdict v;
    bool held_answered = false;
    for (const HeardUnit &a : fresh)
        held_answered = held_answered || (!held_.isEmpty() && a.key() == held_);
    // Done before the returns below, so a round with several units or none also releases a held
    // unit that is gone.
    if (!held_answered)
        held_.clear();

    if (fresh.size() > 1) {
        candidate_.clear();
        v.wait = Wait::Several;
        return v;
    }
    if (fresh.isEmpty()) {
        candidate_.clear();
        return v;
    }
    const HeardUnit &only = fresh.first();
    if (held_answered) {
        candidate_.clear();
        v.wait = Wait::Held;
        return v;
    }
    if (only.address != factory_) {
        candidate_.clear();
        v.elsewhere = only;
        return v;
    }
    // With unit A alone, round 1 makes it the candidate, round 2 takes and holds it, round 3
    // reports Held, an empty round 4 releases it, and rounds 5 and 6 could take it again. A
    // changed key, such as another serial number, starts the count afresh.
    if (candidate_ != only.key()) {
        candidate_ = only.key();
        return v;
    }
    candidate_.clear();
    held_ = only.key();
    v.take = only;
    return v;
}

}  // namespace korvane

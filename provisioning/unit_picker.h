#pragma once
// Which answering unit a batch may take: never one it has written already, never one
// of several new units powered at once, and, when it runs hands-free, only a unit that
// has answered from the factory address twice in a row. Pure logic: the worker feeds it
// the answers of each discovery, tests feed it lists.
//
// A written unit is told by what the batch wrote into it, never by what it came with:
// units may leave the factory with the same MAC.

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "protocol/discovery_protocol.h"
#include "records/mac_ledger.h"

namespace korvane {

// One discovery answer, as far as picking a unit goes.
struct HeardUnit {
    QString address;  // the sender, or the address inside the answer when none
    quint16 tcp_port = 0;
    QString mac;
    QString serial;  // the unit's own serial number, when it reports one
    QString firmware;
    QString product_name;
    // The unit as the answers show it: its address, MAC and serial number.
    QString key() const;
};

HeardUnit heard_unit(const DeviceInfo &info);

// What a batch has written, and what the ledger says is written.
class WrittenUnits {
public:
    // A unit given this MAC, or this address when the batch assigns no MAC (either may be
    // empty). From the moment the write goes out: the unit may hold it after a reboot.
    void add(const QString &mac, const QString &address);
    // The ledger's rows with the status "OK", for a batch that assigns MACs. Only MACs of
    // the tool's own scheme count: a factory MAC in the ledger (a batch that kept the
    // units' MACs) may be carried by several units.
    void add_ledger_rows(const QList<LedgerRecord> &rows);
    bool contains(const HeardUnit &answer) const;

private:
    QSet<QString> macs_;
    QSet<QString> addresses_;
};

// A discovery's answers, sorted: units the batch may take, and written ones it skips.
// Each unit once, however often it answered.
struct SortedAnswers {
    QList<HeardUnit> fresh;
    QList<HeardUnit> written;
};
SortedAnswers sort_answers(const QList<HeardUnit> &answers, const WrittenUnits &written);

// The units of a discovery that found several: "{address} MAC={mac}, ...", in an order of
// their own (by address, then MAC), not the order their answers came in: the same units
// heard again in another order are the same line, and are not told again.
QString several_units_line(const QList<HeardUnit> &units);

// What the operator is told while the batch looks for a unit.
QString skipped_unit_log(const QString &mac);  // "跳过已写入的设备 MAC=… (仍在上电?)"
QString several_units_text();                  // "发现多台未写入设备，请只保留一台上电"
// Hands-free, waiting for unit `current` (0-based) of `total`: the next unit, or first
// the removal of the unit taken last (it failed, or still answers as it was).
QString next_unit_wait_text(int current, int total);
QString remove_unit_wait_text(int current, int total);
// Hands-free: a single new unit answered from another address than the factory one.
QString elsewhere_unit_log(const HeardUnit &unit, const QString &factory_address);

// Hands-free needs a way to tell a written unit: a MAC or an IP the batch writes. Empty
// when it has one; otherwise why the batch does not start.
QString hands_free_refusal(bool assign_mac, bool assign_ip);

// Hands-free: the unit to take from a round of discovery. A unit is taken when it was the
// only new unit in two rounds in a row and answered from the factory address both times,
// so a unit still booting or a contact that bounces is not taken half-ready. The unit
// taken last is held: it is not taken again until a round has gone by without it (the
// unit that failed must be removed; a written unit that did not reboot must not come back
// as "next").
class SteadyPick {
public:
    explicit SteadyPick(const QString &factory_address) : factory_(factory_address) {}

    enum class Wait {
        Next,     // no unit to take yet
        Several,  // more than one new unit answers
        Held,     // the unit taken last still answers
    };
    struct Verdict {
        std::optional<HeardUnit> take;
        Wait wait = Wait::Next;
        // A single new unit answered from another address than the factory one.
        std::optional<HeardUnit> elsewhere;
    };
    // The new units (not written) that answered in one round.
    Verdict round(const QList<HeardUnit> &fresh);

private:
    QString factory_;
    QString held_;       // key of the unit taken last, until a round without it
    QString candidate_;  // key of the unit that was alone at the factory address last round
};

}  // namespace korvane

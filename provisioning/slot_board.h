#pragma once
// The slots of a batch as the operator follows them: for each slot (a network adapter
// with one unit behind it) what it is doing now, in the words its tile shows, and how
// many of its units succeeded and failed. Widget-free: the batch's events are handed to
// it as plain calls named after them, on the thread that owns it (the window's), and it
// tells its tiles through `slot_changed`.
//
// Slots are numbered from 1 in the order they were chosen, as the tiles, the log and the
// command line's "slot" field name them. A unit counts once, by the last word about it:
// a failed row followed by the failure's reason is one failure; a unit recorded OK that
// then fails is a failure, not a success and a failure.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include "provisioning/adapter_choice.h"
#include "records/mac_ledger.h"

namespace korvane {

enum class SlotPhase {
    Waiting,  // for a unit to be put in
    Writing,  // a unit is under way
    Done,     // the last unit is recorded OK
    Warned,   // the last unit is recorded, with a warning (VERIFY_WARN): counted as a success
    Failed,   // the last unit failed
    Remove,   // the last unit must be taken out before the next can be taken
    Ended,    // the batch is over and the slot had nothing left to show
};

struct SlotTotals {
    int ok = 0;
    int fail = 0;
    int finished() const { return ok + fail; }
    bool operator==(const SlotTotals &other) const { return ok == other.ok && fail == other.fail; }
};

// One slot as its tile shows it.
struct SlotView {
    int number = 0;  // 1-based
    AdapterChoice adapter;
    SlotPhase phase = SlotPhase::Waiting;
    QString state;   // the large line: "等待设备", "正在写入第 3 台", "完成", "失败: WRITE_FAIL", ...
    QString detail;  // under it: the unit's internal code and MAC, why it failed, or the last unit's outcome
    SlotTotals totals;
};

class SlotBoard : public QObject {
    Q_OBJECT
public:
    explicit SlotBoard(QObject *parent = nullptr);

    // A batch starts on these adapters, slot k on adapters[k - 1], each waiting for its
    // first unit; none: a batch without slots (the board is empty, its tiles hidden).
    void begin(const QList<AdapterChoice> &adapters);
    // The batch is over: a slot still waiting or writing says so; outcomes stay in view.
    void end();

    // The batch's events. `slot` is the slot's number; a number the board does not hold
    // is ignored. `n`: the unit's place in the whole batch, 1-based; `mac` may be empty
    // (a batch that assigns no MAC).
    void unit_started(int slot, int n, const QString &internal_code, const QString &mac);
    // The unit's row is in the ledger: its 状态 decides success ("OK", or a warning) or failure.
    void unit_recorded(int slot, const LedgerRecord &row);
    // The unit failed, with or without a row: why (a status word or a sentence).
    void unit_failed(int slot, const QString &why);
    // The slot waits for its next unit; `text` tells the operator what to do (empty: "等待设备").
    void waiting(int slot, const QString &text);
    // The slot's last unit must be taken out first (it failed, or still answers as it was).
    void remove_unit(int slot);

    int slot_count() const { return views_.size(); }
    // Slot `number` (1-based, 1..slot_count()).
    const SlotView &slot_view(int number) const { return views_.at(number - 1); }
    // All slots together.
    SlotTotals totals() const;
    // For the end box: a line per slot, "工位 1 (以太网 2, 10.10.10.11): 成功 3, 失败 1", then
    // "合计: 成功 7, 失败 1". Empty without slots.
    QStringList totals_lines() const;

signals:
    // begin(): the slots are new (their number may have changed).
    void slots_changed();
    // What slot `number` shows has changed.
    void slot_changed(int number);

private:
    enum class Verdict { None, Ok, Fail };
    // The unit a slot holds now, or held last.
    struct Unit {
        bool present = false;
        int n = 0;
        QString internal_code;
        QString mac;
        QString status;  // the row's 状态, once recorded
        QString reason;  // why it failed, when told
        Verdict verdict = Verdict::None;
    };

    bool known(int slot) const { return slot >= 1 && slot <= views_.size(); }
    void judge(int slot, Verdict verdict);
    QString outcome_line(const Unit &unit) const;
    void show_outcome(int slot, SlotPhase phase, const QString &state);

    QVector<SlotView> views_;
    QVector<Unit> units_;
};

}  // namespace korvane

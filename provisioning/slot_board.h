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
//
// follow(engine) feeds it from a batch engine's slot signals (slot_board_follow.cpp): the
// window's tiles show what it holds; a batch without slots leaves it empty.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include "provisioning/adapter_choice.h"
#include "records/mac_ledger.h"

namespace korvane {

class BatchEngine;

enum class SlotPhase {
    Waiting,  // for a unit to be put in
    Writing,  // a unit is under way
    Done,     // the last unit is recorded OK
    Warned,   // the last unit is recorded, with a warning (VERIFY_WARN): counted as a success
    Failed,   // the last unit failed
    Remove,   // the last unit must be taken out before the next can be taken
    Ended,    // the batch is over and the slot had nothing left to show
};

struct SlotTally {
    int ok = 0;
    int fail = 0;
    int finished() const { return ok + fail; }
    bool operator==(const SlotTally &other) const { return ok == other.ok && fail == other.fail; }
};

// One slot as its tile shows it.
struct SlotView {
    int number = 0;  // 1-based
    AdapterChoice adapter;
    SlotPhase phase = SlotPhase::Waiting;
    QString state;   // the large line: "等待设备", "正在写入第 3 台", "完成", "失败: WRITE_FAIL", ...
    QString detail;  // under it: the unit's internal code and MAC, why it failed, or the last unit's outcome
    SlotTally totals;
};

class SlotBoard : public QObject {
    Q_OBJECT
public:
    explicit SlotBoard(QObject *parent = nullptr);

    // From now on the board shows the batches of `engine`: each start begins the board
    // on the batch's slots (none: empty), each slot signal becomes the call named after
    // it below, and the batch's end ends it. The engine must outlive the connection (or
    // the board).
    void follow(const BatchEngine &engine);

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
    // The slot's last unit must be taken out first (it failed, or still answers as it
    // was), or one of two new units there must go: what to tell (empty: "请移除上一台设备"),
    // and under it why (empty: the last unit's outcome).
    void remove_unit(int slot, const QString &text = QString(), const QString &why = QString());
    // The slot stopped before the batch's numbers ran out (its unit went silent, its
    // adapter went down): why. Its last unit's outcome is counted as told before.
    void halted(int slot, const QString &why);
    // The label of the slot's unit `internal_code` is out (printed) or could not be: the
    // tile says so while that unit is the slot's last.
    void label_done(int slot, const QString &internal_code, bool printed);

    int slot_count() const { return views_.size(); }
    // Slot `number` (1-based, 1..slot_count()).
    const SlotView &slot_view(int number) const { return views_.at(number - 1); }
    // All slots together.
    SlotTally totals() const;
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
        QString label;   // what became of its label, once told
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

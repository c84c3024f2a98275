#pragma once
// The ledger is asked before a unit is touched: a batch before its confirmation (its
// worker asks again before each unit), the single flow before it sends anything, and
// auto-fill before it proposes numbers. A refusal says what is wrong (file, line, the
// room there is and the room needed) and what to do, in the log and in a box.

#include <QStringList>
#include <functional>

class QWidget;

namespace korvane {

class Log;
class MacLedger;

class UnitLedgerCheck {
public:
    // also_rewritten: the files something running may rewrite beside the ledger before
    // the row is written (a running scan's cache, rewritten when it stops); asked anew
    // at each check. box_parent: the window the refusal boxes belong to.
    UnitLedgerCheck(MacLedger &ledger, Log &log, QWidget *box_parent, std::function<QStringList()> also_rewritten);

    // True when the ledger can take a row now; otherwise tells the operator why and what
    // to do, and the caller sends nothing to any unit.
    bool ready_for_unit();
    // True when the ledger reads completely; otherwise says so, and auto-fill proposes
    // nothing.
    bool readable_for_autofill();

private:
    MacLedger &ledger_;
    Log &log_;
    QWidget *box_parent_;
    std::function<QStringList()> also_rewritten_;
};

}  // namespace korvane

#pragma once
// Whether the ledger can take a row now, asked before a unit is touched: a unit that has
// been given a new identity must never be left without its record. Nothing is changed
// by asking.
//
//   const LedgerReadiness ready = check_ledger_ready(ledger);
//   if (!ready)
//       refuse(ready.problem, ready.remedy);   // and send nothing to any unit
//
// The four things that make a row fail, in the order they are looked at:
//   1. the file cannot be read completely (a rewrite would drop what was not reached,
//      so the ledger refuses every change) - the problem names the file and the line;
//   2. the file's folder takes no new file (the row is written beside the ledger and
//      then put in its place);
//   3. the folder's disk has no room for what recording takes (ledger_room.h) - the
//      problem gives the room there is and the room needed, with their units;
//   4. another program holds the file (file_in_use.h). The look is taken under the
//      change lock that every running tool holds while it rewrites the ledger (and
//      while it looks, as here), so another tool's rewrite or look is waited for (up
//      to the ledger's lock wait, with its wait notice) and never taken for a
//      program like a spreadsheet; a tool that holds it longer than that is Busy.
// A missing file is fine: the row creates it.
//
// The window asks before a single write and before a batch's confirmation; the batch
// worker asks again before each unit, since a batch can fill the disk as it goes.

#include <QString>
#include <QStringList>

#include "records/mac_ledger.h"

namespace korvane {

struct LedgerReadiness {
    enum class Kind { Ready, Unreadable, FolderNotWritable, NoRoom, HeldElsewhere, Busy };
    Kind kind = Kind::Ready;
    QString problem;  // what is wrong, naming the file (and the line), for log and dialog
    QString remedy;   // what the operator can do about it
    explicit operator bool() const { return kind == Kind::Ready; }
};

// Check 1 alone: what auto-fill needs before it proposes numbers from the ledger.
LedgerReadiness check_ledger_readable(MacLedger &ledger);

// All four checks. The room counts the files the ledger's append hook rewrites with
// each row, and `also_rewritten`: other files beside the ledger that the caller may
// rewrite before the row is written (the scan cache while a scan runs).
LedgerReadiness check_ledger_ready(MacLedger &ledger, const QStringList &also_rewritten = QStringList());

// "{problem}\n\n{remedy}": the body of a refusal's dialog.
QString ledger_refusal_text(const LedgerReadiness &readiness);

}  // namespace korvane

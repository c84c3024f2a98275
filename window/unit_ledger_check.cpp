#include "window/unit_ledger_check.h"

#include <QMessageBox>

#include "records/log.h"
#include "records/ledger_readiness.h"
#include "records/mac_ledger.h"

namespace korvane {

namespace {

const char *const TITLE_NOT_READY = "台账无法记录";
const char *const TITLE_AUTOFILL = "自动填充";

}  // namespace

UnitLedgerCheck::UnitLedgerCheck(MacLedger &ledger, Log &log, QWidget *box_parent,
                                 std::function<QStringList()> also_rewritten)
    : ledger_(ledger), log_(log), box_parent_(box_parent), also_rewritten_(std::move(also_rewritten)) {}

bool UnitLedgerCheck::ready_for_unit() {
    // A file rewritten beside the ledger before the row is written counts in the room.
    const QStringList also_rewritten = also_rewritten_ ? also_rewritten_() : QStringList();
    const LedgerReadiness ready = check_ledger_ready(ledger_, also_rewritten);
    if (ready)
        return true;
    const QString nothing_sent = QStringLiteral("未向任何设备发送数据。");
    log_.err(QStringLiteral("[REJECT] %1 %2").arg(ready.problem, nothing_sent));
    log_.warn(ready.remedy);
    QMessageBox::warning(box_parent_, QString::fromUtf8(TITLE_NOT_READY),
                         ledger_refusal_text(ready) + QStringLiteral("\n\n") + nothing_sent);
    return false;
}

bool UnitLedgerCheck::readable_for_autofill() {
    const LedgerReadiness readable = check_ledger_readable(ledger_);
    if (readable)
        return true;
    // Numbers from the part that could be read would look like a whole ledger's.
    const QString nothing_proposed = QStringLiteral("自动填充未提出任何序号。");
    log_.err(QStringLiteral("%1 %2").arg(readable.problem, nothing_proposed));
    log_.warn(readable.remedy);
    QMessageBox::warning(box_parent_, QString::fromUtf8(TITLE_AUTOFILL),
                         ledger_refusal_text(readable) + QStringLiteral("\n\n") + nothing_proposed);
    return false;
}

}  // namespace korvane

// The ledger is asked before a unit is touched: a batch before its confirmation (its
// worker asks again before each unit), the single flow before it sends anything, and
// auto-fill before it proposes numbers. A refusal says what is wrong (file, line, the
// room there is and the room needed) and what to do, in the log and in a box.

#include <QMessageBox>

#include "production_tool.h"
#include "records/ledger_readiness.h"

namespace korvane {

namespace {

const char *const TITLE_NOT_READY = "台账无法记录";
const char *const TITLE_AUTOFILL = "自动填充";

}  // namespace

bool ProductionTool::_ledger_ready_for_unit() {
    // A running scan rewrites the scan cache beside the ledger when it is stopped, which
    // may happen before the row is written; the room counts it then.
    QStringList also_rewritten;
    if (scanner_running())
        also_rewritten << _scan_cache_path();
    const LedgerReadiness ready = check_ledger_ready(ledger, also_rewritten);
    if (ready)
        return true;
    const QString nothing_sent = QStringLiteral("未向任何设备发送数据。");
    log_err(QStringLiteral("[REJECT] %1 %2").arg(ready.problem, nothing_sent));
    log_warn(ready.remedy);
    QMessageBox::warning(this, QString::fromUtf8(TITLE_NOT_READY),
                         ledger_refusal_text(ready) + QStringLiteral("\n\n") + nothing_sent);
    return false;
}

bool ProductionTool::_ledger_readable_for_autofill() {
    const LedgerReadiness readable = check_ledger_readable(ledger);
    if (readable)
        return true;
    // Numbers from the part that could be read would look like a whole ledger's.
    const QString nothing_proposed = QStringLiteral("自动填充未提出任何序号。");
    log_err(QStringLiteral("%1 %2").arg(readable.problem, nothing_proposed));
    log_warn(readable.remedy);
    QMessageBox::warning(this, QString::fromUtf8(TITLE_AUTOFILL),
                         ledger_refusal_text(readable) + QStringLiteral("\n\n") + nothing_proposed);
    return false;
}

}  // namespace korvane

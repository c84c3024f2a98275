// A scan start that finds the previous scanner still ending. Stop waits 3 s for the
// scanner's thread; a scanner stuck longer (a slow system, a socket call that takes its
// time) is still running when the operator presses "▶ 扫描" again, and a new scanner
// cannot bind UDP port 8082 beside it. The press is not lost: the tab says what it is
// waiting for and starts the scan as soon as the old scanner has ended.

#include <QLabel>
#include <QPushButton>

#include "device_io/continuous_discovery.h"
#include "production_tool.h"

namespace korvane {

namespace {

const char *const STYLE_STATUS_WAITING = "color: #FF9800; font-weight: bold;";

}  // namespace

void ProductionTool::_start_scan_after_old_scanner() {
    if (!_scan_start_pending) {
        _scan_start_pending = true;
        log_warn(QStringLiteral("上一次扫描尚未结束，将在它结束后自动开始扫描"));
        discover_status->setText(QStringLiteral("等待上一次扫描结束…"));
        discover_status->setStyleSheet(QString::fromLatin1(STYLE_STATUS_WAITING));
        btn_scan_start->setEnabled(false);
        btn_scan_stop->setEnabled(true);  // cancels the pending start
        btn_scan_clear->setEnabled(false);
    }
    ContinuousDiscovery *old = _continuous_scanner;
    connect(old, &QThread::finished, this, &ProductionTool::_on_old_scanner_ended, Qt::UniqueConnection);
    // Connected first, looked at second: a scanner that ended in between is caught here,
    // and the handler runs once however it is reached.
    if (!old->isRunning())
        QMetaObject::invokeMethod(this, &ProductionTool::_on_old_scanner_ended, Qt::QueuedConnection);
}

void ProductionTool::_on_old_scanner_ended() {
    if (!_scan_start_pending)
        return;
    _scan_start_pending = false;
    log_msg(QStringLiteral("上一次扫描已结束"));
    // The tab as after a stop, so that a start refused now (an address typed meanwhile,
    // a batch begun) leaves it ready for the next press.
    btn_scan_start->setEnabled(true);
    btn_scan_stop->setEnabled(false);
    btn_scan_clear->setEnabled(true);
    discover_status->setText(QString());
    start_continuous_scan();
}

}  // namespace korvane

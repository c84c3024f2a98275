// A scan start that finds the previous scanner still ending. Stop waits 3 s for the
// scanner's thread; a scanner stuck longer (a slow system, a socket call that takes its
// time) is still running when the operator presses "▶ 扫描" again, and a new scanner
// cannot bind UDP port 8082 beside it. The press is not lost: the tab says what it is
// waiting for and starts the scan as soon as the old scanner has ended.

#include "window/discover_tab.h"

#include <QLabel>
#include <QPushButton>

#include "device_io/continuous_discovery.h"
#include "records/log.h"

namespace korvane {

namespace {

const char *const STYLE_STATUS_WAITING = "color: #FF9800; font-weight: bold;";

}  // namespace

void DiscoverTab::start_after_old_scanner() {
    if (!start_pending_) {
        start_pending_ = true;
        log_.warn(QStringLiteral("上一次扫描尚未结束，将在它结束后自动开始扫描"));
        discover_status_->setText(QStringLiteral("等待上一次扫描结束…"));
        discover_status_->setStyleSheet(QString::fromLatin1(STYLE_STATUS_WAITING));
        btn_scan_start_->setEnabled(false);
        btn_scan_stop_->setEnabled(true);  // cancels the pending start
        btn_scan_clear_->setEnabled(false);
    }
    ContinuousDiscovery *old = scanner_;
    connect(old, &QThread::finished, this, &DiscoverTab::on_old_scanner_ended, Qt::UniqueConnection);
    // Connected first, looked at second: a scanner that ended in between is caught here,
    // and the handler runs once however it is reached.
    if (!old->isRunning())
        QMetaObject::invokeMethod(this, &DiscoverTab::on_old_scanner_ended, Qt::QueuedConnection);
}

void DiscoverTab::on_old_scanner_ended() {
    if (!start_pending_)
        return;
    start_pending_ = false;
    log_.msg(QStringLiteral("上一次扫描已结束"));
    // The tab as after a stop, so that a start refused now (an address typed meanwhile,
    // a batch begun) leaves it ready for the next press.
    show_stopped_buttons();
    discover_status_->setText(QString());
    start_scan();
}

}  // namespace korvane

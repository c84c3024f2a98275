#include "window/shared_ledger_boxes.h"

#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

namespace korvane {

namespace {

// A step that answers within this never shows its box (the status bar still says it).
constexpr int WAIT_BOX_DELAY_MS = 300;

}  // namespace

SharedLedgerBoxes::SharedLedgerBoxes(QWidget *box_parent) : QObject(box_parent), box_parent_(box_parent) {}

QProgressDialog *SharedLedgerBoxes::wait_box() const { return wait_box_.data(); }

void SharedLedgerBoxes::step_waiting(const QString &waiting, std::function<void()> cancel) {
    auto *box = new QProgressDialog(waiting, QStringLiteral("取消"), 0, 0, box_parent_);
    box->setWindowTitle(QStringLiteral("共享台账"));
    box->setWindowModality(Qt::WindowModal);
    box->setAutoClose(false);
    box->setAutoReset(false);
    box->setMinimumDuration(WAIT_BOX_DELAY_MS);
    wait_box_ = box;
    QTimer::singleShot(WAIT_BOX_DELAY_MS, box, [box] { box->open(); });
    connect(box, &QProgressDialog::canceled, this, [this, box, cancel] {
        box->disconnect(this);
        box->deleteLater();
        cancel();
    });
}

void SharedLedgerBoxes::step_ended() {
    if (wait_box_) {
        wait_box_->disconnect(this);
        wait_box_->deleteLater();
    }
}

void SharedLedgerBoxes::refused(const QString &title, const QString &text) {
    QMessageBox::warning(box_parent_, title, text);
}

}  // namespace korvane

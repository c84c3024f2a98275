/*
 * Builds the operator's hands-free check boxes and waiting label, then turns the end of each unit
 * into beeps. options_row() and wait_label() must run before show_waiting(), hide_waiting() or
 * unit_ended(), since those use the widgets directly. The batch mode is latched by
 * batch_started(), while the sound box is read afresh at each unit's end.
 */
#include "window/hands_free_controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace korvane {

namespace {

// The failure sound: beeps this far apart, so it is heard as another sound than one beep.
constexpr int FAIL_BEEPS = 3;
constexpr int FAIL_BEEP_GAP_MS = 180;

}  // namespace

HandsFreeControls::HandsFreeControls(QObject *parent) : QObject(parent) {}

QWidget *HandsFreeControls::options_row() {
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    hands_free_ = new QCheckBox(QStringLiteral("自动接续（不弹窗）"));
    hands_free_->setToolTip(QStringLiteral("每台完成后不弹窗：换上下一台设备，连续两轮在出厂地址发现它后自动开始写入"));
    sound_ = new QCheckBox(QStringLiteral("提示音"));
    sound_->setToolTip(QStringLiteral("自动接续时，每台完成响一声，失败响三声"));
    sound_->setChecked(true);
    // Matches the unticked hands-free box: toggled fires only on a change, so the starting state
    // is set by hand.
    sound_->setEnabled(false);
    connect(hands_free_, &QCheckBox::toggled, sound_, &QCheckBox::setEnabled);
    layout->addWidget(hands_free_);
    layout->addWidget(sound_);
    layout->addStretch();
    return row;
}

QLabel *HandsFreeControls::wait_label() {
    if (wait_)
        return wait_;
    wait_ = new QLabel;
    wait_->setStyleSheet(QStringLiteral("color: #E65100; font-size: 22px; font-weight: bold;"));
    wait_->setAlignment(Qt::AlignCenter);
    wait_->setVisible(false);
    return wait_;
}

bool HandsFreeControls::hands_free() const { return hands_free_ && hands_free_->isChecked(); }

void HandsFreeControls::batch_started(bool hands_free) { batch_hands_free_ = hands_free; }

void HandsFreeControls::show_waiting(const QString &text) {
    wait_->setText(text);
    wait_->setVisible(true);
}

void HandsFreeControls::hide_waiting() { wait_->setVisible(false); }

void HandsFreeControls::unit_ended(bool ok) {
    if (!batch_hands_free_ || !sound_->isChecked())
        return;
    QApplication::beep();
    if (ok)
        return;
    // The beep above is the first, so k runs over 1 and 2 and adds beeps at 180 and 360 ms. With
    // this as context, pending beeps lapse if the object is destroyed.
    for (int k = 1; k < FAIL_BEEPS; ++k)
        QTimer::singleShot(k * FAIL_BEEP_GAP_MS, this, [] { QApplication::beep(); });
}

}  // namespace korvane

#pragma once
// The batch panel's hands-free controls: the "自动接续（不弹窗）" and sound check boxes,
// the large line that tells the operator to swap in the next unit, and the sounds at
// the end of each unit's turn. Off at each start of the tool (it keeps no settings).

#include <QObject>
#include <QString>

class QCheckBox;
class QLabel;
class QWidget;

namespace korvane {

class HandsFreeControls : public QObject {
    Q_OBJECT
public:
    explicit HandsFreeControls(QObject *parent = nullptr);

    // The row of check boxes, for the batch panel (made once).
    QWidget *options_row();
    // The large waiting line, hidden until a hands-free batch waits for a unit (made at the
    // first call; later calls give the same label).
    QLabel *wait_label();

    // Whether the box is ticked now.
    bool hands_free() const;
    // A batch starts: whether it runs hands-free (its sounds follow).
    void batch_started(bool hands_free);
    void show_waiting(const QString &text);
    void hide_waiting();
    // One short beep when a unit is done, three when it failed; with the sound box ticked,
    // in a hands-free batch only.
    void unit_ended(bool ok);

    QCheckBox *hands_free_box() const { return hands_free_; }
    QCheckBox *sound_box() const { return sound_; }
    QLabel *wait_line() const { return wait_; }

private:
    QCheckBox *hands_free_ = nullptr;
    QCheckBox *sound_ = nullptr;
    QLabel *wait_ = nullptr;
    bool batch_hands_free_ = false;
};

}  // namespace korvane

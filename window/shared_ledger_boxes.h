#pragma once
// The shared ledger's boxes in the window: the window-modal wait box with its cancel
// button while a step the operator waits for is under way (shown only when the step
// takes longer than a moment), and the box saying why a reservation was refused.

#include <QObject>
#include <QPointer>

#include "shared_ledger/shared_ledger_prompts.h"

class QProgressDialog;
class QWidget;

namespace korvane {

class SharedLedgerBoxes : public QObject, public SharedLedgerPrompts {
    Q_OBJECT
public:
    // box_parent: the window the boxes belong to; also this object's parent.
    explicit SharedLedgerBoxes(QWidget *box_parent);

    void step_waiting(const QString &waiting, std::function<void()> cancel) override;
    void step_ended() override;
    void refused(const QString &title, const QString &text) override;

    // The box saying which step the operator waits for, or null.
    QProgressDialog *wait_box() const;

private:
    QWidget *box_parent_;
    QPointer<QProgressDialog> wait_box_;
};

}  // namespace korvane

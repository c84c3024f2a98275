/*
 * A 10 ms timer looks through the application's top-level windows for visible message boxes,
 * records each one once and answers it through a queued call. The timer keeps firing inside a
 * modal box's own event loop, which is how a box gets its answer while the code that opened it is
 * still blocked. The public class only owns the poller, so destroying it ends the polling.
 */
#include "support/message_box_answer.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QPointer>
#include <QTimer>

class MessageBoxAnswer::Poller : public QObject {
public:
    explicit Poller(QMessageBox::StandardButton answer) : answer_(answer) {
        connect(&timer_, &QTimer::timeout, this, &Poller::poll);
        timer_.start(10);
    }

    QList<MessageBoxSeen> seen;

private:
    void poll() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible() || already_answered(box))
                continue;
            // Noted before the answer is delivered: the box stays visible until the queued call
            // runs, and a tick in between would record it twice.
            answered_.append(box);
            MessageBoxSeen s;
            s.title = box->windowTitle();
            s.text = box->text();
            s.buttons = box->standardButtons();
            s.default_button = box->standardButton(box->defaultButton());
            seen.append(s);
            if (QAbstractButton *button = box->button(answer_))
                QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
            else
                QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
        }
    }

    // A deleted box's pointer turns null, so a new box at the same address is not
    // taken for an answered one.
    bool already_answered(QMessageBox *box) const {
        for (const QPointer<QMessageBox> &p : answered_)
            if (p == box)
                return true;
        return false;
    }

    QMessageBox::StandardButton answer_;
    QTimer timer_;
    QList<QPointer<QMessageBox>> answered_;
};

MessageBoxAnswer::MessageBoxAnswer(QMessageBox::StandardButton answer)
    : poller_(std::make_unique<Poller>(answer)) {}

MessageBoxAnswer::~MessageBoxAnswer() = default;

const QList<MessageBoxSeen> &MessageBoxAnswer::seen() const { return poller_->seen; }

/*
 * Polls for visible message boxes with a timer and applies scripted steps to them. This works
 * while the tested code is blocked in a modal box, because the box runs an event loop of its own
 * that still delivers timer events. For a box it has not met yet, the poller first records what is
 * shown, then takes one step per tick until the box is gone. BoxScript itself only builds steps
 * and gives access to the poller's queue and records.
 */
#include "support/box_script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QQueue>
#include <QTimer>
#include <QtTest>

class BoxScript::Poller : public QObject {
public:
    explicit Poller(std::initializer_list<BoxStep> steps) {
        for (const BoxStep &s : steps)
            steps_.enqueue(s);
        connect(&timer_, &QTimer::timeout, this, &Poller::poll);
        // The first look comes after 10 ms, so the script must exist before the code that opens
        // the box is called.
        timer_.start(10);
    }

    QQueue<BoxStep> steps_;
    QList<BoxSeen> seen_;

private:
    void poll() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible())
                continue;
            // A box that is still open after a step keeps its record. The QPointer turns null when
            // a box is destroyed, so a new box at the same address still counts as new.
            if (box != current_) {
                current_ = box;
                seen_.append(describe(box));
            }
            // The last record belongs to this box, since current_ changes only together with an
            // append.
            answer(box, seen_.last());
            return;  // one step per tick: a box that ignored it gets the next one later
        }
    }

    static BoxSeen describe(QMessageBox *box) {
        BoxSeen s;
        s.title = box->windowTitle();
        s.text = box->text();
        // The button box's children keep the order in which the buttons were added;
        // its buttons() list is sorted by role instead.
        if (auto *bb = box->findChild<QDialogButtonBox *>()) {
            for (QAbstractButton *b : bb->findChildren<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly)) {
                s.buttons << b->text();
                s.roles << box->buttonRole(b);
            }
        }
        // Without a default button the field stays empty.
        if (box->defaultButton())
            s.default_button = box->defaultButton()->text();
        return s;
    }

    void answer(QMessageBox *box, BoxSeen &seen) {
        BoxStep step;
        if (!steps_.isEmpty()) {
            step = steps_.dequeue();
        } else {
            // Out of script: Escape, and if the box ignores that, its default button.
            seen.unscripted = true;
            // The first unscripted tick sends Escape. If the box stays open, ignored_steps is 1 on
            // the next tick and a button is clicked by its text: the default one, or the first one
            // added. This keeps a test from hanging in a box it did not expect.
            step.kind = seen.ignored_steps > 0 ? BoxStep::ClickText : BoxStep::Escape;
            step.text = box->defaultButton() ? box->defaultButton()->text()
                                             : (seen.buttons.isEmpty() ? QString() : seen.buttons.first());
        }
        if (step.before)
            step.before();
        switch (step.kind) {
        case BoxStep::ClickText:
            // Only the first button with exactly this text is clicked. If none matches, the step
            // is used up and the box stays open.
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == step.text) {
                    b->click();
                    break;
                }
            }
            break;
        case BoxStep::ClickStandard:
            // button() gives null when the box lacks this standard button; the step is then spent
            // without effect.
            if (QAbstractButton *b = box->button(step.standard))
                b->click();
            break;
        case BoxStep::Escape:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case BoxStep::Close:
            box->close();
            break;
        }
        // Any step that leaves the box open counts as ignored, including a click that found no
        // button. An Escape or close that the box maps to a button can also fill in chosen.
        if (box->isVisible()) {
            ++seen.ignored_steps;
        } else if (box->clickedButton()) {
            seen.chosen = box->clickedButton()->text();
        }
    }

    QTimer timer_;
    QPointer<QMessageBox> current_;
};

BoxScript::BoxScript(std::initializer_list<BoxStep> steps) : poller_(std::make_unique<Poller>(steps)) {}
// Defined here because unique_ptr needs the complete Poller type to delete it, and the header only
// declares it.
BoxScript::~BoxScript() = default;

BoxStep BoxScript::click(const QString &button_text) {
    BoxStep s;
    s.kind = BoxStep::ClickText;
    s.text = button_text;
    return s;
}

BoxStep BoxScript::click(QMessageBox::StandardButton button) {
    BoxStep s;
    s.kind = BoxStep::ClickStandard;
    s.standard = button;
    return s;
}

BoxStep BoxScript::escape() {
    BoxStep s;
    s.kind = BoxStep::Escape;
    return s;
}

BoxStep BoxScript::close() {
    BoxStep s;
    s.kind = BoxStep::Close;
    return s;
}

BoxStep BoxScript::after(std::function<void()> action, BoxStep step) {
    // Replaces an action the step already had: nesting after() twice runs only the outer action.
    step.before = std::move(action);
    return step;
}

void BoxScript::add(const BoxStep &step) { poller_->steps_.enqueue(step); }
const QList<BoxSeen> &BoxScript::seen() const { return poller_->seen_; }
// Ignored steps have left the queue too, so 0 means that each step was tried, not that each closed
// a box.
int BoxScript::pending_steps() const { return poller_->steps_.size(); }

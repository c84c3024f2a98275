/*
 * Works through a plan of steps, one per timer tick, against whichever message box is the active
 * modal widget. The static functions build the steps, the constructors start the timer, and poll()
 * records a new box, takes the next step and applies it. A box that stays open remains the current
 * one, so the next tick gives it another step without a second record. The outcome is written back
 * into the box's record, which tests read through seen().
 */
#include "support/modal_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

ModalAnswerer::Step ModalAnswerer::click(QMessageBox::StandardButton button) {
    Step s;
    s.kind = Step::Standard;
    s.standard = button;
    return s;
}

ModalAnswerer::Step ModalAnswerer::click(const QString &button_text) {
    Step s;
    s.kind = Step::Text;
    s.text = button_text;
    return s;
}

ModalAnswerer::Step ModalAnswerer::escape() {
    Step s;
    s.kind = Step::Escape;
    return s;
}

ModalAnswerer::Step ModalAnswerer::close_request() {
    Step s;
    s.kind = Step::Close;
    return s;
}

// Attaches the action to a copy of the step and leaves its kind alone; an action the step already
// had is replaced.
ModalAnswerer::Step ModalAnswerer::after(std::function<void()> action, Step step) {
    step.before = std::move(action);
    return step;
}

ModalAnswerer::ModalAnswerer(QList<QMessageBox::StandardButton> plan, QObject *parent) : QObject(parent) {
    for (QMessageBox::StandardButton b : plan)
        plan_.append(click(b));
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start();
}

// Delegates with an empty plan so that the timer is set up in one place. No tick can come before
// the real plan is stored, because the timer needs the event loop to run.
ModalAnswerer::ModalAnswerer(QList<Step> plan, QObject *parent)
    : ModalAnswerer(QList<QMessageBox::StandardButton>(), parent) {
    plan_ = std::move(plan);
}

// A box counts from the moment it is recorded, so one that ignored its step counts while still
// open.
bool ModalAnswerer::wait_answered(int count, int timeout_ms) const {
    return QTest::qWaitFor([&] { return seen_.size() >= count; }, timeout_ms);
}

SeenBox ModalAnswerer::describe(QMessageBox *box) {
    SeenBox seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    // A default button that is not a standard one leaves default_button at NoButton; only
    // default_text tells which it was.
    if (QPushButton *def = box->defaultButton()) {
        seen.default_button = box->standardButton(def);
        seen.default_text = def->text();
    }
    // The button box's children keep the order in which the buttons were added; its
    // buttons() list is sorted by role instead.
    if (auto *bb = box->findChild<QDialogButtonBox *>()) {
        for (QAbstractButton *b : bb->findChildren<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly)) {
            seen.button_texts << b->text();
            seen.roles << box->buttonRole(b);
        }
    }
    return seen;
}

void ModalAnswerer::poll() {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    if (box != current_) {
        current_ = box;
        seen_.append(describe(box));
    }
    SeenBox &seen = seen_.last();

    if (plan_.isEmpty()) {
        ++unexpected_;
        box->reject();  // as if by Escape
        return;
    }
    const Step step = plan_.takeFirst();
    if (step.before)
        step.before();
    QAbstractButton *button = nullptr;
    switch (step.kind) {
    case Step::Standard:
        button = box->button(step.standard);
        break;
    case Step::Text:
        // The text has to match exactly, any & for a shortcut key included. When several buttons
        // share it, the last one is taken.
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == step.text)
                button = b;
        }
        break;
    default:
        break;
    }
    switch (step.kind) {
    case Step::Standard:
    case Step::Text:
        if (!button) {  // no such button: the plan does not fit this box
            ++unexpected_;
            box->reject();
            return;
        }
        button->click();
        break;
    case Step::Escape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    case Step::Close:
        box->close();
        break;
    }
    // The step is used up even though the box stayed open. With a plan of Escape, then a click, a
    // box that ignores Escape gets ignored_steps 1 on this tick and the click on the next.
    if (box->isVisible()) {
        ++seen.ignored_steps;
        return;
    }
    // Escape and a close request also set the clicked button when the box has an escape button, so
    // chosen can be filled without a click step.
    if (box->clickedButton()) {
        seen.chosen = box->clickedButton()->text();
        seen.answered = box->standardButton(box->clickedButton());
    }
}

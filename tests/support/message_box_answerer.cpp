#include "support/message_box_answerer.h"

#include <QAbstractButton>
#include <QApplication>

MessageBoxAnswerer::MessageBoxAnswerer(QList<QMessageBox::StandardButton> answers, QObject *parent)
    : QObject(parent), answers_(std::move(answers))
{
    // A modal box runs its own event loop, in which this timer keeps firing.
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
    timer_.start();
}

void MessageBoxAnswerer::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    seen_.append(SeenMessageBox{box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
    const QMessageBox::StandardButton answer =
        answers_.isEmpty() ? QMessageBox::NoButton
                           : answers_.at(qMin(seen_.size() - 1, answers_.size() - 1));
    if (QAbstractButton *button = box->button(answer))
        button->click();
    else
        box->reject();  // no such button: close it as Escape would
}

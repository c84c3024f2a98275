#include "support/modal_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>

ModalAnswerer::ModalAnswerer(QList<QMessageBox::StandardButton> plan, QObject *parent)
    : QObject(parent), plan_(std::move(plan)) {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start();
}

bool ModalAnswerer::wait_answered(int count, int timeout_ms) const {
    return QTest::qWaitFor([&] { return seen_.size() >= count; }, timeout_ms);
}

void ModalAnswerer::poll() {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    SeenBox seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    if (QPushButton *def = box->defaultButton())
        seen.default_button = box->standardButton(def);

    QAbstractButton *button = nullptr;
    if (!plan_.isEmpty()) {
        const QMessageBox::StandardButton planned = plan_.takeFirst();
        button = box->button(planned);
        if (button)
            seen.answered = planned;
    }
    seen_.append(seen);
    if (button) {
        button->click();
    } else {
        ++unexpected_;
        box->reject();  // as if by Escape
    }
}

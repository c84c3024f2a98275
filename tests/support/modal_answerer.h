#pragma once
// Answers the modal message boxes that the code under test opens, as an operator would.
//
// Arm it before the action that opens the boxes. A timer looks for the active modal
// widget every few milliseconds (also while the box's own event loop runs); each
// QMessageBox found is recorded (title, text, buttons, default button) and answered
// with the next planned step. A box that comes after the plan is used up is closed
// as if by Escape and recorded as unexpected, so a test never hangs on it.
//
//   ModalAnswerer boxes({QMessageBox::Yes});
//   QTest::mouseClick(probe.btn_single_write(), Qt::LeftButton);
//   QVERIFY(boxes.wait_answered(1));
//   QCOMPARE(boxes.seen()[0].title, QStringLiteral("写入成功"));
//
// Steps can also press a button by its text (boxes with buttons of their own), press
// the Escape key or ask the box to close; a box that ignores such a request stays
// open and gets the next step:
//
//   ModalAnswerer boxes(QList<ModalAnswerer::Step>{ModalAnswerer::escape(),
//                                                  ModalAnswerer::click(QStringLiteral("从 7 继续"))});

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "support/waits.h"

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QMessageBox::StandardButton answered = QMessageBox::NoButton;  // NoButton: closed unplanned
    // Every button's text in the order the buttons were added, with its role.
    QStringList button_texts;
    QList<QMessageBox::ButtonRole> roles;
    QString default_text;   // the default button's text, if any
    QString chosen;         // the text of the button that closed the box, if any
    int ignored_steps = 0;  // Escape or close requests the box ignored
};

class ModalAnswerer : public QObject {
    Q_OBJECT
public:
    struct Step {
        enum Kind { Standard, Text, Escape, Close };
        Kind kind = Standard;
        QMessageBox::StandardButton standard = QMessageBox::NoButton;
        QString text;
        // Runs while the box is still open, just before the step (e.g. to power the
        // next unit before a prompt is answered).
        std::function<void()> before;
    };
    static Step click(QMessageBox::StandardButton button);
    static Step click(const QString &button_text);
    static Step escape();
    static Step close_request();
    static Step after(std::function<void()> action, Step step);

    explicit ModalAnswerer(QList<QMessageBox::StandardButton> plan = {}, QObject *parent = nullptr);
    explicit ModalAnswerer(QList<Step> plan, QObject *parent = nullptr);

    void add(const Step &step) { plan_.append(step); }

    // Every box seen so far, in order.
    const QList<SeenBox> &seen() const { return seen_; }
    // Boxes that came when no planned answer was left.
    int unexpected() const { return unexpected_; }
    // Spins the event loop until `count` boxes have been seen.
    bool wait_answered(int count, int timeout_ms = waits::EVENT_MS) const;

private:
    void poll();
    static SeenBox describe(QMessageBox *box);

    QList<Step> plan_;
    QList<SeenBox> seen_;
    QPointer<QMessageBox> current_;
    int unexpected_ = 0;
    QTimer timer_;
};

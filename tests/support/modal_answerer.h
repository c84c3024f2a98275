#pragma once
// Answers the modal message boxes that the code under test opens, as an operator would.
//
// Arm it before the action that opens the boxes. A timer looks for the active modal
// widget every few milliseconds (also while the box's own event loop runs); each
// QMessageBox found is recorded (title, text, buttons, default button) and answered
// with the next planned button. A box that comes after the plan is used up is closed
// as if by Escape and recorded as unexpected, so a test never hangs on it.
//
//   ModalAnswerer boxes({QMessageBox::Yes});
//   QTest::mouseClick(window.btn_single_write, Qt::LeftButton);
//   QVERIFY(boxes.wait_answered(1));
//   QCOMPARE(boxes.seen()[0].title, QStringLiteral("写入成功"));

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QMessageBox::StandardButton answered = QMessageBox::NoButton;  // NoButton: closed unplanned
};

class ModalAnswerer : public QObject {
    Q_OBJECT
public:
    explicit ModalAnswerer(QList<QMessageBox::StandardButton> plan = {}, QObject *parent = nullptr);

    // Every box seen so far, in order.
    const QList<SeenBox> &seen() const { return seen_; }
    // Boxes that came when no planned answer was left.
    int unexpected() const { return unexpected_; }
    // Spins the event loop until `count` boxes have been seen.
    bool wait_answered(int count, int timeout_ms = 5000) const;

private:
    void poll();

    QList<QMessageBox::StandardButton> plan_;
    QList<SeenBox> seen_;
    int unexpected_ = 0;
    QTimer timer_;
};

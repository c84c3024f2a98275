#pragma once
// Answers the window's modal message boxes from a test. While an answerer lives, every
// QMessageBox that becomes the active modal widget is recorded (title, text, icon,
// buttons) and answered with the next of the given buttons (the last one repeats).

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

struct SeenMessageBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

class MessageBoxAnswerer : public QObject {
    Q_OBJECT
public:
    explicit MessageBoxAnswerer(QList<QMessageBox::StandardButton> answers, QObject *parent = nullptr);
    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer, QObject *parent = nullptr)
        : MessageBoxAnswerer(QList<QMessageBox::StandardButton>{answer}, parent) {}

    const QList<SeenMessageBox> &seen() const { return seen_; }

private:
    void poll();

    QList<QMessageBox::StandardButton> answers_;
    QList<SeenMessageBox> seen_;
    QTimer timer_;
};

#pragma once
// Answers every message box that the code under test opens modally while the object
// lives, with one standard button, and keeps what each box showed.

#include <QList>
#include <QMessageBox>
#include <QString>
#include <memory>

struct MessageBoxSeen {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
};

class MessageBoxAnswer {
public:
    explicit MessageBoxAnswer(QMessageBox::StandardButton answer);
    ~MessageBoxAnswer();
    MessageBoxAnswer(const MessageBoxAnswer &) = delete;
    MessageBoxAnswer &operator=(const MessageBoxAnswer &) = delete;

    const QList<MessageBoxSeen> &seen() const;

private:
    class Poller;
    std::unique_ptr<Poller> poller_;
};

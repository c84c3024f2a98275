#pragma once
// Answers the message boxes that the code under test opens modally, one scripted action
// per step, and keeps what each box showed: title, text, the buttons in the order they
// were added with their roles, and the default button. A step may be an Escape or a
// close request; when the box ignores it, the next step goes to the same box.
//
//     BoxScript script({BoxScript::click(QStringLiteral("填充 5 个缺口"))});
//     window.auto_fill_sn();          // returns once the box has been answered
//     QCOMPARE(script.seen().at(0).title, QStringLiteral("检测到序号缺口"));

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <memory>

struct BoxSeen {
    QString title;
    QString text;
    QStringList buttons;                    // in the order they were added
    QList<QMessageBox::ButtonRole> roles;   // the role of each, same order
    QString default_button;                 // text of the default button, if any
    QString chosen;                         // text of the button that closed it, if any
    int ignored_steps = 0;                  // Escape or close requests the box ignored
    bool unscripted = false;                // answered after the script ran out
};

struct BoxStep {
    enum Kind { ClickText, ClickStandard, Escape, Close };
    Kind kind = ClickText;
    QString text;
    QMessageBox::StandardButton standard = QMessageBox::NoButton;
    // Runs while the box is open, just before the step (e.g. to power the next unit
    // before answering a prompt).
    std::function<void()> before;
};

class BoxScript {
public:
    explicit BoxScript(std::initializer_list<BoxStep> steps = {});
    ~BoxScript();
    BoxScript(const BoxScript &) = delete;
    BoxScript &operator=(const BoxScript &) = delete;

    static BoxStep click(const QString &button_text);
    static BoxStep click(QMessageBox::StandardButton button);
    static BoxStep escape();
    static BoxStep close();
    // The same step with something done first while the box is still open.
    static BoxStep after(std::function<void()> action, BoxStep step);

    void add(const BoxStep &step);
    const QList<BoxSeen> &seen() const;
    int pending_steps() const;

private:
    class Poller;
    std::unique_ptr<Poller> poller_;
};

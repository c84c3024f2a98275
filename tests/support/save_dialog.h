#pragma once
// Answers the next file dialog that the code under test opens modally, the way an
// operator would: types a name and accepts (confirming an overwrite question when one
// comes), or cancels. What the dialog offered is kept for the test to check.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

struct SaveDialogSeen {
    bool shown = false;
    QString title;
    QString proposed_name;  // the file name the dialog proposed, without a directory
    QStringList filters;
    bool confirmed_overwrite = false;
};

class SaveDialogAnswer {
public:
    // path: what to choose; empty text cancels. filter: the filter to pick first, if any.
    // on_chosen, if given, runs once the dialog has taken the name and before the code
    // under test gets it back: a test that changes the disk between the choice and the
    // writing does it there, with no race against the dialog's closing.
    explicit SaveDialogAnswer(const QString &path, const QString &filter = QString(),
                              std::function<void()> on_chosen = {});
    ~SaveDialogAnswer();
    SaveDialogAnswer(const SaveDialogAnswer &) = delete;
    SaveDialogAnswer &operator=(const SaveDialogAnswer &) = delete;

    const SaveDialogSeen &seen() const;

private:
    class Poller;
    std::unique_ptr<Poller> poller_;
};

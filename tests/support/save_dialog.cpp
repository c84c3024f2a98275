#include "support/save_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

class SaveDialogAnswer::Poller : public QObject {
public:
    Poller(const QString &path, const QString &filter, std::function<void()> on_chosen)
        : path_(path), filter_(filter), on_chosen_(std::move(on_chosen)) {
        connect(&timer_, &QTimer::timeout, this, &Poller::poll);
        timer_.start(10);
    }

    SaveDialogSeen seen;

private:
    void poll() {
        if (!dialog_) {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QFileDialog *>(w);
                if (dialog && dialog->isVisible()) {
                    answer(dialog);
                    return;
                }
            }
            return;
        }
        // After accepting: a question whether to replace an existing file is answered Yes.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->isVisible()) {
                if (QAbstractButton *yes = box->button(QMessageBox::Yes)) {
                    seen.confirmed_overwrite = true;
                    yes->click();
                }
                return;
            }
        }
        if (!dialog_->isVisible())
            timer_.stop();
    }

    void answer(QFileDialog *dialog) {
        dialog_ = dialog;
        seen.shown = true;
        seen.title = dialog->windowTitle();
        seen.proposed_name = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        seen.filters = dialog->nameFilters();
        if (path_.isEmpty()) {
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            return;
        }
        if (!filter_.isEmpty())
            dialog->selectNameFilter(filter_);
        dialog->selectFile(path_);
        // selectFile() leaves the name field alone while it has the focus; type the name
        // there as the operator would (the directory was set by selectFile()).
        if (auto *name_field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name_field->setText(QFileInfo(path_).fileName());
        // Emitted inside accept(), after the dialog's own checks and before it closes.
        if (on_chosen_)
            connect(dialog, &QFileDialog::fileSelected, this, [this] { on_chosen_(); });
        // Queued, so that an overwrite question runs its own loop outside this timer.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    }

    QString path_;
    QString filter_;
    std::function<void()> on_chosen_;
    QTimer timer_;
    QPointer<QFileDialog> dialog_;
};

SaveDialogAnswer::SaveDialogAnswer(const QString &path, const QString &filter, std::function<void()> on_chosen)
    : poller_(std::make_unique<Poller>(path, filter, std::move(on_chosen))) {}

SaveDialogAnswer::~SaveDialogAnswer() = default;

const SaveDialogSeen &SaveDialogAnswer::seen() const { return poller_->seen; }

// The help panel: the right-hand pane of the main window's splitter.

#include "window/help_panel.h"

#include <QEvent>
#include <QFont>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "window/help_guide.h"

namespace korvane {

namespace {

// Puts the guide into its view once the view has been painted for the first time. The
// guide is the costliest part of the window's first frame (laying out three pages of
// rich text in several fonts, most of them not in view); filled just after that frame,
// it shows a moment later and the window comes up without waiting for it.
class GuideFiller : public QObject {
public:
    explicit GuideFiller(QTextEdit *text) : QObject(text), text_(text) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && !queued_) {
            queued_ = true;
            QTimer::singleShot(0, this, [this] {
                text_->setHtml(help_guide_html());
                text_->viewport()->removeEventFilter(this);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTextEdit *text_;
    bool queued_ = false;
};

}  // namespace

HelpPanel::HelpPanel(QWidget *parent) : QGroupBox(QStringLiteral("使用说明"), parent) {
    auto *layout = new QVBoxLayout(this);
    auto *text = new QTextEdit;
    text->setReadOnly(true);
    text->setFont(QFont(QStringLiteral("Consolas"), 10));
    text->viewport()->installEventFilter(new GuideFiller(text));
    layout->addWidget(text);
}

}  // namespace korvane

#include "window/log_panel.h"

#include <QTextEdit>
#include <QTime>
#include <QVBoxLayout>

namespace korvane {

LogPanel::LogPanel(QWidget *parent) : QGroupBox(QStringLiteral("日志"), parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    view_ = new QTextEdit;
    view_->setObjectName(QStringLiteral("log_text"));
    view_->setReadOnly(true);
    view_->setAcceptRichText(true);
    view_->setFont(QFont(QStringLiteral("Consolas"), 9));
    layout->addWidget(view_);
}

void LogPanel::msg(const QString &message, const QString &color) {
    // Messages are escaped: units' own texts (product names, PNs) reach the log and
    // must show as text, never load or format anything.
    const QString line = QStringLiteral(
                             "<span style=\"color:gray\">[%1]</span> "
                             "<span style=\"color:%2\">%3</span>")
                             .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), color.toHtmlEscaped(),
                                  message.toHtmlEscaped());
    view_->append(line);
    view_->moveCursor(QTextCursor::End);
}

}  // namespace korvane

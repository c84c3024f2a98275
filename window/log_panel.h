#pragma once
// The "日志" box under the tabs: a read-only view where each line carries its time.

#include <QGroupBox>

#include "records/log.h"

class QTextEdit;

namespace korvane {

class LogPanel : public QGroupBox, public Log {
    Q_OBJECT
public:
    explicit LogPanel(QWidget *parent = nullptr);

    void msg(const QString &message, const QString &color = QStringLiteral("black")) override;

    // The lines as shown, for whoever reads them back (the tests' log reader).
    const QTextEdit *text_view() const { return view_; }

private:
    QTextEdit *view_ = nullptr;
};

}  // namespace korvane

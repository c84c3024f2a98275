#pragma once
// Ctrl-C as an ordinary event. The system's handler (a POSIX signal handler, or the
// console control handler Windows calls on a thread of its own) only sets a flag; a
// timer on the main thread looks at it and emits `interrupted` there, where the batch
// can be asked to stop the way the window's abort button asks.

#include <QObject>
#include <QTimer>

namespace korvane::cli {

class InterruptWatch : public QObject {
    Q_OBJECT
public:
    // Installs the handler; from now on Ctrl-C no longer ends the process by itself.
    explicit InterruptWatch(QObject *parent = nullptr);
    ~InterruptWatch() override;

signals:
    void interrupted();

private:
    QTimer poll_;
};

}  // namespace korvane::cli

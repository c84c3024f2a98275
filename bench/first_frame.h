#pragma once
// For the start-up benchmark's children: says "frame" on stdout once a window's first
// frame is out (its first paint event arrives, the rest of that frame is drawn and
// flushed, then the queued report runs), then runs `after`. The parent times the child
// from its start to that line, so what the child does afterwards (closing the tool as
// an operator would, the process's end) is not counted.

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <utility>

class FirstFrame : public QObject {
public:
    FirstFrame(std::function<bool()> ready, std::function<void()> after)
        : ready_(std::move(ready)), after_(std::move(after)) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && !seen_ && ready_()) {
            seen_ = true;
            QTimer::singleShot(0, this, [this] {
                std::fputs("frame\n", stdout);
                std::fflush(stdout);
                after_();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> ready_;
    std::function<void()> after_;
    bool seen_ = false;
};

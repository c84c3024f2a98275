#pragma once
// The longest the GUI thread's event loop went without handling a timer that asks to
// tick every 10 ms: a stall of the window, as the operator would feel it. Counts from
// construction (or restart()) until stop().
//
//   EventLoopGaps gaps;
//   ... the step under test, awaited with QTest::qWaitFor or a box's own loop ...
//   QVERIFY(gaps.stop() < 100);

#include <QElapsedTimer>
#include <QTimer>

class EventLoopGaps {
public:
    EventLoopGaps() {
        timer_.setInterval(10);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        restart();
    }
    void restart() {
        largest_ms_ = 0;
        since_.start();
        timer_.start();
    }
    // The largest gap, including the one up to now.
    qint64 stop() {
        tick();
        timer_.stop();
        return largest_ms_;
    }
    qint64 largest_ms() const { return largest_ms_; }

private:
    void tick() { largest_ms_ = qMax(largest_ms_, since_.restart()); }
    QTimer timer_;
    QElapsedTimer since_;
    qint64 largest_ms_ = 0;
};

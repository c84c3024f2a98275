/*
 * Serves waiting slots one at a time in order of arrival: want() queues a slot, serve_next() draws
 * a pause and starts the single-shot timer, and finish() reports the swap and moves on.
 */
#include "simulator/swap_operator.h"

#include <algorithm>

namespace unitsim {

// A negative minimum becomes 0 and a smaller maximum is raised to it, so (-5, -9) gives 0 to 0 and
// the distribution's range stays valid.
SwapOperator::SwapOperator(int min_ms, int max_ms, unsigned seed, QObject *parent)
    : QObject(parent), min_ms_(std::max(0, min_ms)), max_ms_(std::max(min_ms_, max_ms)), random_(seed) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &SwapOperator::finish);
}

void SwapOperator::want(int slot) {
    if (slot == serving_ || waiting_.contains(slot))
        return;
    waiting_.append(slot);
    if (serving_ == 0)
        serve_next();
}

void SwapOperator::swap_now(int slot) {
    if (slot == serving_)
        return;
    waiting_.removeAll(slot);
    emit swapped(slot);
}

void SwapOperator::serve_next() {
    if (waiting_.isEmpty())
        return;
    serving_ = waiting_.takeFirst();
    const int pause = std::uniform_int_distribution<int>(min_ms_, max_ms_)(random_);
    emit swap_started(serving_, pause);
    timer_.start(pause);
}

void SwapOperator::finish() {
    const int slot = serving_;
    serving_ = 0;
    emit swapped(slot);
    serve_next();
}

}  // namespace unitsim

#include "moc_swap_operator.cpp"

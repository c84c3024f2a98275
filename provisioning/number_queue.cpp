#include "provisioning/number_queue.h"

#include <QMutexLocker>
#include <algorithm>

namespace korvane {

NumberQueue::NumberQueue(const QList<qint64> &sequences)
    : sequences_(sequences), states_(static_cast<std::size_t>(sequences.size()), State::Available) {}

std::optional<BatchNumber> NumberQueue::take() {
    QMutexLocker lock(&mutex_);
    // The first available place: a number given back comes before every later one, so
    // the numbers used stay in batch order without holes.
    const auto it = std::find(states_.begin(), states_.end(), State::Available);
    if (it == states_.end())
        return std::nullopt;
    *it = State::Out;
    const int place = static_cast<int>(it - states_.begin());
    return BatchNumber{place, sequences_.at(place)};
}

bool NumberQueue::settle(const BatchNumber &number, State to) {
    QMutexLocker lock(&mutex_);
    if (number.place < 0 || number.place >= sequences_.size() || sequences_.at(number.place) != number.sequence)
        return false;
    State &state = states_[static_cast<std::size_t>(number.place)];
    if (state != State::Out)
        return false;
    state = to;
    return true;
}

bool NumberQueue::give_back(const BatchNumber &number) { return settle(number, State::Available); }

bool NumberQueue::mark_used(const BatchNumber &number) { return settle(number, State::Used); }

int NumberQueue::available() const {
    QMutexLocker lock(&mutex_);
    return static_cast<int>(std::count(states_.begin(), states_.end(), State::Available));
}

int NumberQueue::out() const {
    QMutexLocker lock(&mutex_);
    return static_cast<int>(std::count(states_.begin(), states_.end(), State::Out));
}

QList<qint64> NumberQueue::unused() const {
    QMutexLocker lock(&mutex_);
    QList<qint64> numbers;
    for (std::size_t i = 0; i < states_.size(); ++i)
        if (states_[i] == State::Available)
            numbers.append(sequences_.at(static_cast<int>(i)));
    return numbers;
}

}  // namespace korvane

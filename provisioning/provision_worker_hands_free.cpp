// The batch worker's hands-free wait: no prompt between units; the worker discovers
// about once a second and takes the next unit once it has answered steadily from the
// factory address (SteadyPick says when).
#include <QElapsedTimer>

#include "provisioning/provision_worker.h"

namespace korvane {

std::optional<FoundDevice> ProvisionWorker::_await_steady_unit(int i) {
    // The unit before failed: it is still on the table and must go first.
    SteadyPick::Wait shown = _last_failed ? SteadyPick::Wait::Held : SteadyPick::Wait::Next;
    _last_failed = false;
    const auto tell_operator = [this, i](SteadyPick::Wait wait) {
        if (wait == SteadyPick::Wait::Held)
            emit waiting_for_unit(i, count, remove_unit_wait_text(i, count));
        else if (wait == SteadyPick::Wait::Next)
            emit waiting_for_unit(i, count, next_unit_wait_text(i, count));
        // Several: _fresh_units has said so.
    };
    tell_operator(shown);

    QString elsewhere_logged;
    QElapsedTimer round_clock;
    for (int n = 1; !_abort.load(); ++n) {
        round_clock.start();
        QList<HeardUnit> answers;
        if (_discovery_round(n, timings.round_listen_ms, true, &answers)) {
            const SteadyPick::Verdict verdict = _steady->round(_fresh_units(answers));
            if (verdict.take)
                return _take(*verdict.take);
            if (verdict.elsewhere && verdict.elsewhere->key() != elsewhere_logged) {
                elsewhere_logged = verdict.elsewhere->key();
                emit log(elsewhere_unit_log(*verdict.elsewhere, factory_address));
            }
            if (verdict.wait != shown) {
                shown = verdict.wait;
                tell_operator(shown);
            }
        }
        _sleep_ms(timings.round_period_ms - static_cast<int>(round_clock.elapsed()));
    }
    return std::nullopt;
}

}  // namespace korvane

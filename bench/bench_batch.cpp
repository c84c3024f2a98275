// A batch with the production waits: how much time each unit's turn costs beyond the
// waits the turn must keep (0.05 s after the discovery request, 0.3 s of listening on
// for a second unit, 1.0 s after the ARP flush, 0.1 s before the flash save, 0.1 s
// before the read-back, 2.0 s after the reboot: 3.55 s). What is left is the tool's own work: the discovery round trip,
// running `arp`, the TCP connection, six exchanges, the ledger rewrite and the prompt.
//
// Units answer at once; the operator's answer is given the moment the prompt is out.
// Sends only on loopback: simulated units on 127.0.0.20.., the responder on
// 127.0.0.255:5000. Binds UDP 8082 and 5000: run it alone, not beside the test suite.
// With BENCH_STAMPS set, every signal of the batch is printed with its time (ms).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

#include "provisioning/arp_flush.h"
#include "provisioning/provision_worker.h"
#include "records/mac_ledger.h"
#include "support/batch_expect.h"
#include "support/discovery_responder.h"
#include "support/scripted_unit.h"
#include "bench_batch_order.h"
#include "qt_benchmark_main.h"

using namespace korvane;

namespace {

// The discovery's 0.3 s of listening on after the first answer (for a second unit powered
// by mistake) counts as a wait too.
constexpr double SETTLE_MS = 300;
constexpr double MANDATED_MS_PER_UNIT = 50 + SETTLE_MS + 1000 + 100 + 100 + 2000;

// Every signal of the worker with the moment it was emitted (recorded on the worker's
// thread, read after the thread has ended).
struct Stamp {
    double ms;
    QString what;
};

struct BatchRun {
    bool ok = false;
    int done = 0;
    double total_ms = 0;
    std::vector<Stamp> stamps;
};

BatchRun run_batch(int units) {
    BatchRun run;
    QTemporaryDir dir;
    MacLedger ledger(dir.filePath(QStringLiteral("mac_ledger.csv")));
    DiscoveryResponder responder;
    if (!responder.start())
        return run;
    std::vector<std::unique_ptr<scripted::ScriptedUnit>> sims;
    for (int n = 0; n < units; ++n)
        sims.push_back(std::make_unique<scripted::ScriptedUnit>(batch_expect::unit_profile(n)));

    const BatchOrder order = bench_batch_order(units, QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.201"));
    ProvisionWorker worker(order, &ledger, ledger._read_all());  // production timings
    QElapsedTimer clock;
    const auto stamp = [&](const QString &what) { run.stamps.push_back({clock.nsecsElapsed() / 1e6, what}); };
    const auto direct = Qt::DirectConnection;
    QObject::connect(
        &worker, &ProvisionWorker::log, &worker, [&](const QString &t) { stamp(t); }, direct);
    QObject::connect(
        &worker, &ProvisionWorker::progress, &worker, [&](int, int, const QString &t) { stamp("progress " + t); },
        direct);
    QObject::connect(
        &worker, &ProvisionWorker::wait_for_user, &worker,
        [&](int current, int, const QString &) {
            stamp(QStringLiteral("prompt"));
            scripted::power_only(responder, current < units ? sims[static_cast<std::size_t>(current)].get() : nullptr);
            worker.user_continue();
        },
        direct);
    QObject::connect(
        &worker, &ProvisionWorker::batch_ended, &worker,
        [&](int ok, int fail) {
            stamp(QStringLiteral("finished"));
            run.done = ok;
            run.ok = ok == units && fail == 0;
        },
        direct);
    clock.start();
    worker.start();
    worker.wait();
    run.total_ms = clock.nsecsElapsed() / 1e6;
    return run;
}

// The time between the first stamp starting with `from` and the next one starting with
// `to`, from position *at on; moves *at to the `to` stamp.
double span(const std::vector<Stamp> &stamps, std::size_t *at, const QString &from, const QString &to) {
    std::size_t i = *at;
    while (i < stamps.size() && !stamps[i].what.startsWith(from))
        ++i;
    std::size_t j = i;
    while (j < stamps.size() && !stamps[j].what.startsWith(to))
        ++j;
    if (j >= stamps.size())
        return 0;
    *at = j;
    return stamps[j].ms - stamps[i].ms;
}

void BM_BatchOfUnitsWithProductionWaits(benchmark::State &state) {
    const int units = static_cast<int>(state.range(0));
    double own_total = 0, discovery = 0, arp = 0, connect = 0, exchanges = 0, between = 0;
    int runs = 0;
    for (auto _ : state) {
        const BatchRun run = run_batch(units);
        if (!run.ok) {
            state.SkipWithError("the batch did not provision every unit (ports 5000/8082 busy?)");
            return;
        }
        state.SetIterationTime(run.total_ms / 1000.0);
        own_total += (run.total_ms - units * MANDATED_MS_PER_UNIT) / units;
        // Where the own time goes, step by step, each step less its mandated wait.
        std::size_t at = 0;
        for (int n = 0; n < units; ++n) {
            discovery += span(run.stamps, &at, "  Scanning for device", "  Found:") - 50 - SETTLE_MS;
            arp += span(run.stamps, &at, "  清除 ARP 缓存", "progress 连接") - 1000;
            connect += span(run.stamps, &at, "progress 连接", "  [OK] Connected");
            exchanges += span(run.stamps, &at, "  [OK] Connected", "  等待设备重启") - 200;
            between += span(run.stamps, &at, "  等待设备重启", n + 1 < units ? "\n---" : "finished") - 2000;
        }
        ++runs;
        if (qEnvironmentVariableIsSet("BENCH_STAMPS")) {
            for (const Stamp &s : run.stamps)
                std::fprintf(stderr, "%10.3f %s\n", s.ms, qPrintable(s.what));
        }
    }
    const double per_unit = static_cast<double>(runs) * units;
    state.counters["units"] = units;
    state.counters["own_ms_per_unit"] = own_total / runs;
    state.counters["discovery_ms"] = discovery / per_unit;
    state.counters["arp_ms"] = arp / per_unit;
    state.counters["connect_ms"] = connect / per_unit;
    state.counters["exchanges_ledger_ms"] = exchanges / per_unit;
    state.counters["reboot_wait_prompt_ms"] = between / per_unit;
}
BENCHMARK(BM_BatchOfUnitsWithProductionWaits)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The ARP flush alone: starting the system's `arp`, which the turn waits for.
void BM_ArpFlush(benchmark::State &state) {
    for (auto _ : state)
        flush_arp_entry(QStringLiteral("127.0.0.20"), 3000);
}
BENCHMARK(BM_ArpFlush)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return run_benchmarks_in<QCoreApplication>(argc, argv); }

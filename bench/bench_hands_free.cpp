// A line of units at the operator's pace: the simulated line swaps in the next unit at a
// random 1 to 4 s after each reboot, as a person at the bench would, and the batch runs
// hands-free (BM_LineHandsFree) or with its prompts answered the moment they appear
// (BM_LinePrompted). Reported: units per hour; the time from a unit's first discovery
// answer to the first command it receives (read from the simulator's own record); the
// tool's own time per unit beyond the turn's specified waits; units written twice,
// units skipped, rows missing (all three must be 0).
//
// Not run on its own: bench/line_bench.sh starts the simulated line (in network
// namespaces when it can, else on loopback) and runs each benchmark against a fresh one,
// naming the line through the environment:
//   KV_LINE_FACTORY  the units' factory address (default 127.0.0.100)
//   KV_LINE_SIM_LOG  the simulator's --log file
//   KV_LINE_UNITS    the number of units on the line (default 50)
// An address outside 127.0.0.0/8 is used only inside a network namespace of its own.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <vector>

#include "provisioning/provision_worker.h"
#include "records/identity.h"
#include "records/mac_ledger.h"
#include "simulator/address_keeper.h"
#include "bench_batch_order.h"
#include "qt_benchmark_main.h"

using namespace korvane;

namespace {

// The waits a turn keeps from taking the unit to its end: 1.0 s after the ARP flush,
// 0.1 s before the flash save and before the read-back, 2.0 s after the reboot.
constexpr double SPECIFIED_MS_PER_TURN = 1000 + 100 + 100 + 2000;

struct LineRun {
    QString error;
    int ok = 0, fail = 0, rows = 0;
    double total_ms = 0;
    double own_ms = 0;  // summed over the units
};

LineRun run_line(int units, const QString &factory, bool hands_free) {
    LineRun run;
    QTemporaryDir dir;
    MacLedger ledger(dir.filePath(QStringLiteral("mac_ledger.csv")));
    BatchOrder order = bench_batch_order(units, factory, subnet_of(factory) + QStringLiteral(".101"));
    order.hands_free = hands_free;
    ProvisionWorker worker(order, &ledger, ledger._read_all());  // production timings

    QElapsedTimer clock;
    double found_at = 0;
    const auto direct = Qt::DirectConnection;
    QObject::connect(
        &worker, &ProvisionWorker::log, &worker,
        [&](const QString &text) {
            if (text.startsWith(QStringLiteral("  Found:")))
                found_at = clock.nsecsElapsed() / 1e6;
        },
        direct);
    QObject::connect(
        &worker, &ProvisionWorker::unit_ended, &worker,
        [&](bool) { run.own_ms += clock.nsecsElapsed() / 1e6 - found_at - SPECIFIED_MS_PER_TURN; }, direct);
    QObject::connect(
        &worker, &ProvisionWorker::wait_for_user, &worker, [&](int, int, const QString &) { worker.user_continue(); },
        direct);
    QObject::connect(
        &worker, &ProvisionWorker::batch_ended, &worker,
        [&](int ok, int fail) {
            run.ok = ok;
            run.fail = fail;
        },
        direct);
    clock.start();
    worker.start();
    worker.wait();
    run.total_ms = clock.nsecsElapsed() / 1e6;
    run.rows = ledger._read_all().size();
    return run;
}

// What the simulated units saw, from the simulator's record.
struct LineRecord {
    std::vector<double> answer_to_command_ms;
    int written_twice = 0;
    int skipped = 0;
};

LineRecord read_line_record(const QString &path, int units) {
    std::map<int, double> first_answer, first_command;
    std::map<int, int> sets;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonObject r = QJsonDocument::fromJson(line).object();
            const int unit = r.value("unit").toInt();
            const double t = r.value("t").toDouble();
            if (unit < 1)
                continue;
            if (r.value("kind") == "udp" && r.value("dir") == "out" && !first_answer.count(unit))
                first_answer[unit] = t;
            if (r.value("kind") == "tcp" && r.value("dir") == "in") {
                if (!first_command.count(unit))
                    first_command[unit] = t;
                if (r.value("name") == "NET_CONFIG_SET")
                    ++sets[unit];
            }
        }
    }
    LineRecord record;
    for (int unit = 1; unit <= units; ++unit) {
        if (sets[unit] > 1)
            ++record.written_twice;
        if (sets[unit] == 0)
            ++record.skipped;
        if (first_answer.count(unit) && first_command.count(unit))
            record.answer_to_command_ms.push_back(first_command[unit] - first_answer[unit]);
    }
    return record;
}

void run_line_benchmark(benchmark::State &state, bool hands_free) {
    const QString factory = qEnvironmentVariable("KV_LINE_FACTORY", QStringLiteral("127.0.0.100"));
    const QString sim_log = qEnvironmentVariable("KV_LINE_SIM_LOG");
    const int units = qEnvironmentVariableIntValue("KV_LINE_UNITS") > 0 ? qEnvironmentVariableIntValue("KV_LINE_UNITS")
                                                                        : 50;
    if (sim_log.isEmpty()) {
        state.SkipWithError("no simulated line: run bench/line_bench.sh");
        return;
    }
    if (!factory.startsWith(QStringLiteral("127.")) && !unitsim::InterfaceAddresses::in_private_network_namespace()) {
        state.SkipWithError("a factory address off loopback is used only inside a network namespace");
        return;
    }
    for (auto _ : state) {
        const LineRun run = run_line(units, factory, hands_free);
        const LineRecord record = read_line_record(sim_log, units);
        state.SetIterationTime(run.total_ms / 1000.0);
        std::vector<double> waits = record.answer_to_command_ms;
        std::sort(waits.begin(), waits.end());
        double mean = 0;
        for (double w : waits)
            mean += w / waits.size();
        state.counters["units"] = units;
        state.counters["ok"] = run.ok;
        state.counters["units_per_hour"] = units / (run.total_ms / 3600000.0);
        state.counters["answer_to_command_ms"] = mean;
        state.counters["answer_to_command_max_ms"] = waits.empty() ? 0 : waits.back();
        state.counters["own_ms_per_unit"] = run.own_ms / std::max(1, run.ok + run.fail);
        state.counters["written_twice"] = record.written_twice;
        state.counters["skipped"] = record.skipped;
        state.counters["rows_missing"] = units - run.rows;
    }
}

void BM_LineHandsFree(benchmark::State &state) { run_line_benchmark(state, true); }
void BM_LinePrompted(benchmark::State &state) { run_line_benchmark(state, false); }
BENCHMARK(BM_LineHandsFree)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LinePrompted)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) { return run_benchmarks_in<QCoreApplication>(argc, argv); }

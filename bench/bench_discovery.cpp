// A full rack answering one broadcast: how many of its units the scanner reports in
// that very cycle. Every unit of a rack answers within a few milliseconds, so the
// answers pile up in the scanner socket's receive buffer; what does not fit is
// dropped by the kernel without a trace.
//
// Sends only on loopback: the units are simulated by the test responder on
// 127.0.0.255:5000, each answering from its own 127.1.x.y address.
// Binds UDP 8082 and 5000: run it alone, not beside the test suite.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "device_io/continuous_discovery.h"
#include "device_io/socket.h"
#include "support/discovery_responder.h"
#include "qt_benchmark_main.h"

using namespace korvane;

namespace {

QString unit_address(int n) { return QStringLiteral("127.1.%1.%2").arg(n / 200).arg(n % 200 + 1); }

bool start_rack(DiscoveryResponder *responder, int units) {
    QString error;
    if (!responder->start(&error))
        return false;
    for (int n = 0; n < units; ++n) {
        UnitAnswer unit = numbered_unit(n);
        if (!responder->add_unit(unit.mac_text(), build_discovery_answer(unit), unit_address(n), 1, &error))
            return false;
    }
    return true;
}

// One scanner cycle against the rack: the count of distinct units in its map.
struct CycleResult {
    int reported = 0;
    int found_signals = 0;
    qint64 elapsed_ms = 0;
};

CycleResult one_cycle() {
    ContinuousDiscovery scanner(QStringLiteral("127.0.0"), 5.0);
    std::mutex mutex;
    std::condition_variable done;
    bool complete = false;
    CycleResult result;
    std::atomic<int> found{0};
    QObject::connect(
        &scanner, &ContinuousDiscovery::device_found, &scanner, [&](const DeviceInfo &) { ++found; },
        Qt::DirectConnection);
    QObject::connect(
        &scanner, &ContinuousDiscovery::cycle_complete, &scanner,
        [&](const DeviceMap &devices) {
            std::lock_guard<std::mutex> lock(mutex);
            result.reported = devices.size();
            complete = true;
            done.notify_all();
        },
        Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    scanner.start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait_for(lock, std::chrono::seconds(10), [&] { return complete; });
    }
    result.elapsed_ms = timer.elapsed();
    scanner.stop();
    scanner.wait();
    result.found_signals = found;
    return result;
}

void BM_ScannerCycleFullRack(benchmark::State &state) {
    const int units = static_cast<int>(state.range(0));
    DiscoveryResponder responder;
    if (!start_rack(&responder, units)) {
        state.SkipWithError("cannot start the simulated rack (ports 5000/8082 busy?)");
        return;
    }
    int lost_total = 0, cycles = 0;
    for (auto _ : state) {
        CycleResult r = one_cycle();
        lost_total += units - r.reported;
        ++cycles;
        state.SetIterationTime(static_cast<double>(r.elapsed_ms) / 1000.0);
    }
    state.counters["units"] = units;
    state.counters["lost_per_cycle"] = static_cast<double>(lost_total) / cycles;
    responder.stop();
}
BENCHMARK(BM_ScannerCycleFullRack)->Arg(250)->Arg(1000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// For comparison: the same burst into a socket that keeps the system's default
// receive buffer and reads only after the burst has landed. What it misses is what a
// scanner without the larger buffer would risk whenever it falls behind.
void BM_BurstIntoDefaultBuffer(benchmark::State &state) {
    const int units = static_cast<int>(state.range(0));
    const bool large = state.range(1) != 0;
    DiscoveryResponder responder;
    if (!start_rack(&responder, units)) {
        state.SkipWithError("cannot start the simulated rack");
        return;
    }
    const QByteArray request = discovery_request();
    int received_total = 0, rounds = 0;
    for (auto _ : state) {
        net::Socket socket = net::Socket::udp();
        if (large)
            socket.set_recv_buffer(4 * 1024 * 1024);
        socket.bind(0, "127.0.0.1");
        socket.set_recv_timeout(100);
        const int sent_before = responder.answers_sent();
        socket.send_to(request.constData(), request.size(), DiscoveryResponder::LISTEN_ADDRESS,
                       DiscoveryResponder::LISTEN_PORT);
        // Let the whole burst land before reading anything.
        while (responder.answers_sent() - sent_before < units)
            QThread::msleep(5);
        char buffer[4096];
        int received = 0;
        while (socket.recv_from(buffer, sizeof(buffer), nullptr, nullptr).ok())
            ++received;
        received_total += received;
        ++rounds;
    }
    state.counters["units"] = units;
    state.counters["lost_per_burst"] = units - static_cast<double>(received_total) / rounds;
    responder.stop();
}
BENCHMARK(BM_BurstIntoDefaultBuffer)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->ArgNames({"units", "large_buffer"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return run_benchmarks_in<QCoreApplication>(argc, argv); }

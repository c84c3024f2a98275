// The Discover tab's share of a scan cycle on the GUI thread: a rack of N listed units
// answering (two seen-again reports each, as every unit answers both requests) and
// the cycle result, then the event loop's own work (layout of the table). It must stay
// well under the scanner's cycle, and grow linearly with N.
//
// Runs the real window on the offscreen platform; sends nothing on any network.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTime>

#include "device_io/continuous_discovery.h"
#include "qt_benchmark_main.h"
#include "support/production_tool_probe.h"
#include "window/production_tool.h"

using namespace korvane;

namespace {

DeviceInfo unit_record(int n, const QString &seen_at) {
    const QString hex = QStringLiteral("024B01%1").arg(n, 6, 16, QLatin1Char('0')).toUpper();
    QString mac;
    for (int i = 0; i < 12; i += 2)
        mac += (i ? QStringLiteral(":") : QString()) + hex.mid(i, 2);
    return DeviceInfo{{QStringLiteral("mac"), mac},
                      {QStringLiteral("mac_hex"), hex},
                      {QStringLiteral("ip"), QStringLiteral("10.10.10.100")},
                      {QStringLiteral("source_ip"), QStringLiteral("127.1.%1.%2").arg(n / 200).arg(n % 200 + 1)},
                      {QStringLiteral("tcp_port"), 6000},
                      {QStringLiteral("udp_port"), 5000},
                      {QStringLiteral("product_name"), QStringLiteral("KV")},
                      {QStringLiteral("product_model"), QStringLiteral("R20")},
                      {QStringLiteral("serial_number"), QStringLiteral("A-%1").arg(n, 4, 10, QLatin1Char('0'))},
                      {QStringLiteral("part_number"), QStringLiteral("KV-R20-202401-001")},
                      {QStringLiteral("firmware"), QStringLiteral("1.2.3.4")},
                      {QStringLiteral("last_seen"), seen_at},
                      {QStringLiteral("first_seen"), seen_at}};
}

// A window listing `units` units, all seen once and online, shown on the Discover tab.
struct ListedRack {
    explicit ListedRack(int units) : window(dir.path()), probe(window) {
        window.show();
        probe.tabs()->setCurrentIndex(1);  // the table on screen, as the operator watches it
        for (int n = 0; n < units; ++n) {
            records << unit_record(n, QStringLiteral("09:00:00"));
            probe.on_scan_new_device(records.last());
            all.insert(records.last().value(QStringLiteral("mac")).toString(), records.last());
        }
        QCoreApplication::processEvents();
    }
    // One scan cycle as the scanner reports it: every unit of `heard` answers both
    // requests, then the cycle result; then the event loop's own work (layout, paint).
    void cycle(const DeviceMap &heard) {
        for (int pass = 0; pass < 2; ++pass)
            for (const DeviceInfo &info : heard)
                probe.on_scan_device_updated(info);
        probe.on_scan_cycle_complete(heard);
        QCoreApplication::processEvents();
    }
    QTemporaryDir dir;
    ProductionTool window;
    ProductionToolProbe probe;
    QList<DeviceInfo> records;
    DeviceMap all;
};

// The everyday cycle: the whole rack answers again, nothing changes on screen.
void BM_DiscoverTabCycle(benchmark::State &state) {
    const int units = static_cast<int>(state.range(0));
    ListedRack rack(units);
    for (auto _ : state)
        rack.cycle(rack.all);
    state.counters["units"] = units;
    state.SetComplexityN(units);
}
BENCHMARK(BM_DiscoverTabCycle)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Complexity();

// The worst cycles: every other cycle half the rack falls silent (500 rows turn red,
// each with its "[OFFLINE]" log line), and in the next one it is back (rows turn green).
void BM_DiscoverTabCycleHalfRackFlips(benchmark::State &state) {
    const int units = static_cast<int>(state.range(0));
    ListedRack rack(units);
    DeviceMap half;
    for (int n = 0; n < units; n += 2)
        half.insert(rack.records.at(n).value(QStringLiteral("mac")).toString(), rack.records.at(n));
    bool full = false;
    for (auto _ : state) {
        full = !full;
        rack.cycle(full ? rack.all : half);
    }
    state.counters["units"] = units;
    state.SetComplexityN(units);
}
BENCHMARK(BM_DiscoverTabCycleHalfRackFlips)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return run_benchmarks_in<QApplication>(argc, argv);
}

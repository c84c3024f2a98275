#pragma once
// The main of a benchmark program that needs Qt: the registered benchmarks run inside an
// application object of type App (QCoreApplication for sockets, threads and processes;
// QApplication for widgets), created first as Qt requires.
//
//   int main(int argc, char **argv) { return run_benchmarks_in<QCoreApplication>(argc, argv); }

#include <benchmark/benchmark.h>

template <typename App>
int run_benchmarks_in(int argc, char **argv) {
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

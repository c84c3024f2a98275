// The shared ledger's own time per unit on loopback: reserving the unit's number and
// recording its row (into the outbox, sent to the server, out of the outbox), against a
// PostgreSQL server this program starts for itself (scripts/pg_test_server.sh) and
// removes at the end. The batch spends 3.25 s per unit in mandated waits; this is what
// the shared ledger adds to that.
//
//   build/bench/bench_shared_ledger --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <memory>

#include "qt_benchmark_main.h"
#include "records/identity.h"
#include "shared_ledger/shared_ledger.h"
#include "support/pg_test_server.h"
#include "support/ram_temp_dir.h"

using namespace korvane;

namespace {

struct Fixture {
    std::unique_ptr<pgtest::OwnServer> server;
    QTemporaryDir dir{ram_temp_template(QStringLiteral("bench-shared"))};
    std::unique_ptr<SharedLedger> shared;
    qint64 next = 1;
    QString problem;
};

Fixture &fixture() {
    static Fixture f;
    if (!f.server) {
        f.server = std::make_unique<pgtest::OwnServer>();
        const pgtest::TestServer &s = f.server->server();
        if (!s.ok()) {
            f.problem = s.problem;
            return f;
        }
        const QString db = s.create_database(QStringLiteral("bench"));
        const QString pgpass = pgtest::write_pgpass(f.dir.path(), s, s.station_password);
        f.shared = std::make_unique<SharedLedger>(s.station_config(db, QStringLiteral("Bench"), pgpass),
                                                  f.dir.filePath(QString::fromLatin1(SHARED_OUTBOX_FILE)));
        if (!f.shared->store().ensure_connected().isEmpty())
            f.problem = QStringLiteral("no connection");
    }
    return f;
}

QStringList row_of(qint64 seq) {
    return {QDateTime::currentDateTime().toString(QStringLiteral("MM-dd HH:mm:ss")),
            QStringLiteral("10.10.10.100"),
            mac_to_str(generate_mac(0x01, quint64(seq))),
            QStringLiteral("10.10.10.101"),
            QStringLiteral("KV-R20-202612-001"),
            internal_code(QChar('A'), seq),
            QStringLiteral("2.1.0.7"),
            QStringLiteral("OK")};
}

// What a unit of a batch costs: its number reserved (the batch reserves all at once;
// the single flow one at a time, as here), then its row recorded and sent.
void BM_ReserveAndRecordPerUnit(benchmark::State &state) {
    Fixture &f = fixture();
    if (!f.problem.isEmpty()) {
        state.SkipWithError(qPrintable(f.problem));
        return;
    }
    for (auto _ : state) {
        const qint64 seq = f.next++;
        if (!f.shared->reserve(0x01, {seq}).ok) {
            state.SkipWithError("reservation refused");
            return;
        }
        f.shared->record_row(row_of(seq));
    }
    if (f.shared->outbox_count() != 0)
        state.SkipWithError("rows left in the outbox");
}
BENCHMARK(BM_ReserveAndRecordPerUnit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A batch of 10 reserved in one transaction, per unit.
void BM_ReserveBatchOf10PerUnit(benchmark::State &state) {
    Fixture &f = fixture();
    if (!f.problem.isEmpty()) {
        state.SkipWithError(qPrintable(f.problem));
        return;
    }
    for (auto _ : state) {
        QList<qint64> batch;
        for (int k = 0; k < 10; ++k)
            batch << f.next++;
        if (!f.shared->reserve(0x01, batch).ok) {
            state.SkipWithError("reservation refused");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_ReserveBatchOf10PerUnit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Auto-fill's question once the factory has recorded many units: every number taken
// anywhere. The ledger holds at least range(0) numbers (more when the benchmarks above
// ran first; the counter says how many).
void BM_TakenNumbers(benchmark::State &state) {
    Fixture &f = fixture();
    if (!f.problem.isEmpty()) {
        state.SkipWithError(qPrintable(f.problem));
        return;
    }
    while (f.next <= state.range(0)) {
        QList<qint64> chunk;
        for (int k = 0; k < 1000; ++k)
            chunk << f.next++;
        f.shared->reserve(0x01, chunk);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(f.shared->taken_numbers());
    state.counters["numbers"] = double(f.next - 1);
}
BENCHMARK(BM_TakenNumbers)->Unit(benchmark::kMillisecond)->Arg(10000)->Arg(100000)->MinTime(1.0);

}  // namespace

int main(int argc, char **argv) {
    const int code = run_benchmarks_in<QCoreApplication>(argc, argv);
    // The server goes before the application object.
    fixture().shared.reset();
    fixture().server.reset();
    return code;
}

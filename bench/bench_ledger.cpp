// The ledger's operations on files of 1,000, 10,000 and 100,000 records, each beside
// the cost of moving the same bytes without any CSV work (the floor that reading or
// rewriting the whole file cannot beat).

#include <benchmark/benchmark.h>

#include <QFile>
#include <QMap>
#include <QSaveFile>
#include <QTemporaryDir>
#include <memory>

#include "records/csv.h"
#include "records/mac_ledger.h"

using namespace korvane;

namespace {

QString mac_of(int i)
{
    return QStringLiteral("02:4B:01:%1:%2:%3")
        .arg((i >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((i >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg(i & 0xFF, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// One temporary directory per size, holding a ledger of that many realistic rows.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<MacLedger> ledger;
};

Fixture &fixture(int rows)
{
    static QMap<int, std::shared_ptr<Fixture>> fixtures;
    auto &slot = fixtures[rows];
    if (!slot) {
        slot = std::make_shared<Fixture>();
        slot->path = slot->dir.filePath(QStringLiteral("mac_ledger.csv"));
        QList<QStringList> records;
        for (int i = 0; i < rows; ++i) {
            records << QStringList{QStringLiteral("05-14 09:03:07"), QStringLiteral("10.10.10.100"), mac_of(i),
                                   QStringLiteral("192.168.%1.%2").arg(i / 250 % 256).arg(i % 250 + 1),
                                   QStringLiteral("KV-R20-202605-001"),
                                   QStringLiteral("A-%1").arg(i + 1, 4, 10, QLatin1Char('0')),
                                   QStringLiteral("1.0.3"), i % 50 ? QStringLiteral("OK") : QStringLiteral("WRITE_FAIL")};
        }
        QFile file(slot->path);
        file.open(QIODevice::WriteOnly);
        file.write(csv_write(LEDGER_FIELDNAMES(), records));
        file.close();
        slot->ledger = std::make_unique<MacLedger>(slot->path);
    }
    return *slot;
}

QByteArray read_whole(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void set_bytes_processed(benchmark::State &state, const QString &path)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * QFile(path).size());
}

// ---- The ledger's operations ------------------------------------------------------------

void BM_Append(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        // An existing MAC: its row moves to the end and the file keeps its size.
        const LedgerResult r = f.ledger->append(QStringLiteral("10.10.10.100"), mac_of(i++ % int(state.range(0))),
                                                QString(), QStringLiteral("KV-R20-202605-001"),
                                                QStringLiteral("A-0001"), QStringLiteral("1.0.3"));
        if (!r.ok)
            state.SkipWithError(qPrintable(r.error));
    }
    set_bytes_processed(state, f.path);
}

void BM_GetAllSns(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(f.ledger->get_all_sns());
    set_bytes_processed(state, f.path);
}

void BM_GetRecords200(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(f.ledger->get_records(200));
    set_bytes_processed(state, f.path);
}

// ---- The floors -----------------------------------------------------------------------------

// Reading the bytes: what every operation must do at least.
void BM_FloorRead(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(read_whole(f.path));
    set_bytes_processed(state, f.path);
}

// Reading the bytes and writing them to another file in place, with no flush to disk.
void BM_FloorReadWrite(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    const QString copy = f.dir.filePath(QStringLiteral("raw_copy.csv"));
    for (auto _ : state) {
        const QByteArray bytes = read_whole(f.path);
        QFile out(copy);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(bytes);
    }
    set_bytes_processed(state, f.path);
}

// Reading the bytes and replacing a file with them crash-safely (temporary file, flush
// to disk, rename): what any rewrite that survives a crash must pay.
void BM_FloorReadSafeWrite(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    const QString copy = f.dir.filePath(QStringLiteral("safe_copy.csv"));
    for (auto _ : state) {
        const QByteArray bytes = read_whole(f.path);
        QSaveFile out(copy);
        out.setDirectWriteFallback(false);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        if (!out.commit())
            state.SkipWithError("commit failed");
    }
    set_bytes_processed(state, f.path);
}

}  // namespace

#define LEDGER_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_FloorRead) LEDGER_SIZES;
BENCHMARK(BM_GetAllSns) LEDGER_SIZES;
BENCHMARK(BM_GetRecords200) LEDGER_SIZES;
BENCHMARK(BM_FloorReadWrite) LEDGER_SIZES;
BENCHMARK(BM_FloorReadSafeWrite) LEDGER_SIZES;
BENCHMARK(BM_Append) LEDGER_SIZES;

BENCHMARK_MAIN();

// The ledger's operations on files of 1,000 to 1,000,000 records (a decade of a busy
// line), each beside the cost of moving the same bytes without any CSV work: the floor
// that reading or crash-safely rewriting the whole file cannot beat.
//
// Two cases for every operation: the file as this ledger object last read or wrote it
// (answered from memory, or rewritten from the bytes held), and the file just changed by
// another program (read and parsed again, as every operation did before the ledger kept
// anything in memory).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "qt_benchmark_main.h"
#include "records/csv.h"
#include "records/file_stamp.h"
#include "records/mac_ledger.h"

using namespace korvane;

namespace {

QString mac_of(int i) {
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
    int new_macs = 0;  // rows added by BM_AppendNewMac so far
};

Fixture &fixture(int rows) {
    static QMap<int, std::shared_ptr<Fixture>> fixtures;
    auto &slot = fixtures[rows];
    if (!slot) {
        slot = std::make_shared<Fixture>();
        slot->path = slot->dir.filePath(QStringLiteral("mac_ledger.csv"));
        QByteArray bytes = csv_write(LEDGER_FIELDNAMES(), {});
        bytes.reserve(qsizetype(rows) * 96);
        for (int i = 0; i < rows; ++i) {
            csv_append_row(bytes, {QStringLiteral("05-14 09:03:07"), QStringLiteral("10.10.10.100"), mac_of(i),
                                   QStringLiteral("192.168.%1.%2").arg(i / 250 % 256).arg(i % 250 + 1),
                                   QStringLiteral("KV-R20-202605-001"),
                                   QStringLiteral("A-%1").arg(i + 1, 4, 10, QLatin1Char('0')), QStringLiteral("1.0.3"),
                                   i % 50 ? QStringLiteral("OK") : QStringLiteral("WRITE_FAIL")});
        }
        QFile file(slot->path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.close();
        slot->ledger = std::make_unique<MacLedger>(slot->path);
    }
    return *slot;
}

// Reads the whole file into a buffer that is kept from one call to the next: the floor
// should cost the copying of bytes, not the fresh memory a new buffer of 90 MB needs
// (page faults, which on a virtual machine can cost more than the copy).
const QByteArray &read_whole(const QString &path) {
    static QByteArray buffer;
    QFile file(path);
    file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    const qint64 size = file.size();
    if (buffer.size() < size)
        buffer.resize(int(size));
    buffer.resize(int(file.read(buffer.data(), size)));
    return buffer;
}

void set_bytes_processed(benchmark::State &state, const QString &path) {
    state.SetBytesProcessed(int64_t(state.iterations()) * QFile(path).size());
}

// Another program touches the file (outside the measured time): a new modification
// time is all it takes for the ledger to read the file again.
void changed_by_another_program(benchmark::State &state, const Fixture &f) {
    state.PauseTiming();
    static qint64 tick = 0;
    QFile file(f.path);
    file.open(QIODevice::ReadWrite);
    file.setFileTime(QDateTime::currentDateTime().addSecs(-3600 + ++tick % 1000), QFileDevice::FileModificationTime);
    file.close();
    state.ResumeTiming();
}

LedgerResult append_existing(Fixture &f, int i, int rows) {
    // An existing MAC: its row moves to the end and the file keeps its size.
    return f.ledger->append(QStringLiteral("10.10.10.100"), mac_of(i % rows), QString(),
                            QStringLiteral("KV-R20-202605-001"), QStringLiteral("A-0001"), QStringLiteral("1.0.3"));
}

// Waits until the file's last change is old enough for its stamp to vouch for it, so
// that a read on the unchanged file answers from memory without comparing the bytes.
// (Right after a change the bytes are compared; BM_*AfterOwnAppend measure that.)
void wait_until_settled(const Fixture &f) {
    const korvane::FileStamp stamp = korvane::file_stamp(f.path);
    const qint64 wait_ns = qMax(stamp.modified_ns, stamp.changed_ns) + korvane::FILE_TIME_SLACK_NS + 100'000'000 -
                           korvane::now_ns();
    if (wait_ns > 0)
        QThread::usleep(ulong(wait_ns / 1000));
}

// ---- The ledger's operations on a file it knows -----------------------------------------

void BM_Append(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    append_existing(f, 0, int(state.range(0)));  // what is held is the file as it is now
    int i = 1;
    for (auto _ : state) {
        const LedgerResult r = append_existing(f, i++, int(state.range(0)));
        if (!r.ok)
            state.SkipWithError(qPrintable(r.error));
    }
    set_bytes_processed(state, f.path);
}

// The usual row of a batch: a MAC the ledger has not seen, so the file grows by a row.
void BM_AppendNewMac(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    f.ledger->get_records(0);
    for (auto _ : state) {
        const LedgerResult r = f.ledger->append(QStringLiteral("10.10.10.100"),
                                                mac_of(int(state.range(0)) + f.new_macs++), QString(),
                                                QStringLiteral("KV-R20-202605-001"), QStringLiteral("A-0001"),
                                                QStringLiteral("1.0.3"));
        if (!r.ok)
            state.SkipWithError(qPrintable(r.error));
    }
    set_bytes_processed(state, f.path);
}

void BM_GetAllSns(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    f.ledger->get_all_sns();
    wait_until_settled(f);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.ledger->get_all_sns());
    set_bytes_processed(state, f.path);
}

void BM_GetRecords200(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    f.ledger->get_records(200);
    wait_until_settled(f);
    for (auto _ : state)
        benchmark::DoNotOptimize(f.ledger->get_records(200));
    set_bytes_processed(state, f.path);
}

// Right after this ledger object's own change (a Ledger-tab refresh after a batch row):
// the file's times are too fresh to vouch for it, so its bytes are compared with what
// is held, though not parsed.
void BM_GetRecords200AfterOwnAppend(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        append_existing(f, i++, int(state.range(0)));
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.ledger->get_records(200));
    }
    set_bytes_processed(state, f.path);
}

void BM_GetAllSnsAfterOwnAppend(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        append_existing(f, i++, int(state.range(0)));
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.ledger->get_all_sns());
    }
    set_bytes_processed(state, f.path);
}

// ---- The same, each time after another program changed the file ------------------------

void BM_AppendAfterChange(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        changed_by_another_program(state, f);
        const LedgerResult r = append_existing(f, i++, int(state.range(0)));
        if (!r.ok)
            state.SkipWithError(qPrintable(r.error));
    }
    set_bytes_processed(state, f.path);
}

void BM_GetAllSnsAfterChange(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        changed_by_another_program(state, f);
        benchmark::DoNotOptimize(f.ledger->get_all_sns());
    }
    set_bytes_processed(state, f.path);
}

void BM_GetRecords200AfterChange(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state) {
        changed_by_another_program(state, f);
        benchmark::DoNotOptimize(f.ledger->get_records(200));
    }
    set_bytes_processed(state, f.path);
}

// ---- The floors -----------------------------------------------------------------------------

// Reading the bytes: what every operation must do at least.
void BM_FloorRead(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(read_whole(f.path));
    set_bytes_processed(state, f.path);
}

// Reading the bytes and writing them to another file in place, with no flush to disk.
void BM_FloorReadWrite(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    const QString copy = f.dir.filePath(QStringLiteral("raw_copy.csv"));
    for (auto _ : state) {
        const QByteArray &bytes = read_whole(f.path);
        QFile out(copy);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(bytes);
    }
    set_bytes_processed(state, f.path);
}

// Reading the bytes and replacing a file with them crash-safely (temporary file, flush
// to disk, rename): what any rewrite that survives a crash must pay.
void BM_FloorReadSafeWrite(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    const QString copy = f.dir.filePath(QStringLiteral("safe_copy.csv"));
    for (auto _ : state) {
        const QByteArray &bytes = read_whole(f.path);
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

#define LEDGER_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
// A fixed count where every measured read comes after an unmeasured append: the default
// count, chosen by the measured time alone, would run thousands of appends.
#define LEDGER_SIZES_AFTER_APPEND LEDGER_SIZES->Iterations(20)

BENCHMARK(BM_FloorRead) LEDGER_SIZES;
BENCHMARK(BM_GetAllSns) LEDGER_SIZES;
BENCHMARK(BM_GetRecords200) LEDGER_SIZES;
BENCHMARK(BM_GetRecords200AfterOwnAppend) LEDGER_SIZES_AFTER_APPEND;
BENCHMARK(BM_GetAllSnsAfterOwnAppend) LEDGER_SIZES_AFTER_APPEND;
BENCHMARK(BM_GetAllSnsAfterChange) LEDGER_SIZES;
BENCHMARK(BM_GetRecords200AfterChange) LEDGER_SIZES;
BENCHMARK(BM_FloorReadWrite) LEDGER_SIZES;
BENCHMARK(BM_FloorReadSafeWrite) LEDGER_SIZES;
BENCHMARK(BM_Append) LEDGER_SIZES;
BENCHMARK(BM_AppendNewMac) LEDGER_SIZES;
BENCHMARK(BM_AppendAfterChange) LEDGER_SIZES;

int main(int argc, char **argv) { return run_benchmarks_in<QCoreApplication>(argc, argv); }

// The ledger's operations on files of 1,000 to 1,000,000 records (a decade of a busy
// line), each beside the floor it cannot beat: for a row with a new MAC, appended in
// place, writing and flushing that row (and the small record flushed before it) to a
// file on the same disk (the append writes its record into the change lock's lasting
// file, over bytes the file has, as the floor does); for a change that rewrites the
// file, reading and crash-safely replacing the same bytes without any CSV work.
//
// Three cases: the file as this ledger object last read or wrote it (answered from
// memory, appended to, or rewritten from the bytes held); the file just grown by
// another writer's row (its new end read); and the file just changed otherwise by
// another program (read and parsed again, as every operation did before the ledger
// kept anything in memory).
//
// The appends also count what the process wrote for each: the bytes handed to the
// system (wchar) and the bytes of pages it dirtied (write_bytes), from /proc/self/io.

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
#include "records/change_lock.h"
#include "records/csv.h"
#include "records/durable_file.h"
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
    std::unique_ptr<MacLedger> other;  // another writer on the same file (as a second window)
    int new_macs = 0;                  // rows of new MACs added so far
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

// What the process has written so far, from the kernel's counters (Linux); -1 elsewhere.
struct WriteCounters {
    qint64 wchar = -1;        // bytes handed to write calls
    qint64 write_bytes = -1;  // bytes of the pages those dirtied, bound for the disk
};

WriteCounters write_counters() {
    WriteCounters counters;
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return counters;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar: "))
            counters.wchar = line.mid(7).toLongLong();
        else if (line.startsWith("write_bytes: "))
            counters.write_bytes = line.mid(13).toLongLong();
    }
    return counters;
}

void set_written_per_iteration(benchmark::State &state, const WriteCounters &before) {
    const WriteCounters after = write_counters();
    if (before.wchar < 0 || state.iterations() == 0)
        return;
    state.counters["wchar_per_op"] = double(after.wchar - before.wchar) / double(state.iterations());
    state.counters["write_bytes_per_op"] = double(after.write_bytes - before.write_bytes) / double(state.iterations());
}

LedgerResult append_new(Fixture &f, MacLedger &ledger, int rows) {
    return ledger.append(QStringLiteral("10.10.10.100"), mac_of(rows + f.new_macs++), QString(),
                         QStringLiteral("KV-R20-202605-001"), QStringLiteral("A-0001"), QStringLiteral("1.0.3"));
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

// The usual row of a batch: a MAC the ledger has not seen, so the row goes on the end.
void BM_AppendNewMac(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    append_new(f, *f.ledger, int(state.range(0)));  // the MACs known, once
    const WriteCounters before = write_counters();
    for (auto _ : state) {
        const LedgerResult r = append_new(f, *f.ledger, int(state.range(0)));
        if (!r.ok)
            state.SkipWithError(qPrintable(r.error));
    }
    set_written_per_iteration(state, before);
    set_bytes_processed(state, f.path);
}

// Deleting one record from the middle: a rewrite of the whole file.
void BM_DeleteRecords(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    f.ledger->get_records(0);
    for (auto _ : state) {
        const LedgerResult r = f.ledger->delete_records({f.ledger->get_records(0).total / 2});
        if (!r.ok)
            state.SkipWithError(qPrintable(r.error));
        state.PauseTiming();
        append_new(f, *f.ledger, int(state.range(0)));  // the file keeps its size
        state.ResumeTiming();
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

// ---- The same, each time after another writer appended one row ----------------------------

// Another ledger object on the same file (a second window, the command line) appends a
// row of its own, outside the measured time.
void other_appended(benchmark::State &state, Fixture &f) {
    state.PauseTiming();
    if (!f.other)
        f.other = std::make_unique<MacLedger>(f.path);
    const LedgerResult r = append_new(f, *f.other, int(state.range(0)));
    if (!r.ok)
        state.SkipWithError(qPrintable(r.error));
    state.ResumeTiming();
}

void BM_AppendNewMacAfterOtherAppend(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    append_new(f, *f.ledger, int(state.range(0)));
    for (auto _ : state) {
        other_appended(state, f);
        const LedgerResult r = append_new(f, *f.ledger, int(state.range(0)));
        if (!r.ok)
            state.SkipWithError(qPrintable(r.error));
    }
    set_bytes_processed(state, f.path);
}

void BM_GetRecords200AfterOtherAppend(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    f.ledger->get_records(200);
    for (auto _ : state) {
        other_appended(state, f);
        benchmark::DoNotOptimize(f.ledger->get_records(200));
    }
    set_bytes_processed(state, f.path);
}

// ---- The floors -----------------------------------------------------------------------------

// Writing one row of 92 bytes at the end of a file on the same disk and flushing it: the
// physical floor of a durable append.
void BM_FloorFlushedRow(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    const QString target = f.dir.filePath(QStringLiteral("flushed_rows.csv"));
    const QByteArray row(92, 'x');
    QFile(target).open(QIODevice::WriteOnly);
    DurableFile file;
    file.open_existing(target);
    qint64 end = 0;
    for (auto _ : state) {
        if (!file.write_at(end, row) || !file.sync())
            state.SkipWithError(qPrintable(file.error()));
        end += row.size();
    }
}

// The same after a first flushed write of a small record to a second file: the floor
// of an append whose intent is recorded, and flushed, before the row is written.
void BM_FloorTwoFlushedWrites(benchmark::State &state) {
    Fixture &f = fixture(int(state.range(0)));
    const QString target = f.dir.filePath(QStringLiteral("flushed_rows_2.csv"));
    const QString record_path = f.dir.filePath(QStringLiteral("flushed_record"));
    const QByteArray row(92, 'x');
    const QByteArray record(180, 'r');
    QFile(target).open(QIODevice::WriteOnly);
    QFile(record_path).open(QIODevice::WriteOnly);
    DurableFile file;
    file.open_existing(target);
    DurableFile record_file;
    record_file.open_existing(record_path);
    qint64 end = 0;
    for (auto _ : state) {
        if (!record_file.write_at(0, record) || !record_file.sync() || !file.write_at(end, row) || !file.sync())
            state.SkipWithError(qPrintable(file.error()));
        end += row.size();
    }
}

// Taking and letting go of the change lock that every change holds (a byte-range lock on
// its lasting file, the holder's text written without a flush): no flush, no new file.
void BM_ChangeLockTakeAndRelease(benchmark::State &state) {
    Fixture &f = fixture(1000);
    const QString path = ChangeLock::path_for(f.path);
    for (auto _ : state) {
        ChangeLock change(path);
        if (!change.acquire(std::chrono::milliseconds(0)))
            state.SkipWithError(qPrintable(change.error()));
    }
}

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
// Writes bound by the disk's flushes take little CPU: their count is chosen by wall time.
#define LEDGER_SIZES_FLUSHED LEDGER_SIZES->UseRealTime()

BENCHMARK(BM_FloorRead) LEDGER_SIZES;
BENCHMARK(BM_GetAllSns) LEDGER_SIZES;
BENCHMARK(BM_GetRecords200) LEDGER_SIZES;
BENCHMARK(BM_GetRecords200AfterOwnAppend) LEDGER_SIZES_AFTER_APPEND;
BENCHMARK(BM_GetAllSnsAfterOwnAppend) LEDGER_SIZES_AFTER_APPEND;
BENCHMARK(BM_GetAllSnsAfterChange) LEDGER_SIZES;
BENCHMARK(BM_GetRecords200AfterChange) LEDGER_SIZES;
BENCHMARK(BM_FloorReadWrite) LEDGER_SIZES;
BENCHMARK(BM_FloorReadSafeWrite) LEDGER_SIZES;
BENCHMARK(BM_FloorFlushedRow) LEDGER_SIZES_FLUSHED;
BENCHMARK(BM_FloorTwoFlushedWrites) LEDGER_SIZES_FLUSHED;
BENCHMARK(BM_ChangeLockTakeAndRelease)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Append) LEDGER_SIZES;
BENCHMARK(BM_AppendNewMac) LEDGER_SIZES_FLUSHED;
BENCHMARK(BM_DeleteRecords) LEDGER_SIZES_FLUSHED;
BENCHMARK(BM_AppendNewMacAfterOtherAppend) LEDGER_SIZES_FLUSHED;
BENCHMARK(BM_GetRecords200AfterOtherAppend) LEDGER_SIZES;
BENCHMARK(BM_AppendAfterChange) LEDGER_SIZES;

int main(int argc, char **argv) { return run_benchmarks_in<QCoreApplication>(argc, argv); }

// Time to draw one label of a new unit: its QR code built from the row and painted as
// squares with the text beside it, into a 300-dpi picture (what a thermal printer's page
// gets) and into a one-page PDF. And a batch's PDF at its 100th and 1,000th label: what
// the window's thread spends per unit (handing the label to the writer's thread and
// hearing back), what the writer's thread spends (drawing the new label, rewriting the
// file), a plain crash-safe write of the same file's bytes, and the whole file drawn and
// written again (what the window did before the writer had a thread of its own).

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

#include "qt_benchmark_main.h"
#include "labels/batch_labels.h"
#include "labels/label_file_writer.h"
#include "labels/label_output.h"
#include "labels/label_pdf_book.h"
#include "labels/label_pdf_file.h"
#include "labels/label_renderer.h"
#include "records/safe_write.h"

using namespace korvane;

namespace {

LabelModel sample_label(int i) {
    LabelModel label;
    label.mac =
        QStringLiteral("02:4B:01:00:%1:%2").arg(i / 256, 2, 16, QChar('0')).arg(i % 256, 2, 16, QChar('0')).toUpper();
    label.part_number = QStringLiteral("KV-R20-202605-001");
    label.internal_code = QStringLiteral("A-%1").arg(i, 4, 10, QChar('0'));
    label.new_ip = QStringLiteral("10.10.10.101");
    label.status = QStringLiteral("OK");
    label.date = QDate(2026, 5, 14);
    return label;
}

void BM_LabelImage300Dpi(benchmark::State &state) {
    int i = 0;
    for (auto _ : state) {
        // A new unit each time: nothing remembered from an earlier label.
        QImage image = label_image(sample_label(++i), 300);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_LabelImage300Dpi)->Unit(benchmark::kMillisecond);

void BM_LabelPdf(benchmark::State &state) {
    int i = 0;
    for (auto _ : state) {
        QByteArray pdf = labels_pdf({sample_label(++i)});
        benchmark::DoNotOptimize(pdf.data());
    }
}
BENCHMARK(BM_LabelPdf)->Unit(benchmark::kMillisecond);

QList<LabelModel> sample_labels(int count) {
    QList<LabelModel> labels;
    for (int i = 0; i < count; ++i)
        labels.append(sample_label(i));
    return labels;
}

double ms_since(const QElapsedTimer &clock) { return clock.nsecsElapsed() / 1e6; }

// The window's side of a batch printing to PDF, with `range(0) - 1` labels already in the
// file: each iteration is one unit, timed on this (the window's) thread only: add(), then
// the event that brings the outcome back. The writer's own time is reported beside it.
void BM_BatchPdfWindowPerUnit(benchmark::State &state) {
    const int before = static_cast<int>(state.range(0)) - 1;
    QTemporaryDir dir;
    LabelOutput output;
    output.pdf_path = dir.filePath(QStringLiteral("labels.pdf"));
    BatchLabels batch(output);
    int outcomes = 0;
    QObject::connect(&batch, &BatchLabels::done, [&outcomes](const LabelOutcome &) { ++outcomes; });
    for (int i = 0; i < before; ++i)
        batch.add(sample_label(i));
    while (batch.pending() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    int next = before;
    double longest = 0;
    double written_total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        batch.add(sample_label(next++));
        const double add_ms = ms_since(clock);
        // Waiting is not the window's time: only the event that delivers the outcome is.
        double deliver_ms = 0;
        const int seen = outcomes;
        while (outcomes == seen) {
            QThread::usleep(200);
            QElapsedTimer step;
            step.start();
            QCoreApplication::processEvents();
            if (outcomes != seen)
                deliver_ms = ms_since(step);
        }
        written_total += ms_since(clock);
        longest = std::max({longest, add_ms, deliver_ms});
        state.SetIterationTime((add_ms + deliver_ms) / 1000);
    }
    batch.finish();
    state.counters["labels"] = next;
    state.counters["longest_stall_ms"] = longest;
    state.counters["until_written_ms"] = written_total / state.iterations();
    state.counters["file_MB"] = QFileInfo(output.pdf_path).size() / 1e6;
}
BENCHMARK(BM_BatchPdfWindowPerUnit)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// The writer's thread per unit: the new label drawn (with the open group's few) and the
// file rewritten from the kept bytes.
void BM_BatchPdfWriterPerUnit(benchmark::State &state) {
    const int before = static_cast<int>(state.range(0)) - 1;
    QTemporaryDir dir;
    LabelPdfFile file(dir.filePath(QStringLiteral("labels.pdf")));
    file.append(sample_labels(before));
    int next = before;
    for (auto _ : state)
        file.append({sample_label(next++)});
    state.counters["labels"] = next;
}
BENCHMARK(BM_BatchPdfWriterPerUnit)->Arg(100)->Arg(1000)->Iterations(20)->Unit(benchmark::kMillisecond);

// A plain crash-safe write of the same file (the bytes ready): the disk's share.
void BM_BatchPdfPlainWrite(benchmark::State &state) {
    QTemporaryDir dir;
    LabelPdfBook book;
    book.add(sample_labels(static_cast<int>(state.range(0))));
    const QString path = dir.filePath(QStringLiteral("labels.pdf"));
    for (auto _ : state)
        write_file_safely(path, book.pieces());
    state.counters["file_MB"] = book.bytes().size() / 1e6;
}
BENCHMARK(BM_BatchPdfPlainWrite)->Arg(100)->Arg(1000)->Iterations(20)->Unit(benchmark::kMillisecond);

// Every label drawn again and the file written, as the window did after each unit
// before the writer (the earlier labels' QR codes are remembered).
void BM_BatchPdfRewriteWhole(benchmark::State &state) {
    QTemporaryDir dir;
    const QList<LabelModel> labels = sample_labels(static_cast<int>(state.range(0)));
    const QString path = dir.filePath(QStringLiteral("labels.pdf"));
    for (auto _ : state)
        write_labels_pdf(path, labels);
    state.counters["labels"] = labels.size();
}
BENCHMARK(BM_BatchPdfRewriteWhole)->Arg(100)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return run_benchmarks_in<QGuiApplication>(argc, argv); }

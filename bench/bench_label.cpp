// Time to draw one label of a new unit: its QR code built from the row and painted as
// squares with the text beside it, into a 300-dpi picture (what a thermal printer's page
// gets) and into a one-page PDF. And a batch's PDF of 100 labels, which the batch
// rewrites after each unit (the earlier labels' QR codes are then remembered).

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "qt_benchmark_main.h"
#include "labels/label_output.h"
#include "labels/label_renderer.h"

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

void BM_BatchPdfRewrite(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    QList<LabelModel> labels;
    for (int i = 0; i < count; ++i)
        labels.append(sample_label(i));
    for (auto _ : state) {
        QByteArray pdf = labels_pdf(labels);
        benchmark::DoNotOptimize(pdf.data());
    }
    state.counters["labels"] = count;
}
BENCHMARK(BM_BatchPdfRewrite)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return run_benchmarks_in<QGuiApplication>(argc, argv); }

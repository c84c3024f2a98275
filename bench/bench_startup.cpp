// Start-up: from process start to the window shown (its first frame painted), the tool
// against a bare Qt window of the same size, whole processes on the offscreen platform.
//
// The program runs itself as the measured tool:
//   --startup-child tool DIR    the tool as main() starts it, on the program folder DIR;
//                               reports the window's first frame;
//   --startup-child guide DIR   the same, but reports the first frame that shows the
//                               usage guide (which is laid out just after the first one);
// and the reference windows are startup_reference (bench/startup_reference.cpp), a
// program that links Qt Widgets only:
//   bare                        a plain QMainWindow at the tool's geometry;
//   text                        the same with one line of Chinese text in the tool's font.
// Each child says "frame" on stdout; the parent times it from its start to that line,
// alternating the children so that a loaded machine weighs on all alike, and reports the
// medians and the ratios to the bare window (target for the tool: under 1.5). After its
// frame the tool closes its window as an operator would, so every start finds the
// program folder as a closed tool leaves it.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_startup

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "first_frame.h"
#include "window/application_setup.h"
#include "window/production_tool.h"

namespace {

QTextEdit *guide_view(QWidget *window) {
    for (QGroupBox *group : window->findChildren<QGroupBox *>()) {
        if (group->title() == QStringLiteral("使用说明"))
            return group->findChild<QTextEdit *>();
    }
    return nullptr;
}

int run_child(int argc, char **argv, const char *kind, const char *dir) {
    QApplication app(argc, argv);
    korvane::prepare_application();  // as main() does
    auto *window = new korvane::ProductionTool(QString::fromLocal8Bit(dir));
    const auto close_and_end = [window] {
        window->close();
        std::_Exit(0);
    };
    QTextEdit *guide = guide_view(window);
    FirstFrame first_frame([] { return true; }, close_and_end);
    FirstFrame guide_frame([guide] { return guide && !guide->document()->isEmpty(); }, close_and_end);
    if (std::strcmp(kind, "guide") == 0) {
        if (!guide)
            return 2;
        guide->viewport()->installEventFilter(&guide_frame);
    } else {
        window->installEventFilter(&first_frame);
    }
    window->show();
    return app.exec();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// One child from its start to its "frame" line, in milliseconds; negative when it
// failed.
double time_child(const QString &program, const QStringList &arguments) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setStandardErrorFile(QProcess::nullDevice());  // the platform plugin's chatter
    QElapsedTimer timer;
    timer.start();
    child.start(program, arguments);
    double elapsed = -1.0;
    while (elapsed < 0 && child.waitForReadyRead(30000)) {
        while (child.canReadLine()) {
            if (child.readLine().trimmed() == "frame") {
                elapsed = timer.nsecsElapsed() / 1e6;
                break;
            }
        }
    }
    if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return -1.0;
    return elapsed;
}

struct Child {
    const char *name;
    QString program;
    QStringList arguments;
};

// The four children in turn per iteration; the counters carry the medians over the
// iterations and the ratios to the bare window.
void BM_StartupToFirstFrame(benchmark::State &state) {
    QTemporaryDir program_dir;  // the tool's folder: a fresh ledger, no scan cache
    const QString dir = program_dir.path();
    const QString self = QCoreApplication::applicationFilePath();
    const QString reference = QStringLiteral(STARTUP_REFERENCE_PATH);
    const QString child = QStringLiteral("--startup-child");
    const std::vector<Child> children{
        {"tool", self, {child, QStringLiteral("tool"), dir}},
        {"bare", reference, {QStringLiteral("bare")}},
        {"guide", self, {child, QStringLiteral("guide"), dir}},
        {"text", reference, {QStringLiteral("text")}},
    };
    time_child(self, children[0].arguments);  // once untimed: the tool creates its ledger at its first start
    std::map<std::string, std::vector<double>> times;
    for (auto _ : state) {
        for (const Child &c : children) {
            const double ms = time_child(c.program, c.arguments);
            if (ms < 0) {
                state.SkipWithError("a child did not end normally");
                return;
            }
            times[c.name].push_back(ms);
        }
        state.SetIterationTime(times["tool"].back() / 1000.0);
    }
    const double bare = median(times["bare"]);
    for (const Child &c : children) {
        const double ms = median(times[c.name]);
        state.counters[std::string(c.name) + "_ms"] = ms;
        if (std::strcmp(c.name, "bare") != 0)
            state.counters[std::string(c.name) + "_ratio"] = ms / bare;
    }
}
BENCHMARK(BM_StartupToFirstFrame)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--startup-child") == 0)
        return run_child(argc, argv, argv[2], argc >= 4 ? argv[3] : "");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

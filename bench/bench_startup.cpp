// Start-up: from process start to the window shown (its first frame painted), the tool
// against a bare Qt window of the same size, whole processes on the offscreen platform.
//
// The program runs itself as the measured child:
//   --startup-child tool DIR    the tool as main() starts it, on the program folder DIR;
//                               ends after the window's first frame;
//   --startup-child guide DIR   the same, but ends after the first frame that shows the
//                               usage guide (which is laid out just after the first one);
//   --startup-child bare        QApplication, Fusion style and a plain QMainWindow at the
//                               tool's geometry; ends after its first frame.
// The parent times each child from its start to its end, alternating them so that a
// loaded machine weighs on all alike, and reports the medians and the tool's ratio to
// the bare window (target: under 1.5).
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_startup

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGroupBox>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/application_setup.h"
#include "production_tool.h"

namespace {

[[noreturn]] void end_now() {
    std::fflush(nullptr);
    std::_Exit(0);
}

// Ends the process once a frame is out: the watched widget's paint event arrives (when
// `ready` says it is the frame wanted), the rest of that frame is drawn and flushed,
// then the queued exit runs.
class FrameWatch : public QObject {
public:
    explicit FrameWatch(std::function<bool()> ready) : ready_(std::move(ready)) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && !seen_ && ready_()) {
            seen_ = true;
            QTimer::singleShot(0, [] { end_now(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> ready_;
    bool seen_ = false;
};

QTextEdit *guide_view(QWidget *window) {
    for (QGroupBox *group : window->findChildren<QGroupBox *>()) {
        if (group->title() == QStringLiteral("使用说明"))
            return group->findChild<QTextEdit *>();
    }
    return nullptr;
}

int run_child(int argc, char **argv, const char *kind, const char *dir) {
    QApplication app(argc, argv);
    QMainWindow *window = nullptr;
    FrameWatch first_frame([] { return true; });
    if (std::strcmp(kind, "bare") == 0) {
        QApplication::setStyle(QStringLiteral("Fusion"));
        window = new QMainWindow;
        window->setGeometry(50, 50, 1400, 800);
        window->installEventFilter(&first_frame);
        window->show();
        return app.exec();
    }
    korvane::prepare_application();  // as main() does
    window = new korvane::ProductionTool(QString::fromLocal8Bit(dir));
    QTextEdit *guide = guide_view(window);
    FrameWatch guide_frame([guide] { return guide && !guide->document()->isEmpty(); });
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

// One child from start to end, in milliseconds; negative when it failed.
double time_child(const QStringList &arguments) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());  // the platform plugin's chatter
    QElapsedTimer timer;
    timer.start();
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return -1.0;
    return timer.nsecsElapsed() / 1e6;
}

// The three children in turn per iteration; the counters carry the medians over the
// iterations and the tool's ratios to the bare window.
void BM_StartupToFirstFrame(benchmark::State &state) {
    QTemporaryDir program_dir;  // the tool's folder: a fresh ledger, no scan cache
    const QString dir = program_dir.path();
    const QString child = QStringLiteral("--startup-child");
    const QStringList tool{child, QStringLiteral("tool"), dir};
    const QStringList guide{child, QStringLiteral("guide"), dir};
    const QStringList bare{child, QStringLiteral("bare")};
    time_child(tool);  // once untimed: the tool creates its ledger at its first start
    std::vector<double> tool_ms;
    std::vector<double> guide_ms;
    std::vector<double> bare_ms;
    for (auto _ : state) {
        const double t = time_child(tool);
        const double b = time_child(bare);
        const double g = time_child(guide);
        if (t < 0 || b < 0 || g < 0) {
            state.SkipWithError("a child did not end normally");
            return;
        }
        tool_ms.push_back(t);
        bare_ms.push_back(b);
        guide_ms.push_back(g);
        state.SetIterationTime(t / 1000.0);
    }
    const double tool_median = median(tool_ms);
    const double bare_median = median(bare_ms);
    const double guide_median = median(guide_ms);
    state.counters["tool_ms"] = tool_median;
    state.counters["bare_ms"] = bare_median;
    state.counters["ratio"] = tool_median / bare_median;
    state.counters["guide_ms"] = guide_median;
    state.counters["guide_ratio"] = guide_median / bare_median;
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

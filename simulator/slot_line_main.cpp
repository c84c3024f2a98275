// slot_line: the simulated line of a station with several segs. One unit_simulator per
// slot, each in line mode in the network namespace of its own segment, and one operator
// (SwapOperator) who swaps the slots' units in the order their benches come to wait,
// one swap at a time. scripts/virtual_line.sh --segs N starts it. See --help.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

#include "simulator/swap_operator.h"

using namespace unitsim;

namespace {

// The one thing the signal handler touches, as Qt calls are not allowed in a handler; a timer in
// main() polls it. main() also sets it during shutdown, to keep the exit of the simulators from
// counting as a failure.
volatile std::sig_atomic_t g_stop = 0;
void on_stop_signal(int) { g_stop = 1; }

// Slot K lives at index K-1. The process pointer makes the struct movable but not copyable.
struct Segment {
    QString name_space;
    QString device;
    std::unique_ptr<QProcess> process;
    QByteArray pending;  // output not yet a whole line
    bool ready = false;
};

// "MIN-MAX" or "MS" in milliseconds.
bool read_range(const QString &text, int *min_ms, int *max_ms) {
    // "3000" yields one part that serves as both ends; "-5" yields an empty first part and fails.
    const QStringList parts = text.split('-');
    bool a = false, b = false;
    *min_ms = parts.first().toInt(&a);
    *max_ms = parts.last().toInt(&b);
    // The part count is tested last, after the outputs are written, so a refused "1-2-3" still
    // changes them.
    return parts.size() <= 2 && a && b && *min_ms >= 0 && *min_ms <= *max_ms;
}

}  // namespace

// A simulator's "SWAP" line becomes want() on the operator; the operator's swapped signal becomes
// "next" on that simulator's standard input, which powers up its next unit. All of it runs in this
// one event loop. Exit status is 2 for bad arguments or an unwritable log, 1 when a simulator
// stops by itself, 0 after a requested stop.
int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("slot_line");
    QCommandLineParser p;
    p.setApplicationDescription(
        "The simulated line of a station with several slots: one unit_simulator per slot, in line mode in the\n"
        "network namespace of its segment (ip netns exec), and one operator who swaps the slots' units in the\n"
        "order their benches come to wait, one swap at a time.\n"
        "Keys on standard input: \"next K\" swaps slot K at once (a failed unit), \"quit\" stops.\n"
        "Standard output: \"READY {json}\" once every slot's units are up.");
    p.addHelpOption();
    const QCommandLineOption segment("segment", "A slot's segment: its namespace and the units' interface there.",
                                     "NAMESPACE:DEVICE");
    const QCommandLineOption simulator("simulator", "The unit_simulator program.", "PATH");
    const QCommandLineOption record("record-dir",
                                    "Where each slot's frames-slotK.jsonl and units-slotK.json go, and the "
                                    "operator's operator.jsonl.",
                                    "DIR");
    const QCommandLineOption swap("swap-after", "How long one swap takes, MS or MIN-MAX (default 2000-4000).",
                                  "MS|MIN-MAX", "2000-4000");
    const QCommandLineOption seed("seed", "Seed of the operator's swap times (default: from the clock).", "N");
    const QCommandLineOption slot_fault(
        "slot-fault", "Faults for the units of slot K only: unit_simulator's --fault UNITS:FAULT there.",
        "K:UNITS:FAULT");
    p.addOptions({segment, simulator, record, swap, seed, slot_fault});
    p.addPositionalArgument("SIMULATOR-OPTIONS", "Options for every slot's unit_simulator, after --.");
    // process() prints and exits by itself on --help or an unknown option, so the checks below see
    // only arguments that parsed.
    p.process(app);

    int min_ms = 0, max_ms = 0;
    if (!read_range(p.value(swap), &min_ms, &max_ms)) {
        std::fprintf(stderr, "slot_line: --swap-after takes milliseconds, MS or MIN-MAX\n");
        return 2;
    }
    const QStringList segments = p.values(segment);
    if (segments.isEmpty() || !p.isSet(simulator) || !p.isSet(record)) {
        std::fprintf(stderr, "slot_line: give --segment (one per slot), --simulator and --record-dir\n");
        return 2;
    }
    const QString dir = p.value(record);
    const unsigned seed_value = p.isSet(seed) ? p.value(seed).toUInt()
                                              : static_cast<unsigned>(QDateTime::currentMSecsSinceEpoch());

    QFile operator_log(dir + "/operator.jsonl");
    // Append keeps the lines of earlier runs in the same directory. t_ms starts again near 0 with
    // each run, so it orders events only within one run.
    if (!operator_log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "slot_line: cannot write %s\n", qPrintable(operator_log.fileName()));
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    // A pause of -1 means "none" and leaves the key out; a real pause of 0 is still written. Each
    // line is flushed, so the log can be followed while the line runs.
    const auto note = [&](const char *event, int slot, int pause_ms = -1) {
        QJsonObject o{{"t_ms", clock.elapsed()}, {"event", event}, {"slot", slot}};
        if (pause_ms >= 0)
            o.insert("pause_ms", pause_ms);
        operator_log.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
        operator_log.flush();
    };

    SwapOperator person(min_ms, max_ms, seed_value);
    // Sized once, before any handler is connected; the handlers index into it and rely on it not
    // changing size.
    std::vector<Segment> segs(static_cast<std::size_t>(segments.size()));
    QObject::connect(&person, &SwapOperator::swap_started, [&](int slot, int pause_ms) {
        note("swap_start", slot, pause_ms);
        std::fprintf(stderr, "Operator: swapping the unit of slot %d (%.1f s).\n", slot, pause_ms / 1000.0);
    });
    QObject::connect(&person, &SwapOperator::swapped, [&](int slot) {
        note("swap_done", slot);
        // Slots count from 1. The process may have ended while the swap was under way, hence the
        // check of its state before writing.
        QProcess *sim = segs.at(static_cast<std::size_t>(slot - 1)).process.get();
        if (sim->state() == QProcess::Running)
            sim->write("next\n");
    });

    int ready = 0;
    bool failed = false;
    for (int k = 1; k <= segments.size(); ++k) {
        Segment &s = segs[static_cast<std::size_t>(k - 1)];
        const QStringList parts = segments.at(k - 1).split(':');
        if (parts.size() != 2) {
            std::fprintf(stderr, "slot_line: --segment takes NAMESPACE:DEVICE\n");
            return 2;
        }
        s.name_space = parts.at(0);
        s.device = parts.at(1);
        s.process = std::make_unique<QProcess>();
        // Events on standard error go straight to the console, while standard output stays piped
        // because it is parsed below for READY and SWAP.
        s.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Every slot can use the same first address because each simulator runs in a network
        // namespace of its own. --swap-on-key is refused without --line, so the two belong
        // together.
        QStringList args{"netns",
                         "exec",
                         s.name_space,
                         p.value(simulator),
                         "--first-ip",
                         "10.10.10.100",
                         "--manage-addresses",
                         s.device,
                         "--line",
                         "--swap-on-key",
                         "--log",
                         QString("%1/frames-slot%2.jsonl").arg(dir).arg(k),
                         "--state",
                         QString("%1/units-slot%2.json").arg(dir).arg(k)};
        // These follow the fixed options, and the simulator's value() takes the last occurrence,
        // so "-- --first-ip X" overrides the address above in every slot.
        args += p.positionalArguments();
        // Only the first colon separates the slot: "2:1-3:delay=SET:500" gives slot 2 the argument
        // "1-3:delay=SET:500", with its other colons kept.
        for (const QString &fault : p.values(slot_fault))
            if (fault.section(':', 0, 0).toInt() == k)
                args += QStringList{"--fault", fault.section(':', 1)};
        QProcess *sim = s.process.get();
        // k and sim are captured by value because they change or go out of scope with each turn of
        // the loop; the rest belongs to main() and outlives the event loop.
        QObject::connect(sim, &QProcess::readyReadStandardOutput, [&, k, sim] {
            Segment &seg = segs[static_cast<std::size_t>(k - 1)];
            seg.pending += sim->readAllStandardOutput();
            int end;
            // Output arrives in arbitrary pieces. From "READY {}\nSWA" the first line is handled,
            // and "SWA" waits in pending until "P 1\n" completes it.
            while ((end = seg.pending.indexOf('\n')) >= 0) {
                const QByteArray line = seg.pending.left(end).trimmed();
                seg.pending.remove(0, end + 1);
                // The flag lets each slot count once, so the total reaches the number of slots
                // only when all of them are up.
                if (line.startsWith("READY ") && !seg.ready) {
                    seg.ready = true;
                    if (++ready == static_cast<int>(segs.size())) {
                        QJsonObject o{{"slots", ready}, {"record_dir", dir}};
                        std::printf("READY %s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
                        // Standard output is block-buffered when piped, so a script waiting for
                        // READY would not see it without the flush.
                        std::fflush(stdout);
                    }
                } else if (line.startsWith("SWAP ")) {
                    // Logged before want(), so that swap_wanted precedes swap_start even if the
                    // swap begins at once.
                    note("swap_wanted", k);
                    person.want(k);
                }
            }
        });
        // Any exit that was not asked for ends the whole line, even one with status 0.
        QObject::connect(sim, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), [&, k](int code) {
            if (!g_stop) {
                std::fprintf(stderr, "slot_line: the units of slot %d stopped (exit %d)\n", k, code);
                failed = true;
                app.exit(1);
            }
        });
        // Returns without waiting for the program, so the slots come up side by side.
        sim->start("ip", args);
    }

    // Keys: "next K" swaps slot K at once; "quit" stops.
    QSocketNotifier keys(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&keys, &QSocketNotifier::activated, [&] {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof(buf) - 1);
        if (n <= 0) {
            // At end of input the descriptor stays readable, so the notifier would fire without
            // pause if left enabled.
            keys.setEnabled(false);  // the end of the keys, not of the line
            return;
        }
        for (const QString &line : QString::fromLocal8Bit(buf, static_cast<int>(n)).split('\n')) {
            const QStringList words = line.simplified().split(' ', Qt::SkipEmptyParts);
            // value(0) gives an empty string for a blank line, where at(0) would be out of range.
            if (words.value(0) == "quit")
                app.exit(0);
            else if (words.value(0) == "next" && words.size() == 2)
                person.swap_now(words.at(1).toInt());
        }
    });

    // Without handlers these signals would end the program at once and skip the orderly stop of
    // the simulators below.
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    QTimer stop_check;
    QObject::connect(&stop_check, &QTimer::timeout, [&] {
        if (g_stop)
            app.exit(0);
    });
    stop_check.start(50);

    const int status = app.exec();
    // Set before terminate(), because waitForFinished() can run the finished handler, which would
    // otherwise report each stopped slot as a failure.
    g_stop = 1;
    for (Segment &s : segs) {
        if (s.process->state() != QProcess::NotRunning) {
            s.process->terminate();
            // SIGTERM lets a simulator stop cleanly, for up to 10 s; kill() is the fallback, and
            // the second wait collects the killed process. Slots are stopped one after another, so
            // the waits can add up.
            if (!s.process->waitForFinished(10000))
                s.process->kill();
            s.process->waitForFinished(2000);
        }
    }
    return failed ? 1 : status;
}

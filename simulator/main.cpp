// unit_simulator: simulated units for the production tool. See --help.

#include <QCoreApplication>
#include <QJsonDocument>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "simulator/address_keeper.h"
#include "simulator/event_log.h"
#include "simulator/sim_options.h"
#include "simulator/state_report.h"
#include "simulator/unit_line.h"
#include "simulator/unit_probe.h"

using namespace unitsim;

namespace {

// Signal handlers only set these flags, since little else is allowed inside one; the main loop
// polls them and does the work.
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_dump = 0;

void on_stop_signal(int) { g_stop = 1; }
#ifndef _WIN32
void on_dump_signal(int) { g_dump = 1; }
#endif

// Lines typed on standard input, handed to the main loop. The reading thread is
// detached: a blocked read of the terminal must not keep the process alive.
class KeyboardCommands {
public:
    // The read waits outside the lock, which is held only to add a line, so next() does not wait
    // for the terminal. End of input ends this thread alone; the simulator runs on.
    void start() {
        std::thread([this] {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
            }
        }).detach();
    }
    // Takes the oldest waiting line; returns false at once, leaving *line as it was, when there is
    // none.
    bool next(std::string *line) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lines_.empty())
            return false;
        *line = lines_.front();
        lines_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

// Saves the line's report as JSON. Without a path write() does nothing, and a failed write is only
// reported on stderr, so the simulation goes on.
class StateFile {
public:
    StateFile(QString path, UnitLine *line) : path_(std::move(path)), line_(line) {}
    void write() {
        if (path_.isEmpty())
            return;
        // The report is made under the lock, so that with two writers at once an older report
        // cannot land on top of a newer one.
        std::lock_guard<std::mutex> lock(mutex_);
        QString error;
        if (!write_json_file(path_, line_->report(), &error))
            std::fprintf(stderr, "cannot write the state file %s: %s\n", qPrintable(path_), qPrintable(error));
    }

private:
    QString path_;
    UnitLine *line_;
    std::mutex mutex_;
};

// For "  off 2\r" a is 2 and b is 6, so 5 characters remain: "off 2".
std::string trimmed(const std::string &s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return std::string();
    const auto b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Runs one typed command; false when it asks to stop.
bool run_command(const std::string &typed, UnitLine &line, StateFile &state) {
    const std::string cmd = trimmed(typed);
    // A blank line trims to nothing, so Enter alone swaps in the next unit.
    if (cmd.empty() || cmd == "next" || cmd == "n") {
        line.advance();
    } else if (cmd == "quit" || cmd == "q" || cmd == "exit") {
        return false;
    } else if (cmd == "dump") {
        state.write();
        std::printf("STATE %s\n", QJsonDocument(line.report()).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
    } else if (cmd.rfind("off ", 0) == 0 || cmd.rfind("on ", 0) == 0) {
        // The second letter tells "on" from "off", and the number starts after 3 or 4 characters:
        // "off 12" gives index 12. Text that is no number gives 0, which the range check turns
        // down.
        const bool on = cmd[1] == 'n';
        const int index = std::atoi(cmd.substr(on ? 3 : 4).c_str());
        if (index >= 1 && index <= line.size())
            line.set_power(index, on);
        else
            std::fprintf(stderr, "no unit %d (1 to %d)\n", index, line.size());
    } else {
        std::fprintf(stderr, "commands: Enter/next, off N, on N, dump, quit\n");
    }
    return true;
}

}  // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("unit_simulator");

    SimOptions options;
    QString text;
    switch (parse_options(QCoreApplication::arguments(), &options, &text)) {
    case ParseOutcome::Help:
        std::printf("%s", qPrintable(text));
        return 0;
    case ParseOutcome::Error:
        std::fprintf(stderr, "unit_simulator: %s\nTry unit_simulator --help.\n", qPrintable(text));
        return 2;
    case ParseOutcome::Run:
        break;
    }
    // The probe gets only the options and the two streams, so it runs before the log, addresses
    // and line are set up.
    if (options.probe)
        return run_probe(options, stdout, stderr);

    EventLog log;
    std::string error;
    if (!options.log_path.isEmpty() && !log.open(options.log_path.toStdString(), &error)) {
        std::fprintf(stderr, "unit_simulator: %s\n", error.c_str());
        return 2;
    }
    // Messages go to stderr; stdout keeps the READY, SWAP and STATE lines, each flushed so that a
    // reader on a pipe gets it at once.
    log.set_console(stderr, options.verbose);

    // The line is given plain pointers to log and addresses, so both are declared before it and
    // outlive it.
    std::unique_ptr<AddressKeeper> addresses;
    if (options.manage_device.isEmpty()) {
        addresses = std::make_unique<FixedAddresses>();
    } else {
        if (!InterfaceAddresses::in_private_network_namespace()) {
            std::fprintf(stderr,
                         "unit_simulator: --manage-addresses works only inside a network namespace of its own "
                         "(see scripts/virtual_line.sh)\n");
            return 2;
        }
        addresses = std::make_unique<InterfaceAddresses>(options.manage_device.toStdString(), &log);
    }

    UnitLine line(options.line, options.faults, &log, addresses.get());
    StateFile state(options.state_path, &line);
    // Both listeners are in place before start(), so that changes during start-up reach them too.
    line.set_change_listener([&state] { state.write(); });
    // The bench waits for a swap: whoever swaps units (the operator of a station's slots)
    // reads this line.
    line.set_swap_listener([](int unit) {
        std::printf("SWAP %d\n", unit);
        std::fflush(stdout);
    });

    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
#ifndef _WIN32
    std::signal(SIGUSR1, on_dump_signal);
#endif

    if (!line.start(&error)) {
        std::fprintf(stderr, "unit_simulator: %s\n", error.c_str());
        line.stop();
        return 1;
    }
    const QJsonObject report = line.report();
    log.event("ready", 0,
              QJsonObject{{"units", line.size()},
                          {"broadcast", report.value("broadcast")},
                          {"discovery_port", line.discovery_port()}});
    std::printf("READY %s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    if (options.line.line_mode)
        std::fprintf(stderr, "Line mode: unit 1 of %d is on the bench at %s. Press Enter to swap in the next unit.\n",
                     line.size(), ip_text(options.line.first_ip).c_str());

    KeyboardCommands keys;
    keys.start();
    bool running = true;
    while (running && !g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (g_dump) {
            // Cleared before the write, so that a signal arriving during it asks for another one.
            g_dump = 0;
            state.write();
        }
        std::string typed;
        // Runs all waiting lines in order until one asks to stop: of next, quit, next the last is
        // not run.
        while (running && keys.next(&typed))
            running = run_command(typed, line, state);
    }
    // The units stop first, so that the last state file shows the line after its stop.
    line.stop();
    state.write();
    log.event("stopped", 0);
    return 0;
}

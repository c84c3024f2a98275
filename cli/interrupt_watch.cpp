#include "cli/interrupt_watch.h"

#include <atomic>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

namespace korvane::cli {

namespace {

std::atomic<bool> pressed{false};

#ifdef Q_OS_WIN
BOOL WINAPI on_console_event(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    pressed.store(true);
    return TRUE;
}
#else
extern "C" void on_sigint(int) { pressed.store(true); }
#endif

constexpr int POLL_MS = 50;

}  // namespace

InterruptWatch::InterruptWatch(QObject *parent) : QObject(parent) {
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
#endif
    poll_.setInterval(POLL_MS);
    connect(&poll_, &QTimer::timeout, this, [this] {
        if (pressed.exchange(false))
            emit interrupted();
    });
    poll_.start();
}

InterruptWatch::~InterruptWatch() {
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_event, FALSE);
#else
    std::signal(SIGINT, SIG_DFL);
#endif
}

}  // namespace korvane::cli

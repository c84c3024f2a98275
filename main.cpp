// Entry point: the Qt application with the Fusion style and the window's font, and the
// main window.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "window/application_setup.h"
#include "window/production_tool.h"

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    korvane::prepare_application();
    auto *window = new korvane::ProductionTool;
    window->show();
    const int code = app.exec();
    // The process ends at once with the loop's code: threads still running (a batch
    // worker that did not stop within its wait at close) are not waited for. Ledger
    // rewrites are atomic, so such a thread cannot leave a half-written ledger.
    std::fflush(nullptr);
    std::_Exit(code);
}

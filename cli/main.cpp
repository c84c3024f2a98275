// korvane-cli: the tool for scripts and terminals, over the same library as the window.

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/station.h"
#include "cli/terminal.h"
#include "provisioning/build_version.h"

using namespace korvane::cli;

namespace korvane::cli {

int usage_error(const QString &why) {
    say(QStringLiteral("korvane-cli: %1").arg(why));
    say(QStringLiteral("'korvane-cli --help' lists the commands / 查看帮助"));
    return EXIT_USAGE;
}

int refused(const QString &why) {
    say(QStringLiteral("korvane-cli: refused / 已拒绝: %1").arg(one_line(why)));
    return EXIT_REFUSED;
}

}  // namespace korvane::cli

namespace {

int run(const QStringList &arguments) {
    const Invocation call = parse_arguments(arguments);
    if (!call.error.isEmpty())
        return usage_error(call.error);
    if (call.version) {
        const QString revision = korvane::build_revision();
        print(QStringLiteral("korvane-cli %1%2")
                  .arg(korvane::build_version(),
                       revision.isEmpty() ? QString() : QStringLiteral(" (rev %1)").arg(revision)));
        return EXIT_DONE;
    }
    if (call.help) {
        print(help_text(call.command));
        return EXIT_DONE;
    }
    const QCommandLineParser &parser = *call.parser;
    if (call.command == QLatin1String("discover"))
        return run_discover(parser);
    if (call.command == QLatin1String("show"))
        return run_show(parser);
    if (call.command == QLatin1String("provision"))
        return run_provision(parser);
    if (call.command == QLatin1String("batch"))
        return run_batch(parser);
    return run_ledger(parser);
}

// Whether the command line asks for labels: they are drawn with Qt's fonts, which need a
// GUI application. Every other command runs on a plain core application.
bool wants_labels(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--label-pdf" || a.startsWith("--label-pdf=") || a == "-label-pdf")
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char *argv[]) {
#ifdef Q_OS_WIN
    // Every line is written as UTF-8 (the Chinese texts included); a console shows it so.
    SetConsoleOutputCP(CP_UTF8);
#endif
    std::unique_ptr<QCoreApplication> app;
    if (wants_labels(argc, argv)) {
#ifndef Q_OS_WIN
        // A terminal program shows no window, so it needs no display either.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    const int status = run(QCoreApplication::arguments());
    // As the window: threads still blocked (the Enter reader) are not waited for. Only the
    // output streams are flushed: the reader holds standard input's lock in its read.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

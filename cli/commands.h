#pragma once
// The subcommands. Each takes its parsed command line and returns the exit status
// (exit_status.h); human-readable lines go to standard error, data to standard output.

#include <QCommandLineParser>

namespace korvane::cli {

int run_discover(const QCommandLineParser &parser);
int run_show(const QCommandLineParser &parser);
int run_provision(const QCommandLineParser &parser);
int run_batch(const QCommandLineParser &parser);
int run_ledger(const QCommandLineParser &parser);

// Bad usage: the reason on standard error, and the status for it.
int usage_error(const QString &why);
// Refused before anything was sent: the reason in one line, and the status for it.
int refused(const QString &why);

}  // namespace korvane::cli

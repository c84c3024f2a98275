#pragma once
// Running scripts/virtual_line.sh from a test: the units in one network namespace, a
// command in another, both made by the script and removed by it. Needs root and
// `ip netns`. Header-only: only the tests given VIRTUAL_LINE_SCRIPT and
// UNIT_SIMULATOR_PATH (the simulator's and the command line's) include it.
//
//   const QString prefix = vline::namespace_prefix("kvt");
//   if (const QString why = vline::unavailable(prefix); !why.isEmpty())
//       QSKIP(qPrintable(why));
//   QProcess line;
//   vline::start(line, prefix, dir.filePath("run"), {"-n", "2", "--", "bash", script});
//
// With "--slots N" among the options the script makes a station of N slots (see the
// script; it finds slot_line beside the simulator); each slot's frames and state are
// then in <run_dir>/record/frames-slotK.jsonl and units-slotK.json, the operator's swaps
// in operator.jsonl.

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "support/waits.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vline {

// Runs a program to its end; true when it exited with 0. `output` gets both its streams.
inline bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
                int timeout_ms = waits::EVENT_MS) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    const bool finished = p.waitForFinished(timeout_ms);
    if (!finished) {
        p.kill();
        p.waitForFinished(waits::EVENT_MS);
    }
    if (output)
        *output = p.readAll();
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Namespace names of this test process's own, so that tests running at once do not meet.
inline QString namespace_prefix(const QString &start) {
    return QStringLiteral("%1%2").arg(start).arg(QCoreApplication::applicationPid() % 100000);
}

// Why the virtual subnet cannot be made here, or empty when it can.
inline QString unavailable(const QString &prefix) {
#ifdef _WIN32
    Q_UNUSED(prefix);
    return QStringLiteral("network namespaces are a Linux feature");
#else
    if (::geteuid() != 0)
        return QStringLiteral("the virtual subnet needs root");
    const QString probe = prefix + QStringLiteral("probe");
    if (!run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("add"), probe}))
        return QStringLiteral("ip netns is not available here");
    run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), probe});
    return QString();
#endif
}

// Starts the script with `arguments` (its options, then "--" and the command).
inline void start(QProcess &line, const QString &prefix, const QString &run_dir, const QStringList &arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KV_PREFIX"), prefix);
    env.insert(QStringLiteral("KV_SIMULATOR"), QStringLiteral(UNIT_SIMULATOR_PATH));
    env.insert(QStringLiteral("KV_RUN_DIR"), run_dir);
    line.setProcessEnvironment(env);
    line.start(QStringLiteral("bash"), QStringList{QStringLiteral(VIRTUAL_LINE_SCRIPT)} + arguments);
}

}  // namespace vline

#pragma once
// Runs the built korvane-cli (KORVANE_CLI_PATH) as its own process, as a script would:
// its exit status, its standard output (data) and standard error (lines for people), and
// the JSON objects its output holds, one per line. The batch's `arp` is the tests'
// stand-in: a folder holding it under that name goes first on the program's PATH.
//
//   CliRun run = cli({"ledger", "--json", "--dir", dir.path()});
//   QCOMPARE(run.status, 0);
//   QCOMPARE(run.json().size(), 2);
//
// Header-only: only the tests of the command line (test_cli_*) are given its path.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include "support/arp_stand_in.h"
#include "support/waits.h"

namespace clitest {

struct CliRun {
    int status = -1;  // the exit status; -1 when the program crashed or did not end
    QByteArray out;
    QByteArray err;

    QString err_text() const { return QString::fromUtf8(err); }
    // Each line of standard output as a JSON object; an empty object for a line that is
    // not one (a test that expects data only sees it as such).
    QList<QJsonObject> json() const {
        QList<QJsonObject> objects;
        for (const QByteArray &line : out.split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            objects << (error.error == QJsonParseError::NoError && doc.isObject() ? doc.object() : QJsonObject());
        }
        return objects;
    }
    QList<QJsonObject> events(const QString &name) const {
        QList<QJsonObject> out_events;
        for (const QJsonObject &o : json()) {
            if (o.value(QStringLiteral("event")).toString() == name)
                out_events << o;
        }
        return out_events;
    }
};

// The environment the program runs in: the arp stand-in first on PATH.
class CliEnvironment {
public:
    CliEnvironment() {
#ifdef Q_OS_WIN
        const QString name = QStringLiteral("arp.exe");
#else
        const QString name = QStringLiteral("arp");
#endif
        QFile::copy(korvane::arp_stand_in_path(), bin_.filePath(name));
        QFile(bin_.filePath(name)).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"),
                   QDir::toNativeSeparators(bin_.path()) + QDir::listSeparator() + env.value(QStringLiteral("PATH")));
        return env;
    }

private:
    QTemporaryDir bin_;
};

// Starts the program; the caller reads and waits (a batch that is interrupted, a run
// beside another process).
inline void start_cli(QProcess &process, const QStringList &arguments, const CliEnvironment &env) {
    process.setProgram(QStringLiteral(KORVANE_CLI_PATH));
    process.setArguments(arguments);
    process.setProcessEnvironment(env.environment());
    process.start();
}

inline CliRun finish_cli(QProcess &process, int timeout_ms = 120000) {
    CliRun run;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(waits::EVENT_MS);
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    return run;
}

inline CliRun cli(const QStringList &arguments, const CliEnvironment &env = CliEnvironment(), int timeout_ms = 120000) {
    QProcess process;
    start_cli(process, arguments, env);
    process.closeWriteChannel();
    return finish_cli(process, timeout_ms);
}

}  // namespace clitest

#pragma once
// Another process of the tool on a ledger: tests/helpers/ledger_writer (its modes are
// described there), started with the given arguments, its stdout read as lines.
//
//   LedgerWriterProcess other({"hold", ledger_path});   // a tool in the middle of a change
//   QVERIFY(other.wait_for("holding"));
//   ...
//   QVERIFY(other.finish());                            // stdin ends: it lets go and ends
//   QVERIFY(other.kill_hard());                         // or: killed, letting go of nothing
//
// Header-only: a test that names LEDGER_WRITER_PATH in its source is given the program's
// path (tests/CMakeLists.txt).

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "support/waits.h"

class LedgerWriterProcess {
public:
    explicit LedgerWriterProcess(const QStringList &arguments) {
        process_.setProgram(QStringLiteral(LEDGER_WRITER_PATH));
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
    }
    ~LedgerWriterProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(waits::EVENT_MS);
        }
    }
    LedgerWriterProcess(const LedgerWriterProcess &) = delete;
    LedgerWriterProcess &operator=(const LedgerWriterProcess &) = delete;

    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() != QProcess::NotRunning; }

    // Waits until it has said `line` (a whole line); false when it ended or the bound ran out.
    bool wait_for(const QString &line, int timeout_ms = waits::EVENT_MS) {
        const QDeadlineTimer deadline(timeout_ms);
        for (;;) {
            read();
            if (lines_.contains(line))
                return true;
            if (!running() || deadline.hasExpired())
                return false;
            process_.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
    }
    // Sends a line to its stdin (the "append" mode starts on one).
    void say(const QByteArray &line) {
        process_.write(line + '\n');
        process_.waitForBytesWritten(waits::EVENT_MS);
    }
    // Ends its stdin and waits for it to end; true when it ended well.
    bool finish(int timeout_ms = 180000) {
        process_.closeWriteChannel();
        const bool ended = process_.waitForFinished(timeout_ms);
        read();
        return ended && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }
    // SIGKILL (TerminateProcess on Windows): nothing of the process runs any more, nothing
    // of it lets go; the system alone frees what it held. True when it ended so.
    bool kill_hard() {
        process_.kill();
        return process_.waitForFinished(waits::EVENT_MS) && process_.exitStatus() == QProcess::CrashExit;
    }
    // Every line said so far.
    const QStringList &lines() {
        read();
        return lines_;
    }

private:
    void read() {
        buffer_ += process_.readAllStandardOutput();
        for (int end = buffer_.indexOf('\n'); end >= 0; end = buffer_.indexOf('\n')) {
            const QByteArray line = buffer_.left(end).trimmed();
            buffer_.remove(0, end + 1);
            if (!line.isEmpty())
                lines_ << QString::fromUtf8(line);
        }
    }

    QProcess process_;
    QByteArray buffer_;
    QStringList lines_;
};

#pragma once
// A station of slots for one test: scripts/virtual_line.sh --slots N starts its line (a
// segment per adapter, 10.10.10.11 and up, each with its own units at 10.10.10.100), and
// the calling thread enters the station's namespace until the object goes; threads and
// programs it starts from then on are the station's. Then the script removes every
// namespace it made. Header-only, for the tests given VIRTUAL_LINE_SCRIPT and
// UNIT_SIMULATOR_PATH; they check vline::unavailable first.

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "support/simulator_support.h"
#include "support/virtual_line_run.h"

namespace slotstation {

// The station's own address on the adapter of slot k (1-based).
inline QString slot_address(int k) { return QStringLiteral("10.10.10.%1").arg(10 + k); }

// One station of slots for one test: its line started by the script, this thread inside
// its namespace until the end (then the script removes every namespace it made).
class Station {
public:
    Station(const QString &prefix, int slot_count, const QStringList &line_options) : prefix_(prefix) {
        const QString ready = dir_.filePath("inside");
        const QString release = dir_.filePath("release");
        vline::run("mkfifo", {release});
        vline::start(line_, prefix_, dir_.filePath("run"),
                     QStringList{"--slots", QString::number(slot_count)} + line_options +
                         QStringList{"--", "bash", "-c", "touch \"$1\"; exec cat \"$2\" > /dev/null", "_", ready,
                                     release});
        QDeadlineTimer limit(60000);
        while (!QFile::exists(ready) && line_.state() != QProcess::NotRunning && !limit.hasExpired())
            QTest::qWait(50);
        if (!QFile::exists(ready)) {
            problem = QString::fromUtf8(line_.readAllStandardOutput() + line_.readAllStandardError());
            return;
        }
        own_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const QByteArray station = QFile::encodeName("/run/netns/" + prefix_ + "tool");
        const int fd = ::open(station.constData(), O_RDONLY | O_CLOEXEC);
        if (own_ < 0 || fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
            problem = QStringLiteral("cannot enter the station's namespace");
        else
            inside_ = true;
        if (fd >= 0)
            ::close(fd);
    }
    ~Station() {
        if (inside_)
            ::setns(own_, CLONE_NEWNET);
        if (own_ >= 0)
            ::close(own_);
        if (line_.state() == QProcess::NotRunning)
            return;
        QFile release(dir_.filePath("release"));
        if (release.open(QIODevice::WriteOnly))
            release.close();
        line_.waitForFinished(60000);
    }

    QString problem;
    QString ledger_path() const { return dir_.filePath("mac_ledger.csv"); }
    QString adapter(int k) const { return QStringLiteral("%1s%2").arg(prefix_).arg(k); }
    // Keys for the line: "next K" swaps slot K's unit at once.
    void key(const QByteArray &line) const {
        QFile keys(dir_.filePath("run/keys"));
        if (keys.open(QIODevice::WriteOnly))
            keys.write(line + '\n');
    }
    QString record(int k, const char *kind) const {
        return dir_.filePath(QStringLiteral("run/record/%1-slot%2.%3")
                                 .arg(kind)
                                 .arg(k)
                                 .arg(QString(kind) == "frames" ? "jsonl" : "json"));
    }
    // TCP frames that slot k's units received, by the station address they came from.
    QMap<QString, int> tcp_frames_from(int k) const {
        QMap<QString, int> from;
        for (const QJsonObject &r : simtest::read_json_lines(record(k, "frames")))
            if (r.value("kind").toString() == "tcp" && r.value("dir").toString() == "in")
                ++from[r.value("peer").toString().section(':', 0, 0)];
        return from;
    }
    // The MAC each of slot k's units keeps in its flash, with its part number, by unit.
    QList<QJsonObject> units(int k) const {
        QList<QJsonObject> out;
        for (const QJsonValue &u : simtest::read_json_file(record(k, "units")).value("units").toArray())
            out << u.toObject();
        return out;
    }

private:
    QTemporaryDir dir_;
    QString prefix_;
    QProcess line_;
    int own_ = -1;
    bool inside_ = false;
};

}  // namespace slotstation

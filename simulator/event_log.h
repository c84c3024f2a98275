#pragma once
// The simulator's record of everything it receives and sends, and of what its units do.
//
// One JSON object per line, written and flushed as it happens, so a test can read the
// file while the simulator runs. Every line has "t" (milliseconds since the log was
// made) and "kind":
//   "tcp"   a frame: "dir" (in/out), "unit", "peer", "local", "cmd", "name", "length",
//           "sequence", "crc_ok" (in), "hex" (the whole frame), "faults" (out, if any)
//   "udp"   a datagram: "dir", "unit" (0 for the line's broadcast listener), "peer",
//           "local", "valid" (in: a discovery request), "hex"
//   "event" "event" names it (ready, power_on, power_off, reboot, reboot_done,
//           connected, disconnected, command, bind_failed, line_empty, ...), "unit" and
//           fields of its own.
// Human-readable lines go to the console as well, frames only when asked for.

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "simulator/sim_codec.h"

namespace unitsim {

class EventLog {
public:
    EventLog();
    ~EventLog();
    EventLog(const EventLog &) = delete;
    EventLog &operator=(const EventLog &) = delete;

    // Appends to path (the file is truncated first). False with a reason on failure.
    bool open(const std::string &path, std::string *error);
    // Where human-readable lines go (nullptr: nowhere), and whether frames go there too.
    void set_console(std::FILE *out, bool frames);
    // Called with every record, on the thread that made it (in-process tests).
    void set_listener(std::function<void(const QJsonObject &)> listener);

    void event(const char *name, int unit, QJsonObject fields = QJsonObject());
    void frame(const char *dir, int unit, const std::string &peer, const std::string &local, const Bytes &frame,
               QJsonObject fields = QJsonObject());
    void datagram(const char *dir, int unit, const std::string &peer, const std::string &local, const Bytes &datagram,
                  QJsonObject fields = QJsonObject());

private:
    void write(QJsonObject record, const QString &console_line, bool is_frame);

    std::mutex mutex_;
    std::FILE *file_ = nullptr;
    std::FILE *console_ = nullptr;
    bool console_frames_ = false;
    std::function<void(const QJsonObject &)> listener_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace unitsim

/*
 * Turns events, frames and datagrams into JSON records and hands each to up to three outputs: the
 * log file, the console and a listener. event, frame and datagram build the record and its console
 * line without locking; write then stamps the time and delivers under one mutex, so records from
 * several threads do not mix within a line. The setters and open take the same mutex, so an output
 * can be changed while records are being made.
 */
#include "simulator/event_log.h"

#include <QJsonDocument>

namespace unitsim {

namespace {
// The fields every frame and datagram record has.
void add_traffic_fields(QJsonObject *fields, const char *kind, const char *dir, int unit, const std::string &peer,
                        const std::string &local, const Bytes &bytes) {
    fields->insert("kind", kind);
    fields->insert("dir", dir);
    fields->insert("unit", unit);
    fields->insert("peer", QString::fromStdString(peer));
    fields->insert("local", QString::fromStdString(local));
    fields->insert("hex", QString::fromStdString(to_hex(bytes)));
}

// Units count from 1; 0 stands for the line as a whole.
QString who(int unit) { return unit > 0 ? QString("unit %1").arg(unit) : QString("line"); }
}  // namespace

EventLog::EventLog() : start_(std::chrono::steady_clock::now()) {}

EventLog::~EventLog() {
    if (file_)
        std::fclose(file_);
}

bool EventLog::open(const std::string &path, std::string *error) {
    std::FILE *f = std::fopen(path.c_str(), "w");
    // The new file is opened before the old one is closed, so a failure here leaves the current
    // log in use.
    if (!f) {
        *error = "cannot write the log " + path;
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_)
        std::fclose(file_);
    file_ = f;
    return true;
}

void EventLog::set_console(std::FILE *out, bool frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    console_ = out;
    console_frames_ = frames;
}

void EventLog::set_listener(std::function<void(const QJsonObject &)> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

void EventLog::event(const char *name, int unit, QJsonObject fields) {
    // Inserted after the caller's own fields, so these three win if a caller used the same key.
    fields.insert("kind", "event");
    fields.insert("event", name);
    fields.insert("unit", unit);
    QString line = QString("%1 %2").arg(who(unit), name);
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        if (it.key() == "kind" || it.key() == "event" || it.key() == "unit")
            continue;
        const QJsonValue v = it.value();
        // Whatever is not a string, number or boolean is printed as an object; an array or a null
        // therefore shows as {} on the console, while the JSON record keeps the real value.
        const QString text = v.isString()   ? v.toString()
                             : v.isDouble() ? QString::number(v.toDouble())
                             : v.isBool()
                                 ? QString(v.toBool() ? "true" : "false")
                                 : QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        // Both places are filled in one call, so a "%2" inside a key is not taken for a place to
        // fill.
        line += QString(" %1=%2").arg(it.key(), text);
    }
    write(fields, line, false);
}


void EventLog::frame(const char *dir, int unit, const std::string &peer, const std::string &local, const Bytes &frame,
                     QJsonObject fields) {
    add_traffic_fields(&fields, "tcp", dir, unit, peer, local, frame);
    // A frame too short for a header is still recorded with its hex, but gets no cmd, name, length
    // or sequence from here.
    if (frame.size() >= FRAME_HEADER_SIZE) {
        const FrameHeader h = decode_header(frame.data());
        fields.insert("cmd", h.cmd);
        fields.insert("name", QString::fromStdString(command_name(h.cmd)));
        fields.insert("length", h.length);
        fields.insert("sequence", h.sequence);
    }
    write(fields,
          QString("%1 tcp %2 %3 %4 %5")
              .arg(who(unit), dir, QString::fromStdString(peer), fields.value("name").toString(),
                   fields.value("hex").toString()),
          true);
}

void EventLog::datagram(const char *dir, int unit, const std::string &peer, const std::string &local,
                        const Bytes &datagram, QJsonObject fields) {
    add_traffic_fields(&fields, "udp", dir, unit, peer, local, datagram);
    write(fields,
          QString("%1 udp %2 %3 %4").arg(who(unit), dir, QString::fromStdString(peer), fields.value("hex").toString()),
          true);
}

void EventLog::write(QJsonObject record, const QString &console_line, bool is_frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken under the lock and from a steady clock, so "t" does not go backwards from one line of
    // the file to the next, even if the system time is changed.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
                        .count();
    record.insert("t", static_cast<double>(ms));
    if (file_) {
        const QByteArray json = QJsonDocument(record).toJson(QJsonDocument::Compact);
        std::fwrite(json.constData(), 1, static_cast<std::size_t>(json.size()), file_);
        std::fputc('\n', file_);
        std::fflush(file_);
    }
    if (console_ && (!is_frame || console_frames_)) {
        const QByteArray text = console_line.toUtf8();
        // 1234 ms is shown as 1.234, padded to eight characters.
        std::fprintf(console_, "[%8.3f] %s\n", static_cast<double>(ms) / 1000.0, text.constData());
        std::fflush(console_);
    }
    // Runs with the mutex held, and the mutex is not recursive: a listener must not call back into
    // this log.
    if (listener_)
        listener_(record);
}

}  // namespace unitsim

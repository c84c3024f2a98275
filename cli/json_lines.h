#pragma once
// Standard output in --json mode: data only, one compact JSON object per line, UTF-8,
// flushed at each line so that a program reading the pipe sees each event as it happens.

#include <QJsonObject>
#include <QString>

namespace korvane::cli {

class JsonLines {
public:
    explicit JsonLines(bool enabled) : enabled_(enabled) {}
    bool enabled() const { return enabled_; }
    // One line on standard output when enabled; nothing otherwise.
    void write(const QJsonObject &object) const;
    // An event: the object with "event" set first.
    void event(const QString &name, QJsonObject fields) const;

private:
    bool enabled_;
};

}  // namespace korvane::cli

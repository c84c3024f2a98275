#pragma once
// Where the window's parts write the operator's log. Each part gets a Log& from the
// window instead of reaching for the panel; the colours are the log's own vocabulary.

#include <QString>

namespace korvane {

class Log {
public:
    virtual ~Log() = default;

    // One line, in the given colour (an HTML colour name or #rrggbb).
    virtual void msg(const QString &message, const QString &color = QStringLiteral("black")) = 0;

    void ok(const QString &message) { msg(message, QStringLiteral("#2E7D32")); }
    void err(const QString &message) { msg(message, QStringLiteral("#C62828")); }
    void warn(const QString &message) { msg(message, QStringLiteral("#E65100")); }
};

}  // namespace korvane

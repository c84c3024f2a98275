#pragma once
// Reads the window's log panel back as lines: the message text (without the time stamp)
// and the colour it was written in, so tests can check both.

#include <QColor>
#include <QString>
#include <QVector>

#include "support/waits.h"

class QTextEdit;

struct LogLine {
    QString time;   // "HH:MM:SS" as shown in brackets
    QString text;   // the message as the operator sees it
    QString color;  // the message's colour as #rrggbb (black is #000000)
};

QVector<LogLine> read_log(const QTextEdit *log);

// The lines after the window's own first line, the build it is ("Korvane Production
// Tool v1.4 ..."): what happened since the window started.
QVector<LogLine> read_log_after_start(const QTextEdit *log);

// Convenience: the message texts only.
QStringList log_texts(const QTextEdit *log);
QStringList log_texts_after_start(const QTextEdit *log);

// The log is rich text: runs of blanks and line breaks inside a message show as one
// blank, and leading or trailing ones do not show. This is how a message's text looks
// in the panel, and what read_log() gives back.
QString as_shown(const QString &message);

// True when the log holds a line showing this message (compared as shown).
bool log_has(const QTextEdit *log, const QString &message);
// How many lines show this message.
int log_count(const QTextEdit *log, const QString &message);

// Waits (spinning the event loop) until a line showing this message is in the log.
bool wait_for_log_line(const QTextEdit *log, const QString &text, int timeout_ms = waits::EVENT_MS);
// Waits until the log has at least n lines.
bool wait_for_log_count(const QTextEdit *log, int n, int timeout_ms = waits::EVENT_MS);

namespace log_color {
inline const QString black = QStringLiteral("#000000");
inline const QString ok = QStringLiteral("#2e7d32");
inline const QString err = QStringLiteral("#c62828");
inline const QString warn = QStringLiteral("#e65100");
}  // namespace log_color

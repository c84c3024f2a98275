/*
 * Turns the log widget's document back into time, colour and message for each non-empty line. The
 * other helpers all build on read_log(), which reads the whole document afresh on each call, so
 * they see the log as it is at that moment.
 */
#include "support/log_reader.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>

QVector<LogLine> read_log(const QTextEdit *log) {
    QVector<LogLine> lines;
    const QTextDocument *doc = log->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (block.text().isEmpty())
            continue;
        LogLine line;
        // Fragments: "[HH:MM:SS]" in gray, a blank, then the message in its colour.
        int index = 0;
        for (auto it = block.begin(); !it.atEnd(); ++it, ++index) {
            const QTextFragment f = it.fragment();
            if (!f.isValid())
                continue;
            if (index == 0) {
                // Drops the opening bracket and keeps eight characters: "[12:34:56]" gives
                // "12:34:56".
                line.time = f.text().mid(1, 8);
                continue;
            }
            if (line.color.isEmpty() && f.text().trimmed().isEmpty() && line.text.isEmpty())
                continue;  // the blank between time and message
            // The first fragment that is not blank sets the line's colour; later fragments do not
            // change it.
            if (line.color.isEmpty())
                line.color = f.charFormat().foreground().color().name();
            line.text += f.text();
        }
        // The message after the time stamp and one blank, exactly as shown.
        const QString all = block.text();
        const int start = all.indexOf(QLatin1Char(']'));
        // Replaces the text gathered above, which served only to spot the leading blank. White
        // space is trimmed and inner runs shrink to one blank, so "[12:34:56] a  b" gives "a b";
        // without a bracket the whole line is the message.
        line.text = (start >= 0 ? all.mid(start + 1) : all).simplified();
        if (line.color.isEmpty())
            line.color = log_color::black;
        lines.append(line);
    }
    return lines;
}

QVector<LogLine> read_log_after_start(const QTextEdit *log) {
    QVector<LogLine> lines = read_log(log);
    if (!lines.isEmpty() && lines.first().text.startsWith(QStringLiteral("Korvane Production Tool v")))
        lines.removeFirst();
    return lines;
}

QStringList log_texts(const QTextEdit *log) {
    QStringList out;
    for (const LogLine &l : read_log(log))
        out << l.text;
    return out;
}

QStringList log_texts_after_start(const QTextEdit *log) {
    QStringList out;
    for (const LogLine &l : read_log_after_start(log))
        out << l.text;
    return out;
}

// Gives an expected message the same white space treatment as read_log(), so the two compare
// equal.
QString as_shown(const QString &message) { return message.simplified(); }

// Matches a whole message, not a part of one.
bool log_has(const QTextEdit *log, const QString &message) { return log_texts(log).contains(as_shown(message)); }

int log_count(const QTextEdit *log, const QString &message) { return log_texts(log).count(as_shown(message)); }

// Events are handled while waiting, so the window can go on logging. A matching line that is
// already there ends the wait at once.
bool wait_for_log_line(const QTextEdit *log, const QString &text, int timeout_ms) {
    return QTest::qWaitFor([&] { return log_has(log, text); }, timeout_ms);
}

// The start line counts towards n as well.
bool wait_for_log_count(const QTextEdit *log, int n, int timeout_ms) {
    return QTest::qWaitFor([&] { return read_log(log).size() >= n; }, timeout_ms);
}

#include "cli/terminal.h"

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace korvane::cli {

namespace {

// Whether a progress line drawn in place is on screen now.
bool line_open = false;

void write_to(std::FILE *stream, const QString &text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void close_line() {
    if (!line_open)
        return;
    std::fputc('\n', stderr);
    line_open = false;
}

}  // namespace

void say(const QString &text) {
    close_line();
    write_to(stderr, text);
}

void print(const QString &text) { write_to(stdout, text); }

bool stderr_is_terminal() {
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

ProgressLine::ProgressLine(bool in_place) : in_place_(in_place) {}

QString ProgressLine::bar(int current, int total, int width) {
    const int filled = total > 0 ? qBound(0, current * width / total, width) : 0;
    return QStringLiteral("[%1%2] %3/%4")
        .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
        .arg(current)
        .arg(total);
}

void ProgressLine::show(int current, int total, const QString &text) {
    const QString line = bar(current, total) + QStringLiteral("  ") + text;
    if (!in_place_) {
        say(line);
        return;
    }
    // Clears what a longer line before left behind.
    const QByteArray bytes = "\r\x1b[K" + line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    line_open = true;
}

void ProgressLine::end() { close_line(); }

}  // namespace korvane::cli

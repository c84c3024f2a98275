#pragma once
// The human side of the command line: lines for people go to standard error (standard
// output may be a program's data), and the batch's progress is one line redrawn in place
// when standard error is a terminal, a plain line per step otherwise.

#include <QString>

namespace korvane::cli {

// A line on standard error, UTF-8, ending any progress line drawn in place first.
void say(const QString &text);
// The same on standard output (a table, help text: what a person asked to see).
void print(const QString &text);

bool stderr_is_terminal();

class ProgressLine {
public:
    explicit ProgressLine(bool in_place = stderr_is_terminal());
    // "[#####.....] 2/5  text", redrawn with \r on a terminal.
    void show(int current, int total, const QString &text);
    // Ends a line drawn in place, so that the next line starts on its own.
    void end();

    static QString bar(int current, int total, int width = 20);

private:
    bool in_place_;
};

}  // namespace korvane::cli

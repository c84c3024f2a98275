#pragma once
// The prompted batch's "是": a line typed on standard input. A thread of its own blocks
// on the read and reports each line, and the end of input, on the main thread.

#include <QObject>

namespace korvane::cli {

class EnterKey : public QObject {
    Q_OBJECT
public:
    // The process's one reader, started at the first call. It lives as long as the
    // process: its thread may be blocked in a read that nothing portable can wake.
    static EnterKey *instance();

signals:
    void pressed();
    void input_ended();

private:
    EnterKey() = default;
};

}  // namespace korvane::cli

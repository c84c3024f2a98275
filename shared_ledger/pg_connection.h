#pragma once
// One libpq connection: opened with bounded time-outs, queries with parameters only.
// Used by one thread at a time (libpq connections are not shared between threads).
//
// Every wait is ours: libpq's asynchronous calls with a poll on its socket, bounded on
// the client. A server whose process hangs while its kernel keeps the connection open
// never answers and never closes; neither statement_timeout (the server's own) nor TCP
// time-outs (Windows has no tcp_user_timeout) end such a wait, this bound does. A
// connection whose wait ran out is closed: what it was doing is abandoned.

#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <atomic>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace korvane {

// How long any one database step may hold its caller. connect_s bounds the name
// look-up, the TCP connection and the log-in together; statement_ms bounds each
// statement from its sending to its last row.
// step_ms bounds the whole of a step the window waits for (a reservation: connecting,
// then its statements).
struct PgTimeouts {
    int connect_s = 2;
    int statement_ms = 4000;
    int step_ms = 8000;
};

// The bounds of one database step on this thread, while the object lives: each wait of
// the thread's connections also ends at `deadline`, and within 50 ms of `cancel` being
// set; the connection is then closed. The innermost bound on a thread is the one that
// counts (a clean-up after a cancel opens its own, without the cancel).
class PgStepBound {
public:
    explicit PgStepBound(const QDeadlineTimer &deadline, const std::atomic<bool> *cancel = nullptr);
    ~PgStepBound();
    PgStepBound(const PgStepBound &) = delete;
    PgStepBound &operator=(const PgStepBound &) = delete;

    // This thread's innermost bound, or null.
    static const PgStepBound *current();
    const QDeadlineTimer &deadline() const { return deadline_; }
    bool cancelled() const { return cancel_ && cancel_->load(); }
    // The flag itself (a flag never set when the bound has none).
    const std::atomic<bool> &cancel_flag() const;
    // Whether a statement was abandoned within this bound (its wait ran out or was
    // cancelled after it was sent): what the server made of it is unknown.
    bool statement_abandoned() const { return statement_abandoned_; }

private:
    QDeadlineTimer deadline_;
    const std::atomic<bool> *cancel_;
    const PgStepBound *outer_;
    mutable bool statement_abandoned_ = false;
    friend class PgConnection;
};

// What a connection says when a wait ran out or was cancelled.
QString pg_no_answer_text(int waited_ms);
QString pg_cancelled_text();

struct PgResult {
    bool ok = false;
    QString error;     // libpq's or the server's message
    QString sqlstate;  // the server's error code, when it sent one
    bool connection_lost = false;
    bool abandoned = false;   // its wait ran out or was cancelled; the connection is closed
    QList<QStringList> rows;  // text values; a NULL is a null QString
    int affected = 0;         // rows changed by INSERT/UPDATE/DELETE

    QString value(int row = 0, int column = 0) const {
        return row < rows.size() && column < rows.at(row).size() ? rows.at(row).at(column) : QString();
    }
};

class PgConnection {
public:
    PgConnection() = default;
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // Connects with the given keyword/value pairs plus our time-outs; empty on success,
    // otherwise libpq's reason. A password is never among the pairs: libpq looks it up
    // in its password file or service file.
    QString open(const QList<QPair<QString, QString>> &parameters, const PgTimeouts &timeouts,
                 const QString &application_name);
    bool is_open() const;
    void close();

    // One statement with $1.. parameters, sent separately from the text (never spliced
    // into it). A null QString is SQL NULL.
    PgResult exec(const char *sql, const QStringList &parameters = QStringList());
    // A fixed script of several statements, without parameters (the schema).
    PgResult exec_script(const char *sql);

private:
    enum class Wait { Ready, TimedOut, Cancelled, Failed };
    // Waits for libpq's socket within `own` and the thread's step bound.
    Wait wait_socket(bool for_read, bool for_write, const QDeadlineTimer &own, QString *why);
    PgResult collect(PGresult *result);
    // Sends what libpq holds and reads until the whole answer is in, then collects it.
    PgResult finish_query();
    PgResult abandon(Wait why, int waited_ms, const QString &error);

    PGconn *conn_ = nullptr;
    int statement_ms_ = PgTimeouts().statement_ms;
};

// A list of integers as a PostgreSQL array literal for a bigint[]/int[] parameter.
QString pg_int_array(const QList<qint64> &numbers);

}  // namespace korvane

/*
 * Runs SQL over one libpq connection with its socket waits bounded in time. open() connects by
 * polling, exec() and exec_script() queue a statement, and finish_query() pushes it out and
 * gathers the results through collect(). These waits go through wait_socket(), which takes the
 * earlier of the caller's deadline and the thread's current PgStepBound and watches that bound's
 * cancel flag. When a wait fails during a statement, abandon() closes the connection, and open()
 * must be called again before the next one.
 */
#include "shared_ledger/pg_connection.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <optional>
#include <vector>

#include "device_io/socket.h"
#include "shared_ledger/host_lookup.h"
#ifdef KORVANE_WITH_LIBPQ
#include "shared_ledger/libpq_library.h"
#endif

namespace korvane {

namespace {

// Top of this thread's stack of bounds, linked through outer_. Being thread_local, a bound set on
// one thread does not limit waits on another.
thread_local const PgStepBound *innermost_bound = nullptr;

// How often a wait looks at the cancel flag.
constexpr int CANCEL_LOOK_MS = 50;

}  // namespace

PgStepBound::PgStepBound(const QDeadlineTimer &deadline, const std::atomic<bool> *cancel)
    : deadline_(deadline), cancel_(cancel), outer_(innermost_bound) {
    innermost_bound = this;
}

// Bounds must go in the reverse order of their creation and on the thread that made them, as
// nested scopes do; otherwise innermost_bound would point at a destroyed object.
PgStepBound::~PgStepBound() { innermost_bound = outer_; }

const PgStepBound *PgStepBound::current() { return innermost_bound; }

const std::atomic<bool> &PgStepBound::cancel_flag() const {
    static const std::atomic<bool> never{false};
    return cancel_ ? *cancel_ : never;
}

QString pg_no_answer_text(int waited_ms) {
    return QStringLiteral("服务器 %1 秒内没有回答，已放弃这一步并断开连接")
        .arg(QString::number(waited_ms / 1000.0, 'f', 1));
}

QString pg_cancelled_text() { return QStringLiteral("操作已取消"); }

#ifdef KORVANE_WITH_LIBPQ

namespace {

// libpq's notices (a name cut for application_name, a warning from the server) are
// not the operator's business and must never reach stderr.
void ignore_notice(void *, const char *) {}

// Only once open() has loaded it: every other call needs an open connection.
const LibPq &pq() { return *libpq(); }

QDeadlineTimer earlier(const QDeadlineTimer &a, const QDeadlineTimer &b) {
    return a.deadline() <= b.deadline() ? a : b;
}

}  // namespace

PgConnection::~PgConnection() { close(); }

bool PgConnection::is_open() const { return conn_ && pq().status(conn_) == CONNECTION_OK; }

// May be called repeatedly: clearing conn_ keeps finish() from running twice on one connection,
// and open(), abandon() and the destructor rely on that.
void PgConnection::close() {
    if (conn_)
        pq().finish(conn_);
    conn_ = nullptr;
}

// Polls in slices of at most 50 ms so that a cancel is seen soon. With 120 ms left and a silent
// socket the slices are 50, 50 and about 20 ms, then TimedOut. The cancel flag is tested before
// the time, so a step both cancelled and expired reports Cancelled.
PgConnection::Wait PgConnection::wait_socket(bool for_read, bool for_write, const QDeadlineTimer &own, QString *why) {
    const PgStepBound *bound = PgStepBound::current();
    const QDeadlineTimer until = bound ? earlier(own, bound->deadline()) : own;
    // Asked for on each call, since libpq may change to another socket while it is connecting.
    const int fd = pq().socket(conn_);
    if (fd < 0) {
        *why = QString::fromUtf8(pq().errorMessage(conn_)).trimmed();
        return Wait::Failed;
    }
    for (;;) {
        if (bound && bound->cancelled())
            return Wait::Cancelled;
        const qint64 left = until.remainingTime();
        if (left == 0)
            return Wait::TimedOut;
        std::string error;
        const int slice = int(qMin<qint64>(left < 0 ? CANCEL_LOOK_MS : left, CANCEL_LOOK_MS));
        const int ready = net::wait_foreign(std::uintptr_t(fd), for_read, for_write, slice, &error);
        if (ready > 0)
            return Wait::Ready;
        if (ready < 0) {
            *why = QString::fromStdString(error);
            return Wait::Failed;
        }
    }
}

// Turns a failed wait into a result and drops the connection, because a late answer to this
// statement could otherwise be read as the answer to the next. waited_ms matters only for TimedOut
// and error only for Failed. Marking the innermost bound tells its owner that the statement's
// outcome is unknown.
PgResult PgConnection::abandon(Wait why, int waited_ms, const QString &error) {
    PgResult out;
    out.connection_lost = true;
    out.abandoned = why == Wait::TimedOut || why == Wait::Cancelled;
    if (out.abandoned && PgStepBound::current())
        PgStepBound::current()->statement_abandoned_ = true;
    out.error = why == Wait::TimedOut    ? pg_no_answer_text(waited_ms)
                : why == Wait::Cancelled ? pg_cancelled_text()
                                         : error;
    close();
    return out;
}

QString PgConnection::open(const QList<QPair<QString, QString>> &parameters, const PgTimeouts &timeouts,
                           const QString &application_name) {
    close();
    QString unloadable;
    if (!libpq(&unloadable))
        return libpq_unavailable(unloadable);
    const int connect_ms = qMax(1, timeouts.connect_s) * 1000;
    // One deadline covers the name look-up and every poll below. libpq leaves connect_timeout to
    // its caller in asynchronous connecting, so this is the limit that counts.
    const QDeadlineTimer deadline(connect_ms);
    const PgStepBound *bound = PgStepBound::current();
    QList<QPair<QByteArray, QByteArray>> pairs;
    QByteArray options;
    QString host;
    bool has_hostaddr = false;
    for (const auto &p : parameters) {
        const QByteArray key = p.first.toUtf8();
        // Ours bound every step; the station's own values for these would loosen them.
        if (key == "connect_timeout" || key == "application_name")
            continue;
        // Held back to be joined with our own settings: libpq keeps the last value of a repeated
        // keyword, so a second options entry would discard the station's. With statement_ms at
        // 4000, "-c search_path=x" becomes "-c search_path=x -c statement_timeout=4000 -c
        // lock_timeout=4000".
        if (key == "options") {
            options = p.second.toUtf8();
            continue;
        }
        if (key == "host")
            host = p.second;
        if (key == "hostaddr")
            has_hostaddr = true;
        pairs.append({key, p.second.toUtf8()});
    }
    // The name is looked up here, within the connect bound; libpq gets the address and
    // keeps the name for TLS and the password file.
    if (!has_hostaddr && host_needs_lookup(host)) {
        const HostLookup found = lookup_host(host, bound ? earlier(deadline, bound->deadline()) : deadline,
                                             bound ? &bound->cancel_flag() : nullptr);
        if (found.address.isEmpty())
            return found.error;
        pairs.append({"hostaddr", found.address.toUtf8()});
    }
    // The server also ends a statement that runs longer (and so frees its locks); the
    // keep-alives and user time-out end a connection whose peer vanished.
    options += QByteArray(options.isEmpty() ? "" : " ") +
               "-c statement_timeout=" + QByteArray::number(timeouts.statement_ms) +
               " -c lock_timeout=" + QByteArray::number(timeouts.statement_ms);
    pairs.append({"connect_timeout", QByteArray::number(qMax(2, timeouts.connect_s))});
    pairs.append({"options", options});
    pairs.append({"application_name", application_name.toUtf8()});
    pairs.append({QByteArray("keepalives"), QByteArray("1")});
    // After 5 s of silence come two probes 2 s apart: where the system honours all three values, a
    // vanished peer is noticed after about 9 s.
    pairs.append({QByteArray("keepalives_idle"), QByteArray("5")});
    pairs.append({QByteArray("keepalives_interval"), QByteArray("2")});
    pairs.append({QByteArray("keepalives_count"), QByteArray("2")});
    pairs.append({"tcp_user_timeout", QByteArray::number(timeouts.statement_ms + 2000)});

    // The arrays point into the byte arrays in pairs, which must stay unchanged until
    // connectStartParams() returns. Both end with a null pointer, as libpq expects.
    std::vector<const char *> keywords;
    std::vector<const char *> values;
    for (const auto &p : pairs) {
        keywords.push_back(p.first.constData());
        values.push_back(p.second.constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);

    conn_ = pq().connectStartParams(keywords.data(), values.data(), 0);
    if (!conn_)
        return QStringLiteral("out of memory");
    // Before the first poll: notices sent while logging in go to it too.
    pq().setNoticeProcessor(conn_, ignore_notice, nullptr);
    // libpq's protocol starts as if the last poll had asked for writing; from then on each
    // connectPoll() says what to wait for next.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (pq().status(conn_) != CONNECTION_BAD && polling != PGRES_POLLING_OK && polling != PGRES_POLLING_FAILED) {
        QString why;
        const Wait waited = wait_socket(polling == PGRES_POLLING_READING, polling == PGRES_POLLING_WRITING, deadline,
                                        &why);
        // abandon() is not used here: no statement has been sent, so the step's bound must not be
        // marked.
        if (waited == Wait::TimedOut || waited == Wait::Cancelled) {
            close();
            return waited == Wait::Cancelled ? pg_cancelled_text()
                                             : QStringLiteral("连接在 %1 秒内未建立").arg(connect_ms / 1000);
        }
        if (waited == Wait::Failed) {
            close();
            return why;
        }
        polling = pq().connectPoll(conn_);
    }
    if (pq().status(conn_) != CONNECTION_OK) {
        const QString why = QString::fromUtf8(pq().errorMessage(conn_)).trimmed();
        close();
        return why;
    }
    // Without this a send could block inside libpq, out of reach of the deadline and the cancel
    // flag; finish_query() counts on flush() returning early.
    if (pq().setnonblocking(conn_, 1) != 0) {
        const QString why = QString::fromUtf8(pq().errorMessage(conn_)).trimmed();
        close();
        return why;
    }
    statement_ms_ = timeouts.statement_ms;
    return QString();
}

// Takes ownership of result and clears it. A null result stands for a failure that only the
// connection can explain, so the message comes from conn_, which must not be closed yet.
PgResult PgConnection::collect(PGresult *result) {
    PgResult out;
    if (!result) {
        out.error = QString::fromUtf8(pq().errorMessage(conn_)).trimmed();
        out.connection_lost = pq().status(conn_) != CONNECTION_OK;
        return out;
    }
    const ExecStatusType status = pq().resultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
        out.ok = true;
        out.affected = QByteArray(pq().cmdTuples(result)).toInt();
        const int rows = pq().ntuples(result);
        const int columns = pq().nfields(result);
        for (int r = 0; r < rows; ++r) {
            QStringList row;
            for (int c = 0; c < columns; ++c)
                row << (pq().getisnull(result, r, c) ? QString() : QString::fromUtf8(pq().getvalue(result, r, c)));
            out.rows << row;
        }
    } else {
        out.error = QString::fromUtf8(pq().resultErrorMessage(result)).trimmed();
        if (const char *state = pq().resultErrorField(result, PG_DIAG_SQLSTATE))
            out.sqlstate = QString::fromLatin1(state);
        out.connection_lost = pq().status(conn_) != CONNECTION_OK;
    }
    pq().clear(result);
    if (out.error.isEmpty() && !out.ok)
        out.error = QStringLiteral("unknown database error");
    return out;
}

// One deadline spans sending and reading, so a slow send leaves less time for the answer.
PgResult PgConnection::finish_query() {
    const QDeadlineTimer deadline(statement_ms_);
    QElapsedTimer since;
    since.start();
    // Everything queued leaves first; a server that stops reading holds us here too.
    for (;;) {
        const int flushed = pq().flush(conn_);
        if (flushed == 0)
            break;
        if (flushed < 0)
            return abandon(Wait::Failed, 0, QString::fromUtf8(pq().errorMessage(conn_)).trimmed());
        QString why;
        // Waits for reading too: a server blocked on sending its own output may not read ours
        // until we take some of it in.
        const Wait waited = wait_socket(true, true, deadline, &why);
        if (waited != Wait::Ready)
            return abandon(waited, int(since.elapsed()), why);
        if (!pq().consumeInput(conn_))
            return abandon(Wait::Failed, 0, QString::fromUtf8(pq().errorMessage(conn_)).trimmed());
    }
    // The answer: every result of the statement (a script has several). The first
    // error is the one that counts; otherwise the last result.
    std::optional<PgResult> kept;
    // libpq accepts no further statement until getResult() has returned null, so the results are
    // read to the end even after an error.
    for (;;) {
        while (pq().isBusy(conn_)) {
            QString why;
            const Wait waited = wait_socket(true, false, deadline, &why);
            if (waited != Wait::Ready)
                return abandon(waited, int(since.elapsed()), why);
            if (!pq().consumeInput(conn_))
                break;  // the connection failed: getResult says how
        }
        PGresult *result = pq().getResult(conn_);
        if (!result)
            break;
        PgResult one = collect(result);
        if (!kept || kept->ok)
            kept = one;
        if (pq().status(conn_) != CONNECTION_OK)
            break;
    }
    PgResult out = kept ? *kept : collect(nullptr);
    if (pq().status(conn_) != CONNECTION_OK) {
        out.connection_lost = true;
        // A success read just before the connection broke is reported as failed, so the caller
        // does not take the statement as confirmed.
        if (out.ok) {
            out.ok = false;
            out.error = QString::fromUtf8(pq().errorMessage(conn_)).trimmed();
        }
    }
    if (out.connection_lost)
        close();
    return out;
}

PgResult PgConnection::exec(const char *sql, const QStringList &parameters) {
    if (!conn_) {
        PgResult out;
        out.error = QStringLiteral("not connected");
        out.connection_lost = true;
        return out;
    }
    // values points into the byte arrays in storage, so storage must live until the send returns.
    // An empty but non-null string goes as '', not as NULL.
    std::vector<QByteArray> storage;
    storage.reserve(size_t(parameters.size()));
    std::vector<const char *> values;
    for (const QString &p : parameters) {
        storage.push_back(p.toUtf8());
        values.push_back(p.isNull() ? nullptr : storage.back().constData());
    }
    if (!pq().sendQueryParams(conn_, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0)) {
        PgResult out = collect(nullptr);
        out.connection_lost = true;
        close();
        return out;
    }
    return finish_query();
}

// Uses sendQuery() because libpq's parameter form takes a single statement. finish_query() applies
// one statement_ms_ to the whole script, not to each statement in it.
PgResult PgConnection::exec_script(const char *sql) {
    if (!conn_) {
        PgResult out;
        out.error = QStringLiteral("not connected");
        out.connection_lost = true;
        return out;
    }
    if (!pq().sendQuery(conn_, sql)) {
        PgResult out = collect(nullptr);
        out.connection_lost = true;
        close();
        return out;
    }
    return finish_query();
}

#else  // built without libpq: every connection fails with the reason

namespace {

QString no_client() { return QStringLiteral("此版本的工具不含 PostgreSQL 客户端 (libpq)"); }

}  // namespace

PgConnection::~PgConnection() = default;

QString PgConnection::open(const QList<QPair<QString, QString>> &, const PgTimeouts &, const QString &) {
    return no_client();
}

bool PgConnection::is_open() const { return false; }

void PgConnection::close() {}

// connection_lost is set so that callers see the same outcome as an unopened connection gives in
// the libpq build.
PgResult PgConnection::exec(const char *, const QStringList &) {
    PgResult result;
    result.error = no_client();
    result.connection_lost = true;
    return result;
}

PgResult PgConnection::exec_script(const char *sql) { return exec(sql); }

#endif

// 1, 5 and 9 give {1,5,9}; an empty list gives {}, a valid empty array, so it needs no special
// case.
QString pg_int_array(const QList<qint64> &numbers) {
    QStringList parts;
    for (qint64 n : numbers)
        parts << QString::number(n);
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

}  // namespace korvane

#include "shared_ledger/pg_connection.h"

#include <QByteArray>
#include <vector>
#ifdef KORVANE_WITH_LIBPQ
#include "shared_ledger/libpq_library.h"
#endif

namespace korvane {

#ifdef KORVANE_WITH_LIBPQ

namespace {

void ignore_notice(void *, const char *) {}

// Only once open() has loaded it: every other call needs an open connection.
const LibPq &pq() { return *libpq(); }

}  // namespace

PgConnection::~PgConnection() { close(); }

bool PgConnection::is_open() const { return conn_ && pq().status(conn_) == CONNECTION_OK; }

void PgConnection::close() {
    if (conn_)
        pq().finish(conn_);
    conn_ = nullptr;
}

QString PgConnection::open(const QList<QPair<QString, QString>> &parameters, const PgTimeouts &timeouts,
                           const QString &application_name) {
    close();
    QString unloadable;
    if (!libpq(&unloadable))
        return libpq_unavailable(unloadable);
    QList<QPair<QByteArray, QByteArray>> pairs;
    QByteArray options;
    for (const auto &p : parameters) {
        const QByteArray key = p.first.toUtf8();
        // Ours bound every step; the station's own values for these would loosen them.
        if (key == "connect_timeout" || key == "application_name")
            continue;
        if (key == "options") {
            options = p.second.toUtf8();
            continue;
        }
        pairs.append({key, p.second.toUtf8()});
    }
    // The server ends any statement that runs longer; the keep-alive and user time-out
    // make a vanished server (cable pulled) an error here instead of a wait without end.
    options += QByteArray(options.isEmpty() ? "" : " ") +
               "-c statement_timeout=" + QByteArray::number(timeouts.statement_ms) +
               " -c lock_timeout=" + QByteArray::number(timeouts.statement_ms);
    pairs.append({"connect_timeout", QByteArray::number(qMax(2, timeouts.connect_s))});
    pairs.append({"options", options});
    pairs.append({"application_name", application_name.toUtf8()});
    pairs.append({QByteArray("keepalives"), QByteArray("1")});
    pairs.append({QByteArray("keepalives_idle"), QByteArray("5")});
    pairs.append({QByteArray("keepalives_interval"), QByteArray("2")});
    pairs.append({QByteArray("keepalives_count"), QByteArray("2")});
    pairs.append({"tcp_user_timeout", QByteArray::number(timeouts.statement_ms + 2000)});

    std::vector<const char *> keywords;
    std::vector<const char *> values;
    for (const auto &p : pairs) {
        keywords.push_back(p.first.constData());
        values.push_back(p.second.constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);

    conn_ = pq().connectdbParams(keywords.data(), values.data(), 0);
    if (!conn_)
        return QStringLiteral("out of memory");
    if (pq().status(conn_) != CONNECTION_OK) {
        const QString why = QString::fromUtf8(pq().errorMessage(conn_)).trimmed();
        close();
        return why;
    }
    pq().setNoticeProcessor(conn_, ignore_notice, nullptr);
    return QString();
}

PgResult PgConnection::collect(PGresult *result) {
    PgResult out;
    if (!result) {
        out.error = QString::fromUtf8(pq().errorMessage(conn_)).trimmed();
        out.connection_lost = pq().status(conn_) != CONNECTION_OK;
        return out;
    }
    const ExecStatusType status = pq().resultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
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

PgResult PgConnection::exec(const char *sql, const QStringList &parameters) {
    if (!conn_) {
        PgResult out;
        out.error = QStringLiteral("not connected");
        out.connection_lost = true;
        return out;
    }
    std::vector<QByteArray> storage;
    storage.reserve(size_t(parameters.size()));
    std::vector<const char *> values;
    for (const QString &p : parameters) {
        storage.push_back(p.toUtf8());
        values.push_back(p.isNull() ? nullptr : storage.back().constData());
    }
    PgResult out = collect(
        pq().execParams(conn_, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    if (out.connection_lost)
        close();
    return out;
}

PgResult PgConnection::exec_script(const char *sql) {
    if (!conn_) {
        PgResult out;
        out.error = QStringLiteral("not connected");
        out.connection_lost = true;
        return out;
    }
    PgResult out = collect(pq().exec(conn_, sql));
    if (out.connection_lost)
        close();
    return out;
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

PgResult PgConnection::exec(const char *, const QStringList &) {
    PgResult result;
    result.error = no_client();
    result.connection_lost = true;
    return result;
}

PgResult PgConnection::exec_script(const char *sql) { return exec(sql); }

#endif

QString pg_int_array(const QList<qint64> &numbers) {
    QStringList parts;
    for (qint64 n : numbers)
        parts << QString::number(n);
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

}  // namespace korvane

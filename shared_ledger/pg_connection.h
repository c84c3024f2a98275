#pragma once
// One libpq connection: opened with bounded time-outs, queries with parameters only.
// Used by one thread at a time (libpq connections are not shared between threads).

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace korvane {

// How long any one database step may hold its caller. libpq counts connect_timeout in
// whole seconds, 2 at the least.
struct PgTimeouts {
    int connect_s = 2;
    int statement_ms = 4000;
};

struct PgResult {
    bool ok = false;
    QString error;     // libpq's or the server's message
    QString sqlstate;  // the server's error code, when it sent one
    bool connection_lost = false;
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
    PgResult collect(PGresult *result);

    PGconn *conn_ = nullptr;
};

// A list of integers as a PostgreSQL array literal for a bigint[]/int[] parameter.
QString pg_int_array(const QList<qint64> &numbers);

}  // namespace korvane

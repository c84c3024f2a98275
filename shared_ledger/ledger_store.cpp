/*
 * Keeps a station's MAC numbers and recorded units on a PostgreSQL server shared by several
 * stations. The public operations first make sure there is a connection whose schema has been
 * checked and whose station name is registered to this machine's key, then run their SQL, those
 * that write more than one statement inside a retrying transaction. Replies are checked for shape
 * and range before their values are used. Errors come back as operator text, empty for success,
 * while last_problem_ keeps the kind of trouble and last_conflict_ a warning that does not fail
 * the call. Nothing here takes a lock, so one store serves one caller at a time.
 */
#include "shared_ledger/ledger_store.h"

#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <limits>

#include "protocol/time_text.h"
#include "shared_ledger/schema_sql.h"
#include "shared_ledger/server_reply.h"
#include "shared_ledger/station_identity.h"
#include "records/unit_status.h"

namespace korvane {

namespace {

// The low 24 bits, which are the last three bytes of a generated MAC; 16777215 is the highest
// sequence.
constexpr qint64 MAC_SEQUENCE_MASK = 0xFFFFFF;

// A deadlock or a serialization failure: the server aborted the transaction, and
// running it again is the documented answer.
bool worth_retrying(const PgResult &result) {
    return result.sqlstate == QLatin1String("40P01") || result.sqlstate == QLatin1String("40001");
}

// Brings a request into the form the SQL relies on: masked, ascending and without repeats. [7, 5,
// 16777221] becomes [5, 7], since 16777221 masks to 5. Masking comes first because it can create
// repeats. PostgreSQL refuses an ON CONFLICT DO UPDATE that meets the same row twice, and
// reserve() compares the affected rows with the size of this list.
QList<qint64> masked_sorted(const QList<qint64> &sequences) {
    QList<qint64> out;
    for (qint64 s : sequences)
        out << mac_sequence(s);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The server answered and refused this role (a password, pg_hba.conf, no CONNECT right):
// not an outage, and the status bar says so.
bool login_refused(const QString &reason) {
    // Only the wording is available here, because a failed open() hands back text and no SQLSTATE.
    // ensure_connected() uses the result to choose between PermissionDenied and Unreachable.
    return reason.contains(QLatin1String("password authentication failed")) ||
           reason.contains(QLatin1String("no password supplied")) ||
           reason.contains(QLatin1String("no pg_hba.conf entry")) ||
           reason.contains(QLatin1String("permission denied for database"));
}

// An operator-facing reason for a failed connection: libpq's words, with a hint for
// the two mistakes a factory makes most.
QString connection_problem(const StationConfig &config, const QString &reason) {
    QString hint;
    // The password cases must be tested before login_refused(), which matches them too and would
    // give the hint about server settings instead.
    if (reason.contains(QLatin1String("password authentication failed")) ||
        reason.contains(QLatin1String("no password supplied"))) {
        hint = QStringLiteral("密码不对或没有找到：检查 .pgpass / PGPASSFILE 中这一站的那一行。");
    } else if (login_refused(reason)) {
        hint = QStringLiteral(
            "服务器不让这个角色连接：请管理员检查 pg_hba.conf 与 GRANT CONNECT（见 README 的设置步骤）。");
    } else if (reason.contains(QLatin1String("does not exist")) && reason.contains(QLatin1String("database"))) {
        // Both words are required, so that another missing object, such as a role, does not send
        // the operator to dbname.
        hint = QStringLiteral("数据库不存在：检查 station.ini 的 dbname，或先在服务器上建库。");
    } else {
        hint = QStringLiteral("检查网络、服务器是否运行，以及 station.ini 的 host/port。");
    }
    // The three-argument arg() fills all places in one pass, so a percent sign inside libpq's text
    // is not taken for a place marker.
    return QStringLiteral("共享台账服务器连接失败 (%1): %2 %3").arg(config.describe_server(), reason, hint);
}

// What the server's activity view shows for this connection. The server keeps 63 bytes
// of it and says so in a notice when it cuts; cut here instead, between characters.
QString application_name(const QString &station) {
    // The prefix takes 8 of the 63 bytes and leaves 55 for the station. A name in Chinese
    // characters, three bytes each in UTF-8, therefore keeps 18 of them.
    QString name = QStringLiteral("korvane ") + station;
    while (name.toUtf8().size() > 63)
        name.chop(1);
    // chop() removes one UTF-16 unit, so the loop can stop between the two halves of a character
    // outside the basic plane. The half left at the end goes as well.
    if (name.size() > 0 && name.at(name.size() - 1).isHighSurrogate())
        name.chop(1);
    return name;
}

}  // namespace

// Wraps instead of refusing: 16777216 becomes 0 and 16777221 becomes 5. Numbers are masked before
// they reach the table, so a row is found again whichever form the caller holds.
qint64 mac_sequence(qint64 sequence) { return sequence & MAC_SEQUENCE_MASK; }

// Reads model and sequence back out of a MAC of the generated form: 02:4B:0A:00:01:2C gives model
// 10 and sequence 300. The match is exact, with upper-case digits and colons, and any other text
// gives nullopt, which insert_row() takes to mean that there is no number to mark.
std::optional<QPair<int, qint64>> generated_mac_identity(const QString &mac_text) {
    static const QRegularExpression form(
        QStringLiteral("^02:4B:([0-9A-F]{2}):([0-9A-F]{2}):([0-9A-F]{2}):([0-9A-F]{2})$"));
    const QRegularExpressionMatch m = form.match(mac_text);
    if (!m.hasMatch())
        return std::nullopt;
    const int model = m.captured(1).toInt(nullptr, 16);
    const qint64 seq = (m.captured(2) + m.captured(3) + m.captured(4)).toLongLong(nullptr, 16);
    return QPair<int, qint64>(model, seq);
}

SharedLedgerStore::SharedLedgerStore(const StationConfig &config, const PgTimeouts &timeouts)
    : config_(config), timeouts_(timeouts) {}

// Turns a failed result into operator text and, as a side effect, records its kind in
// last_problem_. A caller that wants a more precise kind has to set it after this call.
QString SharedLedgerStore::failure(const PgResult &result) {
    last_problem_ = store_problem_of(result.sqlstate, result.connection_lost);
    if (result.connection_lost)
        return QStringLiteral("共享台账服务器连接中断 (%1): %2").arg(config_.describe_server(), result.error);
    return QStringLiteral("共享台账操作失败: %1").arg(result.error);
}

// For a statement that succeeded but whose answer cannot be believed. Callers return this text
// without using the values, and inside a transaction body that also causes a rollback.
QString SharedLedgerStore::bad_reply(const QString &what, const QString &problem) {
    last_problem_ = StoreProblem::BadReply;
    return QStringLiteral("共享台账服务器的答复无效 (%1: %2)，未采用。请管理员检查数据库 (%3)。")
        .arg(what, problem, config_.describe_server());
}

// An open connection means that the schema check and the registration both succeeded on it, so
// later calls return at once and leave last_problem_ as it is. The two set-up steps run their
// statements on conn_ directly; calling a public operation from them would skip the rest of the
// set-up.
QString SharedLedgerStore::ensure_connected() {
    if (conn_.is_open())
        return QString();
    // Set ahead of the two configuration checks below, which return without naming a kind
    // themselves.
    last_problem_ = StoreProblem::Unusable;
    if (!config_.usable())
        return config_.problem.isEmpty() ? QStringLiteral("没有共享台账配置") : config_.problem;
    if (config_.station_key.isEmpty())
        return QStringLiteral("共享台账: 本机没有站点标识 (%1)").arg(QString::fromLatin1(STATION_IDENTITY_FILE));
    const QString why = conn_.open(config_.parameters, timeouts_, application_name(config_.station));
    if (!why.isEmpty()) {
        last_problem_ = login_refused(why) ? StoreProblem::PermissionDenied : StoreProblem::Unreachable;
        return connection_problem(config_, why);
    }
    // The schema comes first because registration writes to a table that the schema script may
    // only now be creating.
    QString problem = check_schema();
    if (problem.isEmpty())
        problem = register_station();
    if (!problem.isEmpty()) {
        // Leaving the connection open would let the next call pass the is_open() test with the
        // set-up unfinished. Closed, the next call goes through all of it again.
        conn_.close();
        return problem;
    }
    last_problem_ = StoreProblem::None;
    return QString();
}

// The SELECT is what reaches the server: ensure_connected() does not test a connection that is
// already open. Only a lost connection earns a second try; any other error is reported as it is.
QString SharedLedgerStore::ping() {
    QString why = ensure_connected();
    if (!why.isEmpty())
        return why;
    PgResult r = conn_.exec("SELECT 1");
    if (!r.ok && r.connection_lost) {
        // The server went since the last statement; one fresh try tells if it is back.
        why = ensure_connected();
        if (!why.isEmpty())
            return why;
        r = conn_.exec("SELECT 1");
    }
    if (!r.ok)
        return failure(r);
    last_problem_ = StoreProblem::None;
    return QString();
}

// Reads the schema version and creates or upgrades the schema when it is behind, all under one
// advisory lock that the server drops when the transaction ends. A second station waits at the
// lock and then finds the version the first one committed.
QString SharedLedgerStore::check_schema() {
    int found = 0;
    const QString why = in_transaction([&]() -> QString {
        // Stations that meet an empty database at the same moment create it once.
        PgResult r = conn_.exec("SELECT pg_advisory_xact_lock(7426150001)");
        if (!r.ok)
            return failure(r);
        // to_regclass() gives NULL for a missing table where a plain SELECT would raise an error
        // and abort the transaction.
        r = conn_.exec("SELECT to_regclass('public.schema_version') IS NOT NULL");
        if (!r.ok)
            return failure(r);
        QString shape = reply_shape_problem(r, 1, 1, 1);
        if (!shape.isEmpty())
            return bad_reply(QStringLiteral("schema_version"), shape);
        if (r.value() == QLatin1String("t")) {
            // A version table without rows counts as version 0 and is treated like an empty
            // database.
            r = conn_.exec("SELECT coalesce(max(version), 0) FROM public.schema_version");
            if (!r.ok)
                return failure(r);
            shape = reply_shape_problem(r, 1, 1, 1);
            const auto version = reply_integer(r.value(), 0, 1000000);
            if (!shape.isEmpty() || !version)
                return bad_reply(QStringLiteral("schema_version"), shape.isEmpty() ? r.value().left(20) : shape);
            found = int(*version);
        }
        if (found > SHARED_LEDGER_SCHEMA_VERSION)
            return QString();  // refused below, after the transaction ended untouched
        if (found < SHARED_LEDGER_SCHEMA_VERSION) {
            r = conn_.exec_script(SHARED_LEDGER_SCHEMA_SQL);
            if (!r.ok) {
                // Called for its side effect on last_problem_; the text it returns is replaced by
                // one that tells the administrator what to do. With an existing older schema the
                // kind is then narrowed to OlderSchema.
                failure(r);
                if (found > 0) {
                    last_problem_ = StoreProblem::OlderSchema;
                    return QStringLiteral(
                               "共享台账数据库结构为版本 %1，本工具需要版本 %2 (%3): %4。请管理员以数据库所有者"
                               "身份执行 schema.sql 升级（原有记录都会保留）。")
                        .arg(found)
                        .arg(SHARED_LEDGER_SCHEMA_VERSION)
                        .arg(config_.describe_server(), r.error);
                }
                return QStringLiteral(
                           "共享台账数据库结构无法建立 (%1): %2。可由管理员用 shared_ledger/schema.sql 建立。")
                    .arg(config_.describe_server(), r.error);
            }
            // The script has brought the database to this version, so the code after the
            // transaction records the new number and not the one read before.
            found = SHARED_LEDGER_SCHEMA_VERSION;
        }
        return QString();
    });
    if (!why.isEmpty())
        return why;
    schema_version_ = found;
    // Only a newer schema is refused here. Returning a problem makes ensure_connected() close the
    // connection, so an older tool gets no further than reading the version.
    if (found > SHARED_LEDGER_SCHEMA_VERSION) {
        last_problem_ = StoreProblem::NewerSchema;
        return QStringLiteral(
                   "共享台账数据库结构版本为 %1，本工具只支持到版本 %2 (%3)。请更新本工具；"
                   "数据库未作任何改动。")
            .arg(found)
            .arg(SHARED_LEDGER_SCHEMA_VERSION)
            .arg(config_.describe_server());
    }
    return QString();
}

// Claims the station name for this machine's key, or finds out who holds it. The upsert returns
// one row when the name was free or already ours, and none when its WHERE clause meets another
// key; the second query then fetches the holder's host and last contact for the message.
QString SharedLedgerStore::register_station() {
    QString holder_host;
    QDateTime holder_seen;
    const QString why = in_transaction([&]() -> QString {
        // A name is registered once, with the key of the machine that claimed it first;
        // that machine's later connections only say it is still there.
        PgResult r = conn_.exec(
            "INSERT INTO public.stations AS s (station, station_key, host, tool_version) "
            "VALUES ($1, $2, $3, $4) "
            "ON CONFLICT (station) DO UPDATE SET host = EXCLUDED.host, tool_version = EXCLUDED.tool_version, "
            "last_seen = now() WHERE s.station_key = EXCLUDED.station_key "
            "RETURNING s.registered_at = s.last_seen",
            {config_.station, config_.station_key, config_.host.left(255), QStringLiteral(KORVANE_TOOL_VERSION)});
        if (!r.ok)
            return worth_retrying(r) ? QStringLiteral("retry") : failure(r);
        QString shape = reply_shape_problem(r, 0, 1, 1);
        if (!shape.isEmpty())
            return bad_reply(QStringLiteral("stations"), shape);
        if (r.rows.size() == 1) {
            // A return visit moves last_seen to now(), so the two times are equal just for a row
            // inserted by this statement.
            if (r.value() == QLatin1String("t")) {
                // Newly registered: the name's rows from before machines were told apart
                // (schema version 1) become this machine's.
                r = conn_.exec(
                    "UPDATE public.mac_reservations SET station_key = $2 "
                    "WHERE station = $1 AND station_key IS NULL",
                    {config_.station, config_.station_key});
                if (!r.ok)
                    return worth_retrying(r) ? QStringLiteral("retry") : failure(r);
            }
            return QString();
        }
        r = conn_.exec(
            "SELECT host, to_char(last_seen AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
            "FROM public.stations WHERE station = $1 LIMIT 1",
            {config_.station});
        if (!r.ok)
            return failure(r);
        shape = reply_shape_problem(r, 1, 1, 2);
        if (!shape.isEmpty())
            return bad_reply(QStringLiteral("stations"), shape);
        holder_host = r.value(0, 0);
        // The server formats the time in UTC with a trailing Z, so Qt reads it as UTC whatever the
        // session's time zone, and toLocalTime() converts it for display.
        holder_seen = QDateTime::fromString(r.value(0, 1), Qt::ISODate);
        if (!holder_seen.isValid())
            return bad_reply(QStringLiteral("stations.last_seen"), r.value(0, 1).left(40));
        // A marker for the code after the transaction, not a message. Being non-empty it also
        // makes in_transaction() roll back, which loses nothing since no row was changed.
        return QStringLiteral("taken");
    });
    if (why != QLatin1String("taken"))
        return why;
    last_problem_ = StoreProblem::NameTaken;
    return QStringLiteral(
               "站点名称“%1”已由另一台电脑登记 (主机 %2，最后一次连接 %3)。两台电脑不能共用一个站点名称："
               "请在本机 station.ini 中改用自己的名称。若本站是从那台电脑搬来的，请管理员按 README "
               "“Station identity and moving a station”注销旧的登记。")
        .arg(config_.station, holder_host, time_text(holder_seen.toLocalTime(), "yyyy-MM-dd HH:mm:ss"));
}

// Runs body between BEGIN and COMMIT and steers by the string it returns. Empty commits, "retry"
// rolls back and starts again, and anything else rolls back and is handed to the caller unchanged,
// which is how "taken" and "conflict" get out. With attempts numbered from 0 and repeated while
// below 3, a body runs at most four times, so its captured variables may hold results of an
// earlier run.
QString SharedLedgerStore::in_transaction(const std::function<QString()> &body) {
    for (int attempt = 0;; ++attempt) {
        PgResult r = conn_.exec("BEGIN");
        if (!r.ok)
            return failure(r);
        QString why = body();
        if (why.isEmpty()) {
            r = conn_.exec("COMMIT");
            if (r.ok)
                return QString();
            // No ROLLBACK is needed before the next BEGIN: a COMMIT refused with one of these
            // codes has already ended the transaction.
            if (worth_retrying(r) && attempt < 3)
                continue;
            // If the connection broke during COMMIT, the server may or may not have kept the
            // changes. insert_row() can be repeated after that because of its row_uid.
            return failure(r);
        }
        // On a closed connection there is nothing to roll back, as the server ends the transaction
        // with the session. The result of ROLLBACK is ignored so that the body's own error stays
        // the one reported.
        const bool lost = !conn_.is_open();
        if (!lost)
            conn_.exec("ROLLBACK");
        if (why == QLatin1String("retry") && attempt < 3)
            continue;
        if (why == QLatin1String("retry"))
            why = QStringLiteral("共享台账操作失败: the server kept aborting the transaction");
        return why;
    }
}

// All or nothing: either every wanted number becomes this machine's reservation or none changes.
// There are three outcomes: ok; an error with its problem kind; or neither, with conflicts listing
// who holds the numbers. Asking again for numbers already reserved here succeeds and renews their
// time, but a used number is refused even to the machine that used it. An empty request succeeds
// without taking anything.
ReserveOutcome SharedLedgerStore::reserve(int model_code, const QList<qint64> &sequences) {
    ReserveOutcome out;
    out.error = ensure_connected();
    if (!out.error.isEmpty()) {
        out.problem = last_problem_;
        return out;
    }
    const QList<qint64> wanted = masked_sorted(sequences);
    const QString array = pg_int_array(wanted);
    const QString model = QString::number(model_code);
    QList<ReservationConflict> conflicts;
    const QString why = in_transaction([&]() -> QString {
        conflicts.clear();
        // Ascending order: two stations claiming overlapping ranges lock rows in the
        // same order and wait for each other instead of deadlocking. A row is taken only
        // when it is free (released) or already this machine's reservation: the name
        // alone proves nothing, a copied station.ini carries it.
        PgResult r = conn_.exec(
            "INSERT INTO public.mac_reservations AS r "
            "(model_code, sequence_number, station, station_key, state, reserved_at) "
            "SELECT $1::int, s, $3, $4, 'reserved', now() FROM unnest($2::int[]) AS s ORDER BY s "
            "ON CONFLICT (model_code, sequence_number) DO UPDATE "
            "SET station = EXCLUDED.station, station_key = EXCLUDED.station_key, state = 'reserved', "
            "reserved_at = now() "
            "WHERE r.state = 'released' OR (r.station_key = EXCLUDED.station_key AND r.state = 'reserved')",
            {model, array, config_.station, config_.station_key});
        if (!r.ok)
            return worth_retrying(r) ? QStringLiteral("retry") : failure(r);
        // The affected rows are those inserted or taken over; rows held back by the WHERE clause
        // are not counted. For 5, 6 and 7 with 6 held elsewhere the count is 2, not 3, so the
        // query below lists number 6, and the rollback gives 5 and 7 back.
        if (r.affected == wanted.size())
            return QString();
        if (r.affected > wanted.size())
            return bad_reply(QStringLiteral("mac_reservations"), QStringLiteral("%1 行").arg(r.affected));
        // Runs in the same transaction, so the numbers just taken already show as reserved under
        // this key and are filtered out. IS DISTINCT FROM also catches rows whose key is NULL,
        // which a plain <> would drop without a word.
        r = conn_.exec(
            "SELECT r.sequence_number, r.station, r.state, "
            "to_char(r.reserved_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), coalesce(s.host, ''), "
            "r.station_key IS NOT DISTINCT FROM $3 "
            "FROM public.mac_reservations r LEFT JOIN public.stations s ON s.station_key = r.station_key "
            "AND s.station = r.station "
            "WHERE r.model_code = $1::int AND r.sequence_number = ANY($2::int[]) "
            "AND (r.station_key IS DISTINCT FROM $3 OR r.state <> 'reserved') "
            "ORDER BY r.sequence_number LIMIT $4::int",
            {model, array, config_.station_key, QString::number(wanted.size())});
        if (!r.ok)
            return failure(r);
        // At least one row must come back, because the count above said that some number was not
        // taken. An empty answer contradicts it and is refused.
        const QString shape = reply_shape_problem(r, 1, int(wanted.size()), 6);
        if (!shape.isEmpty())
            return bad_reply(QStringLiteral("mac_reservations"), shape);
        for (const QStringList &row : r.rows) {
            ReservationConflict c;
            const auto sequence = reply_integer(row.value(0), 0, MAC_SEQUENCE_MASK);
            c.station = row.value(1);
            c.state = row.value(2);
            c.since = QDateTime::fromString(row.value(3), Qt::ISODate).toLocalTime();
            c.host = row.value(4);
            // One unreadable row refuses the whole answer, so the operator is not shown a partial
            // list. A state other than reserved or used is refused too, since a released row would
            // have been taken.
            if (!sequence || c.station.isNull() || !c.since.isValid() ||
                (c.state != QLatin1String(RESERVATION_RESERVED) && c.state != QLatin1String(RESERVATION_USED)))
                return bad_reply(QStringLiteral("mac_reservations"), QStringLiteral("占用记录的值不合要求"));
            c.sequence = *sequence;
            // The row carries our station name but another machine's key, or none. A number this
            // machine has used itself has a matching key, so it is not flagged.
            c.same_name = c.station == config_.station && row.value(5) != QLatin1String("t");
            conflicts << c;
        }
        return QStringLiteral("conflict");
    });
    // A conflict is a proper answer from the server, so error stays empty and last_problem_ is
    // None; ok keeps its default.
    if (why == QLatin1String("conflict")) {
        out.conflicts = conflicts;
        out.error.clear();
        last_problem_ = StoreProblem::None;
        return out;
    }
    if (!why.isEmpty()) {
        out.error = why;
        out.problem = last_problem_;
        return out;
    }
    last_problem_ = StoreProblem::None;
    out.ok = true;
    return out;
}

// Gives back numbers that are still reserved under the key. Used numbers and other machines' rows
// do not match and stay as they are, so repeating a release does no harm, and the affected count
// is not checked. A single UPDATE is atomic by itself and needs no in_transaction(). An empty list
// succeeds without connecting.
QString SharedLedgerStore::release(int model_code, const QList<qint64> &sequences, const QString &station_key) {
    if (sequences.isEmpty())
        return QString();
    QString why = ensure_connected();
    if (!why.isEmpty())
        return why;
    const PgResult r = conn_.exec(
        "UPDATE public.mac_reservations SET state = 'released' "
        "WHERE model_code = $1::int AND sequence_number = ANY($2::int[]) "
        "AND station_key = $3 AND state = 'reserved'",
        {QString::number(model_code), pg_int_array(masked_sorted(sequences)),
         station_key.isEmpty() ? config_.station_key : station_key});
    if (!r.ok)
        return failure(r);
    last_problem_ = StoreProblem::None;
    return QString();
}

// Records a number as used, whether it was reserved here, released, or unknown to the server. It
// must run inside in_transaction(), which understands the "retry" it may return. A number held by
// another key is not an error: the function fills last_conflict_ and returns empty, so the
// caller's transaction still commits and a unit's row is kept.
QString SharedLedgerStore::mark_used_in_transaction(int model_code, qint64 sequence, const QString &station,
                                                    const QString &key, const QString &at) {
    const QString model = QString::number(model_code);
    const QString number = QString::number(mac_sequence(sequence));
    PgResult r = conn_.exec(
        "INSERT INTO public.mac_reservations AS r (model_code, sequence_number, station, station_key, state, "
        "reserved_at) VALUES ($1::int, $2::int, $3, $4, 'used', coalesce($5::timestamptz, now())) "
        "ON CONFLICT (model_code, sequence_number) DO UPDATE "
        "SET state = 'used', station = EXCLUDED.station, station_key = EXCLUDED.station_key "
        "WHERE r.state = 'released' OR r.station_key = EXCLUDED.station_key",
        {model, number, station, key, at});
    if (!r.ok)
        return worth_retrying(r) ? QStringLiteral("retry") : failure(r);
    // One row covers a new number, a released one, and one this key had reserved or already used.
    // Zero means that the WHERE clause protected another holder's row. An existing row keeps its
    // reserved_at, as the update does not set it.
    if (r.affected == 1)
        return QString();
    // Another machine holds the number: its row stays as it is, and the operator hears
    // that a unit here carries a MAC the server gives to someone else.
    r = conn_.exec(
        "SELECT r.station, r.state, coalesce(s.host, '') FROM public.mac_reservations r "
        "LEFT JOIN public.stations s ON s.station_key = r.station_key AND s.station = r.station "
        "WHERE r.model_code = $1::int AND r.sequence_number = $2::int LIMIT 1",
        {model, number});
    if (!r.ok)
        return failure(r);
    const QString shape = reply_shape_problem(r, 1, 1, 3);
    if (!shape.isEmpty())
        return bad_reply(QStringLiteral("mac_reservations"), shape);
    const QString holder = r.value(0, 2).isEmpty() ? r.value(0, 0)
                                                   : QStringLiteral("%1 (主机 %2)").arg(r.value(0, 0), r.value(0, 2));
    last_conflict_ = QStringLiteral(
                         "共享台账: %1 已由站点 %2 %3，本站 (%4) 的设备却也用了它。服务器保留了 %2 的记录；"
                         "请核查是否有两台设备带同一个 MAC。")
                         .arg(reservation_subject(model_code, {mac_sequence(sequence)}), holder,
                              r.value(0, 1) == QLatin1String(RESERVATION_USED) ? QStringLiteral("使用")
                                                                               : QStringLiteral("预留"),
                              station);
    return QString();
}

// An empty return means the server was asked and answered, not that the number is ours:
// last_conflict_ has to be read as well. It is cleared before connecting so that a failed call
// does not show an earlier warning.
QString SharedLedgerStore::mark_used(int model_code, qint64 sequence) {
    last_conflict_.clear();
    QString why = ensure_connected();
    if (!why.isEmpty())
        return why;
    why = in_transaction([&]() -> QString {
        // Cleared again for each run, because a run can set the warning and then lose its COMMIT
        // to a serialization failure; the repeat may find the number free.
        last_conflict_.clear();
        return mark_used_in_transaction(model_code, sequence, config_.station, config_.station_key, QString());
    });
    if (why.isEmpty())
        last_problem_ = StoreProblem::None;
    return why;
}

// Collects the sequences not released, from all stations and all models together, so a number
// taken under one model counts as taken for the others. On failure it returns nullopt and writes
// the reason to why_out when one is given.
std::optional<QList<int>> SharedLedgerStore::taken_numbers(QString *why_out) {
    QString why = ensure_connected();
    PgResult r;
    if (why.isEmpty()) {
        // One text of comma-separated numbers instead of a row each: a factory's whole
        // history arrives several times faster. At most MAX_TAKEN_NUMBERS + 1 of them, so
        // that a larger answer is seen as such and refused rather than read.
        r = conn_.exec(
            "SELECT count(*), coalesce(string_agg(n::text, ',' ORDER BY n), '') FROM "
            "(SELECT DISTINCT sequence_number AS n FROM public.mac_reservations WHERE state <> 'released' "
            "ORDER BY n LIMIT $1::int) s",
            {QString::number(MAX_TAKEN_NUMBERS + 1)});
        if (!r.ok)
            why = failure(r);
    }
    std::optional<QList<int>> numbers;
    if (why.isEmpty()) {
        const QString shape = reply_shape_problem(r, 1, 1, 2);
        // The range allows one more than the limit, so that an oversized answer passes here and
        // gets its own message below instead of being called a non-integer.
        const auto count = reply_integer(r.value(0, 0), 0, qint64(MAX_TAKEN_NUMBERS) + 1);
        QString problem = shape;
        if (problem.isEmpty() && !count)
            problem = QStringLiteral("数量不是整数");
        // count may be read here because a missing value has already set problem.
        if (problem.isEmpty() && *count > MAX_TAKEN_NUMBERS)
            problem = QStringLiteral("多于 %1 个序号").arg(MAX_TAKEN_NUMBERS);
        if (problem.isEmpty())
            numbers = parse_taken_numbers(r.value(0, 1), *count, &problem);
        if (!numbers)
            why = bad_reply(QStringLiteral("已占用的序号"), problem);
    }
    if (!why.isEmpty()) {
        if (why_out)
            *why_out = why;
        return std::nullopt;
    }
    last_problem_ = StoreProblem::None;
    return numbers;
}

// Counts by key and not by station name, so a machine with a copied name does not add to the
// number.
std::optional<int> SharedLedgerStore::reserved_count(QString *why_out) {
    QString why = ensure_connected();
    std::optional<int> count;
    if (why.isEmpty()) {
        const PgResult r = conn_.exec(
            "SELECT count(*) FROM public.mac_reservations WHERE station_key = $1 AND state = 'reserved'",
            {config_.station_key});
        if (!r.ok) {
            why = failure(r);
        } else {
            const QString shape = reply_shape_problem(r, 1, 1, 1);
            const auto value = reply_integer(r.value(), 0, std::numeric_limits<int>::max());
            if (shape.isEmpty() && value)
                count = int(*value);
            else
                why = bad_reply(QStringLiteral("预留数量"), shape.isEmpty() ? r.value().left(20) : shape);
        }
    }
    if (!why.isEmpty()) {
        if (why_out)
            *why_out = why;
        return std::nullopt;
    }
    last_problem_ = StoreProblem::None;
    return count;
}

// Stores one recorded unit and, when it carries a generated MAC, marks that number used in the
// same transaction, so neither is kept without the other. A number held elsewhere leaves the row
// stored and a warning in last_conflict_.
QString SharedLedgerStore::insert_row(const SharedRow &row) {
    last_conflict_.clear();
    QString why = ensure_connected();
    if (!why.isEmpty())
        return why;
    const QString key = row.station_key.isEmpty() ? config_.station_key : row.station_key;
    // The order must follow the placeholders: uid, station and time are $1 to $3, the eight
    // columns $4 to $11, and the key $12. The loop adds exactly eight values even when the row has
    // fewer columns, so the count fits the statement.
    QStringList values{row.row_uid, row.station, time_text(row.recorded_at.toUTC(), "yyyy-MM-ddTHH:mm:ss.zzzZ")};
    for (int i = 0; i < 8; ++i)
        values << row.columns.value(i, QString(QLatin1String("")));
    values << key;
    const QString status = row.columns.value(7);
    // Column 2 is the MAC and column 7 the status, as in the INSERT's column list. Only the two
    // statuses named below count as a unit that carries its MAC; rows with another status are
    // stored but mark nothing.
    const auto identity = generated_mac_identity(row.columns.value(2));
    const bool carries_mac = identity && (status == unit_status::OK || status == unit_status::VERIFY_WARN);
    why = in_transaction([&]() -> QString {
        last_conflict_.clear();
        PgResult r = conn_.exec(
            "INSERT INTO public.ledger_rows (row_uid, station, recorded_at, row_time, ip, mac, new_ip, pn, "
            "internal_code, firmware, status, station_key) "
            "VALUES ($1, $2, $3::timestamptz, $4, $5, $6, $7, $8, $9, $10, $11, $12) "
            "ON CONFLICT (row_uid) DO NOTHING",
            values);
        if (!r.ok)
            return worth_retrying(r) ? QStringLiteral("retry") : failure(r);
        // A row sent again after a lost answer marked its number the first time.
        if (carries_mac && r.affected == 1)
            return mark_used_in_transaction(identity->first, identity->second, row.station, key, values.at(2));
        return QString();
    });
    if (why.isEmpty())
        last_problem_ = StoreProblem::None;
    return why;
}

// Release entries pass on their own key, so numbers are given back under the key they were
// reserved with.
QString SharedLedgerStore::send(const SharedRow &entry) {
    if (entry.kind == SharedRow::Kind::Release)
        return release(entry.model_code, entry.sequences, entry.station_key);
    return insert_row(entry);
}

// Names the numbers in the shortest fitting form, with the model as two hex digits, so 10 reads
// 0A. One number stands alone, 5, 6, 7 becomes "5 ~ 7 (3 个)", and 5, 7, 9 is written out. A run is
// recognised only in ascending order.
QString reservation_subject(int model_code, const QList<qint64> &sequences) {
    const QString model = QStringLiteral("%1").arg(model_code, 2, 16, QLatin1Char('0')).toUpper();
    if (sequences.size() == 1)
        return QStringLiteral("型号 %1 的 MAC 序号 %2").arg(model).arg(sequences.first());
    // Starting from false for an empty list keeps first() and last() below from being called on
    // it.
    bool in_a_row = !sequences.isEmpty();
    for (int i = 1; i < sequences.size() && in_a_row; ++i)
        in_a_row = sequences.at(i) == sequences.at(i - 1) + 1;
    if (in_a_row) {
        return QStringLiteral("型号 %1 的 MAC 序号 %2 ~ %3 (%4 个)")
            .arg(model)
            .arg(sequences.first())
            .arg(sequences.last())
            .arg(sequences.size());
    }
    QStringList numbers;
    for (int i = 0; i < sequences.size() && i < 10; ++i)
        numbers << QString::number(sequences.at(i));
    // With 12 scattered numbers the text shows the first ten and then "... (12 total)".
    if (sequences.size() > 10)
        numbers << QStringLiteral("... (%1 total)").arg(sequences.size());
    return QStringLiteral("型号 %1 的 MAC 序号 %2").arg(model, numbers.join(QStringLiteral(", ")));
}

QString reservation_conflict_text(const QList<ReservationConflict> &conflicts) {
    // Grouped by who holds them, in the order of their first number.
    QList<QString> order;
    // A QMap iterates by key, so the separate order list is what keeps holders in the order of
    // their first number. The pointers refer into conflicts, which outlives the map and is not
    // changed here.
    QMap<QString, QList<const ReservationConflict *>> by_holder;
    for (const ReservationConflict &c : conflicts) {
        // The line breaks keep the parts apart; without them station "A" on host "B1" and station
        // "AB" on host "1" would share a key.
        const QString key = c.station + QLatin1Char('\n') + c.host + QLatin1Char('\n') + c.state;
        if (!by_holder.contains(key))
            order << key;
        by_holder[key] << &c;
    }
    QStringList lines;
    for (const QString &key : order) {
        const auto &list = by_holder.value(key);
        QStringList numbers;
        for (int i = 0; i < list.size() && i < 20; ++i)
            numbers << QString::number(list.at(i)->sequence);
        if (list.size() > 20)
            numbers << QStringLiteral("... (%1 total)").arg(list.size());
        // The first entry speaks for its group: the time shown is that of the holder's first
        // listed number, and later ones may differ.
        const ReservationConflict &first = *list.first();
        const QString what = first.state == QLatin1String(RESERVATION_USED) ? QStringLiteral("已使用")
                                                                            : QStringLiteral("已预留");
        QString holder = first.station;
        // Without this addition the operator would read their own station's name as the holder and
        // take the conflict for a mistake.
        if (first.same_name) {
            holder += first.host.isEmpty() ? QStringLiteral(" (另一台电脑)")
                                           : QStringLiteral(" (另一台电脑，主机 %1)").arg(first.host);
        }
        lines << QStringLiteral("序号 %1: 站点 %2 %3 (%4)")
                     .arg(numbers.join(QStringLiteral(", ")), holder, what,
                          time_text(first.since, "yyyy-MM-dd HH:mm:ss"));
    }
    lines << QStringLiteral("请用“自动填充 (从记录)”重新选择起始序号。");
    return lines.join(QLatin1Char('\n'));
}

}  // namespace korvane

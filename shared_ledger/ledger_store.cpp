/*
 * Claims MAC sequence numbers for a station in a shared PostgreSQL database and stores ledger rows
 * there. Operations open the connection on demand through ensure_connected, which also checks the
 * schema before anything else uses a new connection. Reserving, inserting a row and the schema
 * check run inside in_transaction, which turns the text a body returns into a commit, a rollback
 * or another try; the other statements run singly. Conditions inside the SQL decide which station
 * may change a reservation, so the server settles races between stations. The free functions at
 * the end word messages for the operator.
 */
#include "shared_ledger/ledger_store.h"

#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <functional>

#include "shared_ledger/schema_sql.h"

namespace korvane {

namespace {

// The low 24 bits, the last three bytes of a MAC. The largest sequence is 16777215, which fits an
// int.
constexpr qint64 MAC_SEQUENCE_MASK = 0xFFFFFF;

// A deadlock or a serialization failure: the server aborted the transaction, and
// running it again is the documented answer.
bool worth_retrying(const PgResult &result) {
    return result.sqlstate == QLatin1String("40P01") || result.sqlstate == QLatin1String("40001");
}

// Inputs that differ only above the low 24 bits become one number: 16777221, 5 and 3 give 3, 5.
// reserve compares the size of this list with the count of affected rows, so duplicates must be
// gone. std::unique drops only neighbours, hence the sort before it.
QList<qint64> masked_sorted(const QList<qint64> &sequences) {
    QList<qint64> out;
    for (qint64 s : sequences)
        out << mac_sequence(s);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// An operator-facing reason for a failed connection: libpq's words, with a hint for
// the two mistakes a factory makes most.
QString connection_problem(const StationConfig &config, const QString &reason) {
    // The hint is picked by searching the English wording of the reason; text that matches neither
    // case gets the general network hint.
    QString hint;
    if (reason.contains(QLatin1String("password authentication failed")) ||
        reason.contains(QLatin1String("no password supplied"))) {
        hint = QStringLiteral("密码不对或没有找到：检查 .pgpass / PGPASSFILE 中这一站的那一行。");
    } else if (reason.contains(QLatin1String("does not exist")) && reason.contains(QLatin1String("database"))) {
        hint = QStringLiteral("数据库不存在：检查 station.ini 的 dbname，或先在服务器上建库。");
    } else {
        hint = QStringLiteral("检查网络、服务器是否运行，以及 station.ini 的 host/port。");
    }
    return QStringLiteral("共享台账服务器连接失败 (%1): %2 %3").arg(config.describe_server(), reason, hint);
}

}  // namespace

// Higher bits are dropped rather than refused, so 16777216 wraps to 0 and 16777217 to 1.
qint64 mac_sequence(qint64 sequence) { return sequence & MAC_SEQUENCE_MASK; }

// The hex digits must be upper case; lower-case text yields nothing. In 02:4B:0A:00:10:2A the
// third byte gives model 10, and the last three, joined as 00102A, give sequence 4138.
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

// A lost connection is worded apart from a refused statement and names the server, since the
// operator has to look in a different place.
QString SharedLedgerStore::failure(const PgResult &result) {
    if (result.connection_lost)
        return QStringLiteral("共享台账服务器连接中断 (%1): %2").arg(config_.describe_server(), result.error);
    return QStringLiteral("共享台账操作失败: %1").arg(result.error);
}

// Returns at once when the connection is open, so the configuration and the schema are examined
// only for a new connection. An empty text means ready.
QString SharedLedgerStore::ensure_connected() {
    if (conn_.is_open())
        return QString();
    if (!config_.usable())
        return config_.problem.isEmpty() ? QStringLiteral("没有共享台账配置") : config_.problem;
    const QString why = conn_.open(config_.parameters, timeouts_,
                                   QStringLiteral("korvane-production-tool %1").arg(config_.station));
    if (!why.isEmpty())
        return connection_problem(config_, why);
    const QString schema = check_schema();
    if (!schema.isEmpty()) {
        // Left open, the connection would satisfy the early return above on the next call, and
        // work would go on against a schema that was just refused.
        conn_.close();
        return schema;
    }
    return QString();
}

QString SharedLedgerStore::ping() {
    QString why = ensure_connected();
    if (!why.isEmpty())
        return why;
    PgResult r = conn_.exec("SELECT 1");
    // Only a lost connection earns a second try; a statement that fails on a live one is reported
    // as it is.
    if (!r.ok && r.connection_lost) {
        // The server went since the last statement; one fresh try tells if it is back.
        why = ensure_connected();
        if (!why.isEmpty())
            return why;
        r = conn_.exec("SELECT 1");
    }
    return r.ok ? QString() : failure(r);
}

// Called by ensure_connected on a connection just opened, so it must use conn_ directly and not
// call ensure_connected itself. The advisory lock belongs to the transaction and goes with its
// commit or rollback.
QString SharedLedgerStore::check_schema() {
    int found = 0;
    const QString why = in_transaction([&]() -> QString {
        // Stations that meet an empty database at the same moment create it once.
        PgResult r = conn_.exec("SELECT pg_advisory_xact_lock(7426150001)");
        if (!r.ok)
            return failure(r);
        // to_regclass gives NULL for an unknown table, where selecting from it would raise an
        // error and abort the transaction.
        r = conn_.exec("SELECT to_regclass('schema_version') IS NOT NULL");
        if (!r.ok)
            return failure(r);
        if (r.value() == QLatin1String("t")) {
            r = conn_.exec("SELECT coalesce(max(version), 0) FROM schema_version");
            if (!r.ok)
                return failure(r);
            found = r.value().toInt();
        }
        if (found > SHARED_LEDGER_SCHEMA_VERSION)
            return QString();  // refused below, after the transaction ended untouched
        // found starts at 0, so a database without the version table and one with an older version
        // take the same path; the script has to cope with both.
        if (found < SHARED_LEDGER_SCHEMA_VERSION) {
            r = conn_.exec_script(SHARED_LEDGER_SCHEMA_SQL);
            if (!r.ok)
                return QStringLiteral(
                           "共享台账数据库结构无法建立 (%1): %2。可由管理员用 shared_ledger/schema.sql 建立。")
                    .arg(config_.describe_server(), r.error);
            found = SHARED_LEDGER_SCHEMA_VERSION;
        }
        return QString();
    });
    if (!why.isEmpty())
        return why;
    schema_version_ = found;
    if (found > SHARED_LEDGER_SCHEMA_VERSION) {
        return QStringLiteral(
                   "共享台账数据库结构版本为 %1，本工具只支持到版本 %2 (%3)。请更新本工具；"
                   "数据库未作任何改动。")
            .arg(found)
            .arg(SHARED_LEDGER_SCHEMA_VERSION)
            .arg(config_.describe_server());
    }
    return QString();
}

// The body steers by its text: empty commits, "retry" rolls back and runs it again, and anything
// else rolls back and is handed to the caller unchanged. Repeats need attempt < 3, so the body
// runs at most four times and must tolerate being run again.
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
            // The commit itself can report a serialization failure; nothing was stored then, so
            // the whole body may be repeated.
            if (worth_retrying(r) && attempt < 3)
                continue;
            return failure(r);
        }
        // With the connection gone no ROLLBACK can be sent, and none is needed: the server
        // discards an uncommitted transaction when its session ends.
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

// All or nothing. If 5, 6 and 7 are wanted and another station holds 6, the insert affects 2 rows
// instead of 3, the second query lists 6, and the rollback gives 5 and 7 back. The caller then
// gets conflicts with an empty error, while a failure fills error.
ReserveOutcome SharedLedgerStore::reserve(int model_code, const QList<qint64> &sequences) {
    ReserveOutcome out;
    out.error = ensure_connected();
    if (!out.error.isEmpty())
        return out;
    const QList<qint64> wanted = masked_sorted(sequences);
    const QString array = pg_int_array(wanted);
    const QString model = QString::number(model_code);
    QList<ReservationConflict> conflicts;
    const QString why = in_transaction([&]() -> QString {
        // A repeated attempt must not add to the conflicts found by the one before.
        conflicts.clear();
        // Ascending order: two stations claiming overlapping ranges lock rows in the
        // same order and wait for each other instead of deadlocking.
        PgResult r = conn_.exec(
            "INSERT INTO mac_reservations AS r (model_code, sequence_number, station, state, reserved_at) "
            "SELECT $1::int, s, $3, 'reserved', now() FROM unnest($2::int[]) AS s ORDER BY s "
            "ON CONFLICT (model_code, sequence_number) DO UPDATE "
            "SET station = EXCLUDED.station, state = 'reserved', reserved_at = now() "
            "WHERE r.state = 'released' OR (r.station = EXCLUDED.station AND r.state = 'reserved')",
            {model, array, config_.station});
        if (!r.ok)
            return worth_retrying(r) ? QStringLiteral("retry") : failure(r);
        // Rows turned away by the WHERE of the upsert are not counted, so a smaller count means
        // some number was not claimed. Numbers this station already holds as reserved do count, so
        // asking for them again succeeds and renews their time.
        if (r.affected == wanted.size())
            return QString();
        // Leaves out this station's own reservations, including those just made in this
        // transaction, so that only the numbers in the way remain.
        r = conn_.exec(
            "SELECT sequence_number, station, state, "
            "to_char(reserved_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
            "FROM mac_reservations WHERE model_code = $1::int AND sequence_number = ANY($2::int[]) "
            "AND NOT (station = $3 AND state = 'reserved') ORDER BY sequence_number",
            {model, array, config_.station});
        if (!r.ok)
            return failure(r);
        for (const QStringList &row : r.rows) {
            ReservationConflict c;
            c.sequence = row.value(0).toLongLong();
            c.station = row.value(1);
            c.state = row.value(2);
            // The query writes UTC with a trailing Z, so the text is parsed as UTC and then turned
            // into the station's local time.
            c.since = QDateTime::fromString(row.value(3), Qt::ISODate).toLocalTime();
            conflicts << c;
        }
        // Not an error, but a non-empty text is what makes in_transaction undo the partial claim;
        // it is recognised again below.
        return QStringLiteral("conflict");
    });
    if (why == QLatin1String("conflict")) {
        out.conflicts = conflicts;
        out.error.clear();
        return out;
    }
    if (!why.isEmpty()) {
        out.error = why;
        return out;
    }
    out.ok = true;
    return out;
}

// Touches only numbers this station holds as reserved. Used numbers and those of other stations
// stay as they are, and matching no row still counts as success, so a repeated release does no
// harm.
QString SharedLedgerStore::release(int model_code, const QList<qint64> &sequences) {
    if (sequences.isEmpty())
        return QString();
    QString why = ensure_connected();
    if (!why.isEmpty())
        return why;
    const PgResult r = conn_.exec(
        "UPDATE mac_reservations SET state = 'released' "
        "WHERE model_code = $1::int AND sequence_number = ANY($2::int[]) "
        "AND station = $3 AND state = 'reserved'",
        {QString::number(model_code), pg_int_array(masked_sorted(sequences)), config_.station});
    return r.ok ? QString() : failure(r);
}

// Unlike reserve, this puts no condition on the present holder: the number ends up used and under
// this station whatever its state was, and a number never reserved gets a new row.
QString SharedLedgerStore::mark_used(int model_code, qint64 sequence) {
    QString why = ensure_connected();
    if (!why.isEmpty())
        return why;
    const PgResult r = conn_.exec(
        "INSERT INTO mac_reservations AS r (model_code, sequence_number, station, state) "
        "VALUES ($1::int, $2::int, $3, 'used') "
        "ON CONFLICT (model_code, sequence_number) DO UPDATE SET state = 'used', station = EXCLUDED.station",
        {QString::number(model_code), QString::number(mac_sequence(sequence)), config_.station});
    return r.ok ? QString() : failure(r);
}

// No value means failure, with the reason in why_out; an empty list means nothing is taken. Models
// are not told apart: a sequence taken under several models appears once.
std::optional<QList<int>> SharedLedgerStore::taken_numbers(QString *why_out) {
    QString why = ensure_connected();
    PgResult r;
    if (why.isEmpty()) {
        // One text of comma-separated numbers instead of a row each: a factory's whole
        // history arrives several times faster, which matters on the GUI thread.
        r = conn_.exec(
            "SELECT coalesce(string_agg(n::text, ',' ORDER BY n), '') FROM "
            "(SELECT DISTINCT sequence_number AS n FROM mac_reservations WHERE state <> 'released') s");
        if (!r.ok)
            why = failure(r);
    }
    if (!why.isEmpty()) {
        if (why_out)
            *why_out = why;
        return std::nullopt;
    }
    QList<int> numbers;
    const QString text = r.value();
    // Reads the digits by hand: "5,12" stores 5 at the comma, then builds 1 and 12, which the
    // check after the loop stores. in_number keeps an empty text from being read as a single 0.
    int value = 0;
    bool in_number = false;
    for (const QChar c : text) {
        if (c == QLatin1Char(',')) {
            numbers << value;
            value = 0;
            in_number = false;
        } else {
            value = value * 10 + (c.unicode() - '0');
            in_number = true;
        }
    }
    if (in_number)
        numbers << value;
    return numbers;
}

std::optional<int> SharedLedgerStore::reserved_count(QString *why_out) {
    QString why = ensure_connected();
    PgResult r;
    if (why.isEmpty()) {
        r = conn_.exec("SELECT count(*) FROM mac_reservations WHERE station = $1 AND state = 'reserved'",
                       {config_.station});
        if (!r.ok)
            why = failure(r);
    }
    // After a failure r holds no count, but the parse does no harm: why is already set, so the
    // check below keeps the first reason.
    bool number = false;
    const int count = r.value().toInt(&number);
    if (why.isEmpty() && (!number || count < 0))
        why = QStringLiteral("共享台账操作失败: unexpected count %1").arg(r.value().left(40));
    if (!why.isEmpty()) {
        if (why_out)
            *why_out = why;
        return std::nullopt;
    }
    return count;
}

// Sending the same row again is harmless: row_uid lets the second insert do nothing, and the mark
// below only repeats itself. The row and its used number are committed together, so neither is
// stored without the other.
QString SharedLedgerStore::insert_row(const SharedRow &row) {
    QString why = ensure_connected();
    if (!why.isEmpty())
        return why;
    QStringList values{row.row_uid, row.station, row.recorded_at.toUTC().toString(Qt::ISODateWithMs)};
    // Three leading values and eight columns make the eleven parameters of the insert; a short row
    // is padded to keep that count.
    for (int i = 0; i < 8; ++i)
        values << row.columns.value(i, QString(QLatin1String("")));
    const QString status = row.columns.value(7);
    const auto identity = generated_mac_identity(row.columns.value(2));
    // Column 2 is the MAC and column 7 the status. With another status, or a MAC not of the
    // generated form, the row is stored but no reservation changes.
    const bool carries_mac = identity && (status == QLatin1String("OK") || status == QLatin1String("VERIFY_WARN"));
    return in_transaction([&]() -> QString {
        PgResult r = conn_.exec(
            "INSERT INTO ledger_rows (row_uid, station, recorded_at, row_time, ip, mac, new_ip, pn, "
            "internal_code, firmware, status) VALUES ($1, $2, $3::timestamptz, $4, $5, $6, $7, $8, $9, $10, $11) "
            "ON CONFLICT (row_uid) DO NOTHING",
            values);
        if (!r.ok)
            return worth_retrying(r) ? QStringLiteral("retry") : failure(r);
        if (carries_mac) {
            // The recorded time goes in only with a new reservation; an existing one keeps the
            // time at which it was made.
            r = conn_.exec(
                "INSERT INTO mac_reservations AS r (model_code, sequence_number, station, state, reserved_at) "
                "VALUES ($1::int, $2::int, $3, 'used', $4::timestamptz) "
                "ON CONFLICT (model_code, sequence_number) DO UPDATE SET state = 'used', station = EXCLUDED.station",
                {QString::number(identity->first), QString::number(identity->second), row.station, values.at(2)});
            if (!r.ok)
                return worth_retrying(r) ? QStringLiteral("retry") : failure(r);
        }
        return QString();
    });
}

// Model 10 with 16, 17, 18 is shown as 0A and the range 16 ~ 18 with a count of 3. The range needs
// each number to be one above the last in the order given; otherwise the first ten are listed,
// followed by the total when there are more.
QString reservation_subject(int model_code, const QList<qint64> &sequences) {
    const QString model = QStringLiteral("%1").arg(model_code, 2, 16, QLatin1Char('0')).toUpper();
    if (sequences.size() == 1)
        return QStringLiteral("型号 %1 的 MAC 序号 %2").arg(model).arg(sequences.first());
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
    if (sequences.size() > 10)
        numbers << QStringLiteral("... (%1 total)").arg(sequences.size());
    return QStringLiteral("型号 %1 的 MAC 序号 %2").arg(model, numbers.join(QStringLiteral(", ")));
}

QString reservation_conflict_text(const QList<ReservationConflict> &conflicts) {
    // Grouped by who holds them, in the order of their first number.
    QList<QString> order;
    // Holds pointers into the caller's list, which must stay unchanged while the text is built.
    QMap<QString, QList<const ReservationConflict *>> by_holder;
    for (const ReservationConflict &c : conflicts) {
        const QString key = c.station + QLatin1Char('\n') + c.state;
        // A QMap iterates by key, so the order of first appearance has to be remembered
        // separately.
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
        // A group shares station and state but not necessarily the time; the one shown belongs to
        // its first number.
        const ReservationConflict &first = *list.first();
        const QString what = first.state == QLatin1String(RESERVATION_USED) ? QStringLiteral("已使用")
                                                                            : QStringLiteral("已预留");
        lines << QStringLiteral("序号 %1: 站点 %2 %3 (%4)")
                     .arg(numbers.join(QStringLiteral(", ")), first.station, what,
                          first.since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    lines << QStringLiteral("请用“自动填充 (从记录)”重新选择起始序号。");
    return lines.join(QLatin1Char('\n'));
}

}  // namespace korvane

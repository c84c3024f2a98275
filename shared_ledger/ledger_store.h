#pragma once
// The shared ledger on the PostgreSQL server, through one connection of its own: the
// schema check on connecting, MAC reservations, the numbers taken anywhere, and ledger
// rows. Blocking, with every step bounded by the connection's time-outs; one store
// per thread (the GUI thread and each batch worker have their own).

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "shared_ledger/pg_connection.h"
#include "shared_ledger/station_config.h"
#include "shared_ledger/store_problem.h"

namespace korvane {

// The schema version this tool knows (shared_ledger/schema.sql).
constexpr int SHARED_LEDGER_SCHEMA_VERSION = 2;

// Reservation states as stored.
inline const char *const RESERVATION_RESERVED = "reserved";
inline const char *const RESERVATION_USED = "used";
inline const char *const RESERVATION_RELEASED = "released";

// A number another station holds (or this one has already used).
struct ReservationConflict {
    qint64 sequence = 0;
    QString station;
    QString state;    // "reserved" or "used"
    QDateTime since;  // when it was reserved, local time
    // The holder has this station's own name but is another machine (its host, when
    // it registered one): a station folder copied to another PC.
    bool same_name = false;
    QString host;
};

struct ReserveOutcome {
    bool ok = false;
    QList<ReservationConflict> conflicts;       // not reserved because someone holds them
    QString error;                              // the server could not be asked (conflicts empty)
    StoreProblem problem = StoreProblem::None;  // what kind of failure `error` is
};

// One ledger row on its way to the shared table.
// Or, with kind Release, numbers given back (they wait in the outbox behind the rows
// recorded before them, and go when the server is back).
struct SharedRow {
    enum class Kind { Row, Release };
    Kind kind = Kind::Row;
    QString row_uid;  // station + "/" + a UUID: the same row sent twice is stored once
    QString station;
    QString station_key;    // the machine that recorded it (empty: this one)
    QDateTime recorded_at;  // when the station wrote it to its own ledger
    QStringList columns;    // Row: the eight ledger columns, in file order
    int model_code = 0;     // Release: what is given back
    QList<qint64> sequences;
};

// The (model code, sequence number) of a MAC this tool generates (02:4B:model:seq),
// or nothing for any other MAC text.
std::optional<QPair<int, qint64>> generated_mac_identity(const QString &mac_text);

// The MAC's sequence number as the reservations store it: only its low 24 bits reach
// the MAC, so 16777216 and 0 are the same identity.
qint64 mac_sequence(qint64 sequence);

class SharedLedgerStore {
public:
    explicit SharedLedgerStore(const StationConfig &config, const PgTimeouts &timeouts = PgTimeouts());

    const StationConfig &config() const { return config_; }

    // Connects when not connected, and on a new connection checks the schema (creates it
    // in an empty database, brings version 1 up to date when this role may, refuses a
    // newer version) and registers this machine under the station's name (refused when
    // another machine holds the name). Empty when ready; otherwise the reason, for the
    // operator (never a password or the full conninfo).
    QString ensure_connected();
    bool connected() const { return conn_.is_open(); }
    void disconnect() { conn_.close(); }
    // Whether the server answers now (a connection can look open after the server went).
    QString ping();
    // The schema version found on the last connection (0 before one).
    int schema_version() const { return schema_version_; }

    // What the last failure was (None after a success).
    StoreProblem last_problem() const { return last_problem_; }
    // Whether the last failure was the server refusing for good (a constraint, a
    // limit): sending the same again changes nothing.
    bool last_refused_for_good() const { return last_problem_ == StoreProblem::Refused; }
    // The last insert_row or mark_used found the number held by another machine: what
    // to tell the operator (empty when it did not). The holder's row stayed as it was.
    QString last_conflict() const { return last_conflict_; }

    // Reserves every number for this machine in one transaction: all or none. Numbers
    // this machine holds reserved are taken again; numbers released by anyone are free.
    ReserveOutcome reserve(int model_code, const QList<qint64> &sequences);
    // Gives this machine's reservations among `sequences` back, unless used.
    QString release(int model_code, const QList<qint64> &sequences, const QString &station_key = QString());
    // Marks a number used (a unit now carries that MAC): one this machine reserved, or
    // one that was free. One another machine holds stays as it is (last_conflict()).
    QString mark_used(int model_code, qint64 sequence);
    // Every sequence number reserved or used anywhere, for any model: distinct, ascending.
    std::optional<QList<int>> taken_numbers(QString *why = nullptr);
    // How many numbers this machine holds reserved (not yet used nor released).
    std::optional<int> reserved_count(QString *why = nullptr);
    // Stores a row once (a second send of the same row_uid changes nothing). A row that
    // records a unit carrying a generated MAC ("OK", "VERIFY_WARN") also marks that MAC's
    // number used, in the same transaction.
    QString insert_row(const SharedRow &row);
    // Sends one outbox entry: a row (insert_row) or a release.
    QString send(const SharedRow &entry);

private:
    QString check_schema();
    QString register_station();
    // Marks one number used for `key` inside the current transaction; "" when done,
    // "conflict" (with last_conflict_ set) when another machine holds it.
    QString mark_used_in_transaction(int model_code, qint64 sequence, const QString &station, const QString &key,
                                     const QString &at);
    QString bad_reply(const QString &what, const QString &problem);
    // Runs `body` inside BEGIN/COMMIT, rolling back when it fails; retries a
    // transaction the server chose to abort (a deadlock between two stations).
    QString in_transaction(const std::function<QString()> &body);
    QString failure(const PgResult &result);

    StationConfig config_;
    PgTimeouts timeouts_;
    PgConnection conn_;
    int schema_version_ = 0;
    StoreProblem last_problem_ = StoreProblem::None;
    QString last_conflict_;
};

// What a reservation is for, as the operator reads it: "型号 01 的 MAC 序号 21 ~ 25 (5 个)",
// "型号 01 的 MAC 序号 7", or the numbers themselves when they do not run in a row.
QString reservation_subject(int model_code, const QList<qint64> &sequences);

// The text an operator reads for a reservation refused by other stations: the numbers,
// who holds them (and on which machine, when it bears this station's name) and since
// when, and what to do.
QString reservation_conflict_text(const QList<ReservationConflict> &conflicts);

}  // namespace korvane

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

namespace korvane {

// The schema version this tool knows (shared_ledger/schema.sql).
constexpr int SHARED_LEDGER_SCHEMA_VERSION = 1;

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
};

struct ReserveOutcome {
    bool ok = false;
    QList<ReservationConflict> conflicts;  // not reserved because someone holds them
    QString error;                         // the server could not be asked (conflicts empty)
};

// One ledger row on its way to the shared table.
struct SharedRow {
    QString row_uid;  // station + "/" + a UUID: the same row sent twice is stored once
    QString station;
    QDateTime recorded_at;  // when the station wrote it to its own ledger
    QStringList columns;    // the eight ledger columns, in file order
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

    // Connects when not connected, and on a new connection checks the schema: creates
    // it in an empty database, refuses one of a newer version. Empty when ready;
    // otherwise the reason, for the operator (never a password or the full conninfo).
    QString ensure_connected();
    bool connected() const { return conn_.is_open(); }
    void disconnect() { conn_.close(); }
    // Whether the server answers now (a connection can look open after the server went).
    QString ping();
    // The schema version found on the last connection (0 before one).
    int schema_version() const { return schema_version_; }

    // Reserves every number for this station in one transaction: all or none. Numbers
    // this station holds reserved are taken again; numbers released by anyone are free.
    ReserveOutcome reserve(int model_code, const QList<qint64> &sequences);
    // Gives this station's reservations among `sequences` back, unless used.
    QString release(int model_code, const QList<qint64> &sequences);
    // Marks a reservation used (a unit now carries that MAC).
    QString mark_used(int model_code, qint64 sequence);
    // Every sequence number reserved or used anywhere, for any model: distinct, ascending.
    std::optional<QList<int>> taken_numbers(QString *why = nullptr);
    // How many numbers this station holds reserved (neither used nor released).
    std::optional<int> reserved_count(QString *why = nullptr);
    // Stores a row once (a second send of the same row_uid changes nothing). A row that
    // records a unit carrying a generated MAC ("OK", "VERIFY_WARN") also marks that MAC's
    // number used, in the same transaction.
    QString insert_row(const SharedRow &row);

private:
    QString check_schema();
    // Runs `body` inside BEGIN/COMMIT, rolling back when it fails; retries a
    // transaction the server chose to abort (a deadlock between two stations).
    QString in_transaction(const std::function<QString()> &body);
    QString failure(const PgResult &result);

    StationConfig config_;
    PgTimeouts timeouts_;
    PgConnection conn_;
    int schema_version_ = 0;
};

// What a reservation is for, as the operator reads it: "型号 01 的 MAC 序号 21 ~ 25 (5 个)",
// "型号 01 的 MAC 序号 7", or the numbers themselves when they do not run in a row.
QString reservation_subject(int model_code, const QList<qint64> &sequences);

// The text an operator reads for a reservation refused by other stations: the numbers,
// who holds them and since when, and what to do.
QString reservation_conflict_text(const QList<ReservationConflict> &conflicts);

}  // namespace korvane

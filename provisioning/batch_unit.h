#pragma once
// What the batch worker forms for one unit before it touches the network, and the
// texts it shows the operator. Pure functions: the worker's thread and the tests call
// them alike.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace korvane {

// The MAC text of a unit whose MAC is not assigned and not yet read from it.
inline const char *const UNCHANGED_MAC_TEXT = "(unchanged)";

// The new IP of the unit at `index` of a batch that starts at `base_ip`.
struct BatchIp {
    enum class Kind { None, Assigned, Overflow };
    Kind kind = Kind::None;
    QByteArray bytes;  // the four bytes, when assigned
    QString text;      // dotted, when assigned
    qint64 octet = 0;  // the fourth octet as computed (above 254 on overflow)
};

// Empty base: no new IP. Otherwise its four octets with `index` added to the fourth;
// a fourth octet above 254 is an overflow. Throws std::invalid_argument when the base
// is not four dotted decimal numbers 0..255, so nothing malformed reaches a unit.
BatchIp batch_new_ip(const QString &base_ip, int index);

// The values of the unit at `index` (0-based), formed at the start of its turn.
struct BatchUnit {
    int index = 0;
    qint64 sn = 0;
    QString internal_code;
    QByteArray new_mac;  // six bytes when MACs are assigned, else empty
    QString mac_text;    // the new MAC's text, or "(unchanged)"
    BatchIp ip;
};

BatchUnit plan_batch_unit(int index, qint64 sn, quint32 model, bool assign_mac, const QString &batch_code,
                          const QString &base_ip);

// "#{i+1}/{count} SN={code}" + " MAC={mac}" when assigned + " IP={ip}" when formed.
QString batch_unit_label(const BatchUnit &unit, int count, bool assign_mac);

// The prompt before the first unit (three lines, no final line break).
QString first_unit_prompt();

// The prompt after unit `done_index` (0-based) for the next one, whose sequence number
// is `next_sn` (eight lines, no final line break).
QString next_unit_prompt(int done_index, qint64 next_sn, quint32 model, bool assign_mac);

// "{subnet}.255" when that is four dotted decimal numbers 0..255; else throws
// std::invalid_argument (a name would be handed to the resolver).
QString batch_broadcast_address(const QString &subnet);

// The steps of a unit's turn, over its connection, whose exchange can end the batch: a
// unit silent past the time-out (or a connection lost) there stops the whole run.
enum class UnitStep { Read, Write, FlashSave, ReadBack };

// The ledger status of a unit whose step got no answer: "READ_FAIL", "WRITE_FAIL",
// "SAVE_FAIL" (written, the flash save unanswered) and "VERIFY_FAIL" (written and
// saved, the read-back unanswered). All four count as failures.
QString step_failure_status(UnitStep step);
// "read", "write", "flash save", "read-back": for the log.
QString step_name(UnitStep step);
// "读取", "写入", "保存", "回读校验": for the operator.
QString step_name_zh(UnitStep step);

// What a unit's configuration is, as far as the worker knows, when its turn ends.
enum class UnitHolds {
    Unchanged,  // nothing was written, or the unit refused the write
    Maybe,      // a write went out and its outcome is unknown
    Written,    // written and read back
};

// The unit under way, as the worker learns it: what a message about it must say.
struct UnitTurn {
    QString name;  // "#{i+1}/{count} SN={internal code}"
    UnitStep step = UnitStep::Read;
    QString mac_text;  // the MAC its row names
    QString ip_text;   // the IP it has or is given; empty while unknown
    UnitHolds holds = UnitHolds::Unchanged;
};

// "#{i+1}/{count} SN={internal code}"
QString unit_name(const BatchUnit &unit, int count);
// "MAC={mac}  IP={ip}", each part only when known.
QString identity_text(const QString &mac, const QString &ip);

// A silent unit's lines after its row: why, and what it may hold.
QStringList silent_unit_log(const UnitTurn &turn, const QString &error);
// The reason the batch stopped at a silent unit, for the operator.
QString silent_unit_reason(const UnitTurn &turn, const QString &error);

// A row that could not be written: the log lines (the unit, its status, the reason, and
// which MAC and IP it holds without a record) and the reason for the operator's box.
QStringList unrecorded_unit_log(const UnitTurn &turn, const QString &status, const QString &error);
QString unrecorded_unit_reason(const UnitTurn &turn, const QString &status, const QString &error);

// The ledger could not take a row when the next unit's turn came (the disk filled, the
// file went away or another program took it): the batch stops before the unit is
// touched. `unit` is its unit_name; problem and remedy are the ledger check's.
QStringList unready_ledger_log(const QString &unit, const QString &problem, const QString &remedy);
QString unready_ledger_reason(const QString &unit, const QString &problem, const QString &remedy);
}  // namespace korvane

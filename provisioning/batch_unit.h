#pragma once
// What the batch worker forms for one unit before it touches the network, and the
// texts it shows the operator. Pure functions: the worker's thread and the tests call
// them alike.

#include <QByteArray>
#include <QList>
#include <QString>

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

BatchUnit plan_batch_unit(int index, qint64 sn, quint32 model, bool assign_mac,
                          const QString &batch_code, const QString &base_ip);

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

}  // namespace korvane

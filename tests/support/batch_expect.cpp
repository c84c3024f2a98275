/*
 * Builds numbered unit profiles and expected byte strings for batch tests, and reduces received
 * frames and ledger rows to plain lists that a test can compare in one step. The functions keep no
 * state between calls. The ledger helpers split a row in two: the time is checked by its form
 * alone, the other columns by value.
 */
#include "batch_expect.h"

#include <QRegularExpression>

using namespace korvane;

namespace batch_expect {

scripted::UnitProfile unit_profile(int n) {
    scripted::UnitProfile profile;
    profile.address = QStringLiteral("127.0.0.%1").arg(20 + n);
    profile.mac = QByteArray::fromHex("02FE00000000");
    profile.mac[5] = static_cast<char>(n);
    profile.ip = QStringLiteral("127.0.0.%1").arg(100 + n);
    profile.firmware[3] = static_cast<quint8>(n);
    return profile;
}

QList<int> commands(const peer::ScriptedPeer &unit, int connection) {
    QList<int> out;
    for (const peer::Frame &f : unit.frames(connection))
        out << f.cmd;
    return out;
}

QByteArray payload_of(const peer::ScriptedPeer &unit, int cmd, int connection) {
    for (const peer::Frame &f : unit.frames(connection)) {
        if (f.cmd == cmd)
            return f.payload;
    }
    // A matching frame without payload gives the same empty result; use commands() to tell the two
    // apart.
    return QByteArray();
}

QStringList row_fields(const LedgerRecord &row) {
    QStringList out;
    const QStringList &names = LEDGER_FIELDNAMES();
    // Starts at 1 because column 0 holds the time, which differs from run to run.
    for (int k = 1; k < names.size(); ++k)
        out << row.value(names.at(k));
    return out;
}

QStringList statuses(const QList<LedgerRecord> &rows) {
    QStringList out;
    for (const LedgerRecord &r : rows)
        out << row_fields(r).last();
    // Relies on the status being the last ledger column.
    return out;
}

bool has_ledger_time(const LedgerRecord &row) {
    static const QRegularExpression form(QStringLiteral("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    return form.match(row.value(LEDGER_FIELDNAMES().at(0))).hasMatch();
}

QByteArray expected_set_payload(const QString &ip, const QString &gateway, const QString &mask, const QByteArray &mac) {
    return scripted::config_record(scripted::ip_bytes(ip), scripted::ip_bytes(gateway), scripted::ip_bytes(mask), mac) +
           QByteArray::fromHex("0100");
}

QByteArray expected_product_info(const QByteArray &pn, const QByteArray &code) {
    // Cutting at 31 leaves at least one zero byte in the 32-byte field: a 40-byte PN becomes 31
    // bytes and one zero, a 10-byte PN gets 22 zeros. The code below follows the same pattern with
    // 15 and 16.
    QByteArray out = pn.left(31);
    out.append(QByteArray(32 - out.size(), '\0'));
    const QByteArray sn = code.left(15);
    out.append(sn);
    out.append(QByteArray(16 - sn.size(), '\0'));
    return out;
}

}  // namespace batch_expect

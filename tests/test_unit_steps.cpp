// The unit steps both flows share: the patch of the configuration in each flow's form
// (what is readable, what is written, the subnet check, the SET payload's bytes), the
// judging of answers by command, and the ledger row's MAC and new-IP columns for every
// outcome of each flow.

#include <QtTest>

#include "protocol/frame.h"
#include "provisioning/unit_steps.h"
#include "records/unit_status.h"
#include "support/sample_config.h"

using namespace korvane;

// addColumn and QFETCH carry their values through Qt's metatype system, so the column types Qt
// does not know itself are declared here. The macro specializes a template in Qt's own scope,
// hence its place outside the anonymous namespace.
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(korvane::ConfigForm)
Q_DECLARE_METATYPE(korvane::UnitFacts)
Q_DECLARE_METATYPE(korvane::UnitRowRules)
Q_DECLARE_METATYPE(korvane::UnitRowIdentity)

namespace {

// Differs from the unit's own 02:4B:01:00:01:02 in the third byte only.
const QByteArray NEW_MAC = hex_bytes("02 4B 2A 00 01 02");
const QByteArray NEW_IP = hex_bytes("C0 A8 07 96");      // 192.168.7.150, the gateway's subnet
const QByteArray FOREIGN_IP = hex_bytes("0A 00 00 05");  // 10.0.0.5, another subnet
// No value means "leave this field as the unit has it", which is not the same as an empty byte
// array.
const std::optional<QByteArray> NONE;

// The answer with the new MAC (answer bytes 24..29) and IP (4..7) written in by hand.
QByteArray patched_by_hand(QByteArray answer, const std::optional<QByteArray> &mac,
                           const std::optional<QByteArray> &ip) {
    // Six bytes replace six, so the length and all later offsets stay put. A MAC of another size
    // would shift what follows, which is why patch() passes NONE for the row with a 5-byte MAC.
    if (mac)
        answer.replace(24, 6, *mac);
    if (ip)
        answer.replace(4, 4, *ip);
    return answer;
}

// The single flow's payload: the answer from byte 4, its bytes 36..39 set to 0 1 1 0
// when it has them.
QByteArray answer_bytes_payload(const QByteArray &patched) {
    // Dropping the first four bytes moves every offset down by 4: the IP at answer bytes 4..7
    // becomes payload bytes 0..3, and the MAC at 24..29 becomes 20..25.
    QByteArray payload = patched.mid(4);
    // All four flag bytes must be there: an answer of 44 bytes gives a payload of 40 and is
    // changed, one of 43 gives 39 and stays as read.
    if (payload.size() >= 40)
        payload.replace(36, 4, hex_bytes("00 01 01 00"));
    return payload;
}

// The batch's payload: the 38-byte record as the unit holds it, then the save flag 1 and 0.
QByteArray record_payload(const QByteArray &patched) { return patched.mid(4, 38) + hex_bytes("01 00"); }

}  // namespace

// QtTest runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot named before that suffix, which then runs once per row, so the two names must stay in step.
class UnitStepsTest : public QObject {
    Q_OBJECT
private slots:
    void patch_data();
    void patch();
    void answer_judged_by_command_data();
    void answer_judged_by_command();
    void row_identity_data();
    void row_identity();
};

// Each row streams its cells in the order of these columns. "writes" tells only that there is
// something to write; it stays true for a row the subnet check refuses, where "refused" holds the
// exact message and the payload is empty.
void UnitStepsTest::patch_data() {
    QTest::addColumn<ConfigForm>("form");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<std::optional<QByteArray>>("mac");
    QTest::addColumn<std::optional<QByteArray>>("ip");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("writes");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QByteArray>("payload");

    const ConfigForm bytes = ConfigForm::AnswerBytes;
    const ConfigForm record = ConfigForm::Record;
    // The lengths sit around the limits: 30 bytes reach the end of the MAC (24 + 6), 42 the end of
    // the record (4 + 38), and 44 are the first to hold all four flag bytes.
    const QByteArray a44 = sample_config_answer(44);
    const QByteArray a43 = sample_config_answer(43);
    const QByteArray a42 = sample_config_answer(42);
    const QByteArray a30 = sample_config_answer(30);
    // A cell must have exactly its column's type, so the arrays are wrapped in std::optional
    // before they are streamed.
    const std::optional<QByteArray> mac = NEW_MAC;
    const std::optional<QByteArray> ip = NEW_IP;

    // What each form can read.
    QTest::newRow("bytes: 29 bytes too short")
        << bytes << sample_config_answer(29) << mac << NONE << false << false << QString() << QByteArray();
    // The last MAC byte is byte 29, so 30 bytes are just enough to read. With neither a MAC nor an
    // IP given, nothing is written and no payload is built.
    QTest::newRow("bytes: 30 bytes hold the MAC, nothing to write")
        << bytes << a30 << NONE << NONE << true << false << QString() << QByteArray();
    // One byte short of the 42 the record needs, though the other form reads answers from 30 bytes
    // on.
    QTest::newRow("record: 41 bytes too short")
        << record << sample_config_answer(41) << mac << NONE << false << false << QString() << QByteArray();
    QTest::newRow("bytes: status 0 refused")
        << bytes << sample_config_answer(44, 0) << mac << NONE << false << false << QString() << QByteArray();
    // Together with the status 0 row this shows that a status other than 1 is refused, not just
    // zero.
    QTest::newRow("record: status 2 refused")
        << record << sample_config_answer(44, 2) << mac << NONE << false << false << QString() << QByteArray();
    QTest::newRow("record: empty answer")
        << record << QByteArray() << mac << NONE << false << false << QString() << QByteArray();

    // The payload each form builds.
    QTest::newRow("bytes: 44 bytes, MAC: flags forced") << bytes << a44 << mac << NONE << true << true << QString()
                                                        << answer_bytes_payload(patched_by_hand(a44, mac, NONE));
    // 43 - 4 = 39 bytes, one too few for the forced flags, so only the IP differs from what was
    // read.
    QTest::newRow("bytes: 43 bytes, IP: 39 bytes as read")
        << bytes << a43 << NONE << ip << true << true << QString() << patched_by_hand(a43, NONE, ip).mid(4);
    // The same 42-byte answer gives 38 bytes here and 40 in the record form below, which appends
    // its two closing bytes.
    QTest::newRow("bytes: 42 bytes, both: 38 bytes as read")
        << bytes << a42 << mac << ip << true << true << QString() << patched_by_hand(a42, mac, ip).mid(4);
    QTest::newRow("record: 42 bytes, MAC: the unit's own flags, then save")
        << record << a42 << mac << NONE << true << true << QString() << record_payload(patched_by_hand(a42, mac, NONE));
    // Answer bytes 42 and 43 are dropped and 01 00 takes their place, so the payload has 40 bytes
    // whether the answer had 42 or 44.
    QTest::newRow("record: 44 bytes, both: what follows the record left out")
        << record << a44 << mac << ip << true << true << QString() << record_payload(patched_by_hand(a44, mac, ip));
    // A 5-byte MAC is treated as if none had been given: the unit stays readable, but there is
    // nothing to write.
    QTest::newRow("bytes: a MAC of the wrong size is not written")
        << bytes << a44 << std::optional<QByteArray>(hex_bytes("02 4B 2A 00 01")) << NONE << true << false << QString()
        << QByteArray();

    // The subnet check, on the patched address.
    const QString refusal = QStringLiteral(
        "  [REJECT] IP 10.0.0.5 and gateway 192.168.7.1 not in same subnet (mask 255.255.255.0)");
    QTest::newRow("bytes: foreign IP refused")
        << bytes << a44 << NONE << std::optional<QByteArray>(FOREIGN_IP) << true << true << refusal << QByteArray();
    QTest::newRow("record: foreign IP refused, with a MAC")
        << record << a44 << mac << std::optional<QByteArray>(FOREIGN_IP) << true << true << refusal << QByteArray();
    // Works on a copy; a42 itself keeps its gateway for the other rows.
    QByteArray off_gateway = a42;
    off_gateway.replace(8, 4, hex_bytes("0A 00 00 01"));  // gateway 10.0.0.1
    QTest::newRow("record: MAC only tests the unit's own address")
        << record << off_gateway << mac << NONE << true << true
        << QStringLiteral("  [REJECT] IP 192.168.7.100 and gateway 10.0.0.1 not in same subnet (mask 255.255.255.0)")
        << QByteArray();
}

void UnitStepsTest::patch() {
    QFETCH(ConfigForm, form);
    QFETCH(QByteArray, answer);
    QFETCH(std::optional<QByteArray>, mac);
    QFETCH(std::optional<QByteArray>, ip);
    QFETCH(bool, readable);
    QFETCH(bool, writes);
    QFETCH(QString, refused);
    QFETCH(QByteArray, payload);

    const UnitPatch patch = patch_unit_config(answer, form, mac, ip);
    QCOMPARE(patch.readable, readable);
    QCOMPARE(patch.writes, writes);
    QCOMPARE(patch.subnet_refused, refused);
    // Compared as spaced hex so that a failure prints readable bytes.
    QCOMPARE(patch.set_payload.toHex(' '), payload.toHex(' '));
    // Both conditions are needed: a refused row still has writes set, and a row with nothing to
    // write has no refusal.
    QCOMPARE(patch.may_write(), writes && refused.isEmpty());
    // For an unreadable answer the fields below are left unchecked; the flags and the empty
    // payload above are all that is expected of it.
    if (!readable)
        return;
    // The unit's own values, as read before the patch.
    QCOMPARE(patch.current_mac, QStringLiteral("02:4B:01:00:01:02"));
    QCOMPARE(patch.current_ip, QStringLiteral("192.168.7.100"));
    // Refused rows get here too, so the patched answer must hold the foreign IP even though no
    // payload was made from it.
    QCOMPARE(patch.patched.toHex(' '), patched_by_hand(answer, writes ? mac : NONE, ip).toHex(' '));
}

// The first byte decides, and its meaning depends on the command: GET succeeds with 1, the other
// three with 0, so the same 01 passes for GET and fails for SET. An empty answer is a failure, not
// a zero.
void UnitStepsTest::answer_judged_by_command_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("succeeded");

    QTest::newRow("GET 1") << int(TCP_CMD_NET_CONFIG_GET) << hex_bytes("01 00") << true;
    QTest::newRow("GET 0") << int(TCP_CMD_NET_CONFIG_GET) << hex_bytes("00") << false;
    QTest::newRow("GET empty") << int(TCP_CMD_NET_CONFIG_GET) << QByteArray() << false;
    QTest::newRow("SET 0") << int(TCP_CMD_NET_CONFIG_SET) << hex_bytes("00") << true;
    QTest::newRow("SET 1") << int(TCP_CMD_NET_CONFIG_SET) << hex_bytes("01") << false;
    QTest::newRow("SET empty") << int(TCP_CMD_NET_CONFIG_SET) << QByteArray() << false;
    // The trailing 07 shows that bytes after the first do not affect the verdict.
    QTest::newRow("SAVE_FLASH 0") << int(TCP_CMD_NET_CONFIG_SAVE_FLASH) << hex_bytes("00 07") << true;
    QTest::newRow("SAVE_FLASH FF") << int(TCP_CMD_NET_CONFIG_SAVE_FLASH) << hex_bytes("FF") << false;
    QTest::newRow("PRODUCT_INFO_SET 0") << int(TCP_CMD_PRODUCT_INFO_SET) << hex_bytes("00") << true;
    QTest::newRow("PRODUCT_INFO_SET 1") << int(TCP_CMD_PRODUCT_INFO_SET) << hex_bytes("01") << false;
    QTest::newRow("PRODUCT_INFO_SET empty") << int(TCP_CMD_PRODUCT_INFO_SET) << QByteArray() << false;
}

void UnitStepsTest::answer_judged_by_command() {
    QFETCH(int, command);
    QFETCH(QByteArray, answer);
    QFETCH(bool, succeeded);
    QCOMPARE(answer_succeeded(quint8(command), answer), succeeded);
}

// Facts are given as new MAC, new IP, the unit's MAC, the unit's IP. A new MAC goes into the row
// whatever the status; the rows without one show where the two flows differ.
void UnitStepsTest::row_identity_data() {
    QTest::addColumn<UnitRowRules>("rules");
    QTest::addColumn<QString>("status");
    QTest::addColumn<UnitFacts>("facts");
    QTest::addColumn<UnitRowIdentity>("row");

    // The new MAC and IP, the unit's own, and nothing.
    const QString nm = QStringLiteral("02:4B:2A:00:01:02"), ni = QStringLiteral("192.168.7.150");
    const QString cm = QStringLiteral("02:4B:01:00:01:02"), ci = QStringLiteral("192.168.7.100"), e;
    const QString single_none = QStringLiteral("(未修改)"), batch_none = QStringLiteral("(unchanged)");
    const UnitRowRules single = single_row_rules(), batch = batch_row_rules();
    const QString ok = unit_status::OK, write_fail = unit_status::WRITE_FAIL;

    QTest::newRow("single OK, MAC and IP") << single << ok << UnitFacts{nm, ni, cm, ci} << UnitRowIdentity{nm, ni};
    QTest::newRow("single OK, IP only: the unit's MAC")
        << single << ok << UnitFacts{e, ni, cm, ci} << UnitRowIdentity{cm, ni};
    QTest::newRow("single OK, record only: new IP stays empty")
        << single << ok << UnitFacts{e, e, cm, ci} << UnitRowIdentity{cm, e};
    // The unit's MAC is known here, yet the single flow names it only for OK; the batch's
    // WRITE_FAIL row below does use it.
    QTest::newRow("single WRITE_FAIL, IP only: the placeholder")
        << single << write_fail << UnitFacts{e, ni, cm, ci} << UnitRowIdentity{single_none, ni};
    QTest::newRow("single WRITE_FAIL, MAC")
        << single << write_fail << UnitFacts{nm, e, cm, ci} << UnitRowIdentity{nm, e};

    // The unit was never read, so there is no MAC of its own to fall back on and the placeholder
    // stands in.
    QTest::newRow("batch DISCOVER_FAIL, no MAC assigned")
        << batch << QString(unit_status::DISCOVER_FAIL) << UnitFacts{e, ni, e, e} << UnitRowIdentity{batch_none, ni};
    QTest::newRow("batch CONNECT_FAIL, MAC")
        << batch << QString(unit_status::CONNECT_FAIL) << UnitFacts{nm, ni, e, e} << UnitRowIdentity{nm, ni};
    QTest::newRow("batch READ_FAIL, IP only")
        << batch << QString(unit_status::READ_FAIL) << UnitFacts{e, ni, e, e} << UnitRowIdentity{batch_none, ni};
    QTest::newRow("batch SUBNET_ERR, IP only: the unit's MAC")
        << batch << QString(unit_status::SUBNET_ERR) << UnitFacts{e, ni, cm, ci} << UnitRowIdentity{cm, ni};
    QTest::newRow("batch WRITE_FAIL, IP only: the unit's MAC")
        << batch << write_fail << UnitFacts{e, ni, cm, ci} << UnitRowIdentity{cm, ni};
    // The unit's address is known but the new-IP column stays empty: the batch falls back to it
    // for OK, not for this failure.
    QTest::newRow("batch SAVE_FAIL, MAC")
        << batch << QString(unit_status::SAVE_FAIL) << UnitFacts{nm, e, cm, ci} << UnitRowIdentity{nm, e};
    QTest::newRow("batch VERIFY_WARN, MAC")
        << batch << QString(unit_status::VERIFY_WARN) << UnitFacts{nm, ni, cm, ci} << UnitRowIdentity{nm, ni};
    QTest::newRow("batch OK, IP only") << batch << ok << UnitFacts{e, ni, cm, ci} << UnitRowIdentity{cm, ni};
    // The same facts leave the new IP empty in the single flow.
    QTest::newRow("batch OK, record only: the unit's own address")
        << batch << ok << UnitFacts{e, e, cm, ci} << UnitRowIdentity{cm, ci};
}

void UnitStepsTest::row_identity() {
    QFETCH(UnitRowRules, rules);
    QFETCH(QString, status);
    QFETCH(UnitFacts, facts);
    QFETCH(UnitRowIdentity, row);
    const UnitRowIdentity made = unit_row_identity(status, facts, rules);
    QCOMPARE(made.mac, row.mac);
    QCOMPARE(made.new_ip, row.new_ip);
}

QTEST_APPLESS_MAIN(UnitStepsTest)
#include "test_unit_steps.moc"

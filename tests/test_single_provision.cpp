// The single-unit flow's rules without widgets: the preview line, what a press plans
// and refuses, what the read step makes of answers of every length, and the texts.

#include <QtTest>

#include "protocol/net_config.h"
#include "provisioning/single_provision.h"
#include "support/sample_config.h"

using namespace korvane;

// Lets the optional be a test data column. It has to stand outside any namespace and ahead of the
// first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

// The same address that model 2A with sequence 258 gives (258 is 00 01 02), so the plan rows and
// the read step rows can share it.
const QByteArray NEW_MAC = hex_bytes("02 4B 2A 00 01 02");
const QByteArray NEW_IP = hex_bytes("C0 A8 07 96");  // 192.168.7.150

}  // namespace

// Follows the flow in order: preview, plan, read step, payload text, then the messages after the
// write. A function ending in _data fills a table, and QtTest runs its namesake once per row.
// There are no members, so the rows share nothing but the constants above.
class SingleProvisionTest : public QObject {
    Q_OBJECT
private slots:
    void preview_line_data();
    void preview_line();
    void plan_refuses_data();
    void plan_refuses();
    void plan_and_provisioning_line_data();
    void plan_and_provisioning_line();
    void read_step_refuses_data();
    void read_step_refuses();
    void read_step_without_changes();
    void read_step_subnet_reject();
    void read_step_payload_by_answer_length_data();
    void read_step_payload_by_answer_length();
    void payload_line_never_reads_past_the_end_data();
    void payload_line_never_reads_past_the_end();
    void write_lines_and_question();
};

// Values in a row are matched to columns by position, and QFETCH finds them by name and type, so a
// change to the columns means changing each row and the fetches as well.
void SingleProvisionTest::preview_line_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("mac");
    QTest::addColumn<int>("sn");
    QTest::addColumn<bool>("ip");
    QTest::addColumn<QString>("ip_text");
    QTest::addColumn<QString>("line");

    const QString only_ic = QStringLiteral("→ (仅写入内部编号，不修改 MAC/IP)");
    QTest::newRow("nothing ticked") << "01" << false << 1 << false << "10.10.10.101" << only_ic;
    const QString blank_ip = QStringLiteral("未填写新 IP：已勾选“分配 IP”，请填写新 IP（如 10.10.10.101），或取消勾选");
    // The MAC box is ticked with a valid model, yet the refusal stands alone: an address error
    // replaces the whole line, not just its IP part.
    QTest::newRow("IP ticked but blank: the write's refusal") << "01" << true << 1 << true << "   " << blank_ip;
    // The address is quoted without the blanks around it, so trimming comes before the message is
    // made.
    QTest::newRow("IP ticked, not an address: the write's refusal")
        << "01" << false << 1 << true << " 10.10.10.256 " << QStringLiteral("无效IP地址: \"10.10.10.256\"");
    QTest::newRow("IP unticked, blank") << "01" << false << 1 << false << "   " << only_ic;
    QTest::newRow("MAC") << "01" << true << 258 << false << ""
                         << "→ MAC: 02:4B:01:00:01:02";
    QTest::newRow("IP trimmed") << "01" << false << 1 << true << " 10.10.10.7 "
                                << "→ IP: 10.10.10.7";
    // Blanks, a 0x prefix and lower case are accepted in the model code. The sequence is at its
    // maximum, 0xFFFFFF, and fills all three bytes.
    QTest::newRow("both") << " 0x2a " << true << 16777215 << true << "10.10.10.7"
                          << "→ MAC: 02:4B:2A:FF:FF:FF  IP: 10.10.10.7";
    QTest::newRow("invalid model, MAC ticked") << "G1" << true << 1 << true << "10.10.10.7"
                                               << "";
    // The preview judges the model code even with the MAC box unticked. The plan does not: there
    // the code is ignored unless a MAC is to be assigned.
    QTest::newRow("invalid model, MAC unticked") << "G1" << false << 1 << true << "10.10.10.7"
                                                 << "";
    QTest::newRow("empty model") << "" << false << 1 << false << ""
                                 << "";
}

void SingleProvisionTest::preview_line() {
    QFETCH(QString, model);
    QFETCH(bool, mac);
    QFETCH(int, sn);
    QFETCH(bool, ip);
    QFETCH(QString, ip_text);
    QFETCH(QString, line);
    QCOMPARE(single_preview_line(model, mac, quint32(sn), ip, ip_text), line);
}

// Refusals at the press of the button. Columns are in the order of the plan's arguments, which
// differs from the preview's table.
void SingleProvisionTest::plan_refuses_data() {
    QTest::addColumn<bool>("mac");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("ip");
    QTest::addColumn<QString>("ip_text");
    QTest::addColumn<QString>("error");

    QTest::newRow("model not hex") << true << "G1" << false << ""
                                   << "无效型号代码";
    // A prefix without digits after it is not a number and must not count as model 0.
    QTest::newRow("model bare 0x") << true << "0x" << false << ""
                                   << "无效型号代码";
    // The model code is checked first, as the write reads it first.
    QTest::newRow("model and IP bad") << true << "" << true << "1.2.3"
                                      << "无效型号代码";
    // A ticked IP box with nothing in it is a forgotten address, not "no change".
    const QString blank_ip = QStringLiteral("未填写新 IP：已勾选“分配 IP”，请填写新 IP（如 10.10.10.101），或取消勾选");
    QTest::newRow("IP ticked, empty") << false << "01" << true << "" << blank_ip;
    // A tab counts as blank too. The MAC half of this row is valid, so the refusal comes from the
    // address alone.
    QTest::newRow("IP ticked, blanks") << true << "01" << true << " \t " << blank_ip;
    // Wrong number of parts, values over 255, letters, empty parts at either end and in the
    // middle, trailing text, signs, and full-width digits, which a check with QChar::isDigit would
    // let through.
    const char *bad_ips[] = {"10.10.10", "10.10.10.256", "10.10.10.1x",  "1.2.3.4.5",       "a.b.c.d",
                             "10..10.1", "10.10.10.",    ".10.10.10",    "10.10.10.1 junk", "10.10.10.-1",
                             "+1.2.3.4", "１.2.3.4",     "10.10.10.1000"};
    // The model is invalid as well but its box is unticked, so expecting the address error also
    // proves that the model is not looked at. Each bad address doubles as its row's name.
    for (const char *bad : bad_ips)
        QTest::newRow(bad) << false << "G1" << true << bad << QStringLiteral("无效IP地址: \"%1\"").arg(bad);
}

void SingleProvisionTest::plan_refuses() {
    QFETCH(bool, mac);
    QFETCH(QString, model);
    QFETCH(bool, ip);
    QFETCH(QString, ip_text);
    QFETCH(QString, error);
    const SinglePlan plan = plan_single_provision(mac, model, 1, ip, ip_text, "PN", "A-0001");
    // A refused plan carries no pending work, so there is nothing a caller could go on to send.
    QVERIFY(!plan.pending);
    QCOMPARE(plan.error, error);
}

// Accepted plans. The MAC is expected twice, as bytes to write and as text to show; without a new
// one the bytes are absent and the text is a fixed note that it is unchanged.
void SingleProvisionTest::plan_and_provisioning_line_data() {
    QTest::addColumn<bool>("mac");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("ip");
    QTest::addColumn<QString>("ip_text");
    QTest::addColumn<std::optional<QByteArray>>("new_mac");
    QTest::addColumn<QString>("mac_str");
    QTest::addColumn<QString>("new_ip");
    QTest::addColumn<QString>("line");

    const QString head = QStringLiteral("Provisioning → PN=KV-R20-202605-003  内部编号=C-0042");
    // With both boxes unticked neither the bad model nor the bad address matters, and the line
    // ends after the internal code.
    QTest::newRow("neither; invalid model ignored")
        << false << "G1" << false << "junk" << std::optional<QByteArray>() << "(未修改)"
        << "" << head;
    QTest::newRow("MAC") << true << "2A" << false << "" << std::optional<QByteArray>(NEW_MAC) << "02:4B:2A:00:01:02"
                         << "" << head + "  MAC=02:4B:2A:00:01:02";
    QTest::newRow("IP, blanks trimmed") << false << "01" << true << " 192.168.7.150 " << std::optional<QByteArray>()
                                        << "(未修改)"
                                        << "192.168.7.150" << head + "  IP=192.168.7.150";
    QTest::newRow("both") << true << "2A" << true << "192.168.7.150" << std::optional<QByteArray>(NEW_MAC)
                          << "02:4B:2A:00:01:02"
                          << "192.168.7.150" << head + "  MAC=02:4B:2A:00:01:02  IP=192.168.7.150";
}

void SingleProvisionTest::plan_and_provisioning_line() {
    QFETCH(bool, mac);
    QFETCH(QString, model);
    QFETCH(bool, ip);
    QFETCH(QString, ip_text);
    QFETCH(std::optional<QByteArray>, new_mac);
    QFETCH(QString, mac_str);
    QFETCH(QString, new_ip);
    QFETCH(QString, line);

    const SinglePlan plan = plan_single_provision(mac, model, 258, ip, ip_text, "KV-R20-202605-003", "C-0042");
    // Stops the row here with the plan's own error if it was refused, as the next line
    // dereferences the optional.
    QVERIFY2(plan.pending, qPrintable(plan.error));
    const PendingProvision &p = *plan.pending;
    // An accepted plan starts by reading: the payload is made from the unit's current
    // configuration, so writing cannot come first.
    QCOMPARE(p.step, QStringLiteral("read"));
    QCOMPARE(p.assign_mac, mac);
    QCOMPARE(p.new_mac, new_mac);
    QCOMPARE(p.mac_str, mac_str);
    QCOMPARE(p.new_ip, new_ip);
    QCOMPARE(p.part_number, QStringLiteral("KV-R20-202605-003"));
    QCOMPARE(p.internal_code, QStringLiteral("C-0042"));
    QCOMPARE(provisioning_line(p), line);
}

// 29 bytes is one short of the 30 the read step needs. Status values on either side of 1 are tried
// at full length, so neither a test for zero nor one for nonzero would pass both rows.
void SingleProvisionTest::read_step_refuses_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("29 bytes") << sample_config_answer(29);
    QTest::newRow("status 0") << sample_config_answer(44, 0);
    QTest::newRow("status 2") << sample_config_answer(44, 2);
}

void SingleProvisionTest::read_step_refuses() {
    QFETCH(QByteArray, answer);
    // Both changes are valid and requested, so only the answer can be the cause of the refusal.
    const SingleReadOutcome out = single_read_step(answer, NEW_MAC, NEW_IP);
    QCOMPARE(out.kind, SingleReadOutcome::Kind::Unreadable);
    QCOMPARE(out.message, QStringLiteral("Cannot read device config"));
    QVERIFY(out.set_payload.isEmpty());
}

void SingleProvisionTest::read_step_without_changes() {
    // A unit whose address and gateway disagree: with nothing to write there is no
    // subnet check and no SET.
    QByteArray answer = sample_config_answer(44);
    // The payload starts at byte 4 with the four address bytes, so byte 8 is the first one after
    // the address.
    answer[8] = char(10);
    const SingleReadOutcome out = single_read_step(answer, std::nullopt, std::nullopt);
    QCOMPARE(out.kind, SingleReadOutcome::Kind::NoChange);
    // Nothing was asked for, so the patched copy must equal the answer byte for byte.
    QCOMPARE(out.patched, answer);
    QCOMPARE(out.old_mac, QStringLiteral("02:4B:01:00:01:02"));
    QCOMPARE(out.current_line, QStringLiteral("  Current: MAC=02:4B:01:00:01:02  IP=192.168.7.100"));
    QCOMPARE(out.message, QStringLiteral("  No MAC/IP changes, writing 内部编号 only..."));
    QVERIFY(out.set_payload.isEmpty());
}

void SingleProvisionTest::read_step_subnet_reject() {
    const SingleReadOutcome out = single_read_step(sample_config_answer(44), std::nullopt, hex_bytes("0A 14 1E 28"));
    QCOMPARE(out.kind, SingleReadOutcome::Kind::SubnetReject);
    QCOMPARE(out.message,
             QStringLiteral(
                 "  [REJECT] IP 10.20.30.40 and gateway 192.168.7.1 not in same subnet (mask 255.255.255.0)"));
    QVERIFY(out.set_payload.isEmpty());

    // A MAC alone is refused too when the unit's own address disagrees with its gateway.
    QByteArray odd = sample_config_answer(44);
    odd[6] = char(8);  // 192.168.8.100
    const SingleReadOutcome mac_only = single_read_step(odd, NEW_MAC, std::nullopt);
    QCOMPARE(mac_only.kind, SingleReadOutcome::Kind::SubnetReject);
    QCOMPARE(mac_only.message,
             QStringLiteral(
                 "  [REJECT] IP 192.168.8.100 and gateway 192.168.7.1 not in same subnet (mask 255.255.255.0)"));
}

// Sizes are those of the whole answer; the payload is four bytes shorter. The tail column lists
// what the payload must hold from byte 36 on, the part that depends on its length.
void SingleProvisionTest::read_step_payload_by_answer_length_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("tail");  // payload bytes from 36 on
    QTest::addColumn<QString>("line");
    const QString head = QStringLiteral("  SET payload: IP=192.168.7.150 GW=192.168.7.1 MAC=02:4B:2A:00:01:02 ");
    // 26 payload bytes end exactly with the MAC at 20 to 25, so the three later fields are shown
    // as missing.
    QTest::newRow("30: the least the flow reads") << 30 << QByteArray() << head + "src=- flash=- save=-";
    QTest::newRow("41: byte 36 only") << 41 << hex_bytes("02") << head + "src=2 flash=- save=-";
    // At 39 payload bytes the unit's own values are sent back unchanged; 0xE2 is shown as 226.
    QTest::newRow("43: 39 bytes, unforced") << 43 << hex_bytes("02 00 E2") << head + "src=2 flash=0 save=226";
    // From 40 payload bytes on, bytes 36 to 38 are set to 0, 1 and 1 whatever the unit reported.
    // One byte less, as in the row above, and they are left alone.
    QTest::newRow("44: 40 bytes, forced") << 44 << hex_bytes("00 01 01 00") << head + "src=0 flash=1 save=1";
    QTest::newRow("50: forced, rest copied")
        << 50 << hex_bytes("00 01 01 00 E4 E5 E6 E7 E8 E9") << head + "src=0 flash=1 save=1";
}

// Builds the expected payload independently: the answer without its first four bytes, the address
// at 0, the MAC at 20 and the row's tail. Bytes outside these places must come through unchanged.
void SingleProvisionTest::read_step_payload_by_answer_length() {
    QFETCH(int, size);
    QFETCH(QByteArray, tail);
    QFETCH(QString, line);
    const QByteArray answer = sample_config_answer(size);
    const SingleReadOutcome out = single_read_step(answer, NEW_MAC, NEW_IP);
    QCOMPARE(out.kind, SingleReadOutcome::Kind::Write);
    // The old MAC has to be taken before the new one is patched in, or it would show the new
    // address.
    QCOMPARE(out.old_mac, QStringLiteral("02:4B:01:00:01:02"));

    QByteArray expected = answer.mid(4);
    expected.replace(0, 4, NEW_IP);
    expected.replace(20, 6, NEW_MAC);
    // The shortest row has no byte 36, so there is no tail to replace.
    if (expected.size() > 36)
        expected.replace(36, expected.size() - 36, tail);
    QCOMPARE(out.set_payload.size(), size - 4);
    QCOMPARE(out.set_payload, expected);
    // Only the first 26 payload bytes are compared, up to the end of the MAC. The bytes from 36 on
    // are checked in the SET payload alone.
    QCOMPARE(out.patched.mid(4, 26), expected.left(26));
    QCOMPARE(out.message, line);
}

// Each length cuts into a field: 7 bytes leave the gateway incomplete, 25 lack the last byte of
// the MAC, and 38 hold bytes 36 and 37 but not 38. A partly present field counts as missing, while
// the complete ones before it are still shown.
void SingleProvisionTest::payload_line_never_reads_past_the_end_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("line");
    const QByteArray full = sample_config_answer(44).mid(4);
    QTest::newRow("empty") << QByteArray() << "  SET payload: IP=- GW=- MAC=- src=- flash=- save=-";
    QTest::newRow("7 bytes") << full.left(7) << "  SET payload: IP=192.168.7.100 GW=- MAC=- src=- flash=- save=-";
    QTest::newRow("25 bytes") << full.left(25)
                              << "  SET payload: IP=192.168.7.100 GW=192.168.7.1 MAC=- src=- flash=- save=-";
    QTest::newRow("38 bytes")
        << full.left(38) << "  SET payload: IP=192.168.7.100 GW=192.168.7.1 MAC=02:4B:01:00:01:02 src=2 flash=0 save=-";
}

void SingleProvisionTest::payload_line_never_reads_past_the_end() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, line);
    // A copy with no spare capacity: a read past its end would read foreign memory,
    // which sanitizer builds catch; the text shows the missing fields as "-".
    const QByteArray exact(payload.constData(), payload.size());
    QCOMPARE(set_payload_line(exact), line);
}

void SingleProvisionTest::write_lines_and_question() {
    // An empty new address drops the IP part from this line, whereas the reboot question and the
    // ledger text below state that it is unchanged.
    QCOMPARE(write_ok_line("(未修改)", ""), QStringLiteral("  [OK] Written & saved to flash: MAC=(未修改)"));
    QCOMPARE(write_ok_line("02:4B:2A:00:01:02", "192.168.7.150"),
             QStringLiteral("  [OK] Written & saved to flash: MAC=02:4B:2A:00:01:02  IP=192.168.7.150"));
    QCOMPARE(write_fail_line(QByteArray(1, '\1')), QStringLiteral("  [FAIL] Write rejected (result=1)"));
    // Only the first byte is reported, and as unsigned: FF reads 255, not -1. The second byte is
    // ignored.
    QCOMPARE(write_fail_line(hex_bytes("FF 00")), QStringLiteral("  [FAIL] Write rejected (result=255)"));
    QCOMPARE(write_fail_line(QByteArray()), QStringLiteral("  [FAIL] Write rejected (result=no data)"));

    QCOMPARE(reboot_question_text("KV-R20-202605-001", "A-0001", ""),
             QStringLiteral("配置已写入设备！\n\nPN: KV-R20-202605-001\n内部编号: A-0001\nIP: (未修改)\n\n"
                            "是否重启设备以应用新配置？"));
    QCOMPARE(reboot_question_text("P", "B-0002", "192.168.7.150"),
             QStringLiteral(
                 "配置已写入设备！\n\nPN: P\n内部编号: B-0002\nIP: 192.168.7.150\n\n是否重启设备以应用新配置？"));

    // Only the step name is checked, so the rest of the wording can change without breaking the
    // test.
    QVERIFY(abandoned_flow_line("read").contains(QStringLiteral("step \"read\"")));
    QVERIFY(abandoned_flow_line("write").contains(QStringLiteral("step \"write\"")));
    // A reason that looks like a placeholder stays as it is.
    const QString box = ledger_failure_text("OK", "02:4B:2A:00:01:02", "", "P", "A-0001", "locked %1 %2");
    QVERIFY(box.contains(QStringLiteral("locked %1 %2")));
    QVERIFY(box.contains(QStringLiteral("MAC: 02:4B:2A:00:01:02")));
    QVERIFY(box.contains(QStringLiteral("新IP: (未修改)")));
}

// A QCoreApplication is enough as no widget is made, so this test needs no display.
QTEST_GUILESS_MAIN(SingleProvisionTest)
#include "test_single_provision.moc"

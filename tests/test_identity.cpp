// The identity scheme: MACs, addresses, model codes, batch letters, internal codes, PNs.

#include <QtTest>

#include "records/identity.h"

using namespace korvane;

// Checks the functions that turn numbers, raw bytes and typed text into the identity a unit
// carries. Most checks come in pairs: Qt Test runs the `_data` slot first to fill a table, then
// calls the slot of the same name once per row, where QFETCH picks the columns up by name. The
// pairing rests on the names alone, so both must be renamed together. The two checks without a
// table compare fixed bytes with their text. No state is shared, so the order of the slots does
// not matter.
class TestIdentity : public QObject {
    Q_OBJECT
private slots:
    void mac_from_model_and_sequence_data();
    void mac_from_model_and_sequence();
    void mac_text_forms();
    void ip_text_form();
    void strict_ipv4_data();
    void strict_ipv4();
    void subnet_of_address_data();
    void subnet_of_address();
    void model_code_text_data();
    void model_code_text();
    void batch_letter_data();
    void batch_letter();
    void internal_code_form_data();
    void internal_code_form();
    void part_number_data();
    void part_number();
};

void TestIdentity::mac_from_model_and_sequence_data() {
    // Column types must match what is streamed in and fetched, which is why the rows spell out `u`
    // suffixes and quint64() casts; a plain int is refused when the test runs.
    QTest::addColumn<quint32>("model");
    QTest::addColumn<quint64>("sequence");
    QTest::addColumn<QString>("mac");
    QTest::newRow("first unit") << 0x01u << quint64(1) << "02:4B:01:00:00:01";
    // 258 is 0x000102, so the last three bytes read 00:01:02; low byte first would give 02:01:00.
    QTest::newRow("sequence big-endian") << 0x01u << quint64(258) << "02:4B:01:00:01:02";
    QTest::newRow("top of the range") << 0x01u << quint64(16777215) << "02:4B:01:FF:FF:FF";
    // 16777216 is 2^24 and its low 24 bits are all 0. Sequences that far apart therefore share a
    // MAC, and the function itself does not prevent such repeats.
    QTest::newRow("past the top wraps to 0") << 0x01u << quint64(16777216) << "02:4B:01:00:00:00";
    QTest::newRow("wrap repeats a low number") << 0x01u << quint64(16777216 + 258) << "02:4B:01:00:01:02";
    QTest::newRow("model keeps its low 8 bits") << 0x1FFu << quint64(0) << "02:4B:FF:00:00:00";
    QTest::newRow("model 2A") << 0x2Au << quint64(0xABCDEF) << "02:4B:2A:AB:CD:EF";
}

void TestIdentity::mac_from_model_and_sequence() {
    QFETCH(quint32, model);
    QFETCH(quint64, sequence);
    QFETCH(QString, mac);
    const QByteArray bytes = generate_mac(model, sequence);
    QCOMPARE(bytes.size(), 6);
    QCOMPARE(mac_to_str(bytes), mac);
    // The same bytes always give the same text: a MAC read back from a unit compares equal.
    QCOMPARE(mac_to_str(QByteArray(bytes.constData(), bytes.size())), mac);
}

void TestIdentity::mac_text_forms() {
    const QByteArray mac = QByteArray::fromHex("024b0aff0009");
    QCOMPARE(mac_to_str(mac), QStringLiteral("02:4B:0A:FF:00:09"));
    // Six bytes make twelve digits and five colons, as separators stand only between bytes.
    QCOMPARE(mac_to_str(mac).size(), 17);
    QCOMPARE(mac_to_hex(mac), QStringLiteral("024B0AFF0009"));
    // No bytes give empty text, not an error. QString compares null and empty as equal, so this
    // does not tell the two apart.
    QCOMPARE(mac_to_str(QByteArray()), QString());
    QCOMPARE(mac_to_hex(QByteArray()), QString());
    QCOMPARE(mac_to_str(QByteArray(1, '\x7f')), QStringLiteral("7F"));
}

void TestIdentity::ip_text_form() {
    QCOMPARE(ip_to_str(QByteArray::fromHex("0a0a0a64")), QStringLiteral("10.10.10.100"));
    QCOMPARE(ip_to_str(QByteArray::fromHex("00000000")), QStringLiteral("0.0.0.0"));
    // Bytes above 127 show that each one is read as unsigned; taken as a signed char, ff would
    // print as -1.
    QCOMPARE(ip_to_str(QByteArray::fromHex("ffffffff")), QStringLiteral("255.255.255.255"));
    QCOMPARE(ip_to_str(QByteArray::fromHex("c0a80107")), QStringLiteral("192.168.1.7"));
}

void TestIdentity::strict_ipv4_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hex");  // empty: invalid
    QTest::newRow("factory address") << "10.10.10.100"
                                     << "0a0a0a64";
    QTest::newRow("zeros") << "0.0.0.0"
                           << "00000000";
    QTest::newRow("top") << "255.255.255.255"
                         << "ffffffff";
    QTest::newRow("256") << "256.1.1.1"
                         << "";
    QTest::newRow("three parts") << "1.2.3"
                                 << "";
    QTest::newRow("five parts") << "1.2.3.4.5"
                                << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("empty part") << "1..2.3"
                                << "";
    QTest::newRow("trailing dot") << "1.2.3.4."
                                  << "";
    QTest::newRow("leading blank") << " 1.2.3.4"
                                   << "";
    QTest::newRow("trailing blank") << "1.2.3.4 "
                                    << "";
    // Some parsers read a leading zero as octal, making 010 mean 8. Refusing it leaves one
    // spelling per address.
    QTest::newRow("leading zero") << "010.1.1.1"
                                  << "";
    QTest::newRow("sign") << "+1.2.3.4"
                          << "";
    QTest::newRow("negative") << "1.2.3.-4"
                              << "";
    QTest::newRow("four digits") << "1000.2.3.4"
                                 << "";
    QTest::newRow("letters") << "a.b.c.d"
                             << "";
    // These bytes are UTF-8 for U+0661, an Arabic-Indic one. QChar::isDigit accepts it, so a
    // parser must compare with '0' to '9' itself.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("\xd9\xa1.2.3.4") << "";
}

void TestIdentity::strict_ipv4() {
    QFETCH(QString, text);
    QFETCH(QString, hex);
    const auto parsed = parse_ipv4(text);
    if (hex.isEmpty()) {
        QVERIFY(!parsed.has_value());
    } else {
        // QVERIFY leaves the function when it fails, so the optional is not dereferenced while
        // empty.
        QVERIFY(parsed.has_value());
        QCOMPARE(*parsed, QByteArray::fromHex(hex.toLatin1()));
        // The round trip proves that accepted text is already in the form ip_to_str writes.
        QCOMPARE(ip_to_str(*parsed), text);
    }
}

void TestIdentity::subnet_of_address_data() {
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("subnet");
    QTest::newRow("plain") << "10.10.10.100"
                           << "10.10.10";
    // Blanks around the address are dropped here, whereas parse_ipv4 refuses them. The result is
    // the first three parts with no dot at the end.
    QTest::newRow("blanks around") << "  192.168.1.7 "
                                   << "192.168.1";
    QTest::newRow("loopback") << "127.0.0.1"
                              << "127.0.0";
}

void TestIdentity::subnet_of_address() {
    QFETCH(QString, ip);
    QFETCH(QString, subnet);
    QCOMPARE(subnet_of(ip), subnet);
}

void TestIdentity::model_code_text_data() {
    QTest::addColumn<QString>("text");
    // Valid codes lie in 0 to 255, so -1 cannot clash with one; 0 is a valid code and must not be
    // taken for a failure.
    QTest::addColumn<int>("model");  // -1: invalid
    QTest::newRow("default 01") << "01" << 0x01;
    QTest::newRow("0x prefix with blanks") << "  0x2a  " << 0x2A;
    QTest::newRow("0X prefix") << "0X2A" << 0x2A;
    QTest::newRow("low 8 bits of 1FF") << "1FF" << 0xFF;
    QTest::newRow("lower case") << "ff" << 0xFF;
    QTest::newRow("tabs and line ends") << "\t7\n" << 0x07;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("0x0") << "0x0" << 0;
    // Nineteen hex digits overflow 64 bits, so a plain integer conversion would fail. Only the
    // last two digits, 23, decide the result.
    QTest::newRow("very long") << "123456789ABCDEF0123" << 0x23;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("only blanks") << "   " << -1;
    QTest::newRow("bare 0x") << "0x" << -1;
    QTest::newRow("bare 0X with blanks") << " 0X " << -1;
    QTest::newRow("G1") << "G1" << -1;
    QTest::newRow("negative") << "-1" << -1;
    // Qt's own number conversions accept a sign, so the text has to be checked before it is
    // converted.
    QTest::newRow("plus") << "+1" << -1;
    QTest::newRow("inner blank") << "1 2" << -1;
    QTest::newRow("blank after prefix") << "0x 12" << -1;
    // With one prefix removed, 0x1 is left, which QString's base-16 conversion would accept as 1.
    QTest::newRow("double prefix") << "0x0x1" << -1;
    QTest::newRow("full-width digit") << QString::fromUtf8("\xef\xbc\x91") << -1;
}

void TestIdentity::model_code_text() {
    QFETCH(QString, text);
    QFETCH(int, model);
    const auto parsed = parse_model_code(text);
    if (model < 0) {
        QVERIFY(!parsed.has_value());
    } else {
        QVERIFY(parsed.has_value());
        QCOMPARE(int(*parsed), model);
    }
}

void TestIdentity::batch_letter_data() {
    QTest::addColumn<int>("batch");
    QTest::addColumn<QString>("letter");
    QTest::newRow("1") << 1 << "A";
    QTest::newRow("2") << 2 << "B";
    QTest::newRow("26") << 26 << "Z";
    // Numbers outside 1 to 26 are held at the nearer end, so 0 and -7 give A and 27 gives Z.
    // Batches 26 and 27 thus share a letter.
    QTest::newRow("0") << 0 << "A";
    QTest::newRow("negative") << -7 << "A";
    QTest::newRow("27 stays a letter") << 27 << "Z";
}

void TestIdentity::batch_letter() {
    QFETCH(int, batch);
    QFETCH(QString, letter);
    QCOMPARE(QString(batch_num_to_letter(batch)), letter);
}

void TestIdentity::internal_code_form_data() {
    QTest::addColumn<QString>("letter");
    QTest::addColumn<qint64>("sequence");
    QTest::addColumn<QString>("code");
    QTest::newRow("A-0000") << "A" << qint64(0) << "A-0000";
    QTest::newRow("A-0001") << "A" << qint64(1) << "A-0001";
    QTest::newRow("B-0042") << "B" << qint64(42) << "B-0042";
    QTest::newRow("four digits") << "C" << qint64(9999) << "C-9999";
    // Four digits is a minimum width: 1 is padded to 0001, while 65535 keeps its five digits.
    QTest::newRow("65535 keeps all digits") << "A" << qint64(65535) << "A-65535";
    // 16777215 is the highest sequence a MAC can hold; letter, dash and eight digits take 10
    // bytes.
    QTest::newRow("eight digits fit 15 bytes") << "Z" << qint64(16777215) << "Z-16777215";
    QTest::newRow("no letter reads as A") << "" << qint64(3) << "A-0003";
}

void TestIdentity::internal_code_form() {
    QFETCH(QString, letter);
    QFETCH(qint64, sequence);
    QFETCH(QString, code);
    QCOMPARE(internal_code(letter, sequence), code);
    // Measured in UTF-8 bytes, not characters. It tests the expected text, which the line before
    // has shown equal to the result.
    QVERIFY(code.toUtf8().size() <= 15);
}

// A PN is brand, model, year with month, and a number padded to three digits, joined by dashes.
// The day is left out, so 1 May and 14 May 2026 both give 202605.
void TestIdentity::part_number_data() {
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("seq");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("pn");
    QTest::newRow("defaults, batch 1") << "KV"
                                       << "R20" << 1 << QDate(2026, 5, 14) << "KV-R20-202605-001";
    QTest::newRow("batch 26") << "KV"
                              << "R20" << 26 << QDate(2026, 5, 14) << "KV-R20-202605-026";
    QTest::newRow("December") << "X1"
                              << "R20" << 3 << QDate(2025, 12, 31) << "X1-R20-202512-003";
    QTest::newRow("January") << "KV"
                             << "M8" << 10 << QDate(2027, 1, 1) << "KV-M8-202701-010";
    // The longest names a discovery answer carries make a PN of 44 bytes.
    QTest::newRow("16-byte names") << "ABCDEFGHIJKLMNOP"
                                   << "QRSTUVWXYZ012345" << 1 << QDate(2026, 5, 1)
                                   << "ABCDEFGHIJKLMNOP-QRSTUVWXYZ012345-202605-001";
    // Names come from the units: placeholders in them stay as they are.
    QTest::newRow("percent signs in names") << "X%1"
                                            << "R%2" << 4 << QDate(2026, 5, 1) << "X%1-R%2-202605-004";
}

void TestIdentity::part_number() {
    QFETCH(QString, brand);
    QFETCH(QString, model);
    QFETCH(int, seq);
    QFETCH(QDate, date);
    QFETCH(QString, pn);
    // The date is passed in, so the rows hold on whatever day the suite runs. Chained QString::arg
    // calls could fill a %1 inside a brand with the next value, which the percent row would catch.
    QCOMPARE(assemble_pn(brand, model, seq, date), pn);
}

// Runs on QCoreApplication, so these checks need no display.
QTEST_GUILESS_MAIN(TestIdentity)
#include "test_identity.moc"

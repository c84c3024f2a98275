// The configuration record, both SET forms, the product-information payload, the
// answers' status conventions and the subnet test, against hand-written bytes.

#include <QtTest>

#include "protocol/net_config.h"
#include "support/byte_vectors.h"

using namespace korvane;

// Feeds fixed bytes to the functions of protocol/net_config.h and compares what comes back with
// expected bytes spelled out here. Many cases start from one shared answer, GET_ANSWER, which
// answer_of_size cuts or lengthens, so that expected results can be written as slices of RECORD.
// Table-driven tests take their rows from the slot of the same name with _data appended. The
// metatype declaration lets an optional byte array travel through those tables, where an absent
// value and an empty one must stay distinct.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {


// A 42-byte NET_CONFIG_GET answer: status 1, three bytes the tool ignores, then the
// record: 10.10.10.100, gateway 10.10.10.1, mask 255.255.255.0, broadcast 10.10.10.255,
// remote 10.10.10.5, MAC 02:11:22:33:44:55, ports 6000, 6001, 0x1234, 5000, 8082,
// config_source 2, use_flash_config 0.
const QByteArray RECORD = hex_bytes(
    "0A 0A 0A 64  0A 0A 0A 01  FF FF FF 00  0A 0A 0A FF  0A 0A 0A 05"
    "02 11 22 33 44 55  70 17  71 17  34 12  88 13  92 1F  02  00");
const QByteArray GET_ANSWER = hex_bytes("01 AA BB CC") + RECORD;

// Sizes up to 42 give a plain prefix. Beyond that the filler counts up from E0, so size 44 ends in
// E0 E1 and size 50 in E0 to E7; a misplaced or dropped tail byte then shows in the comparison.
QByteArray answer_of_size(int size) {
    QByteArray a = GET_ANSWER.left(size);
    for (int i = a.size(); i < size; ++i)
        a.append(char(0xE0 + (i - 42)));  // bytes past the record, all distinct
    return a;
}

}  // namespace

class NetConfigTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test does not run a slot ending in _data as a test; it calls it to fill the table and
    // then runs the matching slot once for each row. The two names must change together.
    void status_conventions_data();
    void status_conventions();
    void parse_takes_the_whole_record();
    void parse_refuses_data();
    void parse_refuses();
    void worker_set_payload_keeps_the_units_flags();
    void worker_set_payload_is_the_record_round_trip();
    void worker_set_payload_keeps_offsets_with_a_missized_field();
    void single_set_form_data();
    void single_set_form();
    void product_info_payload_data();
    void product_info_payload();
    void subnet_test_data();
    void subnet_test();
    void read_u16_is_little_endian();
};

void NetConfigTest::status_conventions_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("get_ok");
    QTest::addColumn<bool>("write_ok");
    QTest::newRow("empty") << QByteArray() << false << false;
    QTest::newRow("0") << hex_bytes("00") << false << true;
    QTest::newRow("1") << hex_bytes("01") << true << false;
    QTest::newRow("2") << hex_bytes("02") << false << false;
    QTest::newRow("0 then more") << hex_bytes("00 01 01") << false << true;
    QTest::newRow("1 then more") << hex_bytes("01 00 00") << true << false;
    QTest::newRow("FF") << hex_bytes("FF") << false << false;
}

void NetConfigTest::status_conventions() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, get_ok);
    QFETCH(bool, write_ok);
    QCOMPARE(is_get_success(answer), get_ok);
    QCOMPARE(is_write_success(answer), write_ok);
}

void NetConfigTest::parse_takes_the_whole_record() {
    for (int size : {42, 50}) {
        const std::optional<NetConfig> cfg = _parse_net_config(answer_of_size(size));
        QVERIFY(cfg.has_value());
        QCOMPARE(cfg->local_ip, hex_bytes("0A 0A 0A 64"));
        QCOMPARE(cfg->gateway, hex_bytes("0A 0A 0A 01"));
        QCOMPARE(cfg->subnet, hex_bytes("FF FF FF 00"));
        QCOMPARE(cfg->broadcast, hex_bytes("0A 0A 0A FF"));
        QCOMPARE(cfg->remote_ip, hex_bytes("0A 0A 0A 05"));
        QCOMPARE(cfg->mac, hex_bytes("02 11 22 33 44 55"));
        QCOMPARE(int(cfg->tcp_port), 6000);
        QCOMPARE(int(cfg->udp_port), 6001);
        QCOMPARE(int(cfg->remote_udp_port), 0x1234);
        QCOMPARE(int(cfg->discovery_port), 5000);
        QCOMPARE(int(cfg->broadcast_port), 8082);
        QCOMPARE(int(cfg->config_source), 2);
        QCOMPARE(int(cfg->use_flash_config), 0);
    }
}

void NetConfigTest::parse_refuses_data() {
    QTest::addColumn<std::optional<QByteArray>>("answer");
    QTest::newRow("nothing") << std::optional<QByteArray>();
    QTest::newRow("empty") << std::optional<QByteArray>(QByteArray());
    // One byte short but with a good status, so the length check alone has to refuse it. The two
    // rows at the end do the reverse, with full length and a bad status.
    QTest::newRow("41 bytes, status 1") << std::optional<QByteArray>(GET_ANSWER.left(41));
    QByteArray refused = GET_ANSWER;
    // Writing to the copy detaches it from GET_ANSWER, and a row already added keeps the value it
    // was given, so one variable can serve both rows.
    refused[0] = 0;
    QTest::newRow("42 bytes, status 0") << std::optional<QByteArray>(refused);
    refused[0] = 2;
    QTest::newRow("42 bytes, status 2") << std::optional<QByteArray>(refused);
}

void NetConfigTest::parse_refuses() {
    QFETCH(std::optional<QByteArray>, answer);
    QVERIFY(!_parse_net_config(answer).has_value());
}

void NetConfigTest::worker_set_payload_keeps_the_units_flags() {
    const QByteArray payload = _build_set_payload(*_parse_net_config(GET_ANSWER));
    QCOMPARE(payload.size(), 40);
    QCOMPARE(payload.right(4), hex_bytes("02 00 01 00"));
}

void NetConfigTest::worker_set_payload_is_the_record_round_trip() {
    NetConfig cfg = *_parse_net_config(GET_ANSWER);
    cfg.local_ip = hex_bytes("0A 0A 0A C8");
    cfg.mac = hex_bytes("AC 00 00 00 00 07");
    cfg.config_source = 0;
    cfg.use_flash_config = 1;
    const QByteArray expected = hex_bytes(
        "0A 0A 0A C8  0A 0A 0A 01  FF FF FF 00  0A 0A 0A FF  0A 0A 0A 05"
        "AC 00 00 00 00 07  70 17  71 17  34 12  88 13  92 1F  00  01  01 00");
    QCOMPARE(_build_set_payload(cfg).toHex(' '), expected.toHex(' '));
}

void NetConfigTest::worker_set_payload_keeps_offsets_with_a_missized_field() {
    // A field held with the wrong size must not shift the ports and flags behind it.
    NetConfig cfg = *_parse_net_config(GET_ANSWER);
    cfg.mac = hex_bytes("02 11 22");
    cfg.gateway = hex_bytes("0A 0A 0A 01 99");
    const QByteArray payload = _build_set_payload(cfg);
    QCOMPARE(payload.size(), 40);
    QCOMPARE(payload.mid(4, 4), hex_bytes("0A 0A 0A 01"));
    QCOMPARE(payload.mid(20, 6), hex_bytes("02 11 22 00 00 00"));
    QCOMPARE(payload.mid(26), RECORD.mid(26, 12) + hex_bytes("01 00"));
}

void NetConfigTest::single_set_form_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<std::optional<QByteArray>>("new_ip");
    QTest::addColumn<std::optional<QByteArray>>("new_mac");
    QTest::addColumn<QByteArray>("expected");
    const std::optional<QByteArray> none;
    const std::optional<QByteArray> ip = hex_bytes("0A 0A 0A C8");
    const std::optional<QByteArray> mac = hex_bytes("AC 12 34 56 78 9A");

    // 41 bytes: 37-byte payload, byte 36 (config_source) as the unit sent it, no 37..39.
    QTest::newRow("41-byte answer") << answer_of_size(41) << none << none << RECORD.left(37);
    QTest::newRow("42-byte answer is not forced") << answer_of_size(42) << none << none << RECORD;
    QTest::newRow("44-byte answer") << answer_of_size(44) << none << none << RECORD.left(36) + hex_bytes("00 01 01 00");
    QTest::newRow("50-byte answer") << answer_of_size(50) << none << none
                                    << RECORD.left(36) + hex_bytes("00 01 01 00") + answer_of_size(50).mid(44);
    QTest::newRow("new IP and MAC") << answer_of_size(44) << ip << mac
                                    << *ip + RECORD.mid(4, 16) + *mac + RECORD.mid(26, 10) + hex_bytes("00 01 01 00");
    QTest::newRow("new MAC only") << answer_of_size(44) << none << mac
                                  << RECORD.left(20) + *mac + RECORD.mid(26, 10) + hex_bytes("00 01 01 00");
    QTest::newRow("new IP only, short answer") << answer_of_size(30) << ip << none << *ip + RECORD.mid(4, 22);
    QTest::newRow("new MAC in a 30-byte answer") << answer_of_size(30) << none << mac << RECORD.left(20) + *mac;
    QTest::newRow("MAC does not fit a 29-byte answer") << answer_of_size(29) << none << mac << RECORD.left(25);
    QTest::newRow("a MAC of the wrong size is not written")
        << answer_of_size(44) << none << std::optional<QByteArray>(hex_bytes("AC 12 34"))
        << RECORD.left(36) + hex_bytes("00 01 01 00");
    QTest::newRow("empty answer") << QByteArray() << ip << mac << QByteArray();
}

void NetConfigTest::single_set_form() {
    QFETCH(QByteArray, answer);
    QFETCH(std::optional<QByteArray>, new_ip);
    QFETCH(std::optional<QByteArray>, new_mac);
    QFETCH(QByteArray, expected);
    QCOMPARE(build_single_set_payload(answer, new_ip, new_mac).toHex(' '), expected.toHex(' '));
}

void NetConfigTest::product_info_payload_data() {
    QTest::addColumn<QString>("pn");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("pn_field");
    QTest::addColumn<QByteArray>("code_field");

    const QString forty = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");
    // The part number field is 32 bytes and the code field 16. Each keeps its last byte as a zero
    // terminator, which leaves 31 and 15 bytes for text; shorter text is filled with zeros.
    QTest::newRow("40-char PN, A-0001") << forty << QStringLiteral("A-0001")
                                        << forty.left(31).toLatin1() + QByteArray(1, '\0')
                                        << QByteArray("A-0001") + QByteArray(10, '\0');
    QTest::newRow("31-char PN fits exactly")
        << forty.left(31) << QString() << forty.left(31).toLatin1() + QByteArray(1, '\0') << QByteArray(16, '\0');
    QTest::newRow("16-char code cut to 15") << QString() << QStringLiteral("ABCDEFGHIJKLMNOP") << QByteArray(32, '\0')
                                            << QByteArray("ABCDEFGHIJKLMNO") + QByteArray(1, '\0');
    // Eleven three-byte characters are 33 bytes: the cut falls after the first byte of
    // the eleventh. Counting characters instead would overrun the field.
    const QString han = QString(11, QChar(0x4E2D));
    QTest::newRow("multi-byte PN cut by bytes")
        << han << QString() << han.toUtf8().left(31) + QByteArray(1, '\0') << QByteArray(16, '\0');
    // Each of the eight characters takes two bytes in UTF-8, so the limit of 15 falls inside the
    // last one. A limit counted in characters would let all 16 bytes through.
    const QString code = QStringLiteral("\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9");  // 16 bytes
    QTest::newRow("multi-byte code cut by bytes")
        << QString() << code << QByteArray(32, '\0') << code.toUtf8().left(15) + QByteArray(1, '\0');
    QTest::newRow("both empty") << QString() << QString() << QByteArray(32, '\0') << QByteArray(16, '\0');
}

void NetConfigTest::product_info_payload() {
    QFETCH(QString, pn);
    QFETCH(QString, code);
    QFETCH(QByteArray, pn_field);
    QFETCH(QByteArray, code_field);
    const QByteArray payload = build_product_info_payload(pn, code);
    QCOMPARE(payload.size(), 48);
    QCOMPARE(payload.left(32).toHex(' '), pn_field.toHex(' '));
    QCOMPARE(payload.mid(32).toHex(' '), code_field.toHex(' '));
}

void NetConfigTest::subnet_test_data() {
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<QByteArray>("gateway");
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<bool>("consistent");
    const QByteArray gw = hex_bytes("0A 0A 0A 01");
    QTest::newRow("same /24") << hex_bytes("0A 0A 0A C8") << gw << hex_bytes("FF FF FF 00") << true;
    QTest::newRow("other /24") << hex_bytes("0A 0A 14 05") << gw << hex_bytes("FF FF FF 00") << false;
    QTest::newRow("mask 0.0.0.0 passes anything") << hex_bytes("C0 A8 01 02") << gw << hex_bytes("00 00 00 00") << true;
    QTest::newRow("same /16") << hex_bytes("0A 0A 14 05") << gw << hex_bytes("FF FF 00 00") << true;
    QTest::newRow("last octet under /25") << hex_bytes("0A 0A 0A 81") << gw << hex_bytes("FF FF FF 80") << false;
    QTest::newRow("first octet differs") << hex_bytes("0B 0A 0A 01") << gw << hex_bytes("FF FF FF 00") << false;
    QTest::newRow("short address cannot be judged") << hex_bytes("0A 0A 0A") << gw << hex_bytes("00 00 00 00") << false;
    QTest::newRow("empty mask cannot be judged") << hex_bytes("0A 0A 0A C8") << gw << QByteArray() << false;
}

void NetConfigTest::subnet_test() {
    QFETCH(QByteArray, ip);
    QFETCH(QByteArray, gateway);
    QFETCH(QByteArray, mask);
    QFETCH(bool, consistent);
    QCOMPARE(subnet_consistent(ip, gateway, mask), consistent);
}

void NetConfigTest::read_u16_is_little_endian() {
    QCOMPARE(int(read_u16_le(hex_bytes("00 70 17 FF"), 1)), 6000);
    QCOMPARE(int(read_u16_le(hex_bytes("FF FF"), 0)), 0xFFFF);
}

QTEST_GUILESS_MAIN(NetConfigTest)
#include "test_net_config.moc"

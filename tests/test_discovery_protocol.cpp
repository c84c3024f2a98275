// The discovery datagrams: the request bytes, the answer parse and its text fields.
// Answers are written from the literal byte layout (tests/support), not by the parser.

#include <QtTest>

#include "support/discovery_responder.h"
#include "protocol/discovery_protocol.h"

using namespace korvane;

namespace {

// The order here carries no meaning. parse() uses only the count, and the record test sorts a copy
// before comparing names.
const QStringList ALL_KEYS = {"ip",       "tcp_port",     "udp_port",      "mac",
                              "mac_hex",  "product_name", "product_model", "serial_number",
                              "firmware", "part_number",  "source_ip"};

// Each case starts from a default answer and edits only the field it is about, so a failing row
// points at that field.
QByteArray answer(const std::function<void(UnitAnswer &)> &edit) {
    UnitAnswer a;
    edit(a);
    return build_discovery_answer(a);
}

// Taking ints lets callers write bytes above 0x7F without a cast. In a list of char, such
// constants could be a narrowing error.
QByteArray raw(std::initializer_list<int> bytes) {
    QByteArray out;
    for (int b : bytes)
        out.append(static_cast<char>(b));
    return out;
}

}  // namespace

// Qt Test pairs a slot with the slot of the same name plus "_data" and runs it once per row, so
// parse_data/parse and text_field_data/text_field must be renamed together.
class TestDiscoveryProtocol : public QObject {
    Q_OBJECT
private slots:
    void request_is_the_eight_fixed_bytes();
    void broadcast_address_is_subnet_dot_255();
    void parse_data();
    void parse();
    void record_has_the_eleven_keys_with_their_types();
    void text_field_data();
    void text_field();
};

void TestDiscoveryProtocol::request_is_the_eight_fixed_bytes() {
    QCOMPARE(discovery_request(), raw({0x52, 0x41, 0x44, 0x4C, 0x01, 0x01, 0x01, 0x00}));
    // The same magic as a little-endian number: 0x4C444152 is stored as 52 41 44 4C, the first
    // four bytes of the request.
    QCOMPARE(DISCOVERY_MAGIC, 0x4C444152u);
}

// The argument is the first three octets with no trailing dot.
void TestDiscoveryProtocol::broadcast_address_is_subnet_dot_255() {
    // Whatever the real mask of the network: the tool always uses the /24 form.
    QCOMPARE(discovery_broadcast_address("192.168.1"), QString("192.168.1.255"));
    QCOMPARE(discovery_broadcast_address("10.10.10"), QString("10.10.10.255"));
    QCOMPARE(discovery_broadcast_address("127.0.0"), QString("127.0.0.255"));
}

// An accepted row lists only the keys it cares about, and a rejected row leaves the map empty
// because parse() stops before reading it.
void TestDiscoveryProtocol::parse_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QVariantMap>("expected");  // keys that must have these values

    const QString from = "10.10.10.100";
    auto cut = [](int len) { return answer([len](UnitAnswer &a) { a.length = len; }); };

    QTest::newRow("empty") << QByteArray() << from << false << QVariantMap();
    // One byte short of the smallest accepted answer. Together with the next row it pins the limit
    // at exactly 74.
    QTest::newRow("73 bytes") << cut(73) << from << false << QVariantMap();
    QTest::newRow("74 bytes, no part number")
        << cut(74) << from << true << QVariantMap{{"part_number", QString()}, {"firmware", "1.2.3.4"}};
    // The part number takes bytes 74 to 105, so 74 + 32 = 106 bytes are needed. One byte less
    // gives an empty text, not a shortened one, and the answer stays valid.
    QTest::newRow("105 bytes, no part number") << cut(105) << from << true << QVariantMap{{"part_number", QString()}};
    QTest::newRow("106 bytes carry the part number")
        << cut(106) << from << true << QVariantMap{{"part_number", "KV-R20-202401-001"}};
    QTest::newRow("bytes after 105 ignored") << answer([](UnitAnswer &a) { a.length = 300; }) << from << true
                                             << QVariantMap{{"part_number", "KV-R20-202401-001"}};
    {
        // The explicit 18 counts the 16 text bytes plus 0xFF and 0xFE.
        QByteArray d = cut(106) + QByteArray("trailing garbage\xff\xfe", 18);
        QTest::newRow("trailing bytes after the part number")
            << d << from << true << QVariantMap{{"part_number", "KV-R20-202401-001"}};
    }
    {
        // Here 90 - 74 = 16 bytes of the part number area are present, yet the field must still
        // come out empty.
        QByteArray d = cut(90);
        QTest::newRow("between 74 and 106 the tail is not read")
            << d << from << true << QVariantMap{{"part_number", QString()}};
    }

    for (int type : {0, 1, 3, 255})
        QTest::newRow(qPrintable(QString("type %1").arg(type)))
            << answer([type](UnitAnswer &a) { a.type = static_cast<quint8>(type); }) << from << false << QVariantMap();
    {
        // Both magic cases start from a full 106-byte answer, so a rejection can only come from
        // the magic.
        QByteArray d = cut(106);
        d[0] = 0x4C;  // the magic's bytes in big-endian order
        d[1] = 0x44;
        d[2] = 0x41;
        d[3] = 0x52;
        QTest::newRow("magic byte-swapped") << d << from << false << QVariantMap();
        QByteArray z = cut(106);
        // The first three bytes still match, so a check that compared fewer than all four would
        // let this one through.
        z[3] = 0;
        QTest::newRow("magic last byte wrong") << z << from << false << QVariantMap();
    }
    QTest::newRow("version 9 seq 500 accepted") << answer([](UnitAnswer &a) {
        a.version = 9;
        a.seq = 500;
    }) << from << true << QVariantMap{{"mac", "02:4B:01:00:00:01"}};

    QTest::newRow("name ABC then zeros") << answer([](UnitAnswer &a) { a.product_name = "ABC"; }) << from << true
                                         << QVariantMap{{"product_name", "ABC"}};
    // A name that fills its field has no NUL to end it. Checking the model as well shows that the
    // read stops at the field's width and does not run into its neighbour.
    QTest::newRow("name of 16 ASCII bytes")
        << answer([](UnitAnswer &a) { a.product_name = "ABCDEFGHIJKLMNOP"; }) << from << true
        << QVariantMap{{"product_name", "ABCDEFGHIJKLMNOP"}, {"product_model", "R20"}};
    QTest::newRow("invalid UTF-8 byte dropped") << answer([](UnitAnswer &a) {
        // The literal is split because a hex escape takes every hex digit that follows: "\xff0"
        // would be read as one escape. The length 4 covers R, 2, 0xFF and 0.
        a.product_model = QByteArray(
            "R2\xff"
            "0",
            4);
    }) << from << true << QVariantMap{{"product_model", "R20"}};
    // The length 5 is needed on both sides, since without it each string would end at the inner
    // NUL.
    QTest::newRow("inner NUL kept") << answer([](UnitAnswer &a) { a.serial_number = QByteArray("AB\0CD", 5); }) << from
                                    << true << QVariantMap{{"serial_number", QString::fromLatin1("AB\0CD", 5)}};
    // Four characters of three UTF-8 bytes each make 12 bytes.
    QTest::newRow("UTF-8 name kept") << answer([](UnitAnswer &a) {
        a.product_name = QString::fromUtf8(u8"激光雷达").toUtf8();
    }) << from << true << QVariantMap{{"product_name", QString::fromUtf8(u8"激光雷达")}};
    QTest::newRow("part number of 32 bytes") << answer([](UnitAnswer &a) { a.part_number = QByteArray(32, 'P'); })
                                             << from << true << QVariantMap{{"part_number", QString(32, 'P')}};

    QTest::newRow("firmware 1.2.3.4") << cut(74) << from << true << QVariantMap{{"firmware", "1.2.3.4"}};
    QTest::newRow("firmware 0.0.0.0") << answer([](UnitAnswer &a) { std::fill(a.firmware, a.firmware + 4, 0); }) << from
                                      << true << QVariantMap{{"firmware", "0.0.0.0"}};
    // Bytes read as signed would show up here as -1.
    QTest::newRow("firmware 255s") << answer([](UnitAnswer &a) { std::fill(a.firmware, a.firmware + 4, 255); }) << from
                                   << true << QVariantMap{{"firmware", "255.255.255.255"}};

    QTest::newRow("MAC forms") << cut(74) << from << true
                               << QVariantMap{{"mac", "02:4B:01:00:00:01"}, {"mac_hex", "024B01000001"}};
    // 0x0a must become "0A": every byte gives two digits, with its leading zero kept.
    QTest::newRow("MAC hex digits upper-case") << answer([](UnitAnswer &a) {
        const quint8 m[6] = {0xAB, 0xcd, 0xEF, 0x0a, 0xff, 0x10};
        std::copy(m, m + 6, a.mac);
    }) << from << true << QVariantMap{{"mac", "AB:CD:EF:0A:FF:10"}, {"mac_hex", "ABCDEF0AFF10"}};
    // "ip" comes from inside the datagram and "source_ip" from the sender argument, so neither may
    // be filled from the other.
    QTest::newRow("reported IP and sender differ")
        << cut(106) << QString("10.10.10.123") << true
        << QVariantMap{{"ip", "10.10.10.100"}, {"source_ip", "10.10.10.123"}};
    QTest::newRow("IP without leading zeros") << answer([](UnitAnswer &a) {
        const quint8 ip[4] = {192, 168, 1, 7};
        std::copy(ip, ip + 4, a.ip);
    }) << from << true << QVariantMap{{"ip", "192.168.1.7"}};
    // 0x1770 is 6000 and travels as 70 17. Read in the wrong order it would be 0x7017, or 28695.
    // The value 65535 catches a signed 16-bit read.
    QTest::newRow("ports little-endian") << answer([](UnitAnswer &a) {
        a.tcp_port = 0x1770;
        a.udp_port = 65535;
    }) << from << true << QVariantMap{{"tcp_port", 6000}, {"udp_port", 65535}};
}

void TestDiscoveryProtocol::parse() {
    QFETCH(QByteArray, datagram);
    QFETCH(QString, sender);
    QFETCH(bool, valid);
    QFETCH(QVariantMap, expected);

    std::optional<DeviceInfo> info = DeviceDiscovery::_parse_response_static(datagram, sender);
    QCOMPARE(info.has_value(), valid);
    // A rejected datagram has no record, so the lines below must not dereference the empty
    // optional.
    if (!valid)
        return;
    // Every accepted answer has the full set of keys, even a short one whose part number is empty.
    QCOMPARE(info->keys().size(), ALL_KEYS.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // Presence is checked apart from the value, because a missing key and an empty text are
        // different results.
        QVERIFY2(info->contains(it.key()), qPrintable(it.key()));
        QCOMPARE(info->value(it.key()), it.value());
    }
}

void TestDiscoveryProtocol::record_has_the_eleven_keys_with_their_types() {
    std::optional<DeviceInfo> info = DeviceDiscovery::_parse_response_static(build_discovery_answer(UnitAnswer()),
                                                                             "127.0.0.9");
    QVERIFY(info);
    QStringList keys = info->keys();
    QStringList want = ALL_KEYS;
    keys.sort();
    want.sort();
    QCOMPARE(keys, want);
    // The ports are numbers (the tab sorts and the scan cache writes them as such),
    // everything else text.
    for (const QString &key : ALL_KEYS) {
        const bool numeric = key == "tcp_port" || key == "udp_port";
        // This compares the stored type, not the converted value: a port kept as the text "6000"
        // would still pass a toInt() check.
        QCOMPARE(static_cast<int>(info->value(key).type()), numeric ? int(QVariant::Int) : int(QVariant::String));
    }
    QCOMPARE(info->value("product_name").toString(), QString("KV-LIDAR"));
    QCOMPARE(info->value("serial_number").toString(), QString("SN0001"));
    QCOMPARE(info->value("source_ip").toString(), QString("127.0.0.9"));
}

void TestDiscoveryProtocol::text_field_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // QString compares null and empty as equal, so this row does not tell them apart.
    QTest::newRow("all zero") << QByteArray(16, '\0') << QString();
    QTest::newRow("leading and trailing NULs") << QByteArray("\0\0AB\0\0", 6) << QString("AB");
    // Only NULs are trimmed from the ends, not white space.
    QTest::newRow("blanks stay") << QByteArray(" AB \0\0", 6) << QString(" AB ");
    QTest::newRow("AB NUL CD") << QByteArray("AB\0CD\0\0\0", 8) << QString::fromLatin1("AB\0CD", 5);
    QTest::newRow("lone continuation byte") << QByteArray(
                                                   "A\x80"
                                                   "B")
                                            << QString("AB");
    QTest::newRow("0xFF and 0xFE") << QByteArray(
                                          "\xff"
                                          "A\xfe")
                                   << QString("A");
    // C0 80 is a two-byte spelling of U+0000. Both bytes are dropped, and no NUL appears between A
    // and B.
    QTest::newRow("overlong NUL") << QByteArray(
                                         "A\xc0\x80"
                                         "B")
                                  << QString("AB");
    // ED A0 80 would decode to U+D800, which is not a character on its own.
    QTest::newRow("surrogate half") << QByteArray(
                                           "A\xed\xa0\x80"
                                           "B")
                                    << QString("AB");
    // F4 90 80 80 would decode to U+110000, one past the last code point.
    QTest::newRow("beyond U+10FFFF") << QByteArray(
                                            "A\xf4\x90\x80\x80"
                                            "B")
                                     << QString("AB");
    QTest::newRow("truncated sequence at the end") << QByteArray("AB\xe6\xbf") << QString("AB");
    // E2 announces three bytes but only 82 follows. The A must survive and not be swallowed as the
    // missing third byte.
    QTest::newRow("truncated sequence before ASCII") << QByteArray(
                                                            "\xe2\x82"
                                                            "A")
                                                     << QString("A");
    // Only the first E2 is dropped. Decoding resumes at the very next byte, which starts a
    // complete U+20AC.
    QTest::newRow("lead byte before a full sequence")
        << QByteArray("\xe2\xe2\x82\xac") << QString::fromUtf8("\xe2\x82\xac");
    QTest::newRow("four-byte sequence") << QByteArray("\xf0\x9f\x98\x80") << QString::fromUtf8("\xf0\x9f\x98\x80");
    // Invalid bytes cannot be removed by decoding first and then deleting every U+FFFD, because a
    // genuine one would be lost too.
    QTest::newRow("real replacement character kept") << QByteArray("\xef\xbf\xbd") << QString(QChar(0xFFFD));
    // The second NUL is not last in the raw bytes, as 0xFF follows it. It becomes trailing only
    // once the invalid byte is gone, so trimming the raw bytes alone would leave "A" with a NUL
    // after it.
    QTest::newRow("invalid byte between NULs") << QByteArray(
                                                      "\0\xff"
                                                      "A\0\xff",
                                                      5)
                                               << QString("A");
    // A decoder that takes a leading EF BB BF for a byte order mark would drop this character.
    QTest::newRow("U+FEFF at the start is a character too") << QByteArray(
                                                                   "\xef\xbb\xbf"
                                                                   "A")
                                                            << QString(QChar(0xFEFF)) + QString("A");
    // Trimming the NUL moves U+FEFF to the front, where it must still be kept.
    QTest::newRow("U+FEFF after leading NULs") << QByteArray(
                                                      "\0\xef\xbb\xbf"
                                                      "A",
                                                      5)
                                               << QString(QChar(0xFEFF)) + QString("A");
}

void TestDiscoveryProtocol::text_field() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // The size is passed along because the rows contain NULs, so the decoder cannot look for a
    // terminator.
    QCOMPARE(decode_text_field(bytes.constData(), bytes.size()), text);
}

// No application object is created, so tests added here cannot rely on one or on its event loop.
QTEST_APPLESS_MAIN(TestDiscoveryProtocol)
#include "test_discovery_protocol.moc"

// The simulated units' own codec against literal byte vectors: the frame layout and
// its CRC, the configuration record, the discovery request and answer layouts. The
// units must agree with these bytes on their own, whatever the tool's codec does.

#include <QtTest>

#include "simulator/sim_codec.h"
#include "support/simulator_support.h"

using namespace unitsim;
using simtest::bytes_of;

// Compares what the encoders produce with literal hex rather than with their own decoders, since
// an encoder and a decoder that share a mistake would still round-trip. The slots are independent:
// the class holds no state, no socket is opened, and Qt Test feeds a slot with a _data twin one
// row at a time. The record and the discovery answer are also decoded back, and cut short to fix
// the smallest size their parsers accept. Multi-byte numbers leave low byte first, while IP
// addresses and MACs keep their reading order.
class TestSimulatorCodec : public QObject {
    Q_OBJECT

private slots:
    // The empty input exposes the starting value, 0xFFFF, which no final inversion changes; 0x4B37
    // for the nine digits is the well-known check value of CRC-16/MODBUS.
    void crc16_check_values() {
        const std::string digits = "123456789";
        QCOMPARE(crc16(reinterpret_cast<const std::uint8_t *>(digits.data()), digits.size()), std::uint16_t(0x4B37));
        QCOMPARE(crc16(Bytes()), std::uint16_t(0xFFFF));
    }

    // Fourteen header bytes and two of CRC, with no payload between them: magic 55AA55AA, version
    // 01, command 30, length 0000, timestamp 00000000, sequence 0100 for 1, then 8DBD, which is
    // the CRC 0xBD8D low byte first.
    void get_request_frame_is_the_known_sixteen_bytes() {
        const Bytes frame = encode_frame(CMD_NET_CONFIG_GET, Bytes(), 1, 0);
        QCOMPARE(to_hex(frame), std::string("55AA55AA013000000000000001008DBD"));
        QVERIFY(frame_crc_ok(frame));
    }

    // Every byte of sequence and timestamp differs, so a swapped or shifted field shows:
    // 0xA1B2C3D4 leaves as D4C3B2A1 and 0x1234 as 3412. The 40-byte payload gives a length of 2800
    // and a frame of 14 + 40 + 2 = 56 bytes. Mind that encode_frame takes the sequence before the
    // timestamp, the reverse of their order on the wire.
    void frame_fields_are_little_endian_at_their_offsets() {
        const Bytes payload(40, 0xEE);
        const Bytes frame = encode_frame(CMD_NET_CONFIG_SET, payload, 0x1234, 0xA1B2C3D4u);
        QCOMPARE(frame.size(), std::size_t(56));
        QCOMPARE(to_hex(Bytes(frame.begin(), frame.begin() + 14)), std::string("55AA55AA01312800D4C3B2A13412"));
        const FrameHeader h = decode_header(frame.data());
        QCOMPARE(h.magic, FRAME_MAGIC);
        QCOMPARE(h.version, std::uint8_t(1));
        QCOMPARE(h.cmd, CMD_NET_CONFIG_SET);
        QCOMPARE(h.length, std::uint16_t(40));
        QCOMPARE(h.timestamp, 0xA1B2C3D4u);
        QCOMPARE(h.sequence, std::uint16_t(0x1234));
        // The CRC covers header and payload and leaves low byte first.
        const std::uint16_t crc = crc16(frame.data(), 54);
        QCOMPARE(frame[54], std::uint8_t(crc & 0xFF));
        QCOMPARE(frame[55], std::uint8_t(crc >> 8));
    }

    void a_damaged_frame_fails_its_crc_data() {
        QTest::addColumn<int>("offset");
        QTest::newRow("magic") << 0;
        QTest::newRow("command") << 5;
        QTest::newRow("sequence") << 12;
        QTest::newRow("crc itself") << 15;
    }
    void a_damaged_frame_fails_its_crc() {
        QFETCH(int, offset);
        Bytes frame = bytes_of("55AA55AA013000000000000001008DBD");
        // Flips a single bit, which a CRC-16 catches wherever it falls. Offset 15 is the high byte
        // of the stored CRC: there the header is intact and the check value itself is wrong.
        frame[static_cast<std::size_t>(offset)] ^= 0x01;
        QVERIFY(!frame_crc_ok(frame));
    }

    // The record is packed without gaps: five addresses of 4 bytes, a MAC of 6, five ports of 2
    // and two single bytes make 20 + 6 + 10 + 2 = 38. The last two bytes differ, 7 and 9, so
    // exchanging those fields would show in the hex.
    void record_fields_sit_at_their_offsets() {
        NetRecord r;
        r.local_ip = {{10, 10, 10, 100}};
        r.gateway = {{10, 10, 10, 1}};
        r.subnet = {{255, 255, 255, 0}};
        r.broadcast = {{10, 10, 10, 255}};
        r.remote_ip = {{10, 10, 10, 10}};
        r.mac = {{0x02, 0x4B, 0x01, 0x00, 0x00, 0x01}};
        r.tcp_port = 6000;
        r.udp_port = 2368;
        r.remote_udp_port = 0x0102;
        r.discovery_port = 5000;
        r.broadcast_port = 8082;
        r.config_source = 7;
        r.use_flash_config = 9;
        const Bytes bytes = encode_record(r);
        QCOMPARE(bytes.size(), std::size_t(38));
        QCOMPARE(to_hex(bytes), std::string("0A0A0A64"
                                            "0A0A0A01"
                                            "FFFFFF00"
                                            "0A0A0AFF"
                                            "0A0A0A0A"
                                            "024B01000001"
                                            "7017"  // 6000
                                            "4009"  // 2368
                                            "0201"
                                            "8813"  // 5000
                                            "921F"  // 8082
                                            "07"
                                            "09"));
        const auto back = decode_record(bytes.data(), bytes.size());
        QVERIFY(back.has_value());
        QVERIFY(*back == r);
        // One byte short is refused rather than filled up with zeros, so a caller has to check the
        // result before using the record.
        QVERIFY(!decode_record(bytes.data(), 37).has_value());
    }

    void discovery_request_is_the_known_eight_bytes() {
        QCOMPARE(to_hex(encode_discovery_request()), std::string("5241444C01010100"));
    }

    // Magic, type and length decide; the version does not. 0901F401 is version 9, type 1 and
    // sequence 0x01F4 = 500, and it passes. Eight bytes are a minimum and anything after them is
    // ignored. The sequence given in a refused row is never compared.
    void discovery_requests_accepted_and_refused_data() {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("seq");
        QTest::newRow("the tool's request") << "5241444C01010100" << true << 1;
        QTest::newRow("other version and seq") << "5241444C0901F401" << true << 500;
        QTest::newRow("longer datagram") << "5241444C01010100FFFF" << true << 1;
        QTest::newRow("magic in the wrong byte order") << "4C44415201010100" << false << 0;
        QTest::newRow("an answer, type 2") << "5241444C01020100" << false << 0;
        QTest::newRow("seven bytes") << "5241444C010101" << false << 0;
    }
    void discovery_requests_accepted_and_refused() {
        QFETCH(QString, hex);
        QFETCH(bool, accepted);
        QFETCH(int, seq);
        const auto r = parse_discovery_request(bytes_of(hex.toLatin1().constData()));
        QCOMPARE(r.has_value(), accepted);
        if (accepted)
            QCOMPARE(int(r->seq), seq);
    }

    // The layout adds up as 8 bytes of header, three 16-byte texts at 8, 24 and 40, the IP at 56,
    // the MAC at 60, two ports at 66 and 68, the firmware at 70 and the 32-byte part number at 74,
    // ending at 106.
    void discovery_answer_fields_sit_at_their_offsets() {
        DiscoveryIdentity id;
        id.product_name = "KV";
        id.product_model = "R20";
        id.serial_field = text_field("A-0001", 16);
        id.ip = {{10, 10, 10, 100}};
        id.mac = {{0x02, 0x4B, 0x01, 0x00, 0x00, 0x01}};
        id.tcp_port = 6000;
        id.udp_port = 2368;
        id.firmware = {{1, 2, 3, 4}};
        id.part_number_field = text_field("KV-R20-202605-001", 32);
        const Bytes a = encode_discovery_answer(id, 0x0201);
        QCOMPARE(a.size(), std::size_t(106));
        auto at = [&a](std::size_t offset, std::size_t width) {
            return to_hex(Bytes(a.begin() + static_cast<std::ptrdiff_t>(offset),
                                a.begin() + static_cast<std::ptrdiff_t>(offset + width)));
        };
        QCOMPARE(at(0, 4), std::string("5241444C"));
        QCOMPARE(at(4, 1), std::string("01"));
        QCOMPARE(at(5, 1), std::string("02"));
        QCOMPARE(at(6, 2), std::string("0102"));
        QCOMPARE(at(8, 16), std::string("4B560000000000000000000000000000"));
        QCOMPARE(at(24, 16), std::string("52323000000000000000000000000000"));
        QCOMPARE(at(40, 16), std::string("412D3030303100000000000000000000"));
        QCOMPARE(at(56, 4), std::string("0A0A0A64"));
        QCOMPARE(at(60, 6), std::string("024B01000001"));
        QCOMPARE(at(66, 2), std::string("7017"));
        QCOMPARE(at(68, 2), std::string("4009"));
        QCOMPARE(at(70, 4), std::string("01020304"));
        QCOMPARE(field_text(a.data() + 74, 32), std::string("KV-R20-202605-001"));
        // The part number has 17 characters, so it ends at 74 + 17 = 91, and the 15 bytes left
        // must be zero: 30 hex digits.
        QCOMPARE(at(91, 15), std::string(30, '0'));

        const auto back = parse_discovery_answer(a);
        QVERIFY(back.has_value());
        QCOMPARE(mac_text(back->mac), std::string("02:4B:01:00:00:01"));
        // The part number is an optional tail: 74 bytes parse and leave it empty, while 73 cut
        // into the firmware and are refused. Check part_number_field for empty before reading 32
        // bytes from it.
        QVERIFY(!parse_discovery_answer(Bytes(a.begin(), a.begin() + 73)).has_value());
        QVERIFY(parse_discovery_answer(Bytes(a.begin(), a.begin() + 74))->part_number_field.empty());
    }

    // A text as long as its field has no terminator, so a reader must stop at the field's width as
    // well as at a zero. Offset 24 starts the model, left empty here: a Q there would mean the
    // name had run over its 16 bytes.
    void sixteen_byte_texts_fill_their_field_without_a_zero() {
        DiscoveryIdentity id;
        id.product_name = "ABCDEFGHIJKLMNOPQRST";  // cut after 16 bytes
        id.serial_field = text_field("", 16);
        id.part_number_field = text_field("", 32);
        const Bytes a = encode_discovery_answer(id, 1);
        QCOMPARE(field_text(a.data() + 8, 16), std::string("ABCDEFGHIJKLMNOP"));
        QCOMPARE(a[24], std::uint8_t(0));
    }

    void command_names_and_codes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code");
        QTest::newRow("short") << "GET" << 0x30;
        QTest::newRow("lower case") << "set" << 0x31;
        QTest::newRow("full") << "NET_CONFIG_SAVE_FLASH" << 0x34;
        QTest::newRow("constant") << "TCP_CMD_PRODUCT_INFO_SET" << 0x47;
        QTest::newRow("reset") << "RESET" << 0x07;
        QTest::newRow("hex") << "0x46" << 0x46;
        QTest::newRow("decimal") << "48" << 0x30;
        QTest::newRow("unknown") << "FLASH" << -1;
        QTest::newRow("too big") << "0x100" << -1;
    }
    // The -1 stands for no result, a value no one-byte code can take. 0x100 is refused, not cut
    // down to 0x00.
    void command_names_and_codes() {
        QFETCH(QString, text);
        QFETCH(int, code);
        const auto c = parse_command(text.toStdString());
        QCOMPARE(c.has_value() ? int(*c) : -1, code);
    }

    void text_helpers_round_trip() {
        QCOMPARE(ip_text(*parse_ip("10.10.10.100")), std::string("10.10.10.100"));
        QVERIFY(!parse_ip("10.10.10").has_value());
        QVERIFY(!parse_ip("10.10.10.256").has_value());
        QVERIFY(!parse_ip("10.10..1").has_value());
        QCOMPARE(mac_text(*parse_mac("024b01000001")), std::string("02:4B:01:00:00:01"));
        QVERIFY(!parse_mac("02:4B:01:00:00").has_value());
        // The text ends at the first zero: of 41 42 00 43 44 only AB comes back, although the
        // field holds more.
        QCOMPARE(field_text(bytes_of("4142004344000000").data(), 8), std::string("AB"));
    }
};

QTEST_GUILESS_MAIN(TestSimulatorCodec)
#include "test_simulator_codec.moc"

// The frame codec against byte vectors written out by hand: the encoder must never be
// checked against itself.

#include <QDateTime>
#include <QtTest>

#include "protocol/frame.h"
#include "support/byte_vectors.h"

using namespace korvane;

// Checks crc16, encode_frame, decode_header and to_packet_info one layer at a time, with no socket
// or device involved. Qt Test runs the slots in declaration order and feeds each table test from
// the slot of the same name ending in _data. The CRC comes first because the frame size test
// computes its expected trailer with crc16, so that test means little if crc16_values fails.
// Encoding and decoding are compared with literal bytes separately, so a mistake made the same way
// in both cannot cancel out. The tests share no state.
class FrameCodecTest : public QObject {
    Q_OBJECT
private slots:
    void crc16_values_data();
    void crc16_values();
    void encode_frame_bytes_data();
    void encode_frame_bytes();
    void encode_frame_sizes_data();
    void encode_frame_sizes();
    void payload_too_long_for_a_frame_is_refused();
    void encode_frame_stamps_the_wall_clock();
    void decode_header_fields_data();
    void decode_header_fields();
    void decode_header_reads_a_short_array_as_zero_padded();
    void packet_info_carries_the_header_fields();
};

void FrameCodecTest::crc16_values_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    QTest::newRow("check value 1..9") << QByteArray("123456789") << 0x4B37;
    // With no bytes to process the result is the CRC's starting value, so empty input is valid and
    // does not give 0.
    QTest::newRow("empty") << QByteArray() << 0xFFFF;
    QTest::newRow("a modbus read request") << hex_bytes("01 03 00 00 00 0A") << 0xCDC5;
    // These are the 14 header bytes of the first encode_frame_bytes row, whose frame ends in 8D
    // BD: the same 0xBD8D, low byte first.
    QTest::newRow("the GET header") << hex_bytes("55 AA 55 AA 01 30 00 00 00 00 00 00 01 00") << 0xBD8D;
}

void FrameCodecTest::crc16_values() {
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    QCOMPARE(int(crc16(data)), crc);
    QCOMPARE(int(crc16(data.constData(), data.size())), crc);
}

void FrameCodecTest::encode_frame_bytes_data() {
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("sequence");
    QTest::addColumn<quint32>("timestamp");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("NET_CONFIG_GET, timestamp 0, sequence 1")
        << int(TCP_CMD_NET_CONFIG_GET) << QByteArray() << 1 << quint32(0)
        << hex_bytes("55 AA 55 AA 01 30 00 00 00 00 00 00 01 00 8D BD");
    QTest::newRow("every multi-byte field little-endian")
        << int(TCP_CMD_NET_CONFIG_SET) << hex_bytes("01 02 03") << 0xBEEF << quint32(0x12345678)
        << hex_bytes("55 AA 55 AA 01 31 03 00 78 56 34 12 EF BE 01 02 03 3E C7");
    // The last two bytes are the CRC 0x93FF, so the final FF belongs to the trailer and not to the
    // sequence.
    QTest::newRow("largest timestamp and sequence")
        << int(TCP_CMD_RESET_DEVICE) << QByteArray() << 0xFFFF << quint32(0xFFFFFFFF)
        << hex_bytes("55 AA 55 AA 01 07 00 00 FF FF FF FF FF FF FF 93");
}

void FrameCodecTest::encode_frame_bytes() {
    QFETCH(int, cmd);
    QFETCH(QByteArray, payload);
    QFETCH(int, sequence);
    QFETCH(quint32, timestamp);
    QFETCH(QByteArray, frame);
    // Hex text on both sides makes a mismatch readable in the failure message.
    QCOMPARE(encode_frame(quint8(cmd), payload, quint16(sequence), timestamp).toHex(' '), frame.toHex(' '));
}

void FrameCodecTest::encode_frame_sizes_data() {
    QTest::addColumn<int>("payload_size");
    QTest::addColumn<QByteArray>("length_field");
    QTest::newRow("empty") << 0 << hex_bytes("00 00");
    QTest::newRow("40 bytes") << 40 << hex_bytes("28 00");
    QTest::newRow("300 bytes") << 300 << hex_bytes("2C 01");
    // 65535 is the largest length the two-byte field can hold; one byte more is refused in the
    // next test.
    QTest::newRow("65535 bytes") << 65535 << hex_bytes("FF FF");
}

void FrameCodecTest::encode_frame_sizes() {
    QFETCH(int, payload_size);
    QFETCH(QByteArray, length_field);
    QByteArray payload(payload_size, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values before repeating, so a shifted
    // or truncated payload shows up.
    for (int i = 0; i < payload_size; ++i)
        payload[i] = char(i * 7);
    const QByteArray frame = encode_frame(TCP_CMD_NET_CONFIG_SET, payload, 9, 0);
    // 14 header bytes plus 2 CRC bytes surround the payload.
    QCOMPARE(frame.size(), 16 + payload_size);
    QCOMPARE(frame.mid(6, 2), length_field);
    QCOMPARE(frame.mid(14, payload_size), payload);
    // The crc covers header and payload and goes out low byte first.
    const quint16 crc = crc16(frame.left(14 + payload_size));
    QCOMPARE(quint8(frame[14 + payload_size]), quint8(crc & 0xFF));
    QCOMPARE(quint8(frame[15 + payload_size]), quint8(crc >> 8));
}

void FrameCodecTest::payload_too_long_for_a_frame_is_refused() {
    // A 16-bit length cannot say 65536: a frame that lies about its size is worse
    // than none.
    QVERIFY(encode_frame(TCP_CMD_NET_CONFIG_SET, QByteArray(65536, 'x'), 1, 0).isEmpty());
    // The overload that stamps the time itself has to refuse as well.
    QVERIFY(encode_frame(TCP_CMD_NET_CONFIG_SET, QByteArray(65536, 'x'), 1).isEmpty());
}

void FrameCodecTest::encode_frame_stamps_the_wall_clock() {
    // The clock is read on both sides of the call, so the stamp is held to an interval rather than
    // an exact value. The mask keeps the low 32 bits of the milliseconds, which wrap about every
    // 49.7 days: before = 0xFFFFFFFE and stamped = 1 still differ by 3.
    const quint32 before = quint32(QDateTime::currentMSecsSinceEpoch() & 0xFFFFFFFF);
    const QByteArray frame = encode_frame(TCP_CMD_NET_CONFIG_GET, QByteArray(), 5);
    const quint32 after = quint32(QDateTime::currentMSecsSinceEpoch() & 0xFFFFFFFF);
    // The casts to quint8 matter where char is signed: a byte of 0x80 would otherwise widen to
    // 0xFFFFFF80 and overwrite the higher bytes.
    const quint32 stamped = quint32(quint8(frame[8])) | quint32(quint8(frame[9])) << 8 |
                            quint32(quint8(frame[10])) << 16 | quint32(quint8(frame[11])) << 24;
    // Unsigned differences stay right across the 32-bit wrap.
    QVERIFY(quint32(stamped - before) <= quint32(after - before));
    const quint32 now = frame_timestamp_now();
    const quint32 later = quint32(QDateTime::currentMSecsSinceEpoch() & 0xFFFFFFFF);
    QVERIFY(quint32(now - after) <= quint32(later - after));
}

void FrameCodecTest::decode_header_fields_data() {
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<quint32>("magic");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("length");
    QTest::addColumn<quint32>("timestamp");
    QTest::addColumn<int>("sequence");
    QTest::newRow("GET request") << hex_bytes("55 AA 55 AA 01 30 00 00 00 00 00 00 01 00") << quint32(0xAA55AA55) << 1
                                 << 0x30 << 0 << quint32(0) << 1;
    QTest::newRow("little-endian fields")
        << hex_bytes("55 AA 55 AA 02 47 2A 01 78 56 34 12 EF BE") << quint32(0xAA55AA55) << 2 << 0x47 << 0x012A
        << quint32(0x12345678) << 0xBEEF;
    // Decoding does not reject a foreign magic; it is returned as read, for the caller to compare.
    QTest::newRow("wrong magic decoded as it is")
        << hex_bytes("AA 55 AA 55 01 31 FF FF FF FF FF FF FF FF") << quint32(0x55AA55AA) << 1 << 0x31 << 0xFFFF
        << quint32(0xFFFFFFFF) << 0xFFFF;
}

void FrameCodecTest::decode_header_fields() {
    QFETCH(QByteArray, header);
    QFETCH(quint32, magic);
    QFETCH(int, version);
    QFETCH(int, cmd);
    QFETCH(int, length);
    QFETCH(quint32, timestamp);
    QFETCH(int, sequence);
    // The pointer overload is given no size, so it needs all 14 header bytes to be readable. The
    // short array in the next test therefore goes only through the QByteArray overload.
    for (const FrameHeader &h : {decode_header(header), decode_header(header.constData())}) {
        QCOMPARE(h.magic, magic);
        QCOMPARE(int(h.version), version);
        QCOMPARE(int(h.cmd), cmd);
        QCOMPARE(int(h.length), length);
        QCOMPARE(h.timestamp, timestamp);
        QCOMPARE(int(h.sequence), sequence);
    }
}

void FrameCodecTest::decode_header_reads_a_short_array_as_zero_padded() {
    // Seven bytes end in the middle of the length field: the low byte 05 is present and the
    // missing high byte counts as 0, giving 5.
    const FrameHeader h = decode_header(hex_bytes("55 AA 55 AA 01 30 05"));
    QCOMPARE(h.magic, TCP_PROTOCOL_HEADER);
    QCOMPARE(int(h.cmd), 0x30);
    QCOMPARE(int(h.length), 5);
    QCOMPARE(h.timestamp, quint32(0));
    QCOMPARE(int(h.sequence), 0);
}

void FrameCodecTest::packet_info_carries_the_header_fields() {
    const packet_info info = to_packet_info(decode_header(hex_bytes("55 AA 55 AA 09 47 2A 01 78 56 34 12 EF BE")));
    QCOMPARE(int(info.cmd), 0x47);
    QCOMPARE(int(info.length), 0x012A);
    QCOMPARE(info.timestamp, quint32(0x12345678));
    QCOMPARE(int(info.sequence), 0xBEEF);
}

QTEST_GUILESS_MAIN(FrameCodecTest)
#include "test_frame_codec.moc"

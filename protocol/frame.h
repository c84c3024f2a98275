#pragma once
// Control protocol framing: constants, command codes, CRC-16/MODBUS, frame encoding
// and header decoding. Pure functions; frame encoding reads the wall clock.

#include <QByteArray>
#include <QMetaType>
#include <QtGlobal>

namespace korvane {

constexpr quint32 TCP_PROTOCOL_HEADER = 0xAA55AA55u;
constexpr quint8 TCP_PROTOCOL_VERSION = 1;
constexpr quint16 TCP_DEFAULT_PORT = 6000;
constexpr int FRAME_HEADER_SIZE = 14;
constexpr int FRAME_CRC_SIZE = 2;

constexpr quint8 TCP_CMD_RESET_DEVICE = 0x07;
constexpr quint8 TCP_CMD_NET_CONFIG_GET = 0x30;
constexpr quint8 TCP_CMD_NET_CONFIG_SET = 0x31;
constexpr quint8 TCP_CMD_NET_CONFIG_SAVE_FLASH = 0x34;
constexpr quint8 TCP_CMD_PRODUCT_INFO_GET = 0x46;
constexpr quint8 TCP_CMD_PRODUCT_INFO_SET = 0x47;

// What accompanies each received frame's payload, each field as received.
struct packet_info {
    quint8 cmd = 0;
    quint16 length = 0;
    quint32 timestamp = 0;
    quint16 sequence = 0;
};

}  // namespace korvane

// Outside the namespace, as the macro requires. The client also registers the name
// "packet_info", the spelling its signal uses, for queued delivery.
Q_DECLARE_METATYPE(korvane::packet_info)

namespace korvane {

// The decoded 14-byte header, fields in wire order.
struct FrameHeader {
    quint32 magic = 0;
    quint8 version = 0;
    quint8 cmd = 0;
    quint16 length = 0;
    quint32 timestamp = 0;
    quint16 sequence = 0;
};

// CRC-16/MODBUS (init 0xFFFF, reflected poly 0xA001, no final XOR).
quint16 crc16(const QByteArray &data);
quint16 crc16(const char *data, int len);

// The current wall-clock time in ms since the epoch, reduced to its low 32 bits.
quint32 frame_timestamp_now();

// A complete frame: header, payload, little-endian crc over header + payload.
// A payload over 65535 bytes cannot be framed: the result is then empty.
QByteArray encode_frame(quint8 cmd, const QByteArray &payload, quint16 sequence, quint32 timestamp);
// Same, stamped with the wall clock now.
QByteArray encode_frame(quint8 cmd, const QByteArray &payload, quint16 sequence);

// Decodes exactly FRAME_HEADER_SIZE bytes at data.
FrameHeader decode_header(const char *data);
// The QByteArray form reads bytes missing from a short array as zero.
FrameHeader decode_header(const QByteArray &header);

packet_info to_packet_info(const FrameHeader &h);

}  // namespace korvane

/*
 * Builds wire frames from a command and its payload, and reads a frame's header back into fields.
 * encode_frame writes each field at a fixed offset, copies the payload behind them and computes
 * the crc last, because it covers everything before it. decode_header reads the same offsets, so
 * the two must change together. It judges nothing: comparing the magic is left to the caller.
 */
#include "protocol/frame.h"

#include <QDateTime>

namespace korvane {

namespace {

void put_u16_le(char *at, quint16 v) {
    at[0] = static_cast<char>(v & 0xFF);
    at[1] = static_cast<char>((v >> 8) & 0xFF);
}

void put_u32_le(char *at, quint32 v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

quint16 get_u16_le(const char *at) {
    const auto *b = reinterpret_cast<const uchar *>(at);
    return static_cast<quint16>(b[0] | (b[1] << 8));
}

quint32 get_u32_le(const char *at) {
    const auto *b = reinterpret_cast<const uchar *>(at);
    // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of
    // 0x80 or more would overflow at 24.
    return quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
}

}  // namespace

quint16 crc16(const char *data, int len) {
    quint16 crc = 0xFFFF;
    for (int i = 0; i < len; ++i) {
        // The cast matters where char is signed: 0x80 would otherwise widen to 0xFF80 and disturb
        // the crc's high byte too.
        crc ^= static_cast<uchar>(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001) : static_cast<quint16>(crc >> 1);
    }
    return crc;
}

quint16 crc16(const QByteArray &data) { return crc16(data.constData(), data.size()); }

// The low 32 bits wrap after 2^32 ms, about 49.7 days, so a later frame can carry a smaller stamp.
quint32 frame_timestamp_now() { return static_cast<quint32>(QDateTime::currentMSecsSinceEpoch() & 0xFFFFFFFFLL); }

QByteArray encode_frame(quint8 cmd, const QByteArray &payload, quint16 sequence, quint32 timestamp) {
    // The length field is 16 bits: a longer payload cannot be framed, and cutting the
    // field would send a frame that lies about its own size.
    if (payload.size() > 0xFFFF)
        return QByteArray();
    QByteArray frame(FRAME_HEADER_SIZE + payload.size() + FRAME_CRC_SIZE, '\0');
    char *p = frame.data();
    put_u32_le(p, TCP_PROTOCOL_HEADER);
    p[4] = static_cast<char>(TCP_PROTOCOL_VERSION);
    p[5] = static_cast<char>(cmd);
    put_u16_le(p + 6, static_cast<quint16>(payload.size()));
    put_u32_le(p + 8, timestamp);
    put_u16_le(p + 12, sequence);
    if (!payload.isEmpty())
        memcpy(p + FRAME_HEADER_SIZE, payload.constData(), static_cast<size_t>(payload.size()));
    // A 3-byte payload gives 14 + 3 = 17 covered bytes, so the crc sits at offsets 17 and 18.
    const int covered = FRAME_HEADER_SIZE + payload.size();
    put_u16_le(p + covered, crc16(p, covered));
    return frame;
}

QByteArray encode_frame(quint8 cmd, const QByteArray &payload, quint16 sequence) {
    return encode_frame(cmd, payload, sequence, frame_timestamp_now());
}

FrameHeader decode_header(const char *data) {
    FrameHeader h;
    h.magic = get_u32_le(data);
    h.version = static_cast<quint8>(data[4]);
    h.cmd = static_cast<quint8>(data[5]);
    h.length = get_u16_le(data + 6);
    h.timestamp = get_u32_le(data + 8);
    h.sequence = get_u16_le(data + 12);
    return h;
}

FrameHeader decode_header(const QByteArray &header) {
    if (header.size() >= FRAME_HEADER_SIZE)
        return decode_header(header.constData());
    // Padding a copy keeps the pointer form's fixed reads inside the buffer.
    QByteArray padded = header;
    padded.append(FRAME_HEADER_SIZE - header.size(), '\0');
    return decode_header(padded.constData());
}

packet_info to_packet_info(const FrameHeader &h) {
    packet_info info;
    info.cmd = h.cmd;
    info.length = h.length;
    info.timestamp = h.timestamp;
    info.sequence = h.sequence;
    return info;
}

}  // namespace korvane

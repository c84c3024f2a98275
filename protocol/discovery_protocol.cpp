#include "protocol/discovery_protocol.h"

#include "protocol/utf8_text.h"

#include <QStringList>
#include <QtEndian>

#include "protocol/address_text.h"

namespace korvane {

namespace {

// Offsets of an answer datagram.
constexpr int OFF_TYPE = 5;
constexpr int OFF_PRODUCT_NAME = 8;
constexpr int OFF_PRODUCT_MODEL = 24;
constexpr int OFF_SERIAL = 40;
constexpr int TEXT_FIELD_LEN = 16;
constexpr int OFF_IP = 56;
constexpr int OFF_MAC = 60;
constexpr int OFF_TCP_PORT = 66;
constexpr int OFF_UDP_PORT = 68;
constexpr int OFF_FIRMWARE = 70;
constexpr int OFF_PART_NUMBER = 74;
constexpr int PART_NUMBER_LEN = 32;

constexpr quint8 TYPE_REQUEST = 1;
constexpr quint8 TYPE_ANSWER = 2;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence starting at p (at most n bytes available),
// or 0 when the bytes there do not start one. Overlong forms, surrogates and code
// points past U+10FFFF are not well-formed.
int utf8_sequence_length(const unsigned char *p, int n) {
    const unsigned char b = p[0];
    if (b < 0x80)
        return 1;
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (n < len || p[1] < lo || p[1] > hi)
        return 0;
    for (int i = 2; i < len; ++i)
        if (!is_continuation(p[i]))
            return 0;
    return len;
}

quint16 read_u16(const QByteArray &data, int offset) {
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(data.constData() + offset));
}

}  // namespace

QByteArray discovery_request() {
    QByteArray request(8, '\0');
    uchar *p = reinterpret_cast<uchar *>(request.data());
    qToLittleEndian<quint32>(DISCOVERY_MAGIC, p);
    p[4] = 1;                            // version
    p[5] = TYPE_REQUEST;                 // type
    qToLittleEndian<quint16>(1, p + 6);  // seq
    return request;
}

QString discovery_broadcast_address(const QString &subnet) { return subnet + QStringLiteral(".255"); }

QString decode_text_field(const char *data, int len) {
    // Units fill their fixed-width fields with whatever their firmware holds; a
    // corrupted byte must not turn the whole field into replacement characters, so
    // each byte that does not belong to a well-formed sequence is dropped on its own.
    QByteArray clean;
    clean.reserve(len);
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    for (int i = 0; i < len;) {
        int n = utf8_sequence_length(p + i, len - i);
        if (n == 0) {
            ++i;
            continue;
        }
        clean.append(data + i, n);
        i += n;
    }
    // Explicit size: the QByteArray overload would stop at the first NUL.
    QString text = utf8_to_text(clean.constData(), clean.size());
    int begin = 0, end = text.size();
    while (begin < end && text.at(begin) == QChar(0))
        ++begin;
    while (end > begin && text.at(end - 1) == QChar(0))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<DeviceInfo> DeviceDiscovery::_parse_response_static(const QByteArray &data, const QString &sender_ip) {
    if (data.size() < DISCOVERY_MIN_ANSWER)
        return std::nullopt;
    const char *d = data.constData();
    const quint32 magic = qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(d));
    const quint8 type = static_cast<quint8>(d[OFF_TYPE]);
    if (magic != DISCOVERY_MAGIC || type != TYPE_ANSWER)
        return std::nullopt;

    const QByteArray mac = data.mid(OFF_MAC, 6);
    QStringList firmware;
    for (int i = 0; i < 4; ++i)
        firmware << QString::number(static_cast<quint8>(d[OFF_FIRMWARE + i]));

    DeviceInfo info;
    info.insert(QStringLiteral("ip"), ip_to_str(data.mid(OFF_IP, 4)));
    info.insert(QStringLiteral("tcp_port"), static_cast<int>(read_u16(data, OFF_TCP_PORT)));
    info.insert(QStringLiteral("udp_port"), static_cast<int>(read_u16(data, OFF_UDP_PORT)));
    info.insert(QStringLiteral("mac"), mac_to_str(mac));
    info.insert(QStringLiteral("mac_hex"), mac_to_hex(mac));
    info.insert(QStringLiteral("product_name"), decode_text_field(d + OFF_PRODUCT_NAME, TEXT_FIELD_LEN));
    info.insert(QStringLiteral("product_model"), decode_text_field(d + OFF_PRODUCT_MODEL, TEXT_FIELD_LEN));
    info.insert(QStringLiteral("serial_number"), decode_text_field(d + OFF_SERIAL, TEXT_FIELD_LEN));
    info.insert(QStringLiteral("firmware"), firmware.join(QLatin1Char('.')));
    info.insert(QStringLiteral("part_number"), data.size() >= DISCOVERY_PN_ANSWER
                                                   ? decode_text_field(d + OFF_PART_NUMBER, PART_NUMBER_LEN)
                                                   : QString());
    info.insert(QStringLiteral("source_ip"), sender_ip);
    return info;
}

}  // namespace korvane

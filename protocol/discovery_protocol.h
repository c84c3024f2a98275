#pragma once
// The UDP discovery protocol: the request datagram and the parse of an answer into a
// DeviceInfo record. Pure.

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace korvane {

// On the wire the bytes 52 41 44 4C ("RADL"), read as a little-endian 32-bit value.
constexpr quint32 DISCOVERY_MAGIC = 0x4C444152u;
constexpr quint16 DISCOVERY_PORT = 8082;       // the tool's local port
constexpr quint16 DISCOVERY_SEND_PORT = 5000;  // the units' port
constexpr int DISCOVERY_MIN_ANSWER = 74;
constexpr int DISCOVERY_PN_ANSWER = 106;
constexpr int DISCOVERY_RECV_BUFFER = 4096;

// A record from one discovery answer: plain map from the fixed key names
// ip, tcp_port, udp_port, mac, mac_hex, product_name, product_model, serial_number,
// firmware, part_number, source_ip; the scanner adds last_seen / first_seen and the
// Discover tab _online / _order.
using DeviceInfo = QVariantMap;

// The 8-byte request: magic, version 1, type 1, seq 1.
QByteArray discovery_request();

// "{subnet}.255" for a subnet of three dotted parts.
QString discovery_broadcast_address(const QString &subnet);

class DeviceDiscovery {
public:
    // A DeviceInfo from a valid answer datagram and its sender address, else nothing.
    static std::optional<DeviceInfo> _parse_response_static(const QByteArray &data, const QString &sender_ip);
};

// A text field: UTF-8 with invalid bytes dropped, NULs trimmed at both ends only.
QString decode_text_field(const char *data, int len);

}  // namespace korvane

/*
 * Reads network settings from a GET answer and builds the payloads that write settings and product
 * information. A SET payload is made in one of two ways: _parse_net_config and _build_set_payload
 * go through a NetConfig and lay out every field afresh, while build_single_set_payload patches a
 * copy of the raw answer. Both rely on the same record layout, so a changed offset affects all
 * three. No state is kept between calls.
 */
#include "protocol/net_config.h"

namespace korvane {

namespace {

void put_u16_le(QByteArray &out, quint16 v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}

// Exactly n bytes of a field: a field held with the wrong size must not shift every
// field after it in the payload.
QByteArray fixed_width(const QByteArray &field, int n) {
    // left(n) gives the whole field when it is shorter, so an empty MAC becomes six zeros and an
    // 8-byte one loses its last two.
    QByteArray out = field.left(n);
    if (out.size() < n)
        out.append(n - out.size(), '\0');
    return out;
}

}  // namespace

quint16 read_u16_le(const QByteArray &data, int offset) {
    const auto *b = reinterpret_cast<const uchar *>(data.constData() + offset);
    return static_cast<quint16>(b[0] | (b[1] << 8));
}

// Reads and writes report success with different values, 1 here and 0 below, so the two tests are
// not interchangeable.
bool is_get_success(const QByteArray &answer) { return !answer.isEmpty() && static_cast<quint8>(answer[0]) == 1; }

bool is_write_success(const QByteArray &answer) { return !answer.isEmpty() && static_cast<quint8>(answer[0]) == 0; }

std::optional<NetConfig> _parse_net_config(const std::optional<QByteArray> &answer) {
    // The size test guarantees a full 38-byte record, which the unchecked reads below need, up to
    // index 37.
    if (!answer || answer->size() < NET_CONFIG_ANSWER_SIZE || !is_get_success(*answer))
        return std::nullopt;
    const QByteArray record = answer->mid(NET_CONFIG_RECORD_OFFSET, NET_CONFIG_RECORD_SIZE);
    NetConfig cfg;
    cfg.local_ip = record.mid(netcfg::LOCAL_IP, 4);
    cfg.gateway = record.mid(netcfg::GATEWAY, 4);
    cfg.subnet = record.mid(netcfg::SUBNET, 4);
    cfg.broadcast = record.mid(netcfg::BROADCAST, 4);
    cfg.remote_ip = record.mid(netcfg::REMOTE_IP, 4);
    cfg.mac = record.mid(netcfg::MAC, 6);
    cfg.tcp_port = read_u16_le(record, netcfg::TCP_PORT);
    cfg.udp_port = read_u16_le(record, netcfg::UDP_PORT);
    cfg.remote_udp_port = read_u16_le(record, netcfg::REMOTE_UDP_PORT);
    cfg.discovery_port = read_u16_le(record, netcfg::DISCOVERY_PORT);
    cfg.broadcast_port = read_u16_le(record, netcfg::BROADCAST_PORT);
    cfg.config_source = static_cast<quint8>(record[netcfg::CONFIG_SOURCE]);
    cfg.use_flash_config = static_cast<quint8>(record[netcfg::USE_FLASH_CONFIG]);
    return cfg;
}

QByteArray _build_set_payload(const NetConfig &cfg) {
    QByteArray out;
    out.reserve(SET_PAYLOAD_SIZE);
    // The order of appends is the layout, as no offsets are used here: 20 address bytes, 6 of MAC,
    // 10 of ports and 2 settings make 38, and the closing pair 40.
    out += fixed_width(cfg.local_ip, 4);
    out += fixed_width(cfg.gateway, 4);
    out += fixed_width(cfg.subnet, 4);
    out += fixed_width(cfg.broadcast, 4);
    out += fixed_width(cfg.remote_ip, 4);
    out += fixed_width(cfg.mac, 6);
    put_u16_le(out, cfg.tcp_port);
    put_u16_le(out, cfg.udp_port);
    put_u16_le(out, cfg.remote_udp_port);
    put_u16_le(out, cfg.discovery_port);
    put_u16_le(out, cfg.broadcast_port);
    out.append(static_cast<char>(cfg.config_source));
    out.append(static_cast<char>(cfg.use_flash_config));
    out.append(static_cast<char>(1));  // save flag
    out.append(static_cast<char>(0));
    return out;
}

QByteArray build_single_set_payload(const QByteArray &get_answer, const std::optional<QByteArray> &new_ip,
                                    const std::optional<QByteArray> &new_mac) {
    QByteArray copy = get_answer;
    const int mac_at = NET_CONFIG_RECORD_OFFSET + netcfg::MAC;
    const int ip_at = NET_CONFIG_RECORD_OFFSET + netcfg::LOCAL_IP;
    // Equal-length replacement keeps later bytes in place. The MAC starts at 4 + 20 = 24, so the
    // answer needs 30 bytes.
    if (new_mac && new_mac->size() == 6 && copy.size() >= mac_at + 6)
        copy.replace(mac_at, 6, *new_mac);
    if (new_ip && new_ip->size() == 4 && copy.size() >= ip_at + 4)
        copy.replace(ip_at, 4, *new_ip);
    QByteArray payload = copy.mid(NET_CONFIG_RECORD_OFFSET);
    if (payload.size() >= SET_PAYLOAD_SIZE) {
        payload[36] = 0;  // config_source
        payload[37] = 1;  // use_flash_config
        payload[38] = 1;  // save flag
        payload[39] = 0;
    }
    return payload;
}

QByteArray build_product_info_payload(const QString &part_number, const QString &internal_code) {
    QByteArray out(PRODUCT_INFO_SIZE, '\0');
    // Cut by bytes: the fields are fixed-width byte buffers, and each must keep at
    // least one terminating zero.
    const QByteArray pn = part_number.toUtf8().left(PRODUCT_INFO_PN_MAX);
    const QByteArray sn = internal_code.toUtf8().left(PRODUCT_INFO_SN_MAX);
    // Replacing as many bytes as are inserted keeps the buffer at 48; bytes 31 and 47 stay zero.
    out.replace(0, pn.size(), pn);
    out.replace(PRODUCT_INFO_SN_OFFSET, sn.size(), sn);
    return out;
}

bool subnet_consistent(const QByteArray &ip, const QByteArray &gateway, const QByteArray &mask) {
    // Addresses of the wrong size cannot be judged: refuse rather than write.
    if (ip.size() != 4 || gateway.size() != 4 || mask.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        if ((ip[i] & mask[i]) != (gateway[i] & mask[i]))
            return false;
    }
    return true;
}

}  // namespace korvane

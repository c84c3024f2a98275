#pragma once
// The network-configuration record of a NET_CONFIG_GET answer, the two forms of the
// SET payload, the product-information payload, the answers' status conventions and
// the subnet-consistency test. Pure functions.

#include <QByteArray>
#include <QString>
#include <optional>

namespace korvane {

// Offsets within a NET_CONFIG_GET answer (the record starts at byte 4).
constexpr int NET_CONFIG_RECORD_OFFSET = 4;
constexpr int NET_CONFIG_RECORD_SIZE = 38;
constexpr int NET_CONFIG_ANSWER_SIZE = NET_CONFIG_RECORD_OFFSET + NET_CONFIG_RECORD_SIZE;  // 42
constexpr int SET_PAYLOAD_SIZE = 40;
constexpr int PRODUCT_INFO_SIZE = 48;
constexpr int PRODUCT_INFO_PN_MAX = 31;
constexpr int PRODUCT_INFO_SN_OFFSET = 32;
constexpr int PRODUCT_INFO_SN_MAX = 15;

// Record offsets (add NET_CONFIG_RECORD_OFFSET for the answer offset).
namespace netcfg {
constexpr int LOCAL_IP = 0, GATEWAY = 4, SUBNET = 8, BROADCAST = 12, REMOTE_IP = 16, MAC = 20, TCP_PORT = 26,
              UDP_PORT = 28, REMOTE_UDP_PORT = 30, DISCOVERY_PORT = 32, BROADCAST_PORT = 34, CONFIG_SOURCE = 36,
              USE_FLASH_CONFIG = 37;
}

struct NetConfig {
    QByteArray local_ip;   // 4 bytes
    QByteArray gateway;    // 4 bytes
    QByteArray subnet;     // 4 bytes (the mask)
    QByteArray broadcast;  // 4 bytes
    QByteArray remote_ip;  // 4 bytes
    QByteArray mac;        // 6 bytes
    quint16 tcp_port = 0;
    quint16 udp_port = 0;
    quint16 remote_udp_port = 0;
    quint16 discovery_port = 0;
    quint16 broadcast_port = 0;
    quint8 config_source = 0;
    quint8 use_flash_config = 0;
};

// A NET_CONFIG_GET answer succeeds when its first byte is 1.
bool is_get_success(const QByteArray &answer);
// A SET / SAVE_FLASH / PRODUCT_INFO_SET answer succeeds when it has a first byte and it is 0.
bool is_write_success(const QByteArray &answer);

// The whole record from a GET answer of at least 42 bytes with status 1; else nothing.
std::optional<NetConfig> _parse_net_config(const std::optional<QByteArray> &answer);

// The batch worker's 40-byte SET payload: the record, then the save flag 1 and a 0.
QByteArray _build_set_payload(const NetConfig &cfg);

// The single-unit flow's SET payload: the GET answer from byte 4 on, with the new IP
// (4 bytes) over record bytes 0..3 and the new MAC (6 bytes) over record bytes 20..25
// where given; bytes 36..39 forced to 0,1,1,0 only when the payload has 40 bytes or more.
// A new IP or MAC of the wrong size, or one the answer is too short to hold, is not
// written (the caller checks sizes first: a MAC it meant to write must be 6 bytes).
QByteArray build_single_set_payload(const QByteArray &get_answer, const std::optional<QByteArray> &new_ip,
                                    const std::optional<QByteArray> &new_mac);

// The 48-byte product-information payload: PN (UTF-8, at most 31 bytes) at 0,
// internal code (UTF-8, at most 15 bytes) at 32, zeros elsewhere. Cuts count bytes.
QByteArray build_product_info_payload(const QString &part_number, const QString &internal_code);

// True when ip AND mask equals gateway AND mask in all four bytes.
bool subnet_consistent(const QByteArray &ip, const QByteArray &gateway, const QByteArray &mask);

// Little-endian reads used by the parsers (caller guarantees the bytes exist).
quint16 read_u16_le(const QByteArray &data, int offset);

}  // namespace korvane

#pragma once
// The simulated units' own encoding of both wire formats: control frames with their
// CRC-16, the 38-byte network configuration record, the product-information payload
// and the discovery datagrams.
//
// This file deliberately shares no code with the tool's protocol/ folder: the units
// are the tool's counterpart, and a mistake made once in a shared codec would hide
// on both sides of every test. Everything here is pure and reentrant.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace unitsim {

using Bytes = std::vector<std::uint8_t>;

// ---- Control frames -------------------------------------------------------------

constexpr std::uint32_t FRAME_MAGIC = 0xAA55AA55u;  // wire bytes 55 AA 55 AA
constexpr std::uint8_t FRAME_VERSION = 1;
constexpr std::size_t FRAME_HEADER_SIZE = 14;
constexpr std::size_t FRAME_CRC_SIZE = 2;

constexpr std::uint8_t CMD_RESET_DEVICE = 0x07;
constexpr std::uint8_t CMD_NET_CONFIG_GET = 0x30;
constexpr std::uint8_t CMD_NET_CONFIG_SET = 0x31;
constexpr std::uint8_t CMD_NET_CONFIG_SAVE_FLASH = 0x34;
constexpr std::uint8_t CMD_PRODUCT_INFO_GET = 0x46;
constexpr std::uint8_t CMD_PRODUCT_INFO_SET = 0x47;

// The command's name as the logs and the fault selectors write it ("NET_CONFIG_GET"),
// or empty text for a code the units do not know.
std::string command_name(std::uint8_t cmd);
// Reads a command from a name ("NET_CONFIG_GET"), a short name ("GET", "SET", "SAVE",
// "PRODUCT_INFO_SET", "PRODUCT", "RESET") or a number ("0x30", "48"). Case-insensitive.
std::optional<std::uint8_t> parse_command(const std::string &text);

// CRC-16/MODBUS: register 0xFFFF, each byte XORed into the low byte, eight right
// shifts with 0xA001 folded in when a 1 falls out, no final XOR.
std::uint16_t crc16(const std::uint8_t *data, std::size_t len);
inline std::uint16_t crc16(const Bytes &data) { return crc16(data.data(), data.size()); }

struct FrameHeader {
    std::uint32_t magic = 0;
    std::uint8_t version = 0;
    std::uint8_t cmd = 0;
    std::uint16_t length = 0;
    std::uint32_t timestamp = 0;
    std::uint16_t sequence = 0;
};

// Decodes the first 14 bytes; the caller guarantees there are that many.
FrameHeader decode_header(const std::uint8_t *bytes);
// Header, payload and the little-endian CRC over both. The payload must be at most
// 65535 bytes. The magic is a parameter so that a unit can be made to send a wrong one.
Bytes encode_frame(std::uint8_t cmd, const Bytes &payload, std::uint16_t sequence, std::uint32_t timestamp,
                   std::uint32_t magic = FRAME_MAGIC);
// True when the last two bytes of a whole frame are the CRC of everything before them.
bool frame_crc_ok(const Bytes &frame);

// ---- Network configuration record -------------------------------------------------

constexpr std::size_t NET_RECORD_SIZE = 38;
// A GET answer: the status byte and three bytes of its own, the record, then two bytes
// that mirror the end of a configuration write (save flag and a reserved byte, both 0).
// A client that writes back the answer it read, from the record on, thereby has the
// save flag in its place, as the single-unit write of the tool does.
constexpr std::size_t GET_ANSWER_TAIL = 2;
constexpr std::size_t GET_ANSWER_SIZE = 4 + NET_RECORD_SIZE + GET_ANSWER_TAIL;
// The record, the save flag and one reserved byte, as the tool writes it.
constexpr std::size_t SET_SAVE_FLAG_OFFSET = 38;

using Ip4 = std::array<std::uint8_t, 4>;
using Mac = std::array<std::uint8_t, 6>;

struct NetRecord {
    Ip4 local_ip{};
    Ip4 gateway{};
    Ip4 subnet{};
    Ip4 broadcast{};
    Ip4 remote_ip{};
    Mac mac{};
    std::uint16_t tcp_port = 0;
    std::uint16_t udp_port = 0;
    std::uint16_t remote_udp_port = 0;
    std::uint16_t discovery_port = 0;
    std::uint16_t broadcast_port = 0;
    std::uint8_t config_source = 0;
    std::uint8_t use_flash_config = 0;

    bool operator==(const NetRecord &o) const;
    bool operator!=(const NetRecord &o) const { return !(*this == o); }
};

Bytes encode_record(const NetRecord &record);
// Reads a record from the first 38 bytes; nothing when fewer are given.
std::optional<NetRecord> decode_record(const std::uint8_t *bytes, std::size_t len);

// ---- Product information ----------------------------------------------------------

constexpr std::size_t PRODUCT_INFO_SIZE = 48;
constexpr std::size_t PRODUCT_PN_FIELD = 32;      // offset 0
constexpr std::size_t PRODUCT_SERIAL_FIELD = 16;  // offset 32

// ---- Discovery --------------------------------------------------------------------

constexpr std::uint32_t DISCOVERY_MAGIC = 0x4C444152u;  // wire bytes 52 41 44 4C
constexpr std::uint16_t UNIT_DISCOVERY_PORT = 5000;
constexpr std::uint8_t DISCOVERY_TYPE_REQUEST = 1;
constexpr std::uint8_t DISCOVERY_TYPE_ANSWER = 2;
constexpr std::size_t DISCOVERY_REQUEST_SIZE = 8;
constexpr std::size_t DISCOVERY_ANSWER_SIZE = 106;
constexpr std::size_t DISCOVERY_TEXT_FIELD = 16;

struct DiscoveryRequest {
    std::uint8_t version = 0;
    std::uint16_t seq = 0;
};
// A request: at least 8 bytes, the magic and type 1. Version and seq are taken as sent.
std::optional<DiscoveryRequest> parse_discovery_request(const Bytes &datagram);
// The request as the tool sends it: magic, version 1, type 1, seq 1.
Bytes encode_discovery_request(std::uint16_t seq = 1);

struct DiscoveryIdentity {
    std::string product_name;
    std::string product_model;
    Bytes serial_field;  // the 16 bytes as stored (zero-padded)
    Ip4 ip{};
    Mac mac{};
    std::uint16_t tcp_port = 0;
    std::uint16_t udp_port = 0;
    std::array<std::uint8_t, 4> firmware{};
    Bytes part_number_field;  // the 32 bytes as stored (zero-padded)
};
// The 106-byte answer, echoing the request's seq.
Bytes encode_discovery_answer(const DiscoveryIdentity &identity, std::uint16_t seq);
// An answer read back (the simulator's probe): at least 74 bytes, the magic and type 2;
// the part number only from an answer of 106 bytes or more.
std::optional<DiscoveryIdentity> parse_discovery_answer(const Bytes &datagram);

// ---- Small helpers ------------------------------------------------------------------

// A text into a zero-padded field of the given width, cut after width bytes.
Bytes text_field(const std::string &text, std::size_t width);
// A field's text: up to its first zero byte (the whole field when there is none).
std::string field_text(const std::uint8_t *bytes, std::size_t width);
std::string to_hex(const Bytes &bytes);                  // "55AA55AA..." upper case, no blanks
std::optional<Bytes> from_hex(const std::string &text);  // blanks and ':' allowed between pairs
std::string ip_text(const Ip4 &ip);
std::optional<Ip4> parse_ip(const std::string &text);
std::string mac_text(const Mac &mac);  // 02:4B:01:00:00:01
std::optional<Mac> parse_mac(const std::string &text);

}  // namespace unitsim

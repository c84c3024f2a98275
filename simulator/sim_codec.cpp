/*
 * Converts control frames, network records and discovery datagrams to little-endian bytes and
 * back, and reads and writes commands, hex, IPv4 and MAC addresses as text. The encoders first
 * size a zero-filled buffer and then place fields at fixed offsets, so a byte that is not written
 * goes out as 0. The decoders read from the same literal offsets, which means a layout change has
 * to be made on both sides. Input that cannot be used comes back as nullopt instead of a
 * half-filled value. No state is kept between calls.
 */
#include "simulator/sim_codec.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace unitsim {

namespace {

void put_u16(Bytes &out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Lowest byte first: 0xAA55AA55 is stored as 55 AA 55 AA. The buffer must already reach at + 4,
// because indexing does not grow it.
void put_u32(Bytes &out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

std::uint16_t get_u16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t get_u32(const std::uint8_t *p) {
    // Each byte is widened before its shift; p[3] << 24 on a plain int could run into the sign
    // bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

template <std::size_t N>
void put_array(Bytes &out, std::size_t at, const std::array<std::uint8_t, N> &a) {
    std::copy(a.begin(), a.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

template <std::size_t N>
std::array<std::uint8_t, N> get_array(const std::uint8_t *p) {
    std::array<std::uint8_t, N> a{};
    std::copy(p, p + N, a.begin());
    return a;
}

std::string upper(std::string s) {
    // toupper is undefined for negative values, so a char above 0x7F has to pass through unsigned
    // char first.
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

struct CommandName {
    std::uint8_t code;
    const char *name;
    const char *short_name;
};

// Names here must be upper case, because parse_command upper-cases its input before comparing. The
// first match wins, so a name or short name used twice would reach only the earlier row.
const CommandName kCommands[] = {
    {CMD_RESET_DEVICE, "RESET_DEVICE", "RESET"},
    {CMD_NET_CONFIG_GET, "NET_CONFIG_GET", "GET"},
    {CMD_NET_CONFIG_SET, "NET_CONFIG_SET", "SET"},
    {CMD_NET_CONFIG_SAVE_FLASH, "NET_CONFIG_SAVE_FLASH", "SAVE"},
    {CMD_PRODUCT_INFO_GET, "PRODUCT_INFO_GET", "PRODUCT_GET"},
    {CMD_PRODUCT_INFO_SET, "PRODUCT_INFO_SET", "PRODUCT"},
};

}  // namespace

std::string command_name(std::uint8_t cmd) {
    for (const auto &c : kCommands)
        if (c.code == cmd)
            return c.name;
    return std::string();
}

std::optional<std::uint8_t> parse_command(const std::string &text) {
    const std::string t = upper(text);
    for (const auto &c : kCommands)
        if (t == c.name || t == c.short_name || t == std::string("TCP_CMD_") + c.name)
            return c.code;
    if (t.empty())
        return std::nullopt;
    char *end = nullptr;
    // Base 0 lets the prefix choose the base: "0x30" and "48" both give 0x30, while a leading 0
    // means octal, so "010" gives 8. Upper-casing has turned 0x into 0X, which strtoul accepts as
    // well. Any code up to 0xFF passes, even one that is not in the table.
    unsigned long v = std::strtoul(t.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || v > 0xFF)
        return std::nullopt;
    return static_cast<std::uint8_t>(v);
}

std::uint16_t crc16(const std::uint8_t *data, std::size_t len) {
    // With no data the start value 0xFFFF is returned unchanged. A single 0x00 byte gives 0x40BF.
    std::uint16_t reg = 0xFFFF;
    for (std::size_t i = 0; i < len; ++i) {
        reg ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The low bit has to be saved before the shift drops it. From 0xFFFF the first round
            // shifts to 0x7FFF, and the saved 1 folds in 0xA001 to make 0xDFFE.
            const bool out = reg & 1u;
            reg >>= 1;
            if (out)
                reg ^= 0xA001;
        }
    }
    return reg;
}

FrameHeader decode_header(const std::uint8_t *b) {
    FrameHeader h;
    h.magic = get_u32(b);
    h.version = b[4];
    h.cmd = b[5];
    h.length = get_u16(b + 6);
    h.timestamp = get_u32(b + 8);
    h.sequence = get_u16(b + 12);
    return h;
}

Bytes encode_frame(std::uint8_t cmd, const Bytes &payload, std::uint16_t sequence, std::uint32_t timestamp,
                   std::uint32_t magic) {
    Bytes out(FRAME_HEADER_SIZE + payload.size() + FRAME_CRC_SIZE, 0);
    put_u32(out, 0, magic);
    out[4] = FRAME_VERSION;
    out[5] = cmd;
    // The length counts the payload alone, without header or CRC. The field has 16 bits, hence the
    // payload limit of 65535 bytes.
    put_u16(out, 6, static_cast<std::uint16_t>(payload.size()));
    put_u32(out, 8, timestamp);
    put_u16(out, 12, sequence);
    std::copy(payload.begin(), payload.end(), out.begin() + FRAME_HEADER_SIZE);
    const std::size_t body = FRAME_HEADER_SIZE + payload.size();
    // Must come after every header and payload write, since the CRC covers them all. For a 38-byte
    // payload the CRC covers bytes 0 to 51 and lands at 52 and 53 of a 54-byte frame.
    put_u16(out, body, crc16(out.data(), body));
    return out;
}

bool frame_crc_ok(const Bytes &frame) {
    // Below 16 bytes there is no complete frame, and for fewer than 2 the subtraction that follows
    // would wrap around. Magic and length field are not compared here.
    if (frame.size() < FRAME_HEADER_SIZE + FRAME_CRC_SIZE)
        return false;
    const std::size_t body = frame.size() - FRAME_CRC_SIZE;
    return crc16(frame.data(), body) == get_u16(frame.data() + body);
}

// Equality is defined by the encoded bytes, so a field added to NetRecord takes part in
// comparisons only once encode_record writes it.
bool NetRecord::operator==(const NetRecord &o) const { return encode_record(*this) == encode_record(o); }

Bytes encode_record(const NetRecord &r) {
    Bytes out(NET_RECORD_SIZE, 0);
    put_array(out, 0, r.local_ip);
    put_array(out, 4, r.gateway);
    put_array(out, 8, r.subnet);
    put_array(out, 12, r.broadcast);
    put_array(out, 16, r.remote_ip);
    put_array(out, 20, r.mac);
    put_u16(out, 26, r.tcp_port);
    put_u16(out, 28, r.udp_port);
    put_u16(out, 30, r.remote_udp_port);
    put_u16(out, 32, r.discovery_port);
    put_u16(out, 34, r.broadcast_port);
    out[36] = r.config_source;
    out[37] = r.use_flash_config;
    return out;
}

std::optional<NetRecord> decode_record(const std::uint8_t *b, std::size_t len) {
    // A longer buffer is accepted and its tail ignored, so a record can be read from the front of
    // a payload that carries more after it.
    if (len < NET_RECORD_SIZE)
        return std::nullopt;
    NetRecord r;
    r.local_ip = get_array<4>(b);
    r.gateway = get_array<4>(b + 4);
    r.subnet = get_array<4>(b + 8);
    r.broadcast = get_array<4>(b + 12);
    r.remote_ip = get_array<4>(b + 16);
    r.mac = get_array<6>(b + 20);
    r.tcp_port = get_u16(b + 26);
    r.udp_port = get_u16(b + 28);
    r.remote_udp_port = get_u16(b + 30);
    r.discovery_port = get_u16(b + 32);
    r.broadcast_port = get_u16(b + 34);
    r.config_source = b[36];
    r.use_flash_config = b[37];
    return r;
}

std::optional<DiscoveryRequest> parse_discovery_request(const Bytes &d) {
    // The size test has to stay first: short-circuiting keeps the reads of the magic and of d[5]
    // inside the datagram.
    if (d.size() < DISCOVERY_REQUEST_SIZE || get_u32(d.data()) != DISCOVERY_MAGIC || d[5] != DISCOVERY_TYPE_REQUEST)
        return std::nullopt;
    DiscoveryRequest r;
    r.version = d[4];
    r.seq = get_u16(d.data() + 6);
    return r;
}

Bytes encode_discovery_request(std::uint16_t seq) {
    Bytes out(DISCOVERY_REQUEST_SIZE, 0);
    put_u32(out, 0, DISCOVERY_MAGIC);
    out[4] = 1;
    out[5] = DISCOVERY_TYPE_REQUEST;
    put_u16(out, 6, seq);
    return out;
}

Bytes encode_discovery_answer(const DiscoveryIdentity &id, std::uint16_t seq) {
    Bytes out(DISCOVERY_ANSWER_SIZE, 0);
    put_u32(out, 0, DISCOVERY_MAGIC);
    out[4] = 1;
    out[5] = DISCOVERY_TYPE_ANSWER;
    put_u16(out, 6, seq);
    // Copies at most width bytes. A shorter field leaves zeros behind it, and a longer one is cut
    // before it can run into its neighbour.
    auto place = [&out](std::size_t at, const Bytes &field, std::size_t width) {
        std::copy_n(field.begin(), std::min(field.size(), width), out.begin() + static_cast<std::ptrdiff_t>(at));
    };
    place(8, text_field(id.product_name, DISCOVERY_TEXT_FIELD), DISCOVERY_TEXT_FIELD);
    place(24, text_field(id.product_model, DISCOVERY_TEXT_FIELD), DISCOVERY_TEXT_FIELD);
    place(40, id.serial_field, DISCOVERY_TEXT_FIELD);
    put_array(out, 56, id.ip);
    put_array(out, 60, id.mac);
    put_u16(out, 66, id.tcp_port);
    put_u16(out, 68, id.udp_port);
    put_array(out, 70, id.firmware);
    place(74, id.part_number_field, PRODUCT_PN_FIELD);
    return out;
}

std::optional<DiscoveryIdentity> parse_discovery_answer(const Bytes &d) {
    // The firmware ends here: offset 70 plus 4 bytes. An answer of 74 to 105 bytes is therefore
    // still read, with part_number_field left empty.
    constexpr std::size_t kShortest = 74;
    if (d.size() < kShortest || get_u32(d.data()) != DISCOVERY_MAGIC || d[5] != DISCOVERY_TYPE_ANSWER)
        return std::nullopt;
    DiscoveryIdentity id;
    id.product_name = field_text(d.data() + 8, DISCOVERY_TEXT_FIELD);
    id.product_model = field_text(d.data() + 24, DISCOVERY_TEXT_FIELD);
    id.serial_field.assign(d.begin() + 40, d.begin() + 56);
    id.ip = get_array<4>(d.data() + 56);
    id.mac = get_array<6>(d.data() + 60);
    id.tcp_port = get_u16(d.data() + 66);
    id.udp_port = get_u16(d.data() + 68);
    id.firmware = get_array<4>(d.data() + 70);
    if (d.size() >= DISCOVERY_ANSWER_SIZE)
        id.part_number_field.assign(d.begin() + 74, d.begin() + 106);
    return id;
}

Bytes text_field(const std::string &text, std::size_t width) {
    Bytes out(width, 0);
    // A text that fills the whole width has no zero byte after it, which is why field_text also
    // stops at the width.
    std::copy_n(text.begin(), std::min(text.size(), width), out.begin());
    return out;
}

std::string field_text(const std::uint8_t *bytes, std::size_t width) {
    const std::uint8_t *end = std::find(bytes, bytes + width, 0);
    return std::string(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(end - bytes));
}

std::string to_hex(const Bytes &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

std::optional<Bytes> from_hex(const std::string &text) {
    Bytes out;
    int pending = -1;
    for (char c : text) {
        // Separators are skipped between pairs but refused inside one: "02:4B" gives two bytes,
        // "0:24B" gives nothing. Empty text yields an empty result, not a failure.
        if (c == ' ' || c == ':' || c == '-') {
            if (pending >= 0)
                return std::nullopt;
            continue;
        }
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return std::nullopt;
        // pending holds the high digit until its partner arrives, and -1 means none is waiting.
        // For "4B" it becomes 4, then (4 << 4) | 11 is stored as 0x4B.
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<std::uint8_t>((pending << 4) | v));
            pending = -1;
        }
    }
    if (pending >= 0)
        return std::nullopt;
    return out;
}

std::string ip_text(const Ip4 &ip) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return buf;
}

std::optional<Ip4> parse_ip(const std::string &text) {
    Ip4 ip{};
    int part = 0;
    int value = -1;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // One extra round past the end supplies a closing dot, so the last number is stored by the
        // same branch as the others.
        const char c = i < text.size() ? text[i] : '.';
        if (c == '.') {
            // A value of -1 means no digit since the last dot, which refuses "", "1..2.3" and a
            // trailing dot. The part test prevents a fifth number from being written past the
            // array.
            if (value < 0 || part > 3)
                return std::nullopt;
            ip[static_cast<std::size_t>(part++)] = static_cast<std::uint8_t>(value);
            value = -1;
        } else if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value * 10) + (c - '0');
            // Tested after every digit, so a long run of digits is refused before value can
            // overflow.
            if (value > 255)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // Catches too few numbers, such as "10.0.1", which ends with part at 3.
    if (part != 4)
        return std::nullopt;
    return ip;
}

std::string mac_text(const Mac &mac) {
    char buf[18];
    std::snprintf(buf, sizeof(buf), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return buf;
}

std::optional<Mac> parse_mac(const std::string &text) {
    auto bytes = from_hex(text);
    // from_hex takes any number of bytes, so the count is checked here. Separators are optional:
    // "024B01000001" reads the same as "02:4B:01:00:00:01".
    if (!bytes || bytes->size() != 6)
        return std::nullopt;
    Mac mac{};
    std::copy(bytes->begin(), bytes->end(), mac.begin());
    return mac;
}

}  // namespace unitsim

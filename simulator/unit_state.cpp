/*
 * Models a unit's memory and its command answers. handle() edits the `config` copy and, on a save,
 * `flash`; boot() is what brings flash into `active`, from which identity() takes the network part
 * of discovery answers. A new address therefore needs a SET, a save and then a boot(), in that
 * order, before discovery shows it. Rebooting is left to the caller, told by Reply::reboot.
 */
#include "simulator/unit_state.h"

namespace unitsim {

namespace {
// The meaning of a status depends on the command: 1 is success for the two GET commands but
// failure for the others, where success is 0.
constexpr std::uint8_t STATUS_GET_OK = 1;
constexpr std::uint8_t STATUS_OK = 0;
constexpr std::uint8_t STATUS_FAILED = 1;
constexpr std::uint8_t STATUS_UNKNOWN_COMMAND = 0xFF;
constexpr std::uint8_t RECORD_VERSION = 1;
}  // namespace

NetRecord factory_record(const Ip4 &ip, const Mac &mac, std::uint16_t tcp_port, std::uint16_t discovery_port) {
    NetRecord r;
    r.local_ip = ip;
    r.gateway = {{ip[0], ip[1], ip[2], 1}};
    r.subnet = {{255, 255, 255, 0}};
    r.broadcast = {{ip[0], ip[1], ip[2], 255}};
    r.remote_ip = {{ip[0], ip[1], ip[2], 10}};  // the host that collects the point cloud
    r.mac = mac;
    r.tcp_port = tcp_port;
    r.udp_port = 2368;  // point-cloud data
    r.remote_udp_port = 2368;
    r.discovery_port = discovery_port;
    r.broadcast_port = 8082;  // where discovery answers go
    r.config_source = 1;
    r.use_flash_config = 1;
    return r;
}

// The copies are taken from profile_, not from the parameter, which has been moved from by then;
// profile_ must stay the first member declared.
UnitState::UnitState(UnitProfile profile, const UnitFaults &faults)
    : profile_(std::move(profile)),
      active_(profile_.factory),
      config_(profile_.factory),
      flash_(profile_.factory),
      pn_field_(PRODUCT_PN_FIELD, 0),
      serial_field_(text_field(profile_.serial_number, PRODUCT_SERIAL_FIELD)),
      readback_fault_(faults.readback_mac),
      readback_mac_(faults.readback_mac_value) {}

// An unsaved SET is lost here. Product information and command counts are not touched, so they
// outlive a reboot.
void UnitState::boot() {
    active_ = flash_;
    config_ = flash_;
    config_written_ = false;
    ++boots_;
}

// Flash gets the port too; otherwise the next boot() would bring back 0.
void UnitState::settle_tcp_port(std::uint16_t port) {
    active_.tcp_port = port;
    config_.tcp_port = port;
    flash_.tcp_port = port;
}

// The read-back fault alters a copy, so config_ keeps what was really written. It shows only
// between a SET and the next boot().
Bytes UnitState::get_answer() const {
    NetRecord reported = config_;
    if (readback_fault_ && config_written_) {
        if (readback_mac_) {
            reported.mac = *readback_mac_;
        } else {
            // Inverting the byte guarantees a difference: 0x01 is reported as 0xFE.
            reported.mac[5] = static_cast<std::uint8_t>(~reported.mac[5]);
        }
    }
    // The record length takes two bytes, low byte first: 38, then 0.
    Bytes out{STATUS_GET_OK, RECORD_VERSION, static_cast<std::uint8_t>(NET_RECORD_SIZE), 0};
    const Bytes record = encode_record(reported);
    out.insert(out.end(), record.begin(), record.end());
    out.insert(out.end(), GET_ANSWER_TAIL, 0);
    return out;
}

Reply UnitState::handle(std::uint8_t cmd, const Bytes &payload) {
    Reply r;
    switch (cmd) {
    case CMD_NET_CONFIG_GET:
        r.payload = get_answer();
        break;
    case CMD_NET_CONFIG_SET: {
        auto record = decode_record(payload.data(), payload.size());
        if (!record) {
            r.payload = {STATUS_FAILED};
            r.note = "refused: " + std::to_string(payload.size()) + "-byte configuration";
            break;
        }
        config_ = *record;
        config_written_ = true;
        // The size test comes first, so a payload that ends before the flag is applied but not
        // saved, as is one whose flag is anything but 1.
        const bool save = payload.size() > SET_SAVE_FLAG_OFFSET && payload[SET_SAVE_FLAG_OFFSET] == 1;
        if (save)
            flash_ = config_;
        r.payload = {STATUS_OK};
        r.note = std::string("applied") + (save ? " and saved" : ", not saved") + ": ip " + ip_text(config_.local_ip) +
                 " mac " + mac_text(config_.mac);
        break;
    }
    // Also makes an earlier unsaved SET permanent, since it stores config_ as it now stands.
    case CMD_NET_CONFIG_SAVE_FLASH:
        flash_ = config_;
        r.payload = {STATUS_OK};
        r.note = "saved";
        break;
    case CMD_PRODUCT_INFO_SET:
        // Guards the fixed-offset copies below; bytes beyond PRODUCT_INFO_SIZE are ignored.
        if (payload.size() < PRODUCT_INFO_SIZE) {
            r.payload = {STATUS_FAILED};
            r.note = "refused: " + std::to_string(payload.size()) + "-byte product information";
            break;
        }
        pn_field_.assign(payload.begin(), payload.begin() + PRODUCT_PN_FIELD);
        serial_field_.assign(payload.begin() + PRODUCT_PN_FIELD,
                             payload.begin() + PRODUCT_PN_FIELD + PRODUCT_SERIAL_FIELD);
        product_info_written_ = true;
        r.payload = {STATUS_OK};
        r.note = "stored PN " + field_text(pn_field_.data(), pn_field_.size()) + ", internal code " +
                 field_text(serial_field_.data(), serial_field_.size());
        break;
    case CMD_PRODUCT_INFO_GET:
        r.payload = {STATUS_GET_OK};
        r.payload.insert(r.payload.end(), pn_field_.begin(), pn_field_.end());
        r.payload.insert(r.payload.end(), serial_field_.begin(), serial_field_.end());
        break;
    // Only raises the flag, so the answer can be formed before the state changes.
    case CMD_RESET_DEVICE:
        r.payload = {STATUS_OK};
        r.reboot = true;
        r.note = "rebooting";
        break;
    default:
        r.payload = {STATUS_UNKNOWN_COMMAND};
        r.note = "unknown command";
        break;
    }
    return r;
}

// Going through get_answer() means a refused GET still carries the current record, read-back fault
// included.
Bytes UnitState::refusal(std::uint8_t cmd, std::uint8_t status) const {
    if (cmd == CMD_NET_CONFIG_GET) {
        // Same layout as a good answer, so that only the status tells it apart.
        Bytes out = get_answer();
        out[0] = status;
        return out;
    }
    return Bytes{status};
}

// Mixes two timings: the network fields stay at their values from the last boot, while a newly
// written PN or internal code appears at once.
DiscoveryIdentity UnitState::identity() const {
    DiscoveryIdentity id;
    id.product_name = profile_.product_name;
    id.product_model = profile_.product_model;
    id.serial_field = serial_field_;
    id.ip = active_.local_ip;
    id.mac = active_.mac;
    id.tcp_port = active_.tcp_port;
    id.udp_port = active_.udp_port;
    id.firmware = profile_.firmware;
    id.part_number_field = pn_field_;
    return id;
}

}  // namespace unitsim

#pragma once
// What one simulated unit holds and how it answers each command, without sockets.
//
// A unit keeps three copies of its network configuration, as firmware of this kind
// does: the one its network runs on (`active`: the address it listens on and reports
// in discovery), the one it reports and edits (`config`: NET_CONFIG_GET and _SET work
// on it) and the one in flash (`flash`: a SET whose save flag is 1, or SAVE_FLASH,
// copies `config` there). A reboot loads `flash` into both others, so a new address or
// MAC takes effect only after a reboot, and only if it was saved.
//
// Product information (PN and internal code) is written straight to flash and shows
// in the next discovery answer: the PN in the part-number field, the internal code in
// the serial-number field, byte for byte as the tool sent them.

#include <array>
#include <map>
#include <optional>
#include <string>

#include "simulator/fault_plan.h"
#include "simulator/sim_codec.h"

namespace unitsim {

// The unit as it leaves the factory.
struct UnitProfile {
    int index = 1;  // 1-based position in the line
    std::string product_name = "KV";
    std::string product_model = "R20";
    std::string serial_number;
    std::array<std::uint8_t, 4> firmware{{2, 1, 4, 17}};
    NetRecord factory;
};

// The factory configuration of a unit at `ip` on a /24 whose gateway is .1.
NetRecord factory_record(const Ip4 &ip, const Mac &mac, std::uint16_t tcp_port, std::uint16_t discovery_port);

// The answer to one command and what the unit does next.
struct Reply {
    Bytes payload;
    bool reboot = false;  // RESET_DEVICE: the unit drops its connections and reboots
    std::string note;     // what the unit did, for the log
};

class UnitState {
public:
    explicit UnitState(UnitProfile profile, const UnitFaults &faults = UnitFaults());

    // Loads the stored configuration, as at power-up or after a reboot.
    void boot();

    // Carries out a command and forms its answer payload.
    Reply handle(std::uint8_t cmd, const Bytes &payload);
    // The answer of a unit that refuses the command with `status`, leaving its state alone.
    Bytes refusal(std::uint8_t cmd, std::uint8_t status) const;
    // Counts one more receipt of cmd and returns its number (1 for the first).
    int count_command(std::uint8_t cmd) { return ++command_counts_[cmd]; }

    DiscoveryIdentity identity() const;

    const UnitProfile &profile() const { return profile_; }
    const NetRecord &active() const { return active_; }
    const NetRecord &config() const { return config_; }
    const NetRecord &flash() const { return flash_; }
    const Bytes &part_number_field() const { return pn_field_; }
    const Bytes &serial_field() const { return serial_field_; }
    bool product_info_written() const { return product_info_written_; }
    int boots() const { return boots_; }
    const std::map<std::uint8_t, int> &command_counts() const { return command_counts_; }

    // The GET answer: status 1, record version 1, record length 38 (16 bits), the record.
    Bytes get_answer() const;

    // Used only where a port is picked at power-up (the unit was told port 0).
    void settle_tcp_port(std::uint16_t port);

private:
    UnitProfile profile_;
    NetRecord active_;
    NetRecord config_;
    NetRecord flash_;
    Bytes pn_field_;
    Bytes serial_field_;
    bool product_info_written_ = false;
    bool config_written_ = false;  // a SET was applied since the last boot
    bool readback_fault_ = false;
    std::optional<Mac> readback_mac_;
    int boots_ = 0;
    std::map<std::uint8_t, int> command_counts_;
};

}  // namespace unitsim

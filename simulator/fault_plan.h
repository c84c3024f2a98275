#pragma once
// Faults that a simulated unit plays on purpose, so that tests and rehearsals can see
// what the tool does with a misbehaving unit.
//
// A fault is written as one word, with an argument after "=" where it takes one:
//
//   refuse-get              NET_CONFIG_GET answered with status 0
//   set-fails               NET_CONFIG_SET answered with status 1 and not applied
//   status=CMD:V            CMD answered with status V and not carried out
//   silent=CMD              CMD gets no answer and is not carried out
//   close=CMD[:N]           after N bytes of the answer (default 0) the unit closes the
//                           connection in order
//   reset=CMD[:N]           after N bytes of the answer (default 0) the unit resets the
//                           connection
//   bad-magic=CMD           the answer carries the wrong frame magic AA 55 AA 55
//   split-header=CMD[:K]    the answer's header leaves in two writes, the first K bytes
//                           (default 7), a pause of 100 ms, then the rest
//   wrong-echo=CMD[:CODE]   the answer carries another command code (default CMD ^ 0x80)
//   delay=CMD:MS            the answer leaves MS milliseconds late
//   answer-size=CMD:N       the answer payload cut, or padded with zeros, to N bytes
//   discovery-from=IP       discovery answers leave from IP, not from the unit's address
//   no-discovery            the unit never answers discovery requests
//   discovery-size=N        discovery answers cut or zero-padded to N bytes
//   readback-mac[=MAC]      once a configuration has been written, NET_CONFIG_GET reports
//                           MAC (default: the written MAC with its last byte inverted)
//   slow-reboot=MS          a reboot takes MS milliseconds
//
// CMD is a command name or code (GET, SET, SAVE, PRODUCT, RESET, NET_CONFIG_GET, 0x30);
// CMD#K limits the fault to the K-th time the unit receives that command (counted from
// the simulator's start, across connections and reboots), so that e.g. only the
// verifying read-back of a batch is hit: silent=GET#2.
//
// Which units: "3", "2-5", or "*" for all of them. On the command line
// "--fault 3:refuse-get,silent=SAVE"; in a scenario file one line per group,
// "3 refuse-get silent=SAVE", with "#" starting a comment.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simulator/sim_codec.h"

namespace unitsim {

enum class FaultKind { Status, Silent, Close, Reset, BadMagic, SplitHeader, WrongEcho, Delay, AnswerSize };

struct CommandFault {
    FaultKind kind = FaultKind::Silent;
    std::uint8_t cmd = 0;
    int occurrence = 0;  // 0: every time; K: only the K-th time
    int value = 0;       // status, byte count, split point, code, milliseconds or size
};

// What the unit does with one received command.
struct Treatment {
    bool silent = false;
    std::optional<std::uint8_t> status;  // refuse with this status instead of carrying out
    std::optional<std::size_t> close_after;
    std::optional<std::size_t> reset_after;
    bool bad_magic = false;
    std::optional<std::size_t> split_at;
    std::optional<std::uint8_t> echo;
    int delay_ms = 0;
    std::optional<std::size_t> answer_size;
    std::vector<std::string> names;  // the faults that applied, for the log
};

struct UnitFaults {
    std::vector<CommandFault> commands;
    std::optional<Ip4> discovery_from;
    bool no_discovery = false;
    std::optional<std::size_t> discovery_size;
    bool readback_mac = false;
    std::optional<Mac> readback_mac_value;
    std::optional<int> reboot_ms;

    // The treatment of the occurrence-th receipt (1-based) of cmd.
    Treatment treatment(std::uint8_t cmd, int occurrence) const;
    bool empty() const;
};

class FaultPlan {
public:
    // Adds faults for a unit selector; false with a reason on a malformed text.
    bool add(const std::string &units, const std::string &faults, std::string *error);
    // "--fault" form: "UNITS:FAULT[,FAULT...]".
    bool add_flag(const std::string &text, std::string *error);
    // A scenario file's text, line by line.
    bool add_scenario(const std::string &text, std::string *error);

    // Everything that applies to unit `index` (1-based) of a line of `count` units.
    UnitFaults for_unit(int index) const;
    // The highest unit number named explicitly, to check it against the line's size.
    int highest_unit() const { return highest_; }

private:
    struct Group {
        int first = 1;
        int last = 1;  // -1: to the end of the line
        std::vector<std::string> words;
    };
    std::vector<Group> groups_;
    int highest_ = 0;
};

// Applies one fault word to a unit's faults; false with a reason when malformed.
bool apply_fault_word(const std::string &word, UnitFaults *faults, std::string *error);

}  // namespace unitsim

/*
 * Parses the text form of faults and works out what each unit does with a received command.
 * FaultPlan keeps a group of words for each unit selector; add tries the words on a scratch
 * UnitFaults first, so only groups that parse are stored. for_unit replays the words of the
 * matching groups into a fresh UnitFaults, and UnitFaults::treatment then merges the command
 * faults that fit one receipt of a command. add_flag and add_scenario only cut their text into
 * selector and faults and leave the rest to add.
 */
#include "simulator/fault_plan.h"

#include <cstdlib>
#include <sstream>

namespace unitsim {

namespace {

// Base 0 lets strtol choose the base from the prefix: "0x10" is 16, "010" is 8 and "10" is 10. The
// whole text must be a number within min to max, so "5ms" is refused, and a number too large for
// long is clamped by strtol and then fails the range check. *out is left alone on failure.
bool parse_int(const std::string &text, int min, int max, int *out) {
    if (text.empty())
        return false;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || v < min || v > max)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// Runs of separators count as one, and those at either end are dropped, so no empty word is
// returned: "a,, b" gives "a" and "b".
std::vector<std::string> split_words(const std::string &text, const std::string &separators) {
    std::vector<std::string> words;
    std::string current;
    for (char c : text) {
        if (separators.find(c) != std::string::npos) {
            if (!current.empty())
                words.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        words.push_back(current);
    return words;
}

// default_value counts only where needs_value is false and the word gives no value.
struct KindName {
    const char *name;
    FaultKind kind;
    bool needs_value;
    int default_value;
};

// The -1 of wrong-echo is not used: its default is computed from the command. Silent and bad-magic
// take no value at all, so their 0 is just stored.
const KindName kCommandKinds[] = {
    {"status", FaultKind::Status, true, 0},          {"silent", FaultKind::Silent, false, 0},
    {"close", FaultKind::Close, false, 0},           {"reset", FaultKind::Reset, false, 0},
    {"bad-magic", FaultKind::BadMagic, false, 0},    {"split-header", FaultKind::SplitHeader, false, 7},
    {"wrong-echo", FaultKind::WrongEcho, false, -1}, {"delay", FaultKind::Delay, true, 0},
    {"answer-size", FaultKind::AnswerSize, true, 0},
};

// "CMD[#K][:VALUE]" for a command fault.
bool parse_command_fault(const KindName &kind, const std::string &arg, CommandFault *out, std::string *error) {
    // The colon is split off before the "#". For status=SAVE#2:1 the argument is "SAVE#2:1": the
    // selector is "SAVE#2", the value "1", the command SAVE and the occurrence 2.
    std::string selector = arg;
    std::string value;
    const auto colon = arg.find(':');
    if (colon != std::string::npos) {
        selector = arg.substr(0, colon);
        value = arg.substr(colon + 1);
    }
    std::string cmd_text = selector;
    out->occurrence = 0;
    const auto hash = selector.find('#');
    if (hash != std::string::npos) {
        cmd_text = selector.substr(0, hash);
        if (!parse_int(selector.substr(hash + 1), 1, 1000000, &out->occurrence)) {
            *error = "bad occurrence in \"" + arg + "\"";
            return false;
        }
    }
    auto cmd = parse_command(cmd_text);
    if (!cmd) {
        *error = "unknown command \"" + cmd_text + "\"";
        return false;
    }
    out->kind = kind.kind;
    out->cmd = *cmd;
    // An empty value after the colon counts as none, so close=GET: is the same as close=GET.
    if (value.empty()) {
        if (kind.needs_value) {
            *error = std::string(kind.name) + " needs a value: " + kind.name + "=CMD:VALUE";
            return false;
        }
        // Flipping the top bit gives a code that differs from the command's own: 0x30 becomes
        // 0xB0.
        out->value = kind.kind == FaultKind::WrongEcho ? (*cmd ^ 0x80) : kind.default_value;
        return true;
    }
    // Status and wrong-echo values are cast to one byte in treatment, so a larger number would be
    // cut there without notice; it is refused here instead.
    const int max = (kind.kind == FaultKind::Status || kind.kind == FaultKind::WrongEcho) ? 0xFF : 65535;
    if (kind.kind == FaultKind::Silent || kind.kind == FaultKind::BadMagic || !parse_int(value, 0, max, &out->value)) {
        *error = "bad value in \"" + std::string(kind.name) + "=" + arg + "\"";
        return false;
    }
    return true;
}

}  // namespace

bool apply_fault_word(const std::string &word, UnitFaults *f, std::string *error) {
    const auto eq = word.find('=');
    // Without "=", eq is npos and substr takes the whole word. Only the first "=" splits.
    const std::string name = word.substr(0, eq);
    const std::string arg = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    const bool has_arg = eq != std::string::npos;
    int n = 0;

    // These two are short forms of status=NET_CONFIG_GET:0 and status=NET_CONFIG_SET:1, for every
    // occurrence.
    if (name == "refuse-get" && !has_arg) {
        f->commands.push_back({FaultKind::Status, CMD_NET_CONFIG_GET, 0, 0});
        return true;
    }
    if (name == "set-fails" && !has_arg) {
        f->commands.push_back({FaultKind::Status, CMD_NET_CONFIG_SET, 0, 1});
        return true;
    }
    for (const auto &kind : kCommandKinds) {
        if (name != kind.name)
            continue;
        CommandFault fault;
        if (!has_arg || !parse_command_fault(kind, arg, &fault, error)) {
            if (!has_arg)
                *error = std::string(kind.name) + " needs a command: " + kind.name + "=CMD";
            return false;
        }
        f->commands.push_back(fault);
        return true;
    }
    if (name == "discovery-from" && has_arg) {
        f->discovery_from = parse_ip(arg);
        if (f->discovery_from)
            return true;
    } else if (name == "no-discovery" && !has_arg) {
        f->no_discovery = true;
        return true;
    } else if (name == "discovery-size" && has_arg && parse_int(arg, 0, 4096, &n)) {
        f->discovery_size = static_cast<std::size_t>(n);
        return true;
    } else if (name == "readback-mac") {
        // May be set even though the MAC then proves malformed, so after a false return the
        // UnitFaults should be thrown away, as add does with its scratch copy.
        f->readback_mac = true;
        if (!has_arg)
            return true;
        f->readback_mac_value = parse_mac(arg);
        if (f->readback_mac_value)
            return true;
    } else if (name == "slow-reboot" && has_arg && parse_int(arg, 0, 3600000, &n)) {
        f->reboot_ms = n;
        return true;
    }
    *error = "unknown or malformed fault \"" + word + "\"";
    return false;
}

// Faults of different kinds add up: delay=GET:200 with bad-magic=GET gives a late answer with the
// wrong magic. For two of the same kind the later one in the list wins, though names lists both.
Treatment UnitFaults::treatment(std::uint8_t cmd, int occurrence) const {
    Treatment t;
    for (const auto &f : commands) {
        // Occurrence 0 fits every receipt. For silent=GET#2, receipts 1 and 3 of GET are skipped
        // here and only the second goes unanswered.
        if (f.cmd != cmd || (f.occurrence != 0 && f.occurrence != occurrence))
            continue;
        const auto v = static_cast<std::size_t>(f.value);
        switch (f.kind) {
        case FaultKind::Status:
            t.status = static_cast<std::uint8_t>(f.value);
            t.names.push_back("status");
            break;
        case FaultKind::Silent:
            t.silent = true;
            t.names.push_back("silent");
            break;
        case FaultKind::Close:
            t.close_after = v;
            t.names.push_back("close");
            break;
        case FaultKind::Reset:
            t.reset_after = v;
            t.names.push_back("reset");
            break;
        case FaultKind::BadMagic:
            t.bad_magic = true;
            t.names.push_back("bad-magic");
            break;
        case FaultKind::SplitHeader:
            t.split_at = v;
            t.names.push_back("split-header");
            break;
        case FaultKind::WrongEcho:
            t.echo = static_cast<std::uint8_t>(f.value);
            t.names.push_back("wrong-echo");
            break;
        case FaultKind::Delay:
            t.delay_ms = f.value;
            t.names.push_back("delay");
            break;
        case FaultKind::AnswerSize:
            t.answer_size = v;
            t.names.push_back("answer-size");
            break;
        }
    }
    return t;
}

bool UnitFaults::empty() const {
    // readback_mac_value needs no test of its own, as apply_fault_word sets readback_mac before
    // it.
    return commands.empty() && !discovery_from && !no_discovery && !discovery_size && !readback_mac && !reboot_ms;
}

bool FaultPlan::add(const std::string &units, const std::string &faults, std::string *error) {
    Group g;
    if (units == "*") {
        g.first = 1;
        // -1 leaves the range open, as the size of the line is not known here. highest_ stays as
        // it is, so "*" fits a line of any size.
        g.last = -1;
    } else {
        const auto dash = units.find('-');
        const std::string a = units.substr(0, dash);
        // A single number is a range of one: "3" gives 3 to 3, "2-5" gives 2 to 5, and "5-2" is
        // refused.
        const std::string b = dash == std::string::npos ? a : units.substr(dash + 1);
        if (!parse_int(a, 1, 100000, &g.first) || !parse_int(b, 1, 100000, &g.last) || g.last < g.first) {
            *error = "bad unit selector \"" + units + "\" (use 3, 2-5 or *)";
            return false;
        }
        if (g.last > highest_)
            highest_ = g.last;
    }
    g.words = split_words(faults, ", \t");
    if (g.words.empty()) {
        *error = "no fault given for units " + units;
        return false;
    }
    // A trial run whose result is dropped. It makes a bad word fail when the plan is read, and it
    // is why for_unit can ignore errors.
    UnitFaults check;
    for (const auto &w : g.words)
        if (!apply_fault_word(w, &check, error))
            return false;
    groups_.push_back(g);
    return true;
}

bool FaultPlan::add_flag(const std::string &text, std::string *error) {
    // Only the first colon separates the units; later ones belong to the faults, as in
    // 2:status=GET:1.
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        *error = "a fault is written UNITS:FAULT[,FAULT...], e.g. 2:refuse-get";
        return false;
    }
    return add(text.substr(0, colon), text.substr(colon + 1), error);
}

bool FaultPlan::add_scenario(const std::string &text, std::string *error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so the number in an error is the one an editor
        // shows.
        ++number;
        // A comment starts with a "#" at the start of a line or after a blank; the "#"
        // of an occurrence (silent=GET#2) stays.
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
                line.erase(i);
                break;
            }
        }
        // "\r" is a separator so that files with Windows line ends work. Commas stay inside the
        // words and are split later by add.
        const auto words = split_words(line, " \t\r");
        if (words.empty())
            continue;
        // A line with a selector and nothing after it leaves rest empty, which add reports as a
        // missing fault.
        std::string rest;
        for (std::size_t i = 1; i < words.size(); ++i)
            rest += words[i] + " ";
        std::string why;
        // Groups from the lines before a bad one stay in the plan, so a caller should not use the
        // plan after false.
        if (!add(words[0], rest, &why)) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

UnitFaults FaultPlan::for_unit(int index) const {
    UnitFaults f;
    std::string ignored;
    for (const auto &g : groups_) {
        // Unit 4 gets the groups "4", "2-5" and "*". They are applied in the order they were
        // added, so for a setting that holds one value, such as slow-reboot, the last group that
        // names it decides.
        if (index < g.first || (g.last >= 0 && index > g.last))
            continue;
        for (const auto &w : g.words)
            apply_fault_word(w, &f, &ignored);
    }
    return f;
}

}  // namespace unitsim

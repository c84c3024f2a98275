/*
 * Turns the argument list into a filled SimOptions or into a text for the caller to print. The
 * options are declared with their defaults as text, QCommandLineParser splits the arguments, and
 * the values are then converted and checked one after another, the first bad one ending the run
 * with its reason. Values go straight into the caller's struct as the checks proceed, so after an
 * Error it is partly filled and must not be used. Faults gather from the flags first and the
 * scenario file second, and are compared with the number of units only when both are in.
 */
#include "simulator/sim_options.h"

#include <QCommandLineParser>
#include <QFile>

namespace unitsim {

namespace {

const char kDescription[] =
    "Simulated Korvane LiDAR units for trying and testing the production tool without hardware.\n"
    "Each unit answers discovery requests on UDP and the control protocol on TCP, keeps its\n"
    "own network configuration, MAC, serial number, firmware, PN and internal code, and\n"
    "reboots with its stored configuration when told to.\n"
    "\n"
    "Placement:\n"
    "  loopback (default, no privileges): units at 127.0.0.100, .101, ...; type 127.0.0.100\n"
    "    into the tool's connection bar. Discovery requests sent to 127.0.0.255 reach all units.\n"
    "  virtual subnet (root): scripts/virtual_line.sh starts the simulator inside a network\n"
    "    namespace with --first-ip 10.10.10.100 --manage-addresses, and the tool in another.\n"
    "  --line: all units share the factory address and only one is powered at a time; after\n"
    "    it has rebooted it leaves the bench and the next one powers up.\n"
    "    --swap-after 1000-4000: the operator takes 1 to 4 s over each swap (random).\n"
    "    --leave-powered: a careless operator, who leaves the unit just written powered\n"
    "    beside the next one (until that one has rebooted too).\n"
    "    --swap-on-key: the next unit powers up only on Enter; \"SWAP {unit}\" on standard\n"
    "    output says that the bench waits (the operator of several slots: slot_line).";

// Appended to helpText() by hand, so it lands after the option table. The fault words are parsed
// by FaultPlan and not in this file, so a fault added there shows up in the help only if it is
// added here too.
const char kMoreHelp[] =
    "\n"
    "Keys on standard input (one command a line):\n"
    "  Enter or next   line mode: the unit on the bench leaves, the next one powers up\n"
    "  off N / on N    power unit N off / on\n"
    "  dump            write the state file now and print the state\n"
    "  quit            stop (as do Ctrl+C and SIGTERM)\n"
    "\n"
    "Faults (--fault UNITS:FAULT[,FAULT...], UNITS = 3, 2-5 or *; or a scenario file with\n"
    "lines \"UNITS FAULT FAULT...\" and # comments):\n"
    "  refuse-get              NET_CONFIG_GET answered with status 0\n"
    "  set-fails               NET_CONFIG_SET answered with status 1, nothing applied\n"
    "  status=CMD:V            CMD answered with status V, not carried out\n"
    "  silent=CMD              no answer to CMD, not carried out\n"
    "  close=CMD[:N]           the connection closed after N bytes of the answer (default 0)\n"
    "  reset=CMD[:N]           the connection reset after N bytes of the answer (default 0)\n"
    "  bad-magic=CMD           the answer starts AA 55 AA 55 instead of 55 AA 55 AA\n"
    "  split-header=CMD[:K]    the answer header sent in two writes, K bytes first (default 7)\n"
    "  wrong-echo=CMD[:CODE]   the answer carries another command code (default CMD^0x80)\n"
    "  delay=CMD:MS            the answer sent MS ms late\n"
    "  answer-size=CMD:N       the answer payload cut or zero-padded to N bytes\n"
    "  discovery-from=IP       discovery answers sent from IP instead of the unit's address\n"
    "  no-discovery            no answer to discovery requests\n"
    "  discovery-size=N        discovery answers cut or zero-padded to N bytes\n"
    "  readback-mac[=MAC]      after a configuration write, GET reports MAC (default: the\n"
    "                          written MAC with its last byte inverted)\n"
    "  slow-reboot=MS          a reboot takes MS ms\n"
    "CMD is GET, SET, SAVE, PRODUCT, RESET, a full name (NET_CONFIG_GET) or a code (0x30);\n"
    "CMD#K hits only the K-th time the unit receives CMD (e.g. silent=GET#2: the read-back).\n"
    "\n"
    "Output: human-readable events on standard error; on standard output a line\n"
    "\"READY {json}\" once every unit is up (addresses, ports, MACs), and the state on \"dump\".\n"
    "Exit status: 0 after a clean stop, 1 when a unit cannot start, 2 on a bad command line.\n";

// Leaves *out untouched on failure. Empty, negative and non-numeric texts fail in toUInt(); 0
// passes, because the port options use it for "any free port".
bool read_port(const QString &text, std::uint16_t *out) {
    bool ok = false;
    const uint v = text.toUInt(&ok);
    // The upper bound has to be tested before the narrowing cast, which would wrap: 70000 would
    // silently become port 4464.
    if (!ok || v > 65535)
        return false;
    *out = static_cast<std::uint16_t>(v);
    return true;
}

// "MS" or "MIN-MAX", milliseconds, MIN not above MAX.
bool read_swap_pause(const QString &text, int *min_ms, int *max_ms) {
    // A single number gives one part, which is both first and last: "1500" sets both ends to 1500,
    // "1000-4000" sets 1000 and 4000. A leading minus makes an empty first part, so "-5" fails the
    // conversion.
    const QStringList parts = text.split('-');
    // Without this, "1-2-3" would pass as 1 to 3, since only the first and last parts are read.
    if (parts.size() > 2)
        return false;
    bool ok_min = false, ok_max = false;
    *min_ms = parts.first().toInt(&ok_min);
    *max_ms = parts.last().toInt(&ok_max);
    // Both outputs are already written when this returns false, as for "4000-1000", so callers
    // must drop them then.
    return ok_min && ok_max && *min_ms >= 0 && *min_ms <= *max_ms;
}

}  // namespace

// Expects a freshly made *o: faults are added to what it already holds, not replaced. *text is
// written on Help and Error and left alone on Run.
ParseOutcome parse_options(const QStringList &arguments, SimOptions *o, QString *text) {
    QCommandLineParser p;
    p.setApplicationDescription(kDescription);
    // Makes "-units 5" mean --units 5; by default Qt would read it as the run of short options -u,
    // -n, -i and so on.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    // Defaults are strings and come back from value() when the option is absent, so they pass
    // through the same conversion and range checks as typed values. A bad default would therefore
    // make every plain start fail.
    const QCommandLineOption units({"n", "units"}, "Number of units (default 3).", "N", "3");
    const QCommandLineOption line("line", "Line mode: one unit powered at a time, all at the first address.");
    const QCommandLineOption first_ip("first-ip", "Address of the first unit (default 127.0.0.100).", "IP",
                                      "127.0.0.100");
    const QCommandLineOption tcp_port("tcp-port", "The units' TCP control port (default 6000; 0: any free port).",
                                      "PORT", "6000");
    const QCommandLineOption discovery_port("discovery-port",
                                            "The units' UDP discovery port (default 5000; 0: any free port).", "PORT",
                                            "5000");
    const QCommandLineOption reboot_ms("reboot-ms", "How long a reboot takes (default 1500).", "MS", "1500");
    const QCommandLineOption swap_after("swap-after",
                                        "Line mode: the next unit powers up MS (or a random time from MIN to MAX) "
                                        "after the last one has rebooted (default 0).",
                                        "MS|MIN-MAX", "0");
    const QCommandLineOption leave_powered("leave-powered",
                                           "Line mode: the rebooted unit stays powered beside the next one.");
    const QCommandLineOption swap_on_key("swap-on-key",
                                         "Line mode: after a reboot the next unit powers up only on Enter; "
                                         "\"SWAP N\" on standard output when unit N has left the bench.");
    const QCommandLineOption fault("fault", "Fault for some units, UNITS:FAULT[,FAULT...]; repeatable.",
                                   "UNITS:FAULTS");
    const QCommandLineOption scenario("scenario", "Read faults from a scenario file.", "FILE");
    const QCommandLineOption log("log", "Write every frame, datagram and event as JSON lines.", "FILE");
    const QCommandLineOption state("state", "Keep the units' state in this JSON file (rewritten on every change).",
                                   "FILE");
    const QCommandLineOption verbose("verbose", "Show frames and datagrams on the console too.");
    const QCommandLineOption manage("manage-addresses",
                                    "Add the units' addresses to DEVICE as they change (inside the virtual "
                                    "line's namespace only).",
                                    "DEVICE");
    const QCommandLineOption name("product-name", "Product name the units report (default KV).", "TEXT", "KV");
    const QCommandLineOption model("product-model", "Product model (default R20).", "TEXT", "R20");
    const QCommandLineOption firmware("firmware", "Firmware version (default 2.1.4.17).", "A.B.C.D", "2.1.4.17");
    const QCommandLineOption serial("serial-prefix", "Serial numbers: prefix and the unit's number (default KR2024).",
                                    "TEXT", "KR2024");
    const QCommandLineOption mac("first-mac", "Factory MAC of unit 1; the others count up (default 00:1C:4B:10:00:01).",
                                 "MAC", "00:1C:4B:10:00:01");
    // Has no default: whether it was given at all, read with isSet(), is what switches from
    // simulating to probing.
    const QCommandLineOption probe("probe",
                                   "Do not simulate: ask the units at ADDRESS (a broadcast address such as "
                                   "127.0.0.255) for discovery answers and their configuration, print them, exit.",
                                   "ADDRESS");
    const QCommandLineOption probe_port("probe-port", "Local UDP port of the probe (default: any).", "PORT", "0");
    const QCommandLineOption probe_ms("probe-ms", "How long the probe listens (default 1000).", "MS", "1000");
    // An option declared above but left out of this list is refused as unknown on the command
    // line.
    p.addOptions({help,          units,       line,     first_ip, tcp_port, discovery_port, reboot_ms,  swap_after,
                  leave_powered, swap_on_key, fault,    scenario, log,      state,          verbose,    manage,
                  name,          model,       firmware, serial,   mac,      probe,          probe_port, probe_ms});

    // parse(), unlike process(), neither prints nor exits, which leaves output and exit status to
    // the caller. It skips the first argument as the program name.
    if (!p.parse(arguments)) {
        *text = p.errorText();
        return ParseOutcome::Error;
    }
    // Comes before the value checks, so "--units 0 --help" still shows the help. An unknown option
    // beside --help is an Error, since parse() has already failed.
    if (p.isSet(help)) {
        *text = p.helpText() + kMoreHelp;
        return ParseOutcome::Help;
    }
    if (!p.positionalArguments().isEmpty()) {
        *text = "unexpected argument: " + p.positionalArguments().first();
        return ParseOutcome::Error;
    }

    // Stores the reason and yields Error, so that each check below can leave in one statement.
    auto fail = [text](const QString &why) {
        *text = why;
        return ParseOutcome::Error;
    };
    bool ok = false;
    o->line.units = p.value(units).toInt(&ok);
    // toInt() returns 0 with ok false for text such as "abc"; ok is needed to tell bad input from
    // a number. The count must be settled before the fault check further down compares against it.
    if (!ok || o->line.units < 1 || o->line.units > 254)
        return fail("--units takes a number from 1 to 254");
    o->line.line_mode = p.isSet(line);
    const auto ip = parse_ip(p.value(first_ip).toStdString());
    if (!ip)
        return fail("--first-ip takes a dotted IPv4 address");
    o->line.first_ip = *ip;
    if (!read_port(p.value(tcp_port), &o->line.tcp_port))
        return fail("--tcp-port takes a port number");
    if (!read_port(p.value(discovery_port), &o->line.discovery_port))
        return fail("--discovery-port takes a port number");
    o->line.reboot_ms = p.value(reboot_ms).toInt(&ok);
    // "-1" converts without error, so the sign needs its own test; 0 is accepted.
    if (!ok || o->line.reboot_ms < 0)
        return fail("--reboot-ms takes a number of milliseconds");
    if (!read_swap_pause(p.value(swap_after), &o->line.swap_min_ms, &o->line.swap_max_ms))
        return fail("--swap-after takes milliseconds, MS or MIN-MAX");
    o->line.leave_powered = p.isSet(leave_powered);
    o->line.swap_on_key = p.isSet(swap_on_key);
    // Reads line_mode, so it has to stay below the assignment from --line.
    if (o->line.swap_on_key && !o->line.line_mode)
        return fail("--swap-on-key needs --line");
    o->line.product_name = p.value(name).toStdString();
    o->line.product_model = p.value(model).toStdString();
    o->line.serial_prefix = p.value(serial).toStdString();
    const auto fw = parse_ip(p.value(firmware).toStdString());  // four dotted bytes, like an address
    if (!fw)
        return fail("--firmware takes four dotted numbers, e.g. 2.1.4.17");
    o->line.firmware = *fw;
    const auto first_mac = parse_mac(p.value(mac).toStdString());
    if (!first_mac)
        return fail("--first-mac takes six hexadecimal bytes, e.g. 00:1C:4B:10:00:01");
    o->line.first_mac = *first_mac;

    std::string why;
    // Each --fault adds to the same plan, and the message quotes the flag that failed, since
    // several may be given.
    for (const QString &flag : p.values(fault))
        if (!o->faults.add_flag(flag.toStdString(), &why))
            return fail("--fault " + flag + ": " + QString::fromStdString(why));
    // value() returns the last occurrence, so of several --scenario options only the last file is
    // read. Its faults join those from the flags.
    if (p.isSet(scenario)) {
        QFile f(p.value(scenario));
        if (!f.open(QIODevice::ReadOnly))
            return fail("cannot read the scenario " + p.value(scenario) + ": " + f.errorString());
        if (!o->faults.add_scenario(f.readAll().toStdString(), &why))
            return fail("scenario " + p.value(scenario) + ", " + QString::fromStdString(why));
    }
    // Has to follow both fault sources and the unit count. With --units 3, a fault for unit 5 is
    // refused with "a fault names unit 5 of a line of 3", instead of waiting for a unit that will
    // not exist.
    if (o->faults.highest_unit() > o->line.units)
        return fail(QString("a fault names unit %1 of a line of %2").arg(o->faults.highest_unit()).arg(o->line.units));

    o->log_path = p.value(log);
    o->state_path = p.value(state);
    o->verbose = p.isSet(verbose);
    o->manage_device = p.value(manage);
    // The simulation options above have been checked by now, so a bad --units is an Error in probe
    // mode too.
    o->probe = p.isSet(probe);
    o->probe_target = p.value(probe);
    if (!read_port(p.value(probe_port), &o->probe_port))
        return fail("--probe-port takes a port number");
    o->probe_ms = p.value(probe_ms).toInt(&ok);
    // Unlike --reboot-ms, 0 is refused here: the probe must listen for at least 1 ms.
    if (!ok || o->probe_ms < 1)
        return fail("--probe-ms takes a number of milliseconds");
    return ParseOutcome::Run;
}

}  // namespace unitsim

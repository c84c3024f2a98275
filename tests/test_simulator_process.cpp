// uses-discovery-ports: the simulator binds UDP 5000 and the test asks from 8082, as
// the tool does.
//
// The unit_simulator program run as a process on loopback (127.0.0.170 to .179):
// its command line, the bytes its units answer, the log of what they received, the
// state file, line mode driven from standard input, a scenario file of faults, and a
// clean stop on SIGTERM.

#include <QTemporaryDir>
#include <QtTest>

#include "simulator/sim_codec.h"
#include "support/discovery_ports.h"
#include "support/simulator_support.h"
#include "support/wine.h"

using namespace korvane;

using namespace unitsim;
using simtest::bytes_of;
using simtest::payload_of;
using simtest::SimulatorProcess;
using simtest::UnitClient;
using simtest::wait_until;

namespace {

constexpr std::uint16_t kToolPort = 8082;

// The state file's entry for a unit.
QJsonObject unit_in(const QJsonObject &state, int index) {
    // Units are numbered from 1, as on the command line, so unit 2 is array element 1. A missing
    // file entry or unit gives an empty object, whose fields read as "" or 0, so this can be
    // polled before the simulator has written its state.
    return state.value("units").toArray().at(index - 1).toObject();
}

// Compares the whole hex string exactly, so callers give upper-case digits without spaces. The
// file is read afresh on each call, which lets wait_until poll it while the simulator is still
// writing.
bool log_has(const QString &path, const QString &kind, const QString &dir, const QString &hex) {
    for (const QJsonObject &r : simtest::read_json_lines(path))
        if (r.value("kind").toString() == kind && r.value("dir").toString() == dir && r.value("hex").toString() == hex)
            return true;
    return false;
}

// Runs the simulator for cases where it should end by itself. Returns its exit code, or -1 with
// *output untouched if it did not start or finish in time.
int run_to_end(const QStringList &arguments, QByteArray *output) {
    QProcess p;
    // Standard error is merged in, so a test finds the message whichever stream it was printed on.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(UNIT_SIMULATOR_PATH, arguments);
    // A bound only: the program ends at once, but under Wine, beside other tests, a
    // process start alone has taken over ten seconds.
    if (!p.waitForFinished(waits::EVENT_MS)) {
        p.kill();
        // Waits for the killed process to go, so that the QProcess is not destroyed while it still
        // runs.
        p.waitForFinished();
        return -1;
    }
    *output = p.readAll();
    return p.exitCode();
}

}  // namespace

class TestSimulatorProcess : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this before the other slots, so a skip here leaves out the whole class, the
    // command-line tests included.
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void help_and_a_bad_command_line() {
        QByteArray out;
        QCOMPARE(run_to_end({"--help"}, &out), 0);
        for (const char *word : {"--units", "--line", "--fault", "--scenario", "--log", "--state", "refuse-get",
                                 "discovery-from", "slow-reboot", "127.0.0.100"})
            QVERIFY2(out.contains(word), word);
    }

    // Each row pairs a faulty command line with a piece of text the output must contain, so that a
    // rejection for some other reason does not pass.
    void bad_command_lines_exit_with_2_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says");
        QTest::newRow("no units") << QStringList{"--units", "0"} << "--units";
        QTest::newRow("unknown fault") << QStringList{"--fault", "1:wobble"} << "wobble";
        // With -n 2 the units are 1 and 2, so 3 is the first number past the end.
        QTest::newRow("fault past the line") << QStringList{"-n", "2", "--fault", "3:refuse-get"} << "unit 3";
        QTest::newRow("bad address") << QStringList{"--first-ip", "127.0.0"} << "--first-ip";
        QTest::newRow("missing scenario") << QStringList{"--scenario", "/nonexistent/x"} << "scenario";
        QTest::newRow("stray argument") << QStringList{"extra"} << "extra";
    }
    void bad_command_lines_exit_with_2() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        QByteArray out;
        // Exit code 2 stands for a bad command line. The tests of held ports below expect 1, and
        // -1 would mean that run_to_end gave up.
        QCOMPARE(run_to_end(arguments, &out), 2);
        QVERIFY2(out.contains(says.toUtf8()), out.constData());
    }

    // One session in a fixed order: discover, read the configuration, write it back changed, write
    // the product data, reset, then check the same facts in the state file, over discovery and in
    // the log.
    void units_answer_the_tool_byte_for_byte_and_keep_their_state() {
        SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
        QTemporaryDir dir;
        const QString log = dir.filePath("units.jsonl");
        const QString state = dir.filePath("units.json");
        SimulatorProcess sim;
        QVERIFY(
            sim.start({"-n", "2", "--first-ip", "127.0.0.170", "--reboot-ms", "300", "--log", log, "--state", state}));
        QCOMPARE(sim.ready().value("units").toArray().size(), 2);
        QCOMPARE(unit_in(sim.ready(), 2).value("address").toString(), QString("127.0.0.171"));

        // Discovery as the tool does it: from port 8082 to the subnet's .255, port 5000.
        auto answers = simtest::discover("127.0.0.255", 5000, kToolPort, waits::EVENT_MS, 2);
        QCOMPARE(answers.size(), std::size_t(2));
        for (const auto &a : answers) {
            QVERIFY(a.datagram.size() >= 106);
            // The address inside the answer must equal the one the datagram came from. The
            // discovery-from fault in the scenario test makes these two differ.
            QCOMPARE(ip_text(parse_discovery_answer(a.datagram)->ip), a.source);
        }
        QVERIFY(wait_until([&] { return log_has(log, "udp", "in", "5241444C01010100"); }));

        UnitClient c;
        QVERIFY(c.connect("127.0.0.170", 6000));
        QVERIFY(c.send(bytes_of("55AA55AA013000000000000001008DBD")));
        const Bytes get = c.read_frame();
        // The length field 2C00 is low byte first, 44 bytes of payload. They follow a 14-byte
        // header: 4 bytes (01012600, where 26 hex is 38), the 38-byte record and 2 closing bytes,
        // 4 + 38 + 2 = 44. The last 2 bytes of the frame are the CRC, which is why the closing
        // bytes are read from end - 4 to end - 2.
        QCOMPARE(to_hex(Bytes(get.begin(), get.begin() + 8)), std::string("55AA55AA01302C00"));
        QCOMPARE(to_hex(Bytes(get.begin() + 14, get.begin() + 18)), std::string("01012600"));
        QCOMPARE(to_hex(Bytes(get.end() - 4, get.end() - 2)), std::string("0000"));
        QVERIFY(frame_crc_ok(get));

        // Starting from the record just read means that only the address and MAC change; the
        // gateway, port and other fields go back as they came.
        NetRecord wanted = *decode_record(get.data() + 14 + 4, 38);
        QCOMPARE(ip_text(wanted.local_ip), std::string("127.0.0.170"));
        QCOMPARE(ip_text(wanted.gateway), std::string("127.0.0.1"));
        QCOMPARE(wanted.tcp_port, std::uint16_t(6000));
        wanted.local_ip = {{127, 0, 0, 178}};
        wanted.mac = {{0x02, 0x4B, 0x01, 0x00, 0x00, 0x05}};
        Bytes set = encode_record(wanted);
        set.push_back(1);
        set.push_back(0);
        QCOMPARE(simtest::status_of(c.exchange(CMD_NET_CONFIG_SET, set, 2)), 0);
        // Two fixed-width fields back to back, 32 bytes of part number and 16 of serial number, so
        // the serial number starts at offset 32 however short the part number is.
        Bytes product = text_field("KV-R20-202605-001", 32);
        const Bytes code = text_field("A-0005", 16);
        product.insert(product.end(), code.begin(), code.end());
        QCOMPARE(simtest::status_of(c.exchange(CMD_PRODUCT_INFO_SET, product, 3)), 0);
        const Bytes reset = c.exchange(CMD_RESET_DEVICE, Bytes(), 4);
        QCOMPARE(decode_header(reset.data()).cmd, CMD_RESET_DEVICE);

        // The state file follows the reboot; the unit comes back where it was told.
        QVERIFY(wait_until([&] {
            // Both conditions are needed: the phase is also "on" before the reset takes effect,
            // and only a boot count of 2 shows that the unit has restarted since.
            const QJsonObject u = unit_in(simtest::read_json_file(state), 1);
            return u.value("phase").toString() == "on" && u.value("boots").toInt() == 2;
        }));
        const QJsonObject u1 = unit_in(simtest::read_json_file(state), 1);
        QCOMPARE(u1.value("address").toString(), QString("127.0.0.178"));
        QCOMPARE(u1.value("active").toObject().value("mac").toString(), QString("02:4B:01:00:00:05"));
        QCOMPARE(u1.value("part_number").toString(), QString("KV-R20-202605-001"));
        QCOMPARE(u1.value("serial_number").toString(), QString("A-0005"));
        QCOMPARE(u1.value("factory_serial").toString(), QString("KR20240001"));
        // Unit 2 still counts one boot, so the reset reached only the unit that was connected to.
        QCOMPARE(unit_in(simtest::read_json_file(state), 2).value("boots").toInt(), 1);

        answers = simtest::discover("127.0.0.255", 5000, kToolPort, waits::EVENT_MS, 2);
        QCOMPARE(answers.size(), std::size_t(2));
        // The loop passes over answers from other addresses, so without this flag it would check
        // nothing and still pass if the moved unit never answered.
        bool seen = false;
        for (const auto &a : answers) {
            const auto id = parse_discovery_answer(a.datagram);
            if (a.source != "127.0.0.178")
                continue;
            seen = true;
            QCOMPARE(mac_text(id->mac), std::string("02:4B:01:00:00:05"));
            QCOMPARE(field_text(id->part_number_field.data(), 32), std::string("KV-R20-202605-001"));
        }
        QVERIFY(seen);

        // Every frame the test sent is in the log, byte for byte.
        QVERIFY(log_has(log, "tcp", "in", "55AA55AA013000000000000001008DBD"));
        // The frame is built again from the same command, payload and number (2 here, 3 for the
        // product data) that exchange was given. Change one of these and the other must follow, or
        // the hex no longer matches.
        QVERIFY(log_has(log, "tcp", "in", QString::fromStdString(to_hex(encode_frame(CMD_NET_CONFIG_SET, set, 2, 0)))));
        QVERIFY(log_has(log, "tcp", "in",
                        QString::fromStdString(to_hex(encode_frame(CMD_PRODUCT_INFO_SET, product, 3, 0)))));

        QCOMPARE(sim.stop(), 0);
        // Read after the process has ended, so this checks that the shutdown itself is recorded in
        // the state file.
        QCOMPARE(unit_in(simtest::read_json_file(state), 1).value("phase").toString(), QString("off"));
    }

    void line_mode_swaps_units_on_a_key_press_and_quits_on_request() {
        SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
        QTemporaryDir dir;
        const QString state = dir.filePath("line.json");
        SimulatorProcess sim;
        QVERIFY(sim.start({"-n", "2", "--line", "--first-ip", "127.0.0.175", "--state", state}));
        auto mac_at_bench = [] {
            // A short window, because wait_until repeats the call; no answer, as may happen during
            // a swap, gives an empty string that matches neither unit.
            const auto answers = simtest::discover("127.0.0.255", 5000, kToolPort, 300, 1);
            return answers.empty()
                       ? std::string()
                       : answers[0].source + " " + mac_text(parse_discovery_answer(answers[0].datagram)->mac);
        };
        QVERIFY(wait_until([&] { return mac_at_bench() == "127.0.0.175 00:1C:4B:10:00:01"; }));
        sim.type("");
        QVERIFY(wait_until([&] { return mac_at_bench() == "127.0.0.175 00:1C:4B:10:00:02"; }));
        QVERIFY(wait_until([&] {
            const QJsonObject now = simtest::read_json_file(state);
            return unit_in(now, 1).value("phase").toString() == "done" &&
                   unit_in(now, 2).value("phase").toString() == "on";
        }));
        sim.type("quit");
        QVERIFY(sim.process().waitForFinished(waits::EVENT_MS));
        QCOMPARE(sim.process().exitCode(), 0);
    }

    void a_scenario_file_gives_units_their_faults() {
        SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
        QTemporaryDir dir;
        QFile scenario(dir.filePath("faults.txt"));
        QVERIFY(scenario.open(QIODevice::WriteOnly));
        scenario.write(
            "# two troublesome units\n"
            "1 refuse-get\n"
            "2 close=SET:10 discovery-from=127.0.0.179\n");
        // Closing writes out the buffered text; the simulator is another process and reads the
        // file when it starts.
        scenario.close();
        SimulatorProcess sim;
        QVERIFY(sim.start({"-n", "2", "--first-ip", "127.0.0.172", "--scenario", scenario.fileName()}));

        UnitClient one;
        QVERIFY(one.connect("127.0.0.172", 6000));
        // For this command 0 is the refusal: the good answer in the session test carries 01 as its
        // first payload byte. For the two SET commands there, 0 means success.
        QCOMPARE(simtest::status_of(one.exchange(CMD_NET_CONFIG_GET)), 0);

        UnitClient two;
        QVERIFY(two.connect("127.0.0.173", 6000));
        QVERIFY(two.send_command(CMD_NET_CONFIG_SET, Bytes(40, 0)));
        net::Status end;
        // Asks for far more than the 10 bytes that close=SET:10 lets through, so the read ends
        // because the unit closes the connection and not because the count is reached.
        QCOMPARE(two.read(100, &end).size(), std::size_t(10));
        QCOMPARE(end, net::Status::Closed);

        const auto answers = simtest::discover("127.0.0.173", 5000, kToolPort, waits::EVENT_MS, 1);
        QCOMPARE(answers.size(), std::size_t(1));
        // The answer comes from .179 while its content still names .173, the unit that was asked.
        QCOMPARE(answers[0].source, std::string("127.0.0.179"));
        QCOMPARE(ip_text(parse_discovery_answer(answers[0].datagram)->ip), std::string("127.0.0.173"));
    }

    void a_second_simulator_on_the_same_ports_stops_with_a_reason() {
        SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
        SimulatorProcess first;
        QVERIFY(first.start({"-n", "1", "--first-ip", "127.0.0.176"}));
        QByteArray out;
        // The command line is valid and the same as the first one's, so the failure can only come
        // from what the first simulator, alive until the end of this test, already holds.
        QCOMPARE(run_to_end({"-n", "1", "--first-ip", "127.0.0.176"}, &out), 1);
        QVERIFY2(out.contains("127.0.0.255:5000"), out.constData());
    }

    // A unit's TCP port held by another program: the simulator says so and ends, rather
    // than share the port (Windows lets a socket with SO_REUSEADDR bind a port another
    // socket listens on; the unit's listener is exclusive there).
    void a_unit_port_held_by_another_program_stops_with_a_reason() {
        SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
        net::Socket holder = net::Socket::tcp();
        // The holder must be bound and listening before the simulator starts, and it stays in
        // scope until the run has ended.
        QVERIFY(holder.bind(6000, "127.0.0.177"));
        QVERIFY(holder.listen());
        QByteArray out;
        // Discovery is moved off port 5000 here, so that the unit's TCP port is the one in
        // conflict, and the message must name it.
        QCOMPARE(run_to_end({"-n", "1", "--first-ip", "127.0.0.177", "--discovery-port", "0"}, &out), 1);
        QVERIFY2(out.contains("TCP 127.0.0.177:6000"), out.constData());
    }
};

QTEST_GUILESS_MAIN(TestSimulatorProcess)
#include "test_simulator_process.moc"

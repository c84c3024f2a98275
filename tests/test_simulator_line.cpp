// Simulated units on loopback, driven in-process over real sockets: discovery from
// each unit's own address, a whole provisioning round with a reboot, line mode, and
// the faults a unit plays on the wire. Free ports only (the line's discovery port is
// picked by the system), on addresses 127.0.0.130 to .149.

#include <QtTest>

#include <memory>

#include "simulator/address_keeper.h"
#include "simulator/event_log.h"
#include "simulator/unit_line.h"
#include "support/simulator_support.h"
#include "support/wine.h"

using namespace korvane;

using namespace unitsim;
using simtest::payload_of;
using simtest::UnitClient;
using simtest::wait_until;

namespace {

// Runs a real line of simulated units inside the test process and talks to it over loopback
// sockets, then checks three things: the bytes on the wire, the phase and state of the units, and
// the event log. Each test starts its own Bench with a unit count, a first address and a list of
// fault flags. It then probes by UDP or connects a UnitClient to the port the unit was given.
// Units change phase on their own, so tests wait for a phase before relying on it. The constant is
// the normal time a unit stays away, in milliseconds.
constexpr int kRebootMs = 200;

// A running line and everything it logged.
struct Bench {
    // The line holds pointers to log and addresses, so both are declared before it and outlive it.
    EventLog log;
    FixedAddresses addresses;
    std::unique_ptr<UnitLine> line;
    // Guards records, which the log listener appends to while the test thread reads. Take it for
    // every access, including direct ones from a test.
    std::mutex mutex;
    QList<QJsonObject> records;

    // The line's threads log into records: stop them before the members go.
    ~Bench() {
        if (line)
            line->stop();
    }

    // Returns false for a fault flag that does not parse or a line that does not start. Each fault
    // reads "unit:fault", for example "2:slow-reboot=900".
    bool start(int units, const char *first_ip, bool line_mode = false, const QStringList &faults = {}) {
        LineOptions o;
        o.units = units;
        o.first_ip = *parse_ip(first_ip);
        o.line_mode = line_mode;
        // Port 0 lets the system pick a free port, so tests must ask port() or discovery_port()
        // for the real one after the start.
        o.tcp_port = 0;
        o.discovery_port = 0;
        o.reboot_ms = kRebootMs;
        FaultPlan plan;
        std::string error;
        for (const QString &f : faults)
            if (!plan.add_flag(f.toStdString(), &error))
                return false;
        // The listener is in place before the line starts, so records from the start-up are kept
        // too.
        log.set_listener([this](const QJsonObject &r) {
            std::lock_guard<std::mutex> lock(mutex);
            records.append(r);
        });
        line = std::make_unique<UnitLine>(o, plan, &log, &addresses);
        if (!line->start(&error)) {
            qWarning("%s", error.c_str());
            return false;
        }
        return true;
    }
    // Units are numbered from 1 here and throughout the tests; current() uses 0 for "no unit".
    std::uint16_t port(int index) const { return line->unit(index).bound_tcp_port(); }
    std::string address(int index) const { return line->unit(index).bound_address(); }
    // Waits for `expect` answers as long as they take, then beyond_ms more for any beyond
    // them; with none expected, listens 0.4 s (a check that none come, which a slow machine
    // can only make pass wrongly).
    std::vector<simtest::Answer> discover(const std::string &to = "127.0.0.255", std::size_t expect = 0,
                                          int beyond_ms = 0) {
        // An expected count of 0 selects the fixed 400 ms window; any other count selects the long
        // event timeout, which ends early once the answers are in.
        return simtest::discover(to, line->discovery_port(), 0, expect ? waits::EVENT_MS : 400, expect, beyond_ms);
    }
    // The hex of every frame or datagram of the given kind and direction.
    QStringList hex_of(const char *kind, const char *dir) {
        // The line may still be logging while a test asks, so the list is built under the lock and
        // returned as a separate copy.
        std::lock_guard<std::mutex> lock(mutex);
        QStringList out;
        for (const auto &r : records)
            if (r.value("kind").toString() == kind && r.value("dir").toString() == dir)
                out << r.value("hex").toString();
        return out;
    }
};

// In a SET the record starts at byte 0, while in a GET answer it follows four other bytes. A GET
// payload therefore cannot be sent back as it is: the record is decoded, changed and encoded again
// here, with the two bytes that end a SET.
Bytes set_payload(const NetRecord &r) {
    Bytes p = encode_record(r);
    p.push_back(1);
    p.push_back(0);
    return p;
}

}  // namespace

// Tests run one after another, and Bench stops its line on leaving the test, also when a failed
// QVERIFY returns early. That lets a later test use an address again, as with 127.0.0.132.
class TestSimulatorLine : public QObject {
    Q_OBJECT

private slots:
    void every_unit_answers_a_broadcast_from_its_own_address() {
        SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
        Bench bench;
        QVERIFY(bench.start(3, "127.0.0.130"));
        const auto answers = bench.discover("127.0.0.255", 3);
        QCOMPARE(answers.size(), std::size_t(3));
        QSet<QString> sources;
        for (const auto &a : answers) {
            QVERIFY(a.datagram.size() >= 106);
            const auto id = parse_discovery_answer(a.datagram);
            QVERIFY(id.has_value());
            // Each unit reports the address it answers from, and its own port and MAC.
            QCOMPARE(ip_text(id->ip), a.source);
            // The first unit sits at .130, so 130 - 129 gives unit 1 and .132 gives unit 3.
            const int index = id->ip[3] - 129;
            QCOMPARE(id->tcp_port, bench.port(index));
            QCOMPARE(mac_text(id->mac), mac_text(bench.line->unit(index).state().active().mac));
            sources << QString::fromStdString(a.source);
        }
        // Comparing sets also catches a unit that answers twice: the count would still be three,
        // but the set would hold fewer addresses.
        QCOMPARE(sources, (QSet<QString>{"127.0.0.130", "127.0.0.131", "127.0.0.132"}));
        // QStringList::contains compares whole entries, so the request must have been logged as
        // one complete datagram.
        QVERIFY(bench.hex_of("udp", "in").contains("5241444C01010100"));

        // A request sent to one unit's own address gets that unit's answer only.
        const auto one = bench.discover("127.0.0.131", 1, 400);
        QCOMPARE(one.size(), std::size_t(1));
        QCOMPARE(one[0].source, std::string("127.0.0.131"));
    }

    void a_provisioning_round_ends_in_a_reboot_at_the_new_address() {
        SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
        Bench bench;
        QVERIFY(bench.start(1, "127.0.0.134"));
        // Kept for the whole test, because the unit is expected on the same port after its reboot,
        // at a different address.
        const std::uint16_t port = bench.port(1);
        UnitClient c;
        QVERIFY(c.connect("127.0.0.134", port));

        // Sequence 7 differs from the default of 1, so finding it in the answer shows that it was
        // echoed.
        const Bytes get = c.exchange(CMD_NET_CONFIG_GET, Bytes(), 7);
        QVERIFY(frame_crc_ok(get));
        QCOMPARE(decode_header(get.data()).magic, FRAME_MAGIC);
        QCOMPARE(decode_header(get.data()).cmd, CMD_NET_CONFIG_GET);
        QCOMPARE(decode_header(get.data()).sequence, std::uint16_t(7));
        Bytes payload = payload_of(get);
        // The 44 bytes are 4 leading bytes, the first being the status, then the 38-byte record
        // and 2 more.
        QCOMPARE(payload.size(), std::size_t(44));
        QCOMPARE(payload[0], std::uint8_t(1));

        NetRecord wanted = *decode_record(payload.data() + 4, 38);
        QCOMPARE(ip_text(wanted.local_ip), std::string("127.0.0.134"));
        wanted.local_ip = {{127, 0, 0, 140}};
        wanted.mac = {{0x02, 0x4B, 0x01, 0x00, 0x00, 0x2A}};
        const Bytes set = c.exchange(CMD_NET_CONFIG_SET, set_payload(wanted), 8);
        QCOMPARE(decode_header(set.data()).cmd, CMD_NET_CONFIG_SET);
        // Status values run opposite ways: a write answers 0 for success and 1 for refusal, while
        // a GET answers 1 for success and 0 for refusal.
        QCOMPARE(payload_of(set), Bytes{0});
        QCOMPARE(payload_of(c.exchange(CMD_NET_CONFIG_SAVE_FLASH)), Bytes{0});
        // The stored configuration shows the new MAC before the reboot, although the unit still
        // runs at its old address.
        const Bytes readback = payload_of(c.exchange(CMD_NET_CONFIG_GET));
        QCOMPARE(mac_text(decode_record(readback.data() + 4, 38)->mac), std::string("02:4B:01:00:00:2A"));

        // The payload is 48 bytes: a 32-byte part number field followed directly by a 16-byte
        // serial field, the same widths that the discovery answer is read with below.
        Bytes product = text_field("KV-R20-202605-001", 32);
        const Bytes code = text_field("A-0042", 16);
        product.insert(product.end(), code.begin(), code.end());
        QCOMPARE(payload_of(c.exchange(CMD_PRODUCT_INFO_SET, product)), Bytes{0});

        // Product information shows at once; the address changes only with the reboot.
        auto answers = bench.discover("127.0.0.255", 1);
        QCOMPARE(answers.size(), std::size_t(1));
        QCOMPARE(answers[0].source, std::string("127.0.0.134"));
        auto id = parse_discovery_answer(answers[0].datagram);
        QCOMPARE(field_text(id->part_number_field.data(), 32), std::string("KV-R20-202605-001"));
        QCOMPARE(field_text(id->serial_field.data(), 16), std::string("A-0042"));

        // RESET: an answer, then the unit drops the connection and is away for a while.
        const Bytes reset = c.exchange(CMD_RESET_DEVICE);
        QCOMPARE(decode_header(reset.data()).cmd, CMD_RESET_DEVICE);
        net::Status end;
        // Closed means an orderly end of the connection; a unit that merely went quiet would give
        // Timeout, and a reset would give Error.
        QVERIFY(c.read(1, &end).empty());
        QCOMPARE(end, net::Status::Closed);
        // Rebooting must be seen before waiting for On. The unit was On until the RESET, so a wait
        // for On alone could succeed on the old state.
        QVERIFY(wait_until([&] { return bench.line->unit(1).phase() == UnitPhase::Rebooting; }));
        UnitClient during;
        QVERIFY(!during.connect("127.0.0.134", port));
        QVERIFY(bench.discover().empty());

        QVERIFY(wait_until([&] { return bench.line->unit(1).phase() == UnitPhase::On; }));
        answers = bench.discover("127.0.0.255", 1);
        QCOMPARE(answers.size(), std::size_t(1));
        QCOMPARE(answers[0].source, std::string("127.0.0.140"));
        id = parse_discovery_answer(answers[0].datagram);
        QCOMPARE(mac_text(id->mac), std::string("02:4B:01:00:00:2A"));
        QCOMPARE(field_text(id->serial_field.data(), 16), std::string("A-0042"));
        UnitClient old_address;
        QVERIFY(!old_address.connect("127.0.0.134", port));
        UnitClient after;
        QVERIFY(after.connect("127.0.0.140", port));
        QCOMPARE(simtest::status_of(after.exchange(CMD_NET_CONFIG_GET)), 1);
        // The first power-on counts as a boot, so one reboot makes two.
        QCOMPARE(bench.line->unit(1).state().boots(), 2);

        // The log holds the bytes exactly as they came in.
        const QStringList in = bench.hex_of("tcp", "in");
        QVERIFY(!in.isEmpty());
        // The first TCP record is the GET sent with sequence 7; the product frame below carries 1,
        // the sequence exchange() uses when none is given.
        QCOMPARE(in.first(), QString::fromStdString(to_hex(encode_frame(CMD_NET_CONFIG_GET, Bytes(), 7, 0))));
        QVERIFY(in.contains(QString::fromStdString(to_hex(encode_frame(CMD_PRODUCT_INFO_SET, product, 1, 0)))));
    }

    void line_mode_powers_the_next_unit_after_a_reboot() {
        SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
        Bench bench;
        QVERIFY(bench.start(3, "127.0.0.136", true));
        QCOMPARE(bench.line->current(), 1);
        auto answers = bench.discover("127.0.0.255", 1);
        QCOMPARE(answers.size(), std::size_t(1));
        // In line mode the units take turns at one address, so the MAC, not the source address,
        // tells which one answered.
        QCOMPARE(mac_text(parse_discovery_answer(answers[0].datagram)->mac), std::string("00:1C:4B:10:00:01"));

        UnitClient c;
        QVERIFY(c.connect("127.0.0.136", bench.port(1)));
        c.exchange(CMD_RESET_DEVICE);
        // Both conditions are needed: being the current unit does not by itself mean that it is On
        // and able to answer.
        QVERIFY(wait_until([&] { return bench.line->current() == 2 && bench.line->unit(2).phase() == UnitPhase::On; }));
        QCOMPARE(bench.line->unit(1).phase(), UnitPhase::Done);
        answers = bench.discover("127.0.0.255", 1);
        QCOMPARE(answers.size(), std::size_t(1));
        QCOMPARE(answers[0].source, std::string("127.0.0.136"));
        QCOMPARE(mac_text(parse_discovery_answer(answers[0].datagram)->mac), std::string("00:1C:4B:10:00:02"));

        // A key press swaps at once, without a reboot; after the last unit the bench is empty.
        bench.line->advance();
        QVERIFY(wait_until([&] { return bench.line->current() == 3 && bench.line->unit(3).phase() == UnitPhase::On; }));
        // One boot is the power-on alone, which shows that the key press took unit 2 away without
        // a reboot.
        QCOMPARE(bench.line->unit(2).state().boots(), 1);
        bench.line->advance();
        QVERIFY(wait_until([&] { return bench.line->current() == 0; }));
        QVERIFY(bench.discover().empty());
    }

    void a_slow_reboot_keeps_the_unit_away_longer() {
        Bench bench;
        QVERIFY(bench.start(2, "127.0.0.132", false, {"2:slow-reboot=900"}));
        QElapsedTimer clock;
        for (int index : {1, 2}) {
            UnitClient c;
            QVERIFY(c.connect(bench.address(index), bench.port(index)));
            // The clock starts before the RESET is sent, so the measured time includes the whole
            // time away and the lower bound below holds.
            clock.start();
            c.exchange(CMD_RESET_DEVICE);
            QVERIFY(wait_until([&] { return bench.line->unit(index).phase() == UnitPhase::Rebooting; }));
            QVERIFY(wait_until([&] { return bench.line->unit(index).phase() == UnitPhase::On; }));
            // A reboot can end late on a busy machine, never early.
            QVERIFY2(clock.elapsed() >= (index == 2 ? 900 : kRebootMs), QByteArray::number(clock.elapsed()));
        }
    }

    void a_damaged_frame_is_dropped_and_a_stranger_is_cut_off() {
        Bench bench;
        QVERIFY(bench.start(1, "127.0.0.138"));
        UnitClient c;
        // The 300 ms receive timeout keeps the wait for an answer that must not come short.
        QVERIFY(c.connect("127.0.0.138", bench.port(1), 300));
        Bytes bad = encode_frame(CMD_NET_CONFIG_GET, Bytes(), 1, 0);
        // The last byte belongs to the CRC, so the header stays intact and only the check fails.
        bad.back() ^= 0xFF;
        QVERIFY(c.send(bad));
        net::Status end;
        QVERIFY(c.read(1, &end).empty());
        // Timeout rather than Closed shows that the frame was dropped without ending the
        // connection.
        QCOMPARE(end, net::Status::Timeout);
        // The connection is still good for a proper frame (awaited as long as it takes).
        QVERIFY(c.socket().set_recv_timeout(waits::EVENT_MS));
        QCOMPARE(simtest::status_of(c.exchange(CMD_NET_CONFIG_GET)), 1);
        // Polls because the record is written on another thread, and takes the lock anew each time
        // so that the listener can append between polls.
        QVERIFY(wait_until([&] {
            std::lock_guard<std::mutex> lock(bench.mutex);
            for (const auto &r : bench.records)
                if (r.value("kind") == "tcp" && r.value("crc_ok") == false)
                    return true;
            return false;
        }));
        // Bytes that do not start with the frame magic end the connection.
        QVERIFY(c.send(simtest::bytes_of("AA55AA55013000000000000001000000")));
        QVERIFY(c.read(1, &end).empty());
        QCOMPARE(end, net::Status::Closed);
    }

    // Each row: a fault for unit 1, a GET (or a SET), and what arrives.
    void faults_on_the_wire_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expect");
        QTest::newRow("refuse GET") << "refuse-get"
                                    << "status 0";
        QTest::newRow("status") << "status=GET:5"
                                << "status 5";
        // A header is 14 bytes, so 10 cuts it short, while the 14 of the next row delivers it
        // whole with no payload.
        QTest::newRow("close mid-header") << "close=GET:10"
                                          << "10 bytes then closed";
        QTest::newRow("close after a header") << "close=GET:14"
                                              << "14 bytes then closed";
        QTest::newRow("close without answer") << "close=GET"
                                              << "0 bytes then closed";
        QTest::newRow("reset") << "reset=GET"
                               << "reset";
        QTest::newRow("bad magic") << "bad-magic=GET"
                                   << "magic AA55AA55";
        QTest::newRow("split header") << "split-header=GET:5"
                                      << "split at 5";
        QTest::newRow("silent") << "silent=GET"
                                << "silence";
        QTest::newRow("wrong echo") << "wrong-echo=GET:0x31"
                                    << "cmd 0x31";
        QTest::newRow("short answer") << "answer-size=GET:41"
                                      << "payload 41";
        // A delay alone must not change the answer, so this row expects the normal GET status of
        // 1.
        QTest::newRow("late answer") << "delay=GET:150"
                                     << "status 1";
    }
    void faults_on_the_wire() {
        SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
        QFETCH(QString, fault);
        QFETCH(QString, expect);
        Bench bench;
        QVERIFY(bench.start(1, "127.0.0.142", false, {"1:" + fault}));
        UnitClient c;
        QVERIFY(c.connect("127.0.0.142", bench.port(1)));
        QVERIFY(c.send_command(CMD_NET_CONFIG_GET));
        net::Status end;
        if (expect.startsWith("status")) {
            const Bytes payload = payload_of(c.read_frame());
            // A refused GET or an odd status still brings the full-size payload; only the first
            // byte differs.
            QCOMPARE(payload.size(), std::size_t(44));
            // Skips the 7 characters of "status ", so "status 5" gives 5.
            QCOMPARE(int(payload[0]), expect.mid(7).toInt());
        } else if (expect.endsWith("then closed")) {
            // Asks for more than the 60 bytes of a complete frame, so the read can end only
            // through the close and not because it has enough.
            const Bytes got = c.read(100, &end);
            QCOMPARE(int(got.size()), expect.section(' ', 0, 0).toInt());
            QCOMPARE(end, net::Status::Closed);
            // With 0 bytes there is no prefix to compare, and begin() + 6 would run past the end.
            if (!got.empty())
                QCOMPARE(to_hex(Bytes(got.begin(), got.begin() + 6)), std::string("55AA55AA0130"));
        } else if (expect == "reset") {
            c.read(100, &end);
            QCOMPARE(end, net::Status::Error);
        } else if (expect == "magic AA55AA55") {
            const Bytes frame = c.read_frame();
            QCOMPARE(to_hex(Bytes(frame.begin(), frame.begin() + 4)), std::string("AA55AA55"));
            // 14 header bytes, 44 payload bytes and 2 CRC bytes make 60. The CRC also holds, so
            // checking it alone would not reject this frame.
            QCOMPARE(frame.size(), std::size_t(60));
            QVERIFY(frame_crc_ok(frame));
        } else if (expect == "split at 5") {
            Bytes first(14);
            // A single raw recv with room for the whole header, because the size of the first
            // piece is what is being tested.
            const net::Result r = c.socket().recv(first.data(), first.size());
            QVERIFY(r.ok());
            QCOMPARE(r.bytes, std::size_t(5));
            // Header and payload are 14 + 44 = 58 bytes, of which 5 have arrived, leaving 53. The
            // 2 CRC bytes stay unread.
            const Bytes rest = c.read(58 - 5);
            QCOMPARE(rest.size(), std::size_t(53));
        } else if (expect == "silence") {
            // No answer within 0.4 s (a slow machine can only make this pass wrongly).
            QVERIFY(c.socket().set_recv_timeout(400));
            QVERIFY(c.read(1, &end).empty());
            QCOMPARE(end, net::Status::Timeout);
            // The long timeout is restored first, so a slow answer to the next command is not
            // taken for silence.
            QVERIFY(c.socket().set_recv_timeout(waits::EVENT_MS));
            QVERIFY(c.send_command(CMD_NET_CONFIG_SAVE_FLASH));  // other commands still answered
            QCOMPARE(payload_of(c.read_frame()), Bytes{0});
        } else if (expect == "cmd 0x31") {
            QCOMPARE(decode_header(c.read_frame().data()).cmd, std::uint8_t(0x31));
        } else if (expect == "payload 41") {
            const Bytes frame = c.read_frame();
            // The header announces the shortened length too, so the frame agrees with itself and
            // is just 3 bytes under the usual 44.
            QCOMPARE(decode_header(frame.data()).length, std::uint16_t(41));
            QCOMPARE(payload_of(frame).size(), std::size_t(41));
        } else {
            QFAIL("unknown expectation");
        }
    }

    void refused_writes_change_nothing_and_occurrences_count_across_connections() {
        Bench bench;
        // A comma joins two faults for the same unit, and "#2" limits the silence to the second
        // GET.
        QVERIFY(bench.start(1, "127.0.0.144", false, {"1:set-fails,silent=GET#2"}));
        UnitClient c;
        QVERIFY(c.connect("127.0.0.144", bench.port(1)));
        const Bytes get = payload_of(c.exchange(CMD_NET_CONFIG_GET));
        NetRecord wanted = *decode_record(get.data() + 4, 38);
        wanted.mac = {{0x02, 0x4B, 0x01, 0x00, 0x00, 0x01}};
        QCOMPARE(payload_of(c.exchange(CMD_NET_CONFIG_SET, set_payload(wanted))), Bytes{1});
        QCOMPARE(mac_text(bench.line->unit(1).state().config().mac), std::string("00:1C:4B:10:00:01"));
        // Closing here puts the second GET on another connection, so its silence shows that the
        // count belongs to the unit.
        c.socket().close();

        // The second GET of the unit's life goes unanswered, on a new connection too.
        UnitClient d;
        QVERIFY(d.connect("127.0.0.144", bench.port(1), 300));
        QVERIFY(d.exchange(CMD_NET_CONFIG_GET).empty());
        QVERIFY(d.socket().set_recv_timeout(waits::EVENT_MS));
        // The third GET is answered again, so the fault strikes once and does not last.
        QCOMPARE(simtest::status_of(d.exchange(CMD_NET_CONFIG_GET)), 1);
    }

    void discovery_faults() {
        SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
        Bench bench;
        QVERIFY(bench.start(3, "127.0.0.145", false,
                            {"1:discovery-from=127.0.0.149", "2:no-discovery", "3:discovery-size=74"}));
        // Two answers are expected from three units; the extra 400 ms would reveal one from unit
        // 2, which must stay silent.
        const auto answers = bench.discover("127.0.0.255", 2, 400);
        QCOMPARE(answers.size(), std::size_t(2));
        for (const auto &a : answers) {
            const auto id = parse_discovery_answer(a.datagram);
            QVERIFY(id.has_value());
            // Tells the units apart by the address they report, since unit 1 reports .145 while
            // sending from .149. Unit 3's shorter answer of 74 bytes must still parse.
            if (id->ip[3] == 145) {
                QCOMPARE(a.source, std::string("127.0.0.149"));
                QCOMPARE(a.datagram.size(), std::size_t(106));
            } else {
                QCOMPARE(ip_text(id->ip), std::string("127.0.0.147"));
                QCOMPARE(a.datagram.size(), std::size_t(74));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSimulatorLine)
#include "test_simulator_line.moc"

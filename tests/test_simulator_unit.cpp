// A simulated unit's behaviour without sockets: how each command changes what it
// holds, what survives a reboot, and how fault words are read and applied.

#include <QtTest>

#include "simulator/fault_plan.h"
#include "simulator/unit_line.h"
#include "simulator/unit_state.h"
#include "support/simulator_support.h"

using namespace unitsim;

namespace {

// Unit 1 with a fixed serial number and MAC, which the tests compare against. The address text
// must be valid, because the parse result is dereferenced unchecked.
UnitProfile profile_at(const char *ip) {
    UnitProfile p;
    p.index = 1;
    p.serial_number = "KR20240001";
    p.factory = factory_record(*parse_ip(ip), *parse_mac("00:1C:4B:10:00:01"), 6000, 5000);
    return p;
}

// The SET payload as the batch worker forms it: the record, the save flag, 0.
Bytes set_payload(NetRecord r, std::uint8_t save_flag) {
    Bytes p = encode_record(r);
    // The record fills bytes 0 to 37, so the save flag is byte 38 and the whole payload is 40
    // bytes.
    p.push_back(save_flag);
    p.push_back(0);
    return p;
}

// The part number takes bytes 0 to 31 and the code bytes 32 to 47, whatever the length of the
// texts.
Bytes product_payload(const std::string &pn, const std::string &code) {
    Bytes p = text_field(pn, 32);
    const Bytes c = text_field(code, 16);
    p.insert(p.end(), c.begin(), c.end());
    return p;
}

}  // namespace

// A unit holds its configuration three times: config() is what it reports, flash() what it has
// stored, active() what its network runs on. A write changes the first, a save the second, and
// boot() brings the stored one into use. The tests call handle() and boot() directly, so a reboot
// happens exactly where a test asks for it.
class TestSimulatorUnit : public QObject {
    Q_OBJECT

private slots:
    void factory_state_is_the_plain_default() {
        UnitState u(profile_at("10.10.10.100"));
        u.boot();
        const NetRecord &r = u.active();
        QCOMPARE(ip_text(r.local_ip), std::string("10.10.10.100"));
        QCOMPARE(ip_text(r.subnet), std::string("255.255.255.0"));
        QCOMPARE(ip_text(r.gateway), std::string("10.10.10.1"));
        QCOMPARE(r.tcp_port, std::uint16_t(6000));
        // Nothing has been written yet, so the reported configuration and the stored one must
        // agree.
        QVERIFY(u.config() == u.flash());
    }

    void get_answer_is_status_three_bytes_the_record_and_a_tail() {
        UnitState u(profile_at("10.10.10.100"));
        u.boot();
        const Reply r = u.handle(CMD_NET_CONFIG_GET, Bytes());
        // 44 is 4 bytes in front, the 38-byte record and the 2-byte tail.
        QCOMPARE(r.payload.size(), std::size_t(44));
        // A read reports success as 1, whereas a write reports it as 0.
        QCOMPARE(r.payload[0], std::uint8_t(1));
        QVERIFY(*decode_record(r.payload.data() + 4, 38) == u.config());
        // A refused read keeps the layout; only the status differs.
        const Bytes refused = u.refusal(CMD_NET_CONFIG_GET, 0);
        // A client that reads the record at its fixed offset can still do so in a refusal, so it
        // has to look at the status. A refused write is a single byte.
        QCOMPARE(refused.size(), std::size_t(44));
        QCOMPARE(refused[0], std::uint8_t(0));
        QCOMPARE(u.refusal(CMD_NET_CONFIG_SET, 1), Bytes{1});

        // The two bytes after the record sit where a write carries its save flag: a
        // client that sends the answer back from the record on, with the flag set (the
        // tool's single-unit write), has its configuration stored over a reboot.
        QCOMPARE(Bytes(r.payload.end() - 2, r.payload.end()), (Bytes{0, 0}));
        // Dropping the first 4 of 44 bytes leaves 40, which is exactly the length of a write: the
        // record in 0 to 37, the flag at 38.
        Bytes write(r.payload.begin() + 4, r.payload.end());
        write[20] = 0x02;  // a new MAC's first byte
        write[38] = 1;
        QCOMPARE(u.handle(CMD_NET_CONFIG_SET, write).payload, Bytes{0});
        u.boot();
        // Read from the active configuration after the boot, so the byte must have gone through
        // flash.
        QCOMPARE(u.active().mac[0], std::uint8_t(0x02));
    }

    // What a written configuration becomes at the next reboot, by how it was stored.
    void set_takes_effect_after_reboot_only_when_stored_data() {
        QTest::addColumn<int>("save_flag");
        QTest::addColumn<bool>("then_save_flash");
        QTest::addColumn<bool>("kept");
        QTest::newRow("save flag 1") << 1 << false << true;
        QTest::newRow("save flag 0, then SAVE_FLASH") << 0 << true << true;
        // The counterexample: the unit accepts the write and reports it, yet the next boot brings
        // the factory values back.
        QTest::newRow("save flag 0 alone") << 0 << false << false;
    }
    void set_takes_effect_after_reboot_only_when_stored() {
        QFETCH(int, save_flag);
        QFETCH(bool, then_save_flash);
        QFETCH(bool, kept);
        UnitState u(profile_at("10.10.10.100"));
        u.boot();
        // Two fields of the current record are changed, so the comparisons of whole records below
        // depend on those two alone.
        NetRecord wanted = u.config();
        wanted.local_ip = {{10, 10, 10, 150}};
        wanted.mac = {{0x02, 0x4B, 0x01, 0x00, 0x00, 0x07}};
        const Reply set = u.handle(CMD_NET_CONFIG_SET, set_payload(wanted, std::uint8_t(save_flag)));
        QCOMPARE(set.payload, Bytes{0});
        // Reported at once, but the network keeps running on the old address until a reboot.
        QVERIFY(u.config() == wanted);
        QCOMPARE(ip_text(u.active().local_ip), std::string("10.10.10.100"));
        // Discovery also goes by the running configuration, so a client still finds the unit at
        // its old address.
        QCOMPARE(ip_text(u.identity().ip), std::string("10.10.10.100"));
        // SAVE_FLASH carries no data: it stores the configuration the unit is already reporting.
        if (then_save_flash)
            QCOMPARE(u.handle(CMD_NET_CONFIG_SAVE_FLASH, Bytes()).payload, Bytes{0});
        u.boot();
        // For the row that is not kept the two records must differ, so the test also fails if an
        // unsaved write survives.
        QCOMPARE(u.active() == wanted, kept);
        QCOMPARE(ip_text(u.identity().ip), std::string(kept ? "10.10.10.150" : "10.10.10.100"));
        QCOMPARE(mac_text(u.identity().mac), std::string(kept ? "02:4B:01:00:00:07" : "00:1C:4B:10:00:01"));
    }

    void a_set_of_the_single_flow_form_is_applied_as_sent() {
        // The single-unit form: the GET answer minus its first four bytes, with bytes
        // 36..39 set to 0, 1, 1, 0 and any further bytes carried along.
        UnitState u(profile_at("10.10.10.100"));
        u.boot();
        const Bytes answer = u.get_answer();
        Bytes payload(answer.begin() + 4, answer.end());
        // 44 minus 4 is already 40; the resize fixes the length that the four index writes below
        // rely on.
        payload.resize(40);
        // Bytes 36 and 37 are the last two of the record, and 38 is the save flag.
        payload[36] = 0;
        payload[37] = 1;
        payload[38] = 1;
        payload[39] = 0;
        // A 41st byte: a write longer than it needs to be is accepted, unlike a short one.
        payload.push_back(0xAB);
        QCOMPARE(u.handle(CMD_NET_CONFIG_SET, payload).payload, Bytes{0});
        // The values are read from flash, which shows both that bytes 36 and 37 were taken as sent
        // and that the flag at 38 stored them.
        QCOMPARE(u.flash().config_source, std::uint8_t(0));
        QCOMPARE(u.flash().use_flash_config, std::uint8_t(1));
    }

    void short_writes_are_refused_and_change_nothing_data() {
        QTest::addColumn<int>("cmd");
        QTest::addColumn<int>("length");
        // One byte less than the record's 38. The product information row below is likewise one
        // short of its 48.
        QTest::newRow("37-byte configuration") << int(CMD_NET_CONFIG_SET) << 37;
        QTest::newRow("empty configuration") << int(CMD_NET_CONFIG_SET) << 0;
        QTest::newRow("47-byte product information") << int(CMD_PRODUCT_INFO_SET) << 47;
    }
    void short_writes_are_refused_and_change_nothing() {
        QFETCH(int, cmd);
        QFETCH(int, length);
        UnitState u(profile_at("10.10.10.100"));
        u.boot();
        const NetRecord before = u.config();
        // The filler is not zero, so a partial write would show up as a changed configuration.
        const Reply r = u.handle(std::uint8_t(cmd), Bytes(std::size_t(length), 0x11));
        // Status 1 is a write's refusal.
        QCOMPARE(r.payload, Bytes{1});
        QVERIFY(u.config() == before);
        QVERIFY(!u.product_info_written());
    }

    void product_information_shows_in_discovery_byte_for_byte() {
        UnitState u(profile_at("10.10.10.100"));
        u.boot();
        // Until product information is written, discovery shows the factory serial number.
        QCOMPARE(field_text(u.identity().serial_field.data(), 16), std::string("KR20240001"));
        // A PN cut by the tool inside a multi-byte character stays cut: the unit keeps bytes.
        Bytes payload = product_payload("KV-R20-202605-001", "A-0001");
        // The text has 17 characters, so byte 20 lies after it but inside the 32-byte field. 0xE4
        // is the lead byte of a multi-byte UTF-8 character, which a unit treating the field as
        // text might drop or replace.
        payload[20] = 0xE4;
        QCOMPARE(u.handle(CMD_PRODUCT_INFO_SET, payload).payload, Bytes{0});
        const Bytes answer = encode_discovery_answer(u.identity(), 1);
        // The order differs between the two messages: the part number, first in the write, sits at
        // 74 to 105 of the answer, and the code, second in the write, at 40 to 55.
        QCOMPARE(Bytes(answer.begin() + 74, answer.begin() + 106), Bytes(payload.begin(), payload.begin() + 32));
        QCOMPARE(Bytes(answer.begin() + 40, answer.begin() + 56), Bytes(payload.begin() + 32, payload.end()));
        // Product information is in flash at once: a reboot keeps it.
        u.boot();
        QCOMPARE(field_text(u.identity().serial_field.data(), 16), std::string("A-0001"));
    }

    // handle() does not reboot the unit itself. It sets a flag in the reply, so the caller can
    // send the answer first and then call boot().
    void reset_asks_for_a_reboot_and_unknown_commands_get_ff() {
        UnitState u(profile_at("10.10.10.100"));
        u.boot();
        const Reply reset = u.handle(CMD_RESET_DEVICE, Bytes());
        QVERIFY(reset.reboot);
        QCOMPARE(reset.payload, Bytes{0});
        // 0xFF differs from both 0 and 1, so an unknown command cannot be mistaken for a success
        // or a refused write.
        QCOMPARE(u.handle(0x99, Bytes()).payload, Bytes{0xFF});
    }

    void readback_fault_reports_another_mac_after_a_write() {
        UnitFaults f;
        std::string error;
        QVERIFY(apply_fault_word("readback-mac", &f, &error));
        UnitState u(profile_at("10.10.10.100"), f);
        u.boot();
        // Before any write the unit reports its MAC truthfully.
        QCOMPARE(mac_text(decode_record(u.get_answer().data() + 4, 38)->mac), std::string("00:1C:4B:10:00:01"));
        NetRecord wanted = u.config();
        wanted.mac = {{0x02, 0x4B, 0x01, 0x00, 0x00, 0x07}};
        u.handle(CMD_NET_CONFIG_SET, set_payload(wanted, 1));
        // Without a value the fault inverts the last byte: 0x07 becomes 0xF8, and the other five
        // bytes stay as written.
        QCOMPARE(mac_text(decode_record(u.get_answer().data() + 4, 38)->mac), std::string("02:4B:01:00:00:F8"));
        // What it stores is still what was written.
        QCOMPARE(mac_text(u.flash().mac), std::string("02:4B:01:00:00:07"));

        // With a value the unit reports that MAC instead, whatever was written.
        UnitFaults g;
        QVERIFY(apply_fault_word("readback-mac=02:4B:01:00:00:99", &g, &error));
        UnitState v(profile_at("10.10.10.100"), g);
        v.boot();
        v.handle(CMD_NET_CONFIG_SET, set_payload(wanted, 1));
        QCOMPARE(mac_text(decode_record(v.get_answer().data() + 4, 38)->mac), std::string("02:4B:01:00:00:99"));
    }

    void fault_words_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("valid");
        // A command is given by name or as a hex code. Where the fault allows it, ":" adds a
        // number and "#" picks one occurrence, as in silent=GET#2.
        for (const char *good :
             {"refuse-get",          "set-fails",         "status=SAVE:3",      "silent=GET",
              "silent=GET#2",        "close=SET",         "close=GET:10",       "reset=0x30:5",
              "bad-magic=GET",       "split-header=GET",  "split-header=GET:3", "wrong-echo=SET",
              "wrong-echo=GET:0x31", "delay=PRODUCT:200", "answer-size=GET:41", "discovery-from=127.0.0.9",
              "no-discovery",        "discovery-size=74", "readback-mac",       "readback-mac=02:4B:00:00:00:01",
              "slow-reboot=4000"})
            QTest::newRow(good) << good << true;
        // Among the reasons: status=GET lacks its value, 256 does not fit in a status byte,
        // occurrences count from 1 so #0 names none, and bad-magic takes no number.
        for (const char *bad :
             {"refuse-set", "silent", "silent=FLASH", "status=GET", "status=GET:256", "silent=GET#0", "close=GET:x",
              "discovery-from=10.10.10", "readback-mac=zz", "slow-reboot", "bad-magic=GET:3"})
            QTest::newRow(bad) << bad << false;
    }
    void fault_words() {
        QFETCH(QString, word);
        QFETCH(bool, valid);
        UnitFaults f;
        std::string error;
        QCOMPARE(apply_fault_word(word.toStdString(), &f, &error), valid);
        // The error text must be set exactly when the word is rejected, so a caller can show it
        // without checking further.
        QCOMPARE(error.empty(), valid);
    }

    void treatments_follow_command_and_occurrence() {
        UnitFaults f;
        std::string error;
        for (const char *w : {"silent=GET#2", "close=SET:10", "split-header=GET", "status=SAVE:9"})
            QVERIFY(apply_fault_word(w, &f, &error));
        // The second argument is which GET this is, counted from 1. Two faults name GET, but
        // silent=GET#2 must not touch the first one.
        const Treatment first_get = f.treatment(CMD_NET_CONFIG_GET, 1);
        QVERIFY(!first_get.silent);
        // Without a number the split falls at 7, the middle of the 14-byte header.
        QCOMPARE(first_get.split_at.value_or(0), std::size_t(7));
        QVERIFY(f.treatment(CMD_NET_CONFIG_GET, 2).silent);
        QVERIFY(!f.treatment(CMD_NET_CONFIG_GET, 3).silent);
        // A fault without "#" applies to any occurrence, here the fifth.
        QCOMPARE(f.treatment(CMD_NET_CONFIG_SET, 5).close_after.value_or(0), std::size_t(10));
        QCOMPARE(int(f.treatment(CMD_NET_CONFIG_SAVE_FLASH, 1).status.value_or(0)), 9);
        // A command no fault names gets an empty treatment.
        QVERIFY(f.treatment(CMD_PRODUCT_INFO_SET, 1).names.empty());
    }

    void plans_pick_the_units_they_name() {
        FaultPlan plan;
        std::string error;
        // A flag is a unit, a colon and words separated by commas; "*" stands for all units.
        QVERIFY(plan.add_flag("2:refuse-get,no-discovery", &error));
        QVERIFY(plan.add_flag("*:slow-reboot=100", &error));
        QVERIFY(
            plan.add_scenario("# a scenario\n"
                              "3-4 silent=GET#2   # only the read-back\n"
                              "\n"
                              "4\tset-fails\n",
                              &error));
        // The highest unit named by number comes from the range 3-4; "*" does not raise it. This
        // is what allows a fault beyond the end of the line to be noticed.
        QCOMPARE(plan.highest_unit(), 4);
        QVERIFY(!plan.for_unit(1).no_discovery);
        QVERIFY(plan.for_unit(2).no_discovery);
        QCOMPARE(plan.for_unit(1).reboot_ms.value_or(0), 100);
        QVERIFY(plan.for_unit(3).treatment(CMD_NET_CONFIG_GET, 2).silent);
        // set-fails was given to unit 4 alone, so unit 3, which shares the range line with it,
        // must stay free of it.
        QVERIFY(!plan.for_unit(3).treatment(CMD_NET_CONFIG_SET, 1).status);
        QCOMPARE(int(plan.for_unit(4).treatment(CMD_NET_CONFIG_SET, 1).status.value_or(0)), 1);

        // In order: no unit, unit 0 although counting starts at 1, a range that runs backwards, a
        // unit that is not a number, no fault word, and an unknown word.
        for (const char *bad : {"refuse-get", "0:refuse-get", "3-2:refuse-get", "x:refuse-get", "2:", "2:nonsense"}) {
            FaultPlan p;
            QVERIFY2(!p.add_flag(bad, &error), bad);
        }
        FaultPlan p;
        // One bad line fails the whole scenario, even after a good one, and the message gives the
        // line's number so the user can find it.
        QVERIFY(!p.add_scenario("1 refuse-get\n2 wobble\n", &error));
        QVERIFY2(error.find("line 2") != std::string::npos, error.c_str());
    }

    void line_profiles_place_units_and_count_macs() {
        LineOptions o;
        o.units = 3;
        o.first_ip = {{127, 0, 0, 100}};
        // The last byte is already FF, so the second unit's MAC has to carry: 10:00:FF is followed
        // by 10:01:00.
        o.first_mac = {{0x00, 0x1C, 0x4B, 0x10, 0x00, 0xFF}};
        std::vector<UnitProfile> profiles;
        std::string error;
        QVERIFY(make_profiles(o, &profiles, &error));
        // Unit 3 is two past the first address: 100 + 2 = 102.
        QCOMPARE(ip_text(profiles[2].factory.local_ip), std::string("127.0.0.102"));
        QCOMPARE(mac_text(profiles[1].factory.mac), std::string("00:1C:4B:10:01:00"));
        QCOMPARE(profiles[2].serial_number, std::string("KR20240003"));
        // In line mode the units stand at the bench one after another, so the third has the first
        // address too.
        o.line_mode = true;
        QVERIFY(make_profiles(o, &profiles, &error));
        QCOMPARE(ip_text(profiles[2].factory.local_ip), std::string("127.0.0.100"));
        // Units need separate addresses again, so the count matters: the last of 156 would be 100
        // + 155 = 255.
        o.line_mode = false;
        o.units = 156;  // .100 to .255 would pass .254
        QVERIFY(!make_profiles(o, &profiles, &error));
    }
};

QTEST_GUILESS_MAIN(TestSimulatorUnit)
#include "test_simulator_unit.moc"

// The batch worker's pure parts (the values and texts of a unit, the new IP with its
// overflow), its one-shot event, and the ARP flush against stand-in commands.

#include <QtTest>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "provisioning/arp_flush.h"
#include "provisioning/batch_unit.h"
#include "provisioning/provision_worker.h"
#include "support/arp_stand_in.h"
#include "support/waits.h"

using namespace korvane;

class TestProvisionWorkerPlan : public QObject {
    Q_OBJECT
private slots:
    void unit_label_data();
    void unit_label();
    void new_ip_data();
    void new_ip();
    void malformed_base_ip_is_refused_data();
    void malformed_base_ip_is_refused();
    void mac_text_and_internal_code();
    void first_prompt_text();
    void next_prompt_text_data();
    void next_prompt_text();
    void broadcast_address_data();
    void broadcast_address();

    void event_set_between_clear_and_wait_is_kept();
    void event_wakes_a_waiting_thread_every_round();

    void arp_flush_runs_the_command_with_an_argument_list();
    void arp_flush_stops_a_hanging_command_at_its_limit();
    void arp_flush_without_the_command_is_silent();
    void arp_flush_result_says_why_data();
    void arp_flush_result_says_why();
};

// The index counts from zero, while the label counts from one. Values streamed into a row must
// have exactly the column's type, which is why the serial numbers are wrapped in qint64.
void TestProvisionWorkerPlan::unit_label_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("sn");
    QTest::addColumn<bool>("assign_mac");
    QTest::addColumn<QString>("base_ip");
    QTest::addColumn<QString>("label");
    // Index 2 gives "#3", and the address moves by the same index: 101 + 2 = 103.
    QTest::newRow("both") << 2 << 10 << qint64(7) << true << "10.10.10.101"
                          << "#3/10 SN=A-0007 MAC=02:4B:01:00:00:07 IP=10.10.10.103";
    // 42 is 2A in hex, so the MAC ends in 2A while the code shows the decimal 0042. An empty base
    // address leaves the IP part out.
    QTest::newRow("MAC only") << 0 << 1 << qint64(42) << true << ""
                              << "#1/1 SN=A-0042 MAC=02:4B:01:00:00:2A";
    QTest::newRow("IP only") << 1 << 5 << qint64(3) << false << "192.168.1.10"
                             << "#2/5 SN=A-0003 IP=192.168.1.11";
    // Four digits are a minimum width, not a limit: 65535 keeps all five.
    QTest::newRow("neither") << 0 << 2 << qint64(65535) << false << ""
                             << "#1/2 SN=A-65535";
}

void TestProvisionWorkerPlan::unit_label() {
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(qint64, sn);
    QFETCH(bool, assign_mac);
    QFETCH(QString, base_ip);
    QFETCH(QString, label);
    const BatchUnit unit = plan_batch_unit(index, sn, 0x01, assign_mac, "A", base_ip);
    QCOMPARE(batch_unit_label(unit, count, assign_mac), label);
}

void TestProvisionWorkerPlan::new_ip_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("octet");
    // The kinds travel through the table as plain ints, so the enum needs no meta-type
    // registration to be a column.
    const int none = int(BatchIp::Kind::None), assigned = int(BatchIp::Kind::Assigned),
              overflow = int(BatchIp::Kind::Overflow);
    QTest::newRow("no base") << "" << 3 << none << "" << qint64(0);
    QTest::newRow("first") << "10.10.10.253" << 0 << assigned << "10.10.10.253" << qint64(253);
    QTest::newRow(".254 is the last") << "10.10.10.253" << 1 << assigned << "10.10.10.254" << qint64(254);
    // 253 + 2 = 255 is already refused. The octet still reports the number that was reached, while
    // the text stays empty.
    QTest::newRow(".255 overflows") << "10.10.10.253" << 2 << overflow << "" << qint64(255);
    QTest::newRow(".256 overflows") << "10.10.10.253" << 3 << overflow << "" << qint64(256);
    QTest::newRow("base .255 itself") << "10.10.10.255" << 0 << overflow << "" << qint64(255);
    // The octet is the plain sum 1 + 1000, not reduced to a byte. Modulo 256 it would be 233 and
    // pass for a usable address.
    QTest::newRow("far past the end") << "10.10.10.1" << 1000 << overflow << "" << qint64(1001);
    // Only the last octet is limited: 254 in the third place is accepted, and so is a base ending
    // in 0.
    QTest::newRow("other octets untouched") << "172.16.254.0" << 9 << assigned << "172.16.254.9" << qint64(9);
}

void TestProvisionWorkerPlan::new_ip() {
    QFETCH(QString, base);
    QFETCH(int, index);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(qint64, octet);
    const BatchIp ip = batch_new_ip(base, index);
    QCOMPARE(int(ip.kind), kind);
    QCOMPARE(ip.text, text);
    QCOMPARE(ip.octet, octet);
    if (ip.kind == BatchIp::Kind::Assigned) {
        // A failed QCOMPARE returns from the test, so this size check also guards the index on the
        // next line.
        QCOMPARE(ip.bytes.size(), 4);
        // Both sides are cast because a plain char may be signed, and 253 would then read as -3.
        QCOMPARE(quint8(ip.bytes[3]), quint8(octet));
    } else {
        QVERIFY(ip.bytes.isEmpty());
    }
}

void TestProvisionWorkerPlan::malformed_base_ip_is_refused_data() {
    QTest::addColumn<QString>("base");
    QTest::newRow("three parts") << "10.10.10";
    QTest::newRow("octet above 255") << "10.10.10.300";
    QTest::newRow("blank around") << " 10.10.10.1";
    QTest::newRow("a name") << "unit.local";
}

// Text that is present but not a dotted address throws, unlike the empty base in new_ip_data,
// which is a normal "no address" result.
void TestProvisionWorkerPlan::malformed_base_ip_is_refused() {
    QFETCH(QString, base);
    QVERIFY_EXCEPTION_THROWN(batch_new_ip(base, 0), std::invalid_argument);
}

void TestProvisionWorkerPlan::mac_text_and_internal_code() {
    // 258 is 0x0102, so the serial number fills the last three MAC bytes as 00 01 02, high byte
    // first. The 0x2A argument becomes the third byte.
    const BatchUnit with_mac = plan_batch_unit(4, 258, 0x2A, true, "C", QString());
    QCOMPARE(with_mac.internal_code, QString("C-0258"));
    QCOMPARE(with_mac.new_mac, QByteArray::fromHex("024B2A000102"));
    QCOMPARE(with_mac.mac_text, QString("02:4B:2A:00:01:02"));
    QCOMPARE(with_mac.index, 4);

    // Past 24 bits the MAC repeats a low number's, while the code keeps every digit.
    const BatchUnit wrapped = plan_batch_unit(0, 16777217, 0x01, true, "A", QString());
    // 16777217 is 0x01000001; its low 24 bits are 000001, the same as for serial number 1.
    QCOMPARE(wrapped.mac_text, QString("02:4B:01:00:00:01"));
    QCOMPARE(wrapped.internal_code, QString("A-16777217"));

    const BatchUnit without = plan_batch_unit(0, 5, 0x01, false, "A", QString());
    // With no MAC assigned the bytes are empty but the text is not, so code must not test mac_text
    // for emptiness to learn whether there is a MAC.
    QVERIFY(without.new_mac.isEmpty());
    QCOMPARE(without.mac_text, QString("(unchanged)"));
}

void TestProvisionWorkerPlan::first_prompt_text() {
    QCOMPARE(first_unit_prompt(), QString("请连接第 1 台设备并上电。\n\n设备就绪后点击“是”。"));
}

// done_index is the zero-based index of the finished unit: 11 gives "12" for the unit to
// disconnect and "13" for the one to connect. The serial number is shown without the zero padding
// of the internal code, 8 rather than 0008.
void TestProvisionWorkerPlan::next_prompt_text_data() {
    QTest::addColumn<int>("done_index");
    QTest::addColumn<qint64>("next_sn");
    QTest::addColumn<bool>("assign_mac");
    QTest::addColumn<QString>("text");
    QTest::newRow("with MAC") << 0 << qint64(8) << true
                              << "第 1 台已完成。\n\n步骤：\n  1. 断开/下电第 1 台设备\n"
                                 "  2. 连接第 2 台设备，等待启动 (~3秒)\n  3. 点击“是”\n\n"
                                 "下一台: SN=8  MAC=02:4B:01:00:00:08";
    QTest::newRow("without MAC, bare number") << 11 << qint64(1234567) << false
                                              << "第 12 台已完成。\n\n步骤：\n  1. 断开/下电第 12 台设备\n"
                                                 "  2. 连接第 13 台设备，等待启动 (~3秒)\n  3. 点击“是”\n\n"
                                                 "下一台: SN=1234567";
}

void TestProvisionWorkerPlan::next_prompt_text() {
    QFETCH(int, done_index);
    QFETCH(qint64, next_sn);
    QFETCH(bool, assign_mac);
    QFETCH(QString, text);
    QCOMPARE(next_unit_prompt(done_index, next_sn, 0x01, assign_mac), text);
}

void TestProvisionWorkerPlan::broadcast_address_data() {
    QTest::addColumn<QString>("subnet");
    QTest::addColumn<QString>("address");  // empty: refused
    QTest::newRow("loopback") << "127.0.0"
                              << "127.0.0.255";
    QTest::newRow("factory") << "192.168.1"
                             << "192.168.1.255";
    QTest::newRow("two parts") << "10.10"
                               << "";
    QTest::newRow("four parts") << "10.10.10.1"
                                << "";
    QTest::newRow("a name") << "example"
                            << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestProvisionWorkerPlan::broadcast_address() {
    QFETCH(QString, subnet);
    QFETCH(QString, address);
    // An empty expected address marks a row that must throw, so one table serves both outcomes.
    if (address.isEmpty())
        QVERIFY_EXCEPTION_THROWN(batch_broadcast_address(subnet), std::invalid_argument);
    else
        QCOMPARE(batch_broadcast_address(subnet), address);
}

void TestProvisionWorkerPlan::event_set_between_clear_and_wait_is_kept() {
    OneShotEvent event;
    event.set();
    event.clear();
    QVERIFY(!event.is_set());
    // A wait that only noticed signals sent after it began would hang in this test. The event
    // therefore has to remember that it was set.
    std::thread setter([&] { event.set(); });
    setter.join();  // the set lands before the wait begins
    event.wait();   // returns at once
    QVERIFY(event.is_set());
}

void TestProvisionWorkerPlan::event_wakes_a_waiting_thread_every_round() {
    // The worker's pattern: clear, tell the other side, wait. The other side answers as
    // soon as it hears, often before the wait has begun. No round may hang.
    OneShotEvent ready;
    std::atomic<int> asked{0};
    std::atomic<bool> stop{false};
    std::thread gui([&] {
        int answered = 0;
        while (!stop.load()) {
            if (asked.load() > answered) {
                ++answered;
                ready.set();
            }
        }
    });
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int round = 0; round < 5000; ++round) {
            ready.clear();
            ++asked;
            ready.wait();
        }
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), waits::EVENT_MS);
    worker.join();
    stop = true;
    gui.join();
}

void TestProvisionWorkerPlan::arp_flush_runs_the_command_with_an_argument_list() {
    ArpStandIn arp;
    arp.fail(3, "noise");
    // One argument, blanks and all: a shell would have split or expanded it.
    flush_arp_entry("127.0.0.20; touch pwned", waits::EVENT_MS, arp_stand_in_path());
    QCOMPARE(arp.raw_calls(), QStringList{"-d\t127.0.0.20; touch pwned"});
    QVERIFY(!QFileInfo::exists(QDir::current().filePath("pwned")));
}

void TestProvisionWorkerPlan::arp_flush_stops_a_hanging_command_at_its_limit() {
    ArpStandIn arp;
    arp.hang(60000);
    QElapsedTimer clock;
    clock.start();
    // A limit the stand-in's start fits in on a busy machine, and under Wine, which takes
    // a good part of a second to start a program: killed before it ran, it would show
    // nothing of the limit.
    const QString problem = flush_arp_entry("127.0.0.20", 5000, arp_stand_in_path());
    QCOMPARE(arp.calls().size(), 1);  // it did start
    QCOMPARE(problem, arp_stand_in_path() + " did not finish within 5 s");
    // Returned long before the command would have ended by itself.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
}

void TestProvisionWorkerPlan::arp_flush_without_the_command_is_silent() {
    // Nothing is logged by the flush itself, whatever the failure; it only says why.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString missing = dir.filePath("no-such-command");
    QVERIFY(flush_arp_entry("127.0.0.20", waits::EVENT_MS, missing).startsWith("cannot run " + missing + ": "));
    // A file that is not a program fails to start the same way.
    QFile text(dir.filePath("not-exec"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("exit 0\n");
    text.close();
    QFile::setPermissions(text.fileName(), QFile::ReadOwner);
    QVERIFY(flush_arp_entry("127.0.0.20", waits::EVENT_MS, text.fileName())
                .startsWith("cannot run " + text.fileName() + ": "));
}

// The column holds only what follows the program's path, since that path is known only at run
// time.
void TestProvisionWorkerPlan::arp_flush_result_says_why_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("say");
    QTest::addColumn<QString>("why");  // after the program's path
    QTest::newRow("flushed") << 0 << QByteArray() << QString();
    QTest::newRow("no entry, said nothing") << 1 << QByteArray() << " exited with code 1";
    // Blank lines around the command's output are trimmed before it is appended after the exit
    // code.
    QTest::newRow("Windows without rights")
        << 1 << QByteArray("\nThe ARP entry deletion failed: The requested operation requires elevation.\n\n")
        << " exited with code 1: The ARP entry deletion failed: The requested operation requires elevation.";
    QTest::newRow("Linux without rights") << 255 << QByteArray("SIOCDARP(dontpub): Operation not permitted")
                                          << " exited with code 255: SIOCDARP(dontpub): Operation not permitted";
}

void TestProvisionWorkerPlan::arp_flush_result_says_why() {
    QFETCH(int, code);
    QFETCH(QByteArray, say);
    QFETCH(QString, why);
    ArpStandIn arp;
    arp.fail(code, say);
    const QString problem = flush_arp_entry("10.10.10.100", waits::EVENT_MS, arp_stand_in_path());
    QCOMPARE(problem, why.isEmpty() ? QString() : arp_stand_in_path() + why);
    QCOMPARE(arp.calls(), QStringList{"-d 10.10.10.100"});
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestProvisionWorkerPlan)
#include "test_provision_worker_plan.moc"

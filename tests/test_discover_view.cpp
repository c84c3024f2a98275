// The Discover tab's rules without widgets: re-sighting merge, cycle results, texts.

#include <QtTest>

#include "window/discover_view.h"

using namespace korvane;

namespace {

// Checks the plain functions that keep the device records: merging a repeated answer into a stored
// record, turning a cycle's heard units into online flags, choosing the address to connect to, and
// formatting log and status texts. Records are key-value maps, and the keys _order and _online
// carry a unit's rank and state beside its reported data. Each test builds its own records from
// this helper and calls the functions directly, so nothing is shared between tests and no event
// loop is needed.
DeviceInfo unit(const QString &mac, int order, bool online) {
    return DeviceInfo{{"mac", mac},
                      {"mac_hex", QString(mac).remove(':')},
                      {"ip", "10.10.10.100"},
                      {"source_ip", "127.0.0.2"},
                      {"tcp_port", 6000},
                      {"udp_port", 5000},
                      {"product_name", "KV"},
                      {"product_model", "R20"},
                      {"serial_number", "A-0001"},
                      {"part_number", "KV-R20-202401-001"},
                      {"firmware", "1.0.0.0"},
                      {"first_seen", "09:00:00"},
                      {"last_seen", "09:00:00"},
                      {"_order", order},
                      {"_online", online}};
}

}  // namespace

class TestDiscoverView : public QObject {
    Q_OBJECT
private slots:
    void seen_again_takes_only_the_changing_keys();
    void seen_again_keeps_what_the_answer_lacks();
    void cycle_result_flips_only_changed_units();
    void connect_address_prefers_the_sender();
    void texts();
};

void TestDiscoverView::seen_again_takes_only_the_changing_keys() {
    DeviceInfo stored = unit("02:4B:01:00:00:01", 3, false);
    stored.remove("mac_hex");  // a unit restored from the cache has none
    // Apart from the MAC and the cycle flags, the answer differs from the stored record in each
    // key, so a key copied by mistake shows up as a changed value.
    DeviceInfo answer = unit("02:4B:01:00:00:01", 0, true);
    answer.remove("_order");
    // The answer carries no online flag, so the true value checked below must be set by the merge
    // itself.
    answer.remove("_online");
    answer.insert("ip", "10.10.10.7");
    answer.insert("source_ip", "127.0.0.9");
    answer.insert("tcp_port", 6100);
    answer.insert("udp_port", 5100);
    answer.insert("firmware", "2.0.0.0");
    answer.insert("serial_number", "B-0002");
    answer.insert("part_number", "KV-R20-202402-002");
    answer.insert("product_name", "OTHER");
    answer.insert("product_model", "X9");
    answer.insert("last_seen", "10:11:12");
    answer.insert("mac_hex", "024B01000001");
    answer.insert("first_seen", "10:11:12");

    merge_seen_again(&stored, answer);
    QCOMPARE(stored.value("last_seen").toString(), QString("10:11:12"));
    QCOMPARE(stored.value("_online").toBool(), true);
    QCOMPARE(stored.value("ip").toString(), QString("10.10.10.7"));
    QCOMPARE(stored.value("source_ip").toString(), QString("127.0.0.9"));
    QCOMPARE(stored.value("tcp_port").toInt(), 6100);
    QCOMPARE(stored.value("firmware").toString(), QString("2.0.0.0"));
    QCOMPARE(stored.value("serial_number").toString(), QString("B-0002"));
    QCOMPARE(stored.value("part_number").toString(), QString("KV-R20-202402-002"));
    // Untouched: identity, rank, first sighting.
    QVERIFY(!stored.contains("mac_hex"));
    QCOMPARE(stored.value("product_name").toString(), QString("KV"));
    QCOMPARE(stored.value("product_model").toString(), QString("R20"));
    // Unlike tcp_port, which moves to 6100, udp_port keeps its stored 5000 although the answer
    // says 5100.
    QCOMPARE(stored.value("udp_port").toInt(), 5000);
    QCOMPARE(stored.value("first_seen").toString(), QString("09:00:00"));
    QCOMPARE(stored.value("_order").toInt(), 3);
}

void TestDiscoverView::seen_again_keeps_what_the_answer_lacks() {
    DeviceInfo stored = unit("02:4B:01:00:00:01", 1, false);
    const DeviceInfo answer{{"mac", "02:4B:01:00:00:01"},
                            {"ip", "10.10.10.8"},
                            {"tcp_port", 6000},
                            {"last_seen", "11:00:00"}};
    merge_seen_again(&stored, answer);
    QCOMPARE(stored.value("source_ip").toString(), QString());  // none in the answer: empty
    // value() gives an empty string for an absent key as well, so this check is what shows that
    // the key itself remains.
    QVERIFY(stored.contains("source_ip"));
    QCOMPARE(stored.value("firmware").toString(), QString("1.0.0.0"));
    QCOMPARE(stored.value("serial_number").toString(), QString("A-0001"));
    QCOMPARE(stored.value("part_number").toString(), QString("KV-R20-202401-001"));
}

void TestDiscoverView::cycle_result_flips_only_changed_units() {
    const QStringList order = {"A", "B", "C", "D", "E"};
    // One case per letter: A is online and heard, B online and silent, C offline and heard, E
    // offline and silent. D is listed and heard but has no record, and Z is heard without being
    // listed.
    QMap<QString, DeviceInfo> records{{"A", unit("A", 1, true)},
                                      {"B", unit("B", 2, true)},
                                      {"C", unit("C", 3, false)},
                                      {"E", unit("E", 5, false)}};
    records["E"].remove("_online");  // restored units may lack it: offline
    // The heard records are empty on purpose: C still comes back online, so a unit counts as heard
    // by its key, not by its contents.
    const QMap<QString, DeviceInfo> heard{{"A", DeviceInfo()},
                                          {"C", DeviceInfo()},
                                          {"D", DeviceInfo()},
                                          {"Z", DeviceInfo()}};
    const QList<int> changed = apply_cycle_result(order, &records, heard);
    // The result holds positions in the order list, not ranks: B is at 1 and C at 2, while their
    // _order values are 2 and 3.
    QCOMPARE(changed, QList<int>({1, 2}));  // B went offline, C came back; D has no record
    QCOMPARE(records["A"].value("_online").toBool(), true);
    QCOMPARE(records["B"].value("_online").toBool(), false);
    QCOMPARE(records["C"].value("_online").toBool(), true);
    // toBool() reads an absent flag as false too, so this holds whether or not the call wrote the
    // key for E.
    QCOMPARE(records["E"].value("_online").toBool(), false);
    // Guards against a lookup with QMap's operator[], which would quietly insert an empty record
    // for a missing key.
    QVERIFY(!records.contains("D") && !records.contains("Z"));
    QCOMPARE(count_online(order, records), 2);

    // An empty result (a failed cycle) takes every unit offline.
    QCOMPARE(apply_cycle_result(order, &records, {}), QList<int>({0, 2}));
    // The second call starts from the state the first one left: A and C were online, hence
    // positions 0 and 2. B was already offline and is not reported again.
    QCOMPARE(count_online(order, records), 0);
}

void TestDiscoverView::connect_address_prefers_the_sender() {
    DeviceInfo info = unit("A", 1, true);
    QCOMPARE(connect_address(info), QString("127.0.0.2"));
    // Here the key is present with an empty value; further down it is removed. Both must lead to
    // the reported ip.
    info.insert("source_ip", QString());
    QCOMPARE(connect_address(info), QString("10.10.10.100"));
    info.remove("source_ip");
    QCOMPARE(connect_address(info), QString("10.10.10.100"));
    // With neither address in the record the result is an empty string.
    QCOMPARE(connect_address(DeviceInfo()), QString());
}

void TestDiscoverView::texts() {
    DeviceInfo info = unit("02:4B:01:00:00:01", 12, true);
    // If the texts were filled in by chained arg() calls, a "%1" inside a unit's own text would be
    // taken as a place marker by the next call.
    info.insert("part_number", "%1 <b>");  // units' texts are taken literally
    // The SN field shows mac_hex, while the unit's serial_number appears under 内部编号.
    QCOMPARE(new_device_log_line(info),
             QString("[NEW #12] 10.10.10.100  SN=024B01000001  PN=%1 <b>  内部编号=A-0001  FW=1.0.0.0"));
    // Missing keys leave their fields empty but keep the labels and spacing, so the line has the
    // same shape for a sparse record.
    QCOMPARE(new_device_log_line(DeviceInfo{{"_order", 1}}), QString("[NEW #1]   SN=  PN=  内部编号=  FW="));
    QCOMPARE(offline_log_line(info), QString("[OFFLINE] #12 MAC=02:4B:01:00:00:01"));
    QCOMPARE(scanning_status_text(3, 5), QString("Scanning... 3/5 online"));
    // With no units at all the counts are still written, as 0/0.
    QCOMPARE(stopped_status_text(0, 0), QString("已停止 — 0/0 在线"));
    // The total comes before the online count here, the reverse of the status texts above: 5, 3
    // reads as 5 devices with 3 online, while scanning_status_text takes 3, 5 for the same state.
    QCOMPARE(scan_time_text(QDateTime(QDate(2024, 3, 9), QTime(7, 5, 1)), 5, 3),
             QString("Current scan: 2024-03-09 07:05:01  |  Total devices: 5  |  Online: 3"));
}

// This main() creates no application object, so the functions tested here must not come to depend
// on one.
QTEST_APPLESS_MAIN(TestDiscoverView)
#include "test_discover_view.moc"

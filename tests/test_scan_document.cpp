// The scan document (scan cache and JSON backup): its exact bytes, reading it back,
// the start-of-scan offer, and restoring units into the scan table state.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "support/file_bytes.h"
#include "window/scan_document.h"

using namespace korvane;

namespace {

// A fixed save time lets the tests spell out saved_at as a literal. Month, minute and second have
// one digit, so 2025-01-31 14:05:09 also shows that they are padded with zeros.
const QDateTime SAVED(QDate(2025, 1, 31), QTime(14, 5, 9));

// A full record with more members than the document holds: udp_port, mac_hex, source-side times
// such as last_seen, and _online must not reach the written bytes. Tests copy it and change single
// members, so a new value here also changes the expected texts below.
DeviceInfo discovered_unit() {
    return DeviceInfo{
        {"ip", "10.10.10.100"},
        {"tcp_port", 6000},
        {"udp_port", 5000},
        {"mac", "02:4B:01:00:00:01"},
        {"mac_hex", "024B01000001"},
        {"product_name", "激光雷达"},
        {"product_model", "R20"},
        {"serial_number", "A-0001"},
        {"firmware", "1.2.3.4"},
        {"part_number", "KV-R20-202501-001"},
        {"source_ip", "10.10.10.123"},
        {"first_seen", "14:00:01"},
        {"last_seen", "14:05:00"},
        {"_online", true},
        {"_order", 1},
    };
}

// The expected texts are spelled with bare LF, while the document is expected to have CRLF on
// Windows. The input must not hold CRLF already, because its LF would be replaced again and give
// CR CR LF.
QByteArray line_ends(QByteArray text) {
#ifdef _WIN32
    text.replace("\n", "\r\n");
#endif
    return text;
}

}  // namespace

// Qt Test runs each private slot as a test of its own. A slot whose name ends in _data fills the
// table for the slot without that ending, which then runs once per row, so the two names have to
// change together.
class TestScanDocument : public QObject {
    Q_OBJECT
private slots:
    void document_is_byte_exact();
    void missing_values_are_written_as_defaults();
    void empty_table_gives_empty_list();
    void written_document_reads_back();

    void saved_at_and_counts_data();
    void saved_at_and_counts();
    void bad_documents_data();
    void bad_documents();
    void partial_read_stops_at_bad_entry();
    void hand_edited_types_are_made_safe();

    void offer_data();
    void offer();
    void offer_missing_file();

    void restore_ranks_and_offline();
    void restore_keeps_first_of_a_duplicated_mac();
    void restore_skips_macs_already_listed();
};

// Compares the whole output as bytes, so member order, indentation, escaping and the missing line
// end after the last brace are all part of the format. A change to any of them in scan_document
// must be made here as well.
void TestScanDocument::document_is_byte_exact() {
    DeviceInfo second = discovered_unit();
    second["mac"] = "02:4B:01:00:00:02";
    second["serial_number"] = "A-0002 \"引号\"";
    second["_order"] = 2;
    const QStringList order = {"02:4B:01:00:00:01", "02:4B:01:00:00:02"};
    const QMap<QString, DeviceInfo> info = {{order[0], discovered_unit()}, {order[1], second}};

    // The non-ASCII values are given as byte escapes, so what is expected is visible as UTF-8: the
    // first character of the product name is E6 BF 80.
    const QByteArray expected = line_ends(
        "{\n"
        "  \"saved_at\": \"2025-01-31 14:05:09\",\n"
        "  \"devices\": [\n"
        "    {\n"
        "      \"mac\": \"02:4B:01:00:00:01\",\n"
        "      \"ip\": \"10.10.10.100\",\n"
        "      \"source_ip\": \"10.10.10.123\",\n"
        "      \"tcp_port\": 6000,\n"
        "      \"product_name\": \"\xE6\xBF\x80\xE5\x85\x89\xE9\x9B\xB7\xE8\xBE\xBE\",\n"
        "      \"product_model\": \"R20\",\n"
        "      \"serial_number\": \"A-0001\",\n"
        "      \"firmware\": \"1.2.3.4\",\n"
        "      \"part_number\": \"KV-R20-202501-001\",\n"
        "      \"first_seen\": \"14:00:01\",\n"
        "      \"_order\": 1\n"
        "    },\n"
        "    {\n"
        "      \"mac\": \"02:4B:01:00:00:02\",\n"
        "      \"ip\": \"10.10.10.100\",\n"
        "      \"source_ip\": \"10.10.10.123\",\n"
        "      \"tcp_port\": 6000,\n"
        "      \"product_name\": \"\xE6\xBF\x80\xE5\x85\x89\xE9\x9B\xB7\xE8\xBE\xBE\",\n"
        "      \"product_model\": \"R20\",\n"
        "      \"serial_number\": \"A-0002 \\\"\xE5\xBC\x95\xE5\x8F\xB7\\\"\",\n"
        "      \"firmware\": \"1.2.3.4\",\n"
        "      \"part_number\": \"KV-R20-202501-001\",\n"
        "      \"first_seen\": \"14:00:01\",\n"
        "      \"_order\": 2\n"
        "    }\n"
        "  ]\n"
        "}");
    QCOMPARE(scan_document(order, info, SAVED), expected);
}

void TestScanDocument::missing_values_are_written_as_defaults() {
    // A MAC without any record, and a record that holds only a few keys.
    const QStringList order = {"02:4B:01:00:00:09", "02:4B:01:00:00:0A"};
    // Only the second MAC has a record here. The first one must still get an entry, because the
    // order list and not the map decides which units are written.
    const QMap<QString, DeviceInfo> info = {{order[1], DeviceInfo{{"ip", "10.10.10.7"}}}};
    // Both entries carry the full set of members. Absent text becomes an empty string, an absent
    // tcp_port becomes 6000 and an absent _order becomes 0, so the second entry differs from the
    // first only in its mac and ip.
    const QByteArray expected = line_ends(
        "{\n"
        "  \"saved_at\": \"2025-01-31 14:05:09\",\n"
        "  \"devices\": [\n"
        "    {\n"
        "      \"mac\": \"02:4B:01:00:00:09\",\n"
        "      \"ip\": \"\",\n"
        "      \"source_ip\": \"\",\n"
        "      \"tcp_port\": 6000,\n"
        "      \"product_name\": \"\",\n"
        "      \"product_model\": \"\",\n"
        "      \"serial_number\": \"\",\n"
        "      \"firmware\": \"\",\n"
        "      \"part_number\": \"\",\n"
        "      \"first_seen\": \"\",\n"
        "      \"_order\": 0\n"
        "    },\n"
        "    {\n"
        "      \"mac\": \"02:4B:01:00:00:0A\",\n"
        "      \"ip\": \"10.10.10.7\",\n"
        "      \"source_ip\": \"\",\n"
        "      \"tcp_port\": 6000,\n"
        "      \"product_name\": \"\",\n"
        "      \"product_model\": \"\",\n"
        "      \"serial_number\": \"\",\n"
        "      \"firmware\": \"\",\n"
        "      \"part_number\": \"\",\n"
        "      \"first_seen\": \"\",\n"
        "      \"_order\": 0\n"
        "    }\n"
        "  ]\n"
        "}");
    QCOMPARE(scan_document(order, info, SAVED), expected);
}

void TestScanDocument::empty_table_gives_empty_list() {
    // With no units the "devices" member is still written, and its list closes on the same line
    // instead of opening an indented block.
    QCOMPARE(scan_document({}, {}, SAVED),
             line_ends("{\n  \"saved_at\": \"2025-01-31 14:05:09\",\n  \"devices\": []\n}"));
}

void TestScanDocument::written_document_reads_back() {
    const QString mac = "02:4B:01:00:00:01";
    // Feeds the writer's output straight into the parser, without a file in between, so a mismatch
    // can only come from these two functions.
    const ScanCacheContents read = parse_scan_document(scan_document({mac}, {{mac, discovered_unit()}}, SAVED));
    // Checked first, and with the parser's own message, because the comparisons below would
    // otherwise fail without saying why.
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.saved_at, QString("2025-01-31 14:05:09"));
    QCOMPARE(read.entry_count, 1);
    QCOMPARE(read.units.size(), 1);
    // The reference points into read.units, so read has to outlive it. Calling first() is allowed
    // only because the size was just compared with 1 and a mismatch would have left the test.
    const DeviceInfo &unit = read.units.first();
    QCOMPARE(unit.value("mac").toString(), mac);
    QCOMPARE(unit.value("product_name").toString(), QString("激光雷达"));
    QCOMPARE(unit.value("tcp_port").toInt(), 6000);
    QCOMPARE(unit.value("_order").toInt(), 1);
    // What the document does not hold does not come back.
    QVERIFY(!unit.contains("mac_hex"));
    // udp_port is a known member that would be read if present, so its absence shows that the
    // writer left it out.
    QVERIFY(!unit.contains("udp_port"));
    QVERIFY(!unit.contains("last_seen"));
    QVERIFY(!unit.contains("_online"));
}

void TestScanDocument::saved_at_and_counts_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("saved_at");
    QTest::addColumn<int>("entries");
    QTest::newRow("both") << QByteArray(R"({"saved_at":"2025-01-01 08:00:00","devices":[{"mac":"A"}]})")
                          << "2025-01-01 08:00:00" << 1;
    // A question mark stands in for a save time that is absent. The next row shows that an
    // explicit null is treated in the same way.
    QTest::newRow("no saved_at") << QByteArray(R"({"devices":[{"mac":"A"},{"mac":"B"}]})") << "?" << 2;
    QTest::newRow("saved_at null") << QByteArray(R"({"saved_at":null,"devices":[]})") << "?" << 0;
    // A number is not refused but turned into its digits, so 20250101 comes back as text.
    QTest::newRow("saved_at number") << QByteArray(R"({"saved_at":20250101,"devices":[]})") << "20250101" << 0;
    // An absent "devices" member reads as an empty list without an error. A member that is there
    // but is not a list is an error, as bad_documents_data shows.
    QTest::newRow("no devices") << QByteArray(R"({"saved_at":"x"})") << "x" << 0;
    QTest::newRow("empty devices") << QByteArray(R"({"devices":[]})") << "?" << 0;
    // The three bytes EF BB BF ahead of the brace have to be skipped before parsing, or a file
    // saved by an editor that adds them could not be loaded.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"devices\":[{\"mac\":\"A\"}]}") << "?" << 1;
}

void TestScanDocument::saved_at_and_counts() {
    QFETCH(QByteArray, json);
    const ScanCacheContents read = parse_scan_document(json);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    // QTEST looks up the expected value by column name in the current row, so only the input needs
    // a QFETCH.
    QTEST(read.saved_at, "saved_at");
    QTEST(read.entry_count, "entries");
    // Without an error, the number of units has to match the number of list entries; the two
    // differ only when reading stops early, as in partial_read_stops_at_bad_entry.
    QCOMPARE(read.units.size(), read.entry_count);
}

void TestScanDocument::bad_documents_data() {
    QTest::addColumn<QByteArray>("json");
    // Holds just a fragment of the message, which is searched for and not compared, so the wording
    // around it may change freely.
    QTest::addColumn<QString>("error_part");
    QTest::newRow("not JSON") << QByteArray("{\"devices\": [") << "not valid JSON";
    // Zero bytes are a parse error and not an empty table, unlike a document whose list is empty.
    QTest::newRow("empty file") << QByteArray() << "not valid JSON";
    // The byte FF cannot occur in UTF-8. The text is expected to be refused as a whole, not loaded
    // with a replacement character.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"saved_at\":\"\xFF\"}") << "not valid JSON";
    QTest::newRow("array at top") << QByteArray("[]") << "JSON object";
    QTest::newRow("devices is text") << QByteArray(R"({"devices":"two"})") << "\"devices\"";
    QTest::newRow("devices is object") << QByteArray(R"({"devices":{"mac":"A"}})") << "\"devices\"";
    // The 5000 opening brackets are matched by 5000 closing ones and the entry has its mac, so
    // nothing but the depth can make this fail. The parser must give an error here and not exhaust
    // the stack.
    QTest::newRow("absurd nesting") << QByteArray(R"({"devices":[{"mac":"A","x":)") + QByteArray(5000, '[') +
                                           QByteArray(5000, ']') + "}]}"
                                    << "not valid JSON";
}

void TestScanDocument::bad_documents() {
    QFETCH(QByteArray, json);
    QFETCH(QString, error_part);
    const ScanCacheContents read = parse_scan_document(json);
    QVERIFY2(read.error.contains(error_part), qPrintable(read.error));
    // These errors concern the document as a whole, so no unit may come with them. An error in a
    // single entry is different and keeps the units before it.
    QVERIFY(read.units.isEmpty());
}

void TestScanDocument::partial_read_stops_at_bad_entry() {
    struct Case {
        const char *json;
        const char *error;
    };
    // The third of four entries is bad in each case. Messages count from one, so list index 2 is
    // reported as entry 3. A mac of 7 is refused rather than turned into text, as happens with
    // other text members, because the MAC is the key of the unit.
    const Case cases[] = {
        {R"({"devices":[{"mac":"A"},{"mac":"B"},{"ip":"1.2.3.4"},{"mac":"D"}]})", "device entry 3 has no \"mac\""},
        {R"({"devices":[{"mac":"A"},{"mac":"B"},[1],{"mac":"D"}]})", "device entry 3 is not an object"},
        {R"({"devices":[{"mac":"A"},{"mac":"B"},{"mac":7},{"mac":"D"}]})", "device entry 3 has no \"mac\""},
        {R"({"devices":[{"mac":"A"},{"mac":"B"},{"mac":""},{"mac":"D"}]})", "device entry 3 has no \"mac\""},
    };
    for (const Case &c : cases) {
        const ScanCacheContents read = parse_scan_document(c.json);
        QCOMPARE(read.error, QString(c.error));
        // The count is the length of the list, 4, even though reading stopped at the third entry.
        // Only A and B are kept, and the valid D after the bad entry is not picked up.
        QCOMPARE(read.entry_count, 4);
        QCOMPARE(read.units.size(), 2);
        QCOMPARE(read.units[0].value("mac").toString(), QString("A"));
        QCOMPARE(read.units[1].value("mac").toString(), QString("B"));
    }
}

void TestScanDocument::hand_edited_types_are_made_safe() {
    // The first entry gives nearly every member an unexpected type, the second has a fraction and
    // a word where whole numbers belong, and the third has numbers outside the range of int. None
    // of this may fail the load, since each entry has a usable mac.
    const ScanCacheContents read = parse_scan_document(R"({"devices":[{
        "mac": "02:4B:01:00:00:01",
        "ip": 10,
        "source_ip": null,
        "tcp_port": "6001",
        "product_name": ["a", 1],
        "product_model": {"k": "v"},
        "serial_number": true,
        "firmware": 1.5,
        "part_number": "PN,1",
        "first_seen": "09:00:00",
        "_order": 3.0,
        "udp_port": 99999999999,
        "mac_hex": 24,
        "_online": true,
        "note": [1, 2]
    }, {"mac": "02:4B:01:00:00:02", "_order": "first", "tcp_port": 6000.5},
       {"mac": "02:4B:01:00:00:03", "_order": 1e300, "tcp_port": -3e9}]})");
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.units.size(), 3);
    const DeviceInfo &a = read.units[0];
    // Members meant to be text are text, whatever the file held.
    QCOMPARE(a.value("ip").type(), QVariant::String);
    // The text alone would not prove the conversion, since a QVariant holding the number 10 also
    // gives "10". That is why the stored type is compared first.
    QCOMPARE(a.value("ip").toString(), QString("10"));
    // A null drops the member entirely, so the default is used when the record is written again.
    QVERIFY(!a.contains("source_ip"));
    QCOMPARE(a.value("product_name").toString(), QString("[\"a\",1]"));
    QCOMPARE(a.value("product_model").toString(), QString("{\"k\":\"v\"}"));
    QCOMPARE(a.value("serial_number").toString(), QString("true"));
    QCOMPARE(a.value("firmware").toString(), QString("1.5"));
    QCOMPARE(a.value("part_number").toString(), QString("PN,1"));
    QCOMPARE(a.value("mac_hex").toString(), QString("24"));
    // Members meant to be whole numbers are ints or count as missing.
    QVERIFY(!a.contains("tcp_port"));
    // JSON numbers are parsed as doubles, and toInt would accept a double too. The type check
    // makes sure that 3.0 was stored as an int.
    QCOMPARE(a.value("_order").type(), QVariant::Int);
    QCOMPARE(a.value("_order").toInt(), 3);
    // 99999999999 is above the largest int, 2147483647. It must be dropped and not wrapped or
    // clamped to some other port.
    QVERIFY(!a.contains("udp_port"));
    // Other members are kept.
    QCOMPARE(a.value("note").toString(), QString("[1,2]"));
    // The text "first" is not a number and 6000.5 is not whole, so both members are missing
    // instead of being rounded or set to 0.
    const DeviceInfo &b = read.units[1];
    QVERIFY(!b.contains("_order"));
    QVERIFY(!b.contains("tcp_port"));
    // Whole numbers far beyond an int's range count as missing too.
    QVERIFY(!read.units[2].contains("_order"));
    QVERIFY(!read.units[2].contains("tcp_port"));

    // Such records write back as a well-formed document of the listed types.
    QMap<QString, DeviceInfo> info = {{"A", a}, {"B", b}};
    // Writing fills the gaps left by the first load: the tcp_port given as "6001" was dropped, so
    // it returns as 6000, and the dropped _order of the second unit returns as 0.
    const ScanCacheContents again = parse_scan_document(scan_document({"A", "B"}, info, SAVED));
    QVERIFY2(again.error.isEmpty(), qPrintable(again.error));
    QCOMPARE(again.units[0].value("tcp_port").toInt(), 6000);
    QCOMPARE(again.units[0].value("ip").toString(), QString("10"));
    QCOMPARE(again.units[1].value("_order").toInt(), 0);
}

void TestScanDocument::offer_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<int>("count");
    // Count and save time matter only in rows that expect an offer. The other rows fill these
    // columns with placeholders that are not compared.
    QTest::addColumn<QString>("saved_at");
    QTest::newRow("two units") << QByteArray(
                                      R"({"saved_at":"2025-01-02 03:04:05","devices":[{"mac":"A"},{"mac":"B"}]})")
                               << true << 2 << "2025-01-02 03:04:05";
    QTest::newRow("no saved_at") << QByteArray(R"({"devices":[{"mac":"A"}]})") << true << 1 << "?";
    // The offer counts entries; the loader reports what is wrong with them.
    QTest::newRow("bad entry counted") << QByteArray(R"({"devices":[{"mac":"A"},3]})") << true << 2 << "?";
    // The parser accepts this document without an error, but there is nothing to restore, so the
    // user must not be asked.
    QTest::newRow("empty devices") << QByteArray(R"({"saved_at":"x","devices":[]})") << false << 0 << "";
    QTest::newRow("no devices") << QByteArray(R"({"saved_at":"x"})") << false << 0 << "";
    QTest::newRow("not JSON") << QByteArray("garbage") << false << 0 << "";
    QTest::newRow("devices not a list") << QByteArray(R"({"devices":5})") << false << 0 << "";
}

void TestScanDocument::offer() {
    QFETCH(QByteArray, json);
    QFETCH(bool, offered);
    QTemporaryDir dir;
    const QString path = dir.filePath(SCAN_CACHE_FILE);
    QVERIFY(write_bytes(path, json));
    const std::optional<ScanCacheOffer> got = read_scan_cache_offer(path);
    QCOMPARE(got.has_value(), offered);
    if (got) {
        QTEST(got->count, "count");
        QTEST(got->saved_at, "saved_at");
    }
}

void TestScanDocument::offer_missing_file() {
    QTemporaryDir dir;
    // The directory is new and empty, so this is the ordinary first start: no file, no offer and
    // no error to handle.
    QVERIFY(!read_scan_cache_offer(dir.filePath(SCAN_CACHE_FILE)));
    // A directory where the file should be is no cache either.
    QVERIFY(QDir(dir.path()).mkdir(SCAN_CACHE_FILE));
    // The path exists now but cannot be read as a file, so a mere check for existence would not be
    // enough.
    QVERIFY(!read_scan_cache_offer(dir.filePath(SCAN_CACHE_FILE)));
    // Reading a document directly does give a reason when the file is absent, whereas the offer
    // stays silent about it.
    QVERIFY(!read_scan_document(dir.filePath("absent.json")).error.isEmpty());
}

void TestScanDocument::restore_ranks_and_offline() {
    // The list covers a rank out of step with its place, no rank, a rank of 0, and a stored
    // _online of true.
    const ScanCacheContents read = parse_scan_document(
        R"({"devices":[{"mac":"A","_order":5},{"mac":"B"},{"mac":"C","_order":0},{"mac":"D","_online":true}]})");
    QStringList order;
    QMap<QString, DeviceInfo> info;
    // The order list and the map are filled in place. The result only says which MACs were added
    // and which were turned away.
    const RestoreResult result = restore_scan_units(order, info, read.units);
    QCOMPARE(result.restored, (QStringList{"A", "B", "C", "D"}));
    QVERIFY(result.duplicates.isEmpty());
    QCOMPARE(order, (QStringList{"A", "B", "C", "D"}));
    // A stored rank wins over the place in the list: A comes first but keeps 5.
    QCOMPARE(info.value("A").value("_order").toInt(), 5);
    QCOMPARE(info.value("B").value("_order").toInt(), 2);  // ranked by its place
    QCOMPARE(info.value("C").value("_order").toInt(), 0);  // kept
    // D has no rank and is the fourth unit listed, so it gets 4. The rank 5 that A holds does not
    // push it further.
    QCOMPARE(info.value("D").value("_order").toInt(), 4);
    for (const QString &mac : order) {
        // Asked for separately, because toBool on a missing value is false as well and would hide
        // an _online that was never set. For D the stored true has to be overwritten.
        QVERIFY(info.value(mac).contains("_online"));
        QCOMPARE(info.value(mac).value("_online").toBool(), false);
    }
}

void TestScanDocument::restore_keeps_first_of_a_duplicated_mac() {
    const ScanCacheContents read = parse_scan_document(
        R"({"devices":[{"mac":"A","ip":"1.1.1.1"},{"mac":"B"},{"mac":"A","ip":"2.2.2.2"},{"mac":"C"}]})");
    QStringList order;
    QMap<QString, DeviceInfo> info;
    const RestoreResult result = restore_scan_units(order, info, read.units);
    QCOMPARE(order, (QStringList{"A", "B", "C"}));
    // The repeated MAC is reported once and does not stop the restore, as C after it is still
    // taken in.
    QCOMPARE(result.duplicates, QStringList{"A"});
    QCOMPARE(info.size(), 3);
    QCOMPARE(info.value("A").value("ip").toString(), QString("1.1.1.1"));
    // C is the fourth entry of the document but gets 3, since the second A uses up no rank.
    QCOMPARE(info.value("C").value("_order").toInt(), 3);  // ranked among the units listed
}

void TestScanDocument::restore_skips_macs_already_listed() {
    QStringList order = {"A"};
    // A stands for a unit that is in the table and online before the restore starts.
    QMap<QString, DeviceInfo> info = {{"A", DeviceInfo{{"_order", 1}, {"_online", true}}}};
    const RestoreResult result = restore_scan_units(order, info, {DeviceInfo{{"mac", "A"}}, DeviceInfo{{"mac", "B"}}});
    QCOMPARE(order, (QStringList{"A", "B"}));
    QCOMPARE(result.duplicates, QStringList{"A"});
    // The record in the table must win. Replacing it with the restored one would show a unit that
    // is online as offline.
    QCOMPARE(info.value("A").value("_online").toBool(), true);
    // B has no rank and joins a table that already lists one unit, so its rank is 2 although it is
    // the first unit actually restored.
    QCOMPARE(info.value("B").value("_order").toInt(), 2);
}

// Creates a QCoreApplication and no GUI, so the test runs without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestScanDocument)
#include "test_scan_document.moc"

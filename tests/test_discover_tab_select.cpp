// "选中 → 连接" and the table's rows, with the real window: listed units are handed to
// the tab's handlers directly, and the units to connect to are scripted TCP peers on
// loopback.

#include <QtTest>

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>

#include "device_io/tcp_client.h"
#include "support/log_reader.h"
#include "support/production_tool_probe.h"
#include "support/scripted_peer.h"
#include "window/production_tool.h"

using namespace korvane;

namespace {

// Drives the real window through its scan table and connect button, and checks what reaches the
// connection bar, the log, the tab index and the TCP client. Each test lists units made by this
// builder, picks a row, clicks, and reads the results through the probe; where a connection
// matters, a scripted peer supplies the port. The window and its temporary folder are rebuilt
// around each test, so no listed unit or connection carries over. A null sender address or a
// negative port leaves that key out of the record, while an empty but non-null address is stored
// as an empty value.
DeviceInfo listed_unit(int n, const QString &source_ip, const QString &ip, int tcp_port) {
    DeviceInfo info{{"mac", QString("02:4B:01:00:00:%1").arg(n, 2, 10, QLatin1Char('0'))},
                    {"mac_hex", QString("024B010000%1").arg(n, 2, 10, QLatin1Char('0'))},
                    {"ip", ip},
                    {"udp_port", 5000},
                    {"product_name", "KV"},
                    {"product_model", "R20"},
                    {"serial_number", QString("A-%1").arg(n, 4, 10, QLatin1Char('0'))},
                    {"part_number", "KV-R20-202401-001"},
                    {"firmware", "1.0.0.0"},
                    {"first_seen", "09:00:00"},
                    {"last_seen", "09:00:00"}};
    if (!source_ip.isNull())
        info.insert("source_ip", source_ip);
    if (tcp_port >= 0)
        info.insert("tcp_port", tcp_port);
    return info;
}

}  // namespace

class TestDiscoverTabSelect : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void without_a_selected_row_nothing_happens();
    void selected_unit_is_connected_by_its_sender_address();
    void empty_sender_address_falls_back_on_the_reported_ip();
    void missing_port_gives_the_default_port();
    void while_connected_the_button_fills_the_bar_and_disconnects();
    void moved_columns_change_only_the_view();

private:
    void select_row(int row) { probe.device_table()->setCurrentCell(row, 0); }
    // Parses the log afresh on each call, so it must be called after the click whose message is
    // being checked.
    LogLine last_line() const { return read_log(probe.log_text()).value(read_log(probe.log_text()).size() - 1); }

    // Declared before the window so that, even without cleanup(), members are destroyed in an
    // order that removes the folder last.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ProductionTool> window;
    ProductionToolProbe probe;  // its widgets and state
};

void TestDiscoverTabSelect::init() {
    dir = std::make_unique<QTemporaryDir>();
    window = std::make_unique<ProductionTool>(dir->path());
    // The probe is bound to one window, so it has to be made again for each new one.
    probe = ProductionToolProbe(*window);
    probe.conn_ip()->setText("127.0.0.1");
    window->show();
    // Starting on index 1 gives the later checks for index 0 their meaning: the click itself must
    // have switched tabs.
    probe.tabs()->setCurrentIndex(1);
}

void TestDiscoverTabSelect::cleanup() {
    window->close();
    // The window goes before the folder whose path it was given.
    window.reset();
    dir.reset();
}

void TestDiscoverTabSelect::without_a_selected_row_nothing_happens() {
    probe.on_scan_new_device(listed_unit(1, "127.0.0.1", "127.0.0.1", 6000));
    // The unit stays listed and just the current cell is cleared, so the refusal comes from the
    // missing selection, not from an empty table.
    probe.device_table()->setCurrentCell(-1, -1);
    probe.btn_scan_connect()->click();
    QCOMPARE(last_line().text, QString("No device selected"));
    QCOMPARE(last_line().color, log_color::warn);
    QCOMPARE(probe.tabs()->currentIndex(), 1);
    QCOMPARE(probe.conn_ip()->text(), QString("127.0.0.1"));

    // A listed MAC without its record (never left so by the tab itself).
    select_row(0);
    // The row stays while the record behind its MAC goes. The click then gets past the selection
    // check and fails at the lookup, which has its own message.
    probe.discover_tab()->forget_unit_record(probe.scan_device_order().at(0));
    probe.btn_scan_connect()->click();
    QCOMPARE(last_line().text, QString("Device info not found"));
    QCOMPARE(last_line().color, log_color::warn);
    QCOMPARE(probe.tabs()->currentIndex(), 1);
}

void TestDiscoverTabSelect::selected_unit_is_connected_by_its_sender_address() {
    peer::ScriptedPeer unit;
    probe.conn_ip()->setText("127.0.0.9");
    probe.on_scan_new_device(listed_unit(1, "127.0.0.5", "127.0.0.5", 1));
    // The unit reports an address it does not have; its answers came from 127.0.0.1.
    probe.on_scan_new_device(listed_unit(2, "127.0.0.1", "10.10.10.100", unit.port()));
    // Rows count from 0 and units from 1: row 1 is the unit logged as #2. Unit 1 is there to catch
    // a click that takes the first row regardless.
    select_row(1);
    probe.btn_scan_connect()->click();

    QCOMPARE(probe.conn_ip()->text(), QString("127.0.0.1"));
    QCOMPARE(probe.conn_port()->value(), int(unit.port()));
    QCOMPARE(probe.tabs()->currentIndex(), 0);
    QCOMPARE(last_line().text, QString("Selected: #2 127.0.0.1 SN=A-0002"));
    QCOMPARE(last_line().color, log_color::black);
    // The connection follows; the window then asks for the unit's configuration.
    QVERIFY(unit.wait_for_frames(0, 1));
    // Reading the first frame is valid because the wait above has succeeded; without that wait the
    // list could still be empty.
    QCOMPARE(unit.frames(0).at(0).cmd, TCP_CMD_NET_CONFIG_GET);
    QVERIFY(probe.tcp_client()->is_connected());
}

void TestDiscoverTabSelect::empty_sender_address_falls_back_on_the_reported_ip() {
    peer::ScriptedPeer unit;
    probe.conn_ip()->setText("127.0.0.9");
    // QString("") is empty but not null, so the key is present with an empty value. A null QString
    // would leave the key out and test a different case.
    probe.on_scan_new_device(listed_unit(1, QString(""), "127.0.0.1", unit.port()));
    select_row(0);
    probe.btn_scan_connect()->click();
    QCOMPARE(probe.conn_ip()->text(), QString("127.0.0.1"));
    QVERIFY(unit.wait_for_connections(1));
}

void TestDiscoverTabSelect::missing_port_gives_the_default_port() {
    // A port of -1 makes the builder leave out tcp_port altogether.
    probe.on_scan_new_device(listed_unit(1, "127.0.0.1", "127.0.0.1", -1));
    // A value other than the default goes in first, so a click that left the port alone would fail
    // the check.
    probe.conn_port()->setValue(1234);
    select_row(0);
    probe.btn_scan_connect()->click();
    QCOMPARE(probe.conn_port()->value(), int(TCP_DEFAULT_PORT));
}

void TestDiscoverTabSelect::while_connected_the_button_fills_the_bar_and_disconnects() {
    // Both peers share one loopback address, so the port is what tells them apart in the bar.
    peer::ScriptedPeer first, second;
    probe.on_scan_new_device(listed_unit(1, "127.0.0.1", "127.0.0.1", first.port()));
    probe.on_scan_new_device(listed_unit(2, "127.0.0.1", "127.0.0.1", second.port()));
    select_row(0);
    probe.btn_scan_connect()->click();
    QVERIFY(first.wait_for_connections(1));
    // The peer can see the connection before the client has handled its own connected event. The
    // next click depends on the client's state, so the test runs the event loop until that state
    // is reached.
    QTRY_VERIFY_WITH_TIMEOUT(probe.tcp_client()->is_connected(), waits::EVENT_MS);

    // The first click moved to index 0; going back lets the check below prove that the second
    // click switches tabs too.
    probe.tabs()->setCurrentIndex(1);
    select_row(1);
    probe.btn_scan_connect()->click();
    QCOMPARE(probe.conn_port()->value(), int(second.port()));
    QCOMPARE(probe.tabs()->currentIndex(), 0);
    QVERIFY(first.wait_for_finished(0));
    QVERIFY(!probe.tcp_client()->is_connected());
    QTest::qWait(300);  // no connection to the second unit comes (a slow machine can only make this pass wrongly)
    QCOMPARE(second.connection_count(), 0);
}

void TestDiscoverTabSelect::moved_columns_change_only_the_view() {
    // The move comes before the unit is added, so the row is filled while the header is already
    // rearranged. Items are addressed by logical column: column 0 still holds the number and
    // column 3 the hex MAC, although column 0 is now drawn at position 7.
    probe.device_table()->horizontalHeader()->moveSection(0, 7);
    probe.on_scan_new_device(listed_unit(1, "127.0.0.1", "127.0.0.1", 6000));
    QCOMPARE(probe.device_table()->item(0, 0)->text(), QString("1"));
    QCOMPARE(probe.device_table()->item(0, 3)->text(), QString("024B01000001"));
    QCOMPARE(probe.device_table()->horizontalHeader()->visualIndex(0), 7);
}

// Supplies a main() that creates a QApplication, which the window's widgets need.
QTEST_MAIN(TestDiscoverTabSelect)
#include "test_discover_tab_select.moc"

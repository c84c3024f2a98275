// uses-discovery-ports: scans with the real window against simulated units on loopback.
//
// The connection bar holds 127.0.0.1, so the tab broadcasts to 127.0.0.255, where the
// responder answers for each unit from the unit's own 127.0.0.x address.

#include <QtTest>

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>

#include "device_io/continuous_discovery.h"
#include "device_io/socket.h"
#include "support/discovery_ports.h"
#include "support/discovery_responder.h"
#include "support/log_reader.h"
#include "support/production_tool_probe.h"
#include "support/system_texts.h"
#include "support/wine.h"
#include "window/production_tool.h"

using namespace korvane;

namespace {

// The same text is the key under which add_unit registers a unit, so a test can use it both to
// silence a unit at the responder and to find that unit in the window's order list, info map and
// log lines.
QString numbered_mac(int n) { return numbered_unit(n).mac_text(); }

// Log lines whose text starts with prefix, with their colours.
QVector<LogLine> lines_starting(const QTextEdit *log, const QString &prefix) {
    // Log order is kept. With no match the result is empty, so callers check the size before
    // at(0), or use value(0), which yields a blank LogLine that fails the comparison.
    QVector<LogLine> found;
    for (const LogLine &line : read_log(log))
        if (line.text.startsWith(prefix))
            found << line;
    return found;
}

}  // namespace

// Drives the real window through its buttons and reads the outcome back from its table, labels and
// log. Every test function, and every data row, gets a fresh directory, responder and window from
// init, so ranks and log counts start from nothing. The scanner works on its own thread and its
// results reach the window through the event loop, which is why the tests wait on visible text
// instead of reading it straight after an action.
class TestDiscoverTab : public QObject {
    Q_OBJECT
private slots:
    // A skip raised in initTestCase makes Qt Test skip all the test functions, so none of them
    // competes for the ports.
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void init();
    void cleanup();

    void new_units_are_listed_in_first_seen_order_and_green();
    void unit_that_stops_answering_turns_red_with_one_offline_line();
    void failed_cycle_turns_every_unit_red_until_the_next_good_one();
    void stop_keeps_colours_and_drops_the_late_cycle();
    void start_with_units_listed_keeps_their_rows_and_ranks();
    void clear_does_nothing_while_scanning_and_keeps_the_time_label();
    void start_refuses_an_address_that_is_not_ipv4_data();
    void start_refuses_an_address_that_is_not_ipv4();
    void units_texts_reach_the_log_as_text();
    void closing_the_window_stops_the_scanner();
    void start_while_the_old_scanner_ends_waits_for_it();
    void stop_cancels_a_start_that_waits();

private:
    void add_unit(int n, const QString &source_ip, const std::function<void(UnitAnswer &)> &edit = {});
    QVector<LogLine> lines(const QString &prefix) const { return lines_starting(probe.log_text(), prefix); }
    int count(const QString &prefix) const { return lines(prefix).size(); }
    bool has(const QString &message) const { return log_has(probe.log_text(), message); }
    // On an empty log the index is -1, for which value() gives an empty string.
    QString last_line() const { return log_texts(probe.log_text()).value(log_texts(probe.log_text()).size() - 1); }
    QString cell(int row, int column) const {
        // A cell that was never filled gives a text no unit reports, so a comparison fails with a
        // readable message where a plain item->text() would crash.
        QTableWidgetItem *item = probe.device_table()->item(row, column);
        return item ? item->text() : QStringLiteral("<no item>");
    }
    // Column 0 stands for the whole row. The row must exist, since the item is used without a null
    // check.
    QColor background(int row) const { return probe.device_table()->item(row, 0)->background().color(); }
    // Waits for the status line to read text, i.e. for a cycle with that outcome.
    bool wait_status(const QString &text, int ms = waits::EVENT_MS);
    // Scans, then stops with a wait that runs out at once: the scanner is left ending
    // (it notices the stop only between receives and pauses). The scanner, or null.
    QPointer<ContinuousDiscovery> leave_a_scanner_ending();

    // The window keeps its files here, scan_cache.json among them, so the directory has to outlive
    // the window.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ProductionTool> window;
    // Refers to nothing useful until init points it at the new window, and must not be used once
    // cleanup has destroyed that window.
    ProductionToolProbe probe;  // its widgets and state
    std::unique_ptr<DiscoveryResponder> responder;
};

void TestDiscoverTab::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    responder = std::make_unique<DiscoveryResponder>();
    QString error;
    // A failure here returns from init before the window is built. cleanup still runs, which is
    // why it tests the window pointer before closing it.
    QVERIFY2(responder->start(&error), qPrintable(error));
    window = std::make_unique<ProductionTool>(dir->path());
    probe = ProductionToolProbe(*window);
    probe.conn_ip()->setText("127.0.0.1");
    window->show();
}

void TestDiscoverTab::cleanup() {
    if (window)
        window->close();
    // The window goes before the responder because callbacks running on the scanner's thread may
    // hold a raw pointer to the responder. The directory goes last, after whatever the window
    // still writes to it.
    window.reset();
    responder.reset();
    dir.reset();
}

// The edit is applied before the answer is encoded, so the changed fields are what the scanner
// receives. It may be called during a scan: the unit then simply starts answering the following
// requests.
void TestDiscoverTab::add_unit(int n, const QString &source_ip, const std::function<void(UnitAnswer &)> &edit) {
    UnitAnswer unit = numbered_unit(n);
    if (edit)
        edit(unit);
    QString error;
    QVERIFY2(responder->add_unit(unit.mac_text(), build_discovery_answer(unit), source_ip, 1, &error),
             qPrintable(error));
}

bool TestDiscoverTab::wait_status(const QString &text, int ms) {
    QElapsedTimer timer;
    timer.start();
    // qWait runs the event loop, without which the scanner's queued results would never reach the
    // label. The text is compared once more after the loop, so a change made during the last 20 ms
    // step still counts. If the label already reads the text, the call returns at once and proves
    // no new cycle, so callers wait for a text that differs from the current one when they need a
    // fresh result.
    while (probe.discover_status()->text() != text && timer.elapsed() < ms)
        QTest::qWait(20);
    return probe.discover_status()->text() == text;
}

void TestDiscoverTab::new_units_are_listed_in_first_seen_order_and_green() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    add_unit(1, "127.0.0.2", [](UnitAnswer &u) {
        u.product_name = "LX";
        u.product_model = "M7";
        u.part_number = "LX-M7-202401-005";
        u.serial_number = "B-0042";
    });
    probe.btn_scan_start()->click();
    QVERIFY(!probe.btn_scan_start()->isEnabled());
    QVERIFY(probe.btn_scan_stop()->isEnabled());
    QVERIFY(!probe.btn_scan_clear()->isEnabled());
    // There are no counts yet: they need a finished cycle, and the click returns before one has
    // been handled.
    QCOMPARE(probe.discover_status()->text(), QString("Scanning..."));
    // The first number is the units heard in the last cycle, the second the units listed. Waiting
    // for 1/1 before adding unit 2 also fixes the ranks, as unit 1 is then already in the table.
    QVERIFY(wait_status("Scanning... 1/1 online"));
    QCOMPARE(probe.last_brand(), QString("LX"));
    QCOMPARE(probe.last_model(), QString("M7"));
    add_unit(2, "127.0.0.3", [](UnitAnswer &u) {  // powered on later, without a name
        u.product_name = "";
        u.product_model = "Q5";
    });
    QVERIFY(wait_status("Scanning... 2/2 online"));

    QCOMPARE(probe.device_table()->rowCount(), 2);
    QCOMPARE(probe.scan_device_order(), QStringList({numbered_mac(1), numbered_mac(2)}));
    QCOMPARE(cell(0, 0), QString("1"));
    QCOMPARE(cell(0, 1), QString("在线"));
    QCOMPARE(cell(0, 2), QString("10.10.10.100"));  // the address the unit reports
    QCOMPARE(cell(0, 3), QString("024B01000001"));
    QCOMPARE(cell(0, 4), QString("LX-M7-202401-005"));
    QCOMPARE(cell(0, 5), QString("B-0042"));
    QCOMPARE(cell(0, 6), QString("1.2.3.4"));
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(cell(0, 7)).hasMatch());
    QCOMPARE(cell(1, 0), QString("2"));
    // All eight cells of the row share the colour, flags and alignment; the status cell in column
    // 1 has a darker bold text on top of that.
    for (int column = 0; column < 8; ++column) {
        QTableWidgetItem *item = probe.device_table()->item(0, column);
        QCOMPARE(item->background().color(), QColor("#C8E6C9"));
        QVERIFY(!(item->flags() & Qt::ItemIsEditable));
        QVERIFY(item->flags() & Qt::ItemIsSelectable);
        QCOMPARE(item->textAlignment(), int(Qt::AlignCenter));
    }
    QCOMPARE(probe.device_table()->item(0, 1)->foreground().color(), QColor("#2E7D32"));
    QVERIFY(probe.device_table()->item(0, 1)->font().bold());

    // One log line per new unit, and the first unit's name and model feed the PN.
    QCOMPARE(lines("[NEW #").size(), 2);
    const LogLine first = lines("[NEW #1]").value(0);
    QCOMPARE(first.text,
             as_shown("[NEW #1] 10.10.10.100  SN=024B01000001  PN=LX-M7-202401-005  内部编号=B-0042  FW=1.2.3.4"));
    QCOMPARE(first.color, log_color::ok);
    QVERIFY(has("Continuous scan started"));
    QCOMPARE(probe.scan_device_info().value(numbered_mac(1)).value("source_ip").toString(), QString("127.0.0.2"));
    // An empty name leaves the remembered brand; the model follows the new unit.
    QCOMPARE(probe.last_brand(), QString("LX"));
    QCOMPARE(probe.last_model(), QString("Q5"));
    QVERIFY(probe.scan_time_label()->text().contains("|  Total devices: 2  |  Online: 2"));
}

void TestDiscoverTab::unit_that_stops_answering_turns_red_with_one_offline_line() {
    add_unit(1, "127.0.0.2");
    add_unit(2, "127.0.0.3");
    probe.btn_scan_start()->click();
    QVERIFY(wait_status("Scanning... 2/2 online"));
    // The silence may fall in the middle of a cycle that has already heard unit 2. Waiting for 1/2
    // covers that, as the count drops only with the first cycle that misses the unit.
    responder->set_silent(numbered_mac(2), true);
    QVERIFY(wait_status("Scanning... 1/2 online"));
    // Another quiet cycle for unit 2 adds no second line.
    int cycles = 0;
    // With this object as context the lambda is queued to the test's thread, so a plain int is
    // enough. The count starts after 1/2 was shown, so the cycle it sees is a further one without
    // unit 2.
    connect(probe.continuous_scanner(), &ContinuousDiscovery::cycle_complete, this, [&cycles] { ++cycles; });
    QTRY_COMPARE_WITH_TIMEOUT(cycles, 1, waits::EVENT_MS);
    const QVector<LogLine> offline = lines("[OFFLINE]");
    QCOMPARE(offline.size(), 1);
    QCOMPARE(offline.at(0).text, "[OFFLINE] #2 MAC=" + numbered_mac(2));
    QCOMPARE(offline.at(0).color, log_color::warn);
    QCOMPARE(cell(1, 1), QString("离线"));
    QCOMPARE(background(1), QColor("#FFCDD2"));
    QCOMPARE(probe.device_table()->item(1, 1)->foreground().color(), QColor("#C62828"));
    QCOMPARE(background(0), QColor("#C8E6C9"));

    // Back on: green again, without any log line.
    const int lines_before = read_log(probe.log_text()).size();
    responder->set_silent(numbered_mac(2), false);
    QVERIFY(wait_status("Scanning... 2/2 online"));
    QCOMPARE(background(1), QColor("#C8E6C9"));
    QCOMPARE(read_log(probe.log_text()).size(), lines_before);
}

void TestDiscoverTab::failed_cycle_turns_every_unit_red_until_the_next_good_one() {
    add_unit(1, "127.0.0.2");
    add_unit(2, "127.0.0.3");
    probe.btn_scan_start()->click();
    QVERIFY(wait_status("Scanning... 2/2 online"));
    // Between two cycles, another program takes port 8082 without sharing it, for one cycle.
    auto holder = std::make_shared<net::Socket>();
    // Shared ownership keeps the socket and the counter alive for as long as the connection holds
    // the lambda, which can be called after this test function has returned.
    auto cycles_after = std::make_shared<std::atomic<int>>(0);
    // The direct connection runs the lambda on the scanner's thread inside the emit, so the next
    // cycle cannot begin until the port has been taken or released. A queued call could come after
    // the scanner had already bound the port again.
    connect(
        probe.continuous_scanner(), &ContinuousDiscovery::cycle_complete, window.get(),
        [holder, cycles_after](const DeviceMap &) {
            // Traced: the first cycle to end after the connection sets the counter to 1 and the
            // port is taken. The next cycle cannot bind, reports its error and still completes
            // with an empty map, which sets the counter to 2 and closes the holder. The cycle
            // after that finds both units again, and further closes change nothing.
            if (++*cycles_after == 1) {
                *holder = net::Socket::udp();
                holder->bind(DISCOVERY_PORT);
            } else {
                holder->close();
            }
        },
        Qt::DirectConnection);
    // A failed cycle counts as one in which nobody answered: 0 online, yet 2 still listed, each
    // with its own offline line.
    QVERIFY(wait_status("Scanning... 0/2 online"));
    const QVector<LogLine> errors = lines("Discovery cycle error: ");
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).text, as_shown("Discovery cycle error: " + system_texts::port_held_by_another_socket()));
    QCOMPARE(errors.at(0).color, log_color::err);
    QCOMPARE(count("[OFFLINE] #1 MAC=" + numbered_mac(1)), 1);
    QCOMPARE(count("[OFFLINE] #2 MAC=" + numbered_mac(2)), 1);
    QCOMPARE(background(0), QColor("#FFCDD2"));
    QCOMPARE(background(1), QColor("#FFCDD2"));
    QVERIFY(wait_status("Scanning... 2/2 online"));
    QCOMPARE(background(0), QColor("#C8E6C9"));
}

void TestDiscoverTab::stop_keeps_colours_and_drops_the_late_cycle() {
    add_unit(1, "127.0.0.2");
    add_unit(2, "127.0.0.3");
    probe.btn_scan_start()->click();
    QVERIFY(wait_status("Scanning... 2/2 online"));
    // Right after the next full cycle both units fall silent, and Stop comes while the
    // scanner listens to the following requests: its cut-short cycle (heard nothing) is
    // still on its way when Stop returns.
    ContinuousDiscovery *scanner = probe.continuous_scanner();
    // A raw pointer is enough for the lambda, since cleanup closes the window before it destroys
    // the responder.
    DiscoveryResponder *units = responder.get();
    // -1 means that no full cycle has ended since the connection was made. The lambda stores the
    // real count only after silencing both units, so any value from 0 up tells the test's thread
    // that they are already quiet.
    auto requests_then = std::make_shared<std::atomic<int>>(-1);
    auto emitted = std::make_shared<std::atomic<int>>(0);
    const QString a = numbered_mac(1), b = numbered_mac(2);
    connect(
        scanner, &ContinuousDiscovery::cycle_complete, window.get(),
        [units, requests_then, emitted, a, b](const DeviceMap &) {
            // Only the first cycle silences the units and takes the request count. Later ones are
            // merely counted, so that the test can tell whether the cut-short cycle was emitted.
            if (++*emitted > 1)
                return;
            units->set_silent(a, true);
            units->set_silent(b, true);
            *requests_then = units->request_count();
        },
        Qt::DirectConnection);
    // A cycle sends two requests. If the count was 4 when the full cycle ended, reaching 6 means
    // both requests of the next cycle are out and the scanner is listening for answers that will
    // not come.
    QTRY_VERIFY_WITH_TIMEOUT(*requests_then >= 0 && responder->request_count() >= *requests_then + 2, waits::EVENT_MS);
    // Still 1, so the silent cycle has not ended yet and Stop will land inside it. The status
    // checked next is therefore that of the last full cycle.
    QCOMPARE(int(*emitted), 1);
    QVERIFY(wait_status("Scanning... 2/2 online"));
    // While it runs, a Stop would rewrite the scan cache beside the ledger: the ledger's
    // check before a unit counts that file's room.
    QCOMPARE(probe.discover_tab()->files_a_stop_rewrites(), QStringList{dir->filePath("scan_cache.json")});
    probe.btn_scan_stop()->click();
    QVERIFY(probe.discover_tab()->files_a_stop_rewrites().isEmpty());
    // The second emission has happened by the time click() returns, because Stop waits for the
    // scanner's thread. Its map is empty: had the window applied it, the status would read 0/2,
    // both rows would be red and two offline lines would be logged.
    QCOMPARE(int(*emitted), 2);  // the late cycle was sent...
    // ...and is delivered now, after Stop (posted before the scanner's thread ended); the
    // window then has a while to react wrongly to it.
    QCoreApplication::sendPostedEvents();
    QTest::qWait(50);

    QVERIFY(!scanner->isRunning());
    QVERIFY(probe.btn_scan_start()->isEnabled());
    QVERIFY(!probe.btn_scan_stop()->isEnabled());
    QVERIFY(probe.btn_scan_clear()->isEnabled());
    QCOMPARE(probe.discover_status()->text(), QString("已停止 — 2/2 在线"));
    QCOMPARE(probe.discover_status()->styleSheet(), QString("color: #FF9800; font-weight: bold;"));
    QCOMPARE(count("[OFFLINE]"), 0);
    QCOMPARE(background(0), QColor("#C8E6C9"));
    // Being last also shows that the late cycle logged nothing after the stop.
    QCOMPARE(last_line(), QString("连续扫描已停止"));
}

void TestDiscoverTab::start_with_units_listed_keeps_their_rows_and_ranks() {
    add_unit(1, "127.0.0.2");
    probe.btn_scan_start()->click();
    QVERIFY(wait_status("Scanning... 1/1 online"));
    probe.btn_scan_stop()->click();
    // Added while no scan runs, so only the second scan can find it. Unit 1 is already listed and
    // must not be announced again; unit 2 continues the ranks at 2 instead of starting over at 1.
    add_unit(2, "127.0.0.3");
    probe.btn_scan_start()->click();
    QVERIFY(wait_status("Scanning... 2/2 online"));

    QCOMPARE(probe.scan_device_order(), QStringList({numbered_mac(1), numbered_mac(2)}));
    QCOMPARE(cell(0, 0), QString("1"));
    QCOMPARE(cell(1, 0), QString("2"));
    QCOMPARE(count("[NEW #1]"), 1);
    QCOMPARE(count("[NEW #2]"), 1);
}

void TestDiscoverTab::clear_does_nothing_while_scanning_and_keeps_the_time_label() {
    add_unit(1, "127.0.0.2");
    probe.btn_scan_start()->click();
    QVERIFY(wait_status("Scanning... 1/1 online"));
    // Called directly because the Clear button is disabled during a scan and click() on a disabled
    // button does nothing. This reaches the method's own refusal.
    probe.clear_scan_results();
    QCOMPARE(probe.device_table()->rowCount(), 1);
    QVERIFY(!has("Scan results cleared"));

    probe.btn_scan_stop()->click();
    // Read after the stop, so that the comparison below covers the clearing alone.
    const QString time_label = probe.scan_time_label()->text();
    probe.btn_scan_clear()->click();
    QCOMPARE(probe.device_table()->rowCount(), 0);
    QVERIFY(probe.scan_device_order().isEmpty());
    QVERIFY(probe.scan_device_info().isEmpty());
    QCOMPARE(probe.discover_status()->text(), QString());
    QCOMPARE(probe.scan_time_label()->text(), time_label);
    QCOMPARE(last_line(), QString("Scan results cleared"));
}

void TestDiscoverTab::start_refuses_an_address_that_is_not_ipv4_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("three parts") << "127.0.0";
    QTest::newRow("name") << "localhost";
    QTest::newRow("octet above 255") << "127.0.0.256";
    QTest::newRow("blank inside") << "127.0. 0.1";
    QTest::newRow("empty") << "";
    QTest::newRow("five parts") << "127.0.0.1.5";
}

void TestDiscoverTab::start_refuses_an_address_that_is_not_ipv4() {
    QFETCH(QString, text);
    probe.conn_ip()->setText(text);
    probe.btn_scan_start()->click();
    // The refusal comes before a scanner is created, so there is no thread to stop and the buttons
    // stay as they were.
    QVERIFY(probe.continuous_scanner() == nullptr);
    QVERIFY(probe.btn_scan_start()->isEnabled());
    QVERIFY(!probe.btn_scan_stop()->isEnabled());
    QCOMPARE(probe.discover_status()->text(), QString());
    const QVector<LogLine> refused = lines("IP 地址无效，不能开始扫描");
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.at(0).color, log_color::warn);
    QTest::qWait(100);  // no request goes out (a slow machine can only make this pass wrongly)
    QCOMPARE(responder->request_count(), 0);
}

void TestDiscoverTab::units_texts_reach_the_log_as_text() {
    add_unit(1, "127.0.0.2", [](UnitAnswer &u) {
        // The log is a rich text widget. Inserted as HTML, the tags would vanish into formatting
        // and &amp; would turn into a bare ampersand, so the comparison holds only if the unit's
        // text was escaped or inserted as plain text.
        u.part_number = "<b>x</b>&amp;<img src=a>";
        u.serial_number = "<i>";
    });
    probe.btn_scan_start()->click();
    QVERIFY(wait_status("Scanning... 1/1 online"));
    QCOMPARE(lines("[NEW #1]").value(0).text,
             as_shown("[NEW #1] 10.10.10.100  SN=024B01000001  PN=<b>x</b>&amp;<img src=a>  内部编号=<i>  FW=1.2.3.4"));
    QCOMPARE(cell(0, 4), QString("<b>x</b>&amp;<img src=a>"));
}

void TestDiscoverTab::closing_the_window_stops_the_scanner() {
    add_unit(1, "127.0.0.2");
    probe.btn_scan_start()->click();
    QVERIFY(wait_status("Scanning... 1/1 online"));
    // Taken before the window closes, to look at the same scanner afterwards.
    ContinuousDiscovery *scanner = probe.continuous_scanner();
    window->close();
    QVERIFY(!scanner->isRunning());
    // This local socket hides the member probe for the rest of the function. It asks for no
    // address reuse, so the bind succeeds only if nobody else holds the port.
    net::Socket probe = net::Socket::udp();
    QVERIFY(probe.bind(DISCOVERY_PORT));  // the scanner's socket is closed
}

QPointer<ContinuousDiscovery> TestDiscoverTab::leave_a_scanner_ending() {
    // With no time to wait, Stop returns while the thread may still be running. The setting stays
    // in force for the rest of the calling test, so its later stops do not wait either.
    probe.set_scanner_wait_ms(0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        probe.btn_scan_start()->click();
        // The caller must have added exactly one unit. On a second attempt the label holds the
        // stopped text from the previous stop, which differs from this one, so the wait really
        // needs a new cycle.
        if (!wait_status("Scanning... 1/1 online"))
            return nullptr;
        // Taken before Stop, while the window still gives the scanner out. The QPointer becomes
        // null when the object is deleted, which lets a caller see the old scanner go.
        QPointer<ContinuousDiscovery> scanner = probe.continuous_scanner();
        probe.btn_scan_stop()->click();
        if (probe.scanner_running())
            return scanner;
        // It ended within the instant between the stop and the look: try again.
        if (!QTest::qWaitFor([this] { return !probe.scanner_running(); }, waits::EVENT_MS))
            return nullptr;
    }
    return nullptr;
}

void TestDiscoverTab::start_while_the_old_scanner_ends_waits_for_it() {
    add_unit(1, "127.0.0.2");
    const QPointer<ContinuousDiscovery> old = leave_a_scanner_ending();
    QVERIFY2(old, "no scanner left ending after its stop");
    QVERIFY(probe.btn_scan_start()->isEnabled());
    // Counted here because the helper may have needed up to three starts, each with its own log
    // line. Only the difference from this number means anything.
    const int started = count("Continuous scan started");

    // The press that used to return without a word.
    probe.btn_scan_start()->click();
    QVERIFY(probe.scan_start_pending());
    const QVector<LogLine> waiting = lines(QStringLiteral("上一次扫描尚未结束"));
    QCOMPARE(waiting.size(), 1);
    QCOMPARE(waiting.first().text, QStringLiteral("上一次扫描尚未结束，将在它结束后自动开始扫描"));
    QCOMPARE(waiting.first().color, log_color::warn);
    QCOMPARE(probe.discover_status()->text(), QStringLiteral("等待上一次扫描结束…"));
    QVERIFY(!probe.btn_scan_start()->isEnabled());
    // Stop has to be usable although no new scan runs yet: it is the way to cancel the waiting
    // start.
    QVERIFY(probe.btn_scan_stop()->isEnabled());
    QVERIFY(!probe.btn_scan_clear()->isEnabled());
    probe.btn_scan_start()->click();  // pressed again meanwhile: still one start, one line
    QCOMPARE(lines(QStringLiteral("上一次扫描尚未结束")).size(), 1);

    // As soon as the old scanner has ended, the new scan runs and sees the unit.
    QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), waits::EVENT_MS);
    QVERIFY(probe.scanner_running());
    QVERIFY(!probe.scan_start_pending());
    QCOMPARE(count("Continuous scan started"), started + 1);
    const QStringList texts = log_texts(probe.log_text());
    // Takes two neighbouring lines from the end message on, which shows that the new scan was
    // logged directly after the old one's end and not before it.
    QCOMPARE(texts.mid(texts.indexOf(QStringLiteral("上一次扫描已结束")), 2),
             (QStringList{"上一次扫描已结束", "Continuous scan started"}));
    QVERIFY(wait_status("Scanning... 1/1 online"));
    QVERIFY(!probe.btn_scan_start()->isEnabled());
    QVERIFY(probe.btn_scan_stop()->isEnabled());
}

void TestDiscoverTab::stop_cancels_a_start_that_waits() {
    add_unit(1, "127.0.0.2");
    const QPointer<ContinuousDiscovery> old = leave_a_scanner_ending();
    QVERIFY2(old, "no scanner left ending after its stop");
    const int started = count("Continuous scan started");
    probe.btn_scan_start()->click();
    QVERIFY(probe.scan_start_pending());

    probe.btn_scan_stop()->click();  // the operator changes their mind
    // This Stop only drops the waiting start. The old scanner had its stop earlier and ends in its
    // own time, which the wait below allows for.
    QVERIFY(!probe.scan_start_pending());
    QVERIFY(probe.btn_scan_start()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!probe.scanner_running(), waits::EVENT_MS);
    // The old scanner's end is delivered (posted before its thread ended), and the window
    // has a while to start a scan wrongly: it must not.
    QCoreApplication::sendPostedEvents();
    QTest::qWait(100);
    QVERIFY(!probe.scanner_running());
    // Compared with the count from before the waiting press, so neither that press nor the old
    // scanner's end may have started a scan.
    QCOMPARE(count("Continuous scan started"), started);
    QVERIFY(!has(QStringLiteral("上一次扫描已结束")));
}

// Creates the full application object that real widgets need; a main without a GUI could not show
// the window.
QTEST_MAIN(TestDiscoverTab)
#include "test_discover_tab.moc"

// uses-discovery-ports: the command line binds UDP 8082; the simulated line hears 127.0.0.255:5000.
//
// korvane-cli against simulated units on loopback, run as a script runs it: what it
// prints, its exit status, the ledger rows it leaves and what the units hold afterwards.

#include <QDate>
#include <QJsonArray>
#include <QtTest>

#ifndef Q_OS_WIN
#include <csignal>
#endif

#include "protocol/frame.h"
#include "records/identity.h"
#include "support/cli_run.h"
#include "support/discovery_ports.h"
#include "support/e2e_support.h"
#include "support/label_tools.h"
#include "support/production_tool_probe.h"
#include "support/wine.h"
#include "support/unit_mac.h"
#include "support/window_rows.h"

using namespace clitest;
using namespace korvane;
using namespace unitsim;
using namespace korvane::label_tools;

namespace {

// Address of the first simulated unit, and the one the batch tests find each of their three units
// at in turn. In the discovery test the units count up from it, so unit k, counted from 0, is at
// 127.0.0.(100 + k).
const QString FACTORY_IP = QStringLiteral("127.0.0.100");
// What unit 1 holds until something writes it. A provision given no MAC options must leave exactly
// this value in the unit and in its row.
const QString FACTORY_MAC_1 = QStringLiteral("00:1C:4B:10:00:01");


// Starts the program and reads its output as it comes; `until` sees the output so far
// and may act on the line (power the next unit, press Ctrl-C).
struct LiveRun {
    // Declared before the process, so it is destroyed after it: members go in reverse order of
    // declaration.
    CliEnvironment env;
    QProcess process;
    // Bytes already taken from the pipes. A QProcess hands out each byte once, so what read()
    // takes has to be kept here for finish() to give back.
    QByteArray out;
    QByteArray err;

    explicit LiveRun(const QStringList &arguments) {
        start_cli(process, arguments, env);
        // The program sees end of file on standard input, so it cannot sit waiting for someone to
        // type.
        process.closeWriteChannel();
    }
    // Waits at most 50 ms for new output, then empties both pipes, so a caller can use it as the
    // pause of a polling loop.
    void read() {
        process.waitForReadyRead(50);
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
    }
    // Reads before each call of `until`, which therefore judges the newest output. Returns false
    // if the condition has not held within `timeout_ms`.
    bool wait_for(const std::function<bool()> &until, int timeout_ms = 90000) {
        return QTest::qWaitFor(
            [&] {
                read();
                return until();
            },
            timeout_ms);
    }
    // Ends the run and puts the bytes read earlier in front of the rest, so json(), events() and
    // err_text() see the whole output in its order, not just the tail after the last read().
    CliRun finish() {
        CliRun run = finish_cli(process, 90000);
        run.out = out + run.out;
        run.err = err + run.err;
        return run;
    }
};

// The rows of the ledger in `dir` without their time stamps.
QList<QStringList> rows_in(const QString &dir) {
    // Time stamps differ from run to run, so rows can be compared with literals only without them.
    // What is left starts with the address the unit was found at, then its MAC, new IP, PN,
    // internal code, firmware and result.
    QList<QStringList> rows;
    for (const QStringList &r : e2e::read_ledger_file(QDir(dir).filePath("mac_ledger.csv")).rows)
        rows << e2e::untimed(r);
    return rows;
}

// A line of three units at the factory address, the next powered `swap_ms` after a reboot.
std::unique_ptr<e2e::SimLine> line_of_three(int swap_ms, const QStringList &faults = {}) {
    // All three units share one address, so the program can tell a new unit only by what it
    // answers, not by where it is.
    LineOptions o = e2e::line_at(FACTORY_IP, 3);
    // Equal bounds leave no spread: the next unit comes up after the same delay in each run.
    o.swap_min_ms = swap_ms;
    o.swap_max_ms = swap_ms;
    return std::make_unique<e2e::SimLine>(o, faults);
}

// Puts an event's row into the ledger's column order. QJsonObject keeps its keys sorted by name,
// so walking the object itself would give another order. A field that is missing or not a string
// becomes an empty string, which then fails the comparison wherever the expected row has text.
QStringList row_values(const QJsonObject &row) {
    QStringList values;
    for (const QString &field : LEDGER_FIELDNAMES())
        values << row.value(field).toString();
    return values;
}

}  // namespace

// Each test builds its own simulated line as a local, so the line is gone before the next test
// needs the same loopback addresses and ports. No test depends on what another left behind.
class TestCliLine : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before the tests; a skip here skips the whole class. init() below runs again
    // before each test and each data row.
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void init() { SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP); }

    void discover_lists_twenty_units_as_json();
    void show_gives_the_units_configuration();
    void provision_writes_the_unit_and_its_row_data();
    void provision_writes_the_unit_and_its_row();
    void batch_of_three_with_one_failing_unit();
    void ctrl_c_finishes_the_unit_under_way();
    void window_and_command_line_on_one_ledger();
};

void TestCliLine::discover_lists_twenty_units_as_json() {
    LineOptions o;
    o.units = 20;
    e2e::SimLine sim(o);
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    QTemporaryDir dir;

    const CliRun run = cli({"discover", "--address", FACTORY_IP, "--json", "--dir", dir.path()});

    QCOMPARE(run.status, 0);
    const QList<QJsonObject> units = run.json();
    QCOMPARE(units.size(), 20);
    QSet<QString> macs;
    for (int k = 0; k < units.size(); ++k) {
        const QJsonObject &u = units.at(k);
        // In address order, every field of the answer under its name.
        QCOMPARE(u.value("ip").toString(), QStringLiteral("127.0.0.%1").arg(100 + k));
        QCOMPARE(u.value("source_ip").toString(), u.value("ip").toString());
        QCOMPARE(u.value("product_name").toString(), QStringLiteral("KV"));
        QCOMPARE(u.value("product_model").toString(), QStringLiteral("R20"));
        // The number is padded to four digits: k = 0 gives KR20240001 and k = 19 gives KR20240020.
        QCOMPARE(u.value("serial_number").toString(), QStringLiteral("KR2024%1").arg(k + 1, 4, 10, QLatin1Char('0')));
        QCOMPARE(u.value("firmware").toString(), QStringLiteral("2.1.4.17"));
        QCOMPARE(u.value("tcp_port").toInt(), 6000);
        QVERIFY(u.contains("udp_port") && u.contains("part_number"));
        // The same MAC without its colons, 001C4B100001 for the first unit.
        QCOMPARE(u.value("mac_hex").toString(), u.value("mac").toString().remove(QLatin1Char(':')));
        macs.insert(u.value("mac").toString());
    }
    // A set drops duplicates, so 20 entries mean that no two units were listed with the same MAC.
    QCOMPARE(macs.size(), 20);
    QVERIFY2(run.err_text().contains(QStringLiteral("20 unit(s) answered")), run.err.constData());

    // For people: a table, one line per unit under its header.
    const CliRun table = cli({"discover", "--address", FACTORY_IP, "--dir", dir.path()});
    QCOMPARE(table.status, 0);
    const QStringList lines = QString::fromUtf8(table.out).trimmed().split(QLatin1Char('\n'));
    // The header and 20 units. Without trimmed() the newline at the end would add an empty last
    // item.
    QCOMPARE(lines.size(), 21);
    QVERIFY(lines.at(1).startsWith(QStringLiteral("127.0.0.100  00:1C:4B:10:00:01  KV")));
}

// Asks for the second of two units, so an answer taken from the first would show up as a wrong MAC
// and IP.
void TestCliLine::show_gives_the_units_configuration() {
    LineOptions o;
    o.units = 2;
    e2e::SimLine sim(o);
    QVERIFY2(sim.start(), qPrintable(sim.problem()));

    const CliRun json = cli({"show", "127.0.0.101", "--json"});
    QCOMPARE(json.status, 0);
    QCOMPARE(json.json().size(), 1);
    const QJsonObject c = json.json().first();
    QCOMPARE(c.value("mac").toString(), sim.active_mac(2));
    QCOMPARE(c.value("ip").toString(), QStringLiteral("127.0.0.101"));
    QCOMPARE(c.value("gateway").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(c.value("subnet").toString(), QStringLiteral("255.255.255.0"));
    QCOMPARE(c.value("tcp_port").toInt(), 6000);

    const CliRun line = cli({"show", "127.0.0.101"});
    QCOMPARE(line.status, 0);
    QCOMPARE(QString::fromUtf8(line.out).trimmed(),
             QStringLiteral("Device:  MAC=%1   IP=127.0.0.101   GW=127.0.0.1   Subnet=255.255.255.0   TCP=6000   "
                            "UDP=2368   Remote=127.0.0.10:2368")
                 .arg(sim.active_mac(2)));
    // Showing a unit only reads it: no configuration may have been sent.
    QCOMPARE(sim.received(2, TCP_CMD_NET_CONFIG_SET), 0);
}

// The expected code comes from the options: batch number 3 gives the letter C and sequence 42
// gives 0042, so C-0042. With neither option it is A-0001. LABEL stands for a path in the test's
// temporary folder, which does not exist yet when this table is built.
void TestCliLine::provision_writes_the_unit_and_its_row_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("mac");     // the row's and the unit's MAC afterwards
    QTest::addColumn<QString>("new_ip");  // the row's new IP; the unit's address afterwards when given
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("rebooted");

    QTest::newRow("MAC and IP, batch C") << QStringList{"--mac-model", "01",         "--mac-seq", "7",     "--ip",
                                                        "127.0.0.111", "--batch-no", "3",         "--seq", "42"}
                                         << mac_of(7) << "127.0.0.111"
                                         << "C-0042" << true;
    QTest::newRow("IP only") << QStringList{"--ip", "127.0.0.112"} << FACTORY_MAC_1 << "127.0.0.112"
                             << "A-0001" << true;
    QTest::newRow("MAC only, label") << QStringList{"--mac-model", "01", "--mac-seq", "3", "--label-pdf", "LABEL"}
                                     << mac_of(3) << ""
                                     << "A-0001" << true;
    // Neither MAC nor IP changes here, so the test expects no network configuration to be sent
    // and, with --no-reboot, no reset either.
    QTest::newRow("PN and code only, no reboot") << QStringList{"--seq", "9", "--no-reboot"} << FACTORY_MAC_1 << ""
                                                 << "A-0009" << false;
}

void TestCliLine::provision_writes_the_unit_and_its_row() {
    QFETCH(QStringList, options);
    QFETCH(QString, mac);
    QFETCH(QString, new_ip);
    QFETCH(QString, code);
    QFETCH(bool, rebooted);

    // The PN is made of the unit's own brand and model, as its discovery answer gives them.
    LineOptions o;
    o.units = 1;
    o.product_name = "ACME";
    o.product_model = "X9";
    o.reboot_ms = 100;
    e2e::SimLine sim(o);
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    QTemporaryDir dir;
    const QString label = dir.filePath("label.pdf");
    // Anchored at both ends, so only the option that is exactly LABEL is replaced. The check for
    // the PDF at the end finds its row by this path.
    options.replaceInStrings(QRegularExpression("^LABEL$"), label);
    // The word after --batch-no, or 1 when the option is absent, which matches the letter A in the
    // expected codes.
    const int batch_no = options.contains("--batch-no") ? options.at(options.indexOf("--batch-no") + 1).toInt() : 1;
    // The PN depends on today's date, so it is worked out here rather than written in the table.
    const QString pn = assemble_pn("ACME", "X9", batch_no, QDate::currentDate());

    const CliRun run = cli(QStringList{"provision", FACTORY_IP, "--json", "--dir", dir.path()} + options);

    QVERIFY2(run.status == 0, run.err.constData());
    const QStringList row{FACTORY_IP, mac, new_ip, pn, code, "", "OK"};
    QCOMPARE(rows_in(dir.path()), QList<QStringList>{row});
    // Standard output is the one event, carrying the row as the ledger holds it.
    QCOMPARE(run.json().size(), 1);
    const QJsonObject event = run.json().first();
    QCOMPARE(event.value("event").toString(), QStringLiteral("provisioned"));
    QCOMPARE(event.value("outcome").toString(), QStringLiteral("written"));
    QCOMPARE(event.value("rebooted").toBool(), rebooted);
    QCOMPARE(e2e::untimed(row_values(event.value("row").toObject())), row);
    // The unit holds what the row says.
    QCOMPARE(sim.flash_mac(1), mac);
    if (!new_ip.isEmpty())
        QCOMPARE(sim.flash_ip(1), new_ip);
    QCOMPARE(sim.part_number(1), pn);
    QCOMPARE(sim.internal_code(1), code);
    // MAC and IP travel in one configuration command, so the first data row, which changes both,
    // still expects 1. The count is 0 only when neither changes.
    QCOMPARE(sim.received(1, TCP_CMD_NET_CONFIG_SET), mac == FACTORY_MAC_1 && new_ip.isEmpty() ? 0 : 1);
    QCOMPARE(sim.received(1, TCP_CMD_RESET_DEVICE), rebooted ? 1 : 0);
    // The window's flow lines, for people, on standard error.
    QVERIFY(run.err_text().contains(QStringLiteral("Provisioning → PN=%1  内部编号=%2").arg(pn, code)));
    QVERIFY(run.err_text().contains(rebooted ? QStringLiteral("  [OK] Device rebooting with new config")
                                             : QStringLiteral("  Skipped reboot (user choice)")));

    // Comes last so that a system without the PDF tools still checks the unit, the ledger and the
    // output before the row is skipped.
    if (options.contains(label)) {
        const QString missing = missing_tools();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        QCOMPARE(pdf_info(label).value("Pages"), QStringLiteral("1"));
        QVERIFY2(without_blanks(pdf_text(label)).contains(mac), qPrintable(pdf_text(label)));
    }
}

void TestCliLine::batch_of_three_with_one_failing_unit() {
    const auto line = line_of_three(400, {"2:set-fails"});
    e2e::SimLine &sim = *line;
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    QTemporaryDir dir;

    LiveRun live({"batch", "--count", "3", "--start", "21", "--address", FACTORY_IP, "--mac-model", "01", "--base-ip",
                  "127.0.0.185", "--batch-no", "3", "--json", "--dir", dir.path()});
    // The operator takes the unit that failed off the bench.
    QVERIFY2(live.wait_for([&] { return live.out.contains("WRITE_FAIL"); }), live.err.constData());
    // The line moves on by itself only after a reboot, so here the test brings up unit 3. It must
    // first see WRITE_FAIL: moving on earlier would take unit 2 away before its write had failed.
    sim.line().advance();
    const CliRun run = live.finish();

    // One failed unit makes the status 1, even though the batch went on to its end.
    QCOMPARE(run.status, 1);
    const QString pn = assemble_pn("KV", "R20", 3, QDate::currentDate());
    // A failed unit uses up its numbers. Unit 2 is recorded with sequence 22 and address .186, and
    // unit 3 goes on with 23 and .187 instead of taking them over.
    const QList<QStringList> expected{{FACTORY_IP, mac_of(21), "127.0.0.185", pn, "C-0021", "2.1.4.17", "OK"},
                                      {FACTORY_IP, mac_of(22), "127.0.0.186", pn, "C-0022", "2.1.4.17", "WRITE_FAIL"},
                                      {FACTORY_IP, mac_of(23), "127.0.0.187", pn, "C-0023", "2.1.4.17", "OK"}};
    QVERIFY2(rows_in(dir.path()) == expected, qPrintable(e2e::describe(rows_in(dir.path()))));
    QCOMPARE(sim.flash_mac(1), mac_of(21));
    // The row names the MAC that was meant for unit 2, but the unit still holds its factory one.
    QCOMPARE(sim.flash_mac(2), QStringLiteral("00:1C:4B:10:00:02"));
    QCOMPARE(sim.flash_mac(3), mac_of(23));

    // Standard output holds events only, each unit's in order.
    const QList<QJsonObject> all = run.json();
    for (const QJsonObject &o : all)
        QVERIFY2(!o.value("event").toString().isEmpty(), run.out.constData());
    QCOMPARE(run.events("unit_started").size(), 3);
    const QList<QJsonObject> recorded = run.events("unit_recorded");
    QCOMPARE(recorded.size(), 3);
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(recorded.at(k).value("unit").toInt(), k + 1);
        QCOMPARE(e2e::untimed(row_values(recorded.at(k).value("row").toObject())), expected.at(k));
    }
    QVERIFY(!run.events("step").isEmpty());
    // Taken as the last object, so any event printed after batch_ended fails the test.
    const QJsonObject end = all.last();
    QCOMPARE(end.value("event").toString(), QStringLiteral("batch_ended"));
    QCOMPARE(end.value("ok").toInt(), 2);
    QCOMPARE(end.value("fail").toInt(), 1);
    QCOMPARE(end.value("interrupted").toBool(), false);
    QVERIFY(run.err_text().contains(QStringLiteral("批量完成: 2 成功, 1 失败")));
}

// Watches the live output for the start of the second write and signals the child process alone at
// that moment. The batch must then end after two complete units, not in the middle of one and not
// after three.
void TestCliLine::ctrl_c_finishes_the_unit_under_way() {
#ifdef Q_OS_WIN
    QSKIP("Ctrl-C cannot be sent to one console program of a test on Windows");
#else
    const auto line = line_of_three(300);
    e2e::SimLine &sim = *line;
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    QTemporaryDir dir;

    LiveRun live({"batch", "--count", "3", "--start", "21", "--address", FACTORY_IP, "--mac-model", "01", "--json",
                  "--dir", dir.path()});
    // Ctrl-C while the second unit is being written.
    QVERIFY2(live.wait_for([&] { return live.out.contains("Writing #2/3"); }), live.err.constData());
    ::kill(pid_t(live.process.processId()), SIGINT);
    const CliRun run = live.finish();

    // The shell convention for a program ended by a signal: 128 plus 2, the number of SIGINT.
    QCOMPARE(run.status, 130);
    QVERIFY(run.err_text().contains(QStringLiteral("正在中止...")));
    const QJsonObject end = run.json().last();
    QCOMPARE(end.value("event").toString(), QStringLiteral("batch_ended"));
    QCOMPARE(end.value("interrupted").toBool(), true);
    // The unit under way was finished and recorded; the third was never touched.
    const QList<QStringList> rows = rows_in(dir.path());
    QCOMPARE(rows.size(), 2);
    for (int k = 0; k < 2; ++k) {
        QCOMPARE(rows.at(k).at(1), mac_of(21 + k));
        QCOMPARE(rows.at(k).last(), QStringLiteral("OK"));
        QCOMPARE(sim.flash_mac(k + 1), mac_of(21 + k));
    }
    QCOMPARE(sim.received(3, TCP_CMD_NET_CONFIG_SET), 0);
    QCOMPARE(end.value("ok").toInt(), 2);
#endif
}

// The window writes from this process and the batch from a child process, so the two really
// compete for the same ledger file.
void TestCliLine::window_and_command_line_on_one_ledger() {
    const auto line = line_of_three(300);
    e2e::SimLine &sim = *line;
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    // The window on the program folder, and the command line's batch on the same one.
    e2e::Station station;
    ProductionToolProbe probe(*station.window);

    LiveRun live({"batch", "--count", "3", "--start", "21", "--address", FACTORY_IP, "--mac-model", "01", "--json",
                  "--dir", station.dir.path()});
    // Meanwhile the window records rows of its own, as fast as it can.
    QStringList window_macs;
    // The count of rows so far numbers the next one, so each append gets a new index. The window
    // keeps writing until the batch has exited.
    while (live.process.state() != QProcess::NotRunning) {
        const QString mac = windowrows::append(probe.ledger(), window_macs.size());
        QVERIFY(!mac.isEmpty());
        window_macs << mac;
        // Besides emptying the pipes, this lets QProcess notice that the program has ended. The
        // loop returns to no event loop of its own, so the state it tests would otherwise not be
        // brought up to date.
        live.read();
    }
    const CliRun run = live.finish();
    QCOMPARE(run.status, 0);
    // Makes sure the two writers overlapped for a good number of rows; with only a few, the checks
    // below would prove little.
    QVERIFY(window_macs.size() > 10);

    // No row lost: every row of either, each once, in the order each wrote its own.
    QStringList cli_macs;
    QStringList seen_window;
    for (const QStringList &row : station.rows())
        (row.at(0) == windowrows::IP ? seen_window : cli_macs) << row.at(1);
    // Comparing whole lists catches a lost, a doubled and a reordered row alike.
    QCOMPARE(seen_window, window_macs);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into more macro arguments.
    QCOMPARE(cli_macs, (QStringList{mac_of(21), mac_of(22), mac_of(23)}));
}

QTEST_MAIN(TestCliLine)
#include "test_cli_line.moc"

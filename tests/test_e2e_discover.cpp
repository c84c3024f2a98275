// uses-discovery-ports: the scanner binds UDP 8082; the simulated units hear 127.0.0.255:5000.
//
// The Discover tab end to end: twenty simulated units side by side on loopback, the
// real scanner broadcasting to 127.0.0.255, the real window. Units are listed in the
// order they were first heard: one powered up late comes last whatever its address;
// one that stops answering turns red with one "[OFFLINE]" line, and green again,
// silently, when it comes back.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QtTest>

#include "support/discovery_ports.h"
#include "support/e2e_support.h"
#include "support/log_reader.h"
#include "support/modal_answerer.h"
#include "support/production_tool_probe.h"
#include "support/wine.h"

using namespace korvane;

using namespace unitsim;

namespace {

constexpr int UNITS = 20;
constexpr int FIRST_OCTET = 210;
constexpr int LATE = 10;    // powered up after the first cycles
constexpr int DROPPED = 3;  // stops answering later
const QString GREEN = QStringLiteral("#c8e6c9");
const QString RED = QStringLiteral("#ffcdd2");

QString ip_of(int unit) { return QStringLiteral("127.0.0.%1").arg(FIRST_OCTET + unit - 1); }
QString factory_mac(int unit) {
    return QStringLiteral("00:1C:4B:10:00:%1").arg(unit, 2, 16, QLatin1Char('0')).toUpper();
}

QString cell(const QTableWidget *t, int row, int column) {
    const QTableWidgetItem *item = t->item(row, column);
    return item ? item->text() : QStringLiteral("(none)");
}

// The row's colours: every cell's background the same, else "mixed".
QString row_colour(const QTableWidget *t, int row) {
    QString colour;
    for (int c = 0; c < t->columnCount(); ++c) {
        const QTableWidgetItem *item = t->item(row, c);
        const QString here = item ? item->background().color().name() : QStringLiteral("none");
        if (!colour.isEmpty() && colour != here)
            return QStringLiteral("mixed");
        colour = here;
    }
    return colour;
}

// The units' addresses in the order of the "[NEW #n]" lines, checking that n counts up.
QStringList new_lines_in_order(const QTextEdit *log, QString *problem) {
    static const QRegularExpression re(QStringLiteral("^\\[NEW #(\\d+)\\] (\\S+) "));
    QStringList out;
    for (const QString &text : log_texts(log)) {
        const QRegularExpressionMatch m = re.match(text);
        if (!m.hasMatch())
            continue;
        if (m.captured(1).toInt() != out.size() + 1)
            *problem = QStringLiteral("rank %1 after %2 units: ").arg(m.captured(1)).arg(out.size()) + text;
        out << m.captured(2);
    }
    return out;
}

}  // namespace

class TestE2eDiscover : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void twenty_units_in_first_seen_order_and_one_dropped();
};

void TestE2eDiscover::twenty_units_in_first_seen_order_and_one_dropped() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    LineOptions o;
    o.units = UNITS;
    o.first_ip = *parse_ip(ip_of(1).toStdString());
    o.tcp_port = 0;
    e2e::SimLine sim(o);
    QVERIFY2(sim.start(), qPrintable(sim.problem()));
    sim.line().set_power(LATE, false);
    sim.line().wait_idle();

    e2e::Station station;
    ProductionToolProbe probe(*station.window);
    QTableWidget *table = probe.device_table();
    ModalAnswerer boxes;  // no box is expected; one that comes is closed and counted
    probe.conn_ip()->setText(ip_of(1));
    QTest::mouseClick(probe.btn_scan_start(), Qt::LeftButton);
    QVERIFY(probe.scanner_running());

    // The first cycles: the nineteen powered units, each once.
    const QString nineteen = QStringLiteral("Scanning... 19/19 online");
    QVERIFY2(QTest::qWaitFor([&] { return probe.discover_status()->text() == nineteen; }, waits::EVENT_MS),
             qPrintable(probe.discover_status()->text()));
    QCOMPARE(table->rowCount(), UNITS - 1);

    // The late unit comes up: it is new, so it goes to the end with the next rank.
    sim.line().set_power(LATE, true);
    const QString twenty = QStringLiteral("Scanning... 20/20 online");
    QVERIFY2(QTest::qWaitFor([&] { return probe.discover_status()->text() == twenty; }, waits::EVENT_MS),
             qPrintable(probe.discover_status()->text()));
    QCOMPARE(table->rowCount(), UNITS);
    QCOMPARE(cell(table, UNITS - 1, 2), ip_of(LATE));
    QCOMPARE(cell(table, UNITS - 1, 0), QString::number(UNITS));

    // First-seen order: row i is the unit of the i-th "[NEW" line, ranked i + 1; every
    // unit is there once, with its own address and MAC, green and online.
    QString problem;
    const QStringList heard = new_lines_in_order(probe.log_text(), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(heard.size(), UNITS);
    QStringList listed;
    for (int row = 0; row < UNITS; ++row) {
        QCOMPARE(cell(table, row, 0), QString::number(row + 1));
        QCOMPARE(cell(table, row, 1), QStringLiteral("在线"));
        QCOMPARE(row_colour(table, row), GREEN);
        const QString ip = cell(table, row, 2);
        QCOMPARE(ip, heard.at(row));
        const int unit = ip.section('.', 3).toInt() - FIRST_OCTET + 1;
        QCOMPARE(cell(table, row, 3), factory_mac(unit).remove(':'));
        QCOMPARE(probe.scan_device_order().at(row), factory_mac(unit));
        listed << ip;
    }
    QStringList all;
    for (int unit = 1; unit <= UNITS; ++unit)
        all << ip_of(unit);
    QStringList sorted = listed;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString &a, const QString &b) { return a.section('.', 3).toInt() < b.section('.', 3).toInt(); });
    QCOMPARE(sorted, all);

    // One unit stops answering: its row turns red at the end of the first cycle without
    // it, with one "[OFFLINE]" line; it keeps its place; the others stay green.
    const int dropped_row = listed.indexOf(ip_of(DROPPED));
    const QString offline_line = QStringLiteral("[OFFLINE] #%1 MAC=%2").arg(dropped_row + 1).arg(factory_mac(DROPPED));
    sim.line().set_power(DROPPED, false);
    QVERIFY(wait_for_log_line(probe.log_text(), offline_line, waits::EVENT_MS));
    QCOMPARE(cell(table, dropped_row, 1), QStringLiteral("离线"));
    QCOMPARE(row_colour(table, dropped_row), RED);
    QCOMPARE(table->item(dropped_row, 1)->foreground().color().name(), QStringLiteral("#c62828"));
    // A further cycle still without it adds no second line.
    QVERIFY(
        QTest::qWaitFor([&] { return probe.discover_status()->text() == QStringLiteral("Scanning... 19/20 online"); },
                        waits::EVENT_MS));
    const QString scan_time = probe.scan_time_label()->text();
    QVERIFY(QTest::qWaitFor([&] { return probe.scan_time_label()->text() != scan_time; }, waits::EVENT_MS));
    QCOMPARE(log_count(probe.log_text(), offline_line), 1);
    QCOMPARE(log_texts(probe.log_text()).filter(QStringLiteral("[OFFLINE]")).size(), 1);
    for (int row = 0; row < UNITS; ++row) {
        if (row != dropped_row)
            QCOMPARE(row_colour(table, row), GREEN);
    }

    // It comes back: green again in its old place, with no log line and no new rank.
    const int lines_before = log_texts(probe.log_text()).size();
    sim.line().set_power(DROPPED, true);
    QVERIFY(QTest::qWaitFor([&] { return row_colour(table, dropped_row) == GREEN; }, waits::EVENT_MS));
    QCOMPARE(cell(table, dropped_row, 0), QString::number(dropped_row + 1));
    QCOMPARE(table->rowCount(), UNITS);
    QStringList later = log_texts(probe.log_text()).mid(lines_before);
    QVERIFY2(later.filter(QRegularExpression(QStringLiteral("^\\[(NEW|OFFLINE)"))).isEmpty(),
             qPrintable(later.join('\n')));

    QTest::mouseClick(probe.btn_scan_stop(), Qt::LeftButton);
    QVERIFY(!probe.scanner_running());
    QCOMPARE(boxes.unexpected(), 0);
}

QTEST_MAIN(TestE2eDiscover)
#include "test_e2e_discover.moc"

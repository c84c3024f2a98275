// uses-discovery-ports: binds UDP 8082 (through the scanner) and 5000 (the responder).
//
// The continuous scanner against simulated units on loopback. The scanner broadcasts
// to "127.0.0.255", where the responder answers for every configured unit from that
// unit's own 127.0.0.x address.

#include <QtTest>

#include "device_io/continuous_discovery.h"
#include "device_io/socket.h"
#include "support/discovery_ports.h"
#include "support/discovery_responder.h"
#include "support/system_texts.h"
#include "support/waits.h"
#include "support/wine.h"

using namespace korvane;

namespace {

// Records the scanner's reports in the order the GUI thread receives them.
class ScanRecorder : public QObject {
public:
    explicit ScanRecorder(ContinuousDiscovery *scanner) {
        connect(scanner, &ContinuousDiscovery::device_found, this, [this](const DeviceInfo &info) {
            found << info;
            events << "found " + info.value("mac").toString();
        });
        connect(scanner, &ContinuousDiscovery::device_updated, this, [this](const DeviceInfo &info) {
            updated << info;
            events << "updated " + info.value("mac").toString();
        });
        connect(scanner, &ContinuousDiscovery::cycle_complete, this, [this](const DeviceMap &devices) {
            cycles << devices;
            events << "cycle " + QStringList(devices.keys()).join(',');
        });
        connect(scanner, &ContinuousDiscovery::error_occurred, this, [this](const QString &message) {
            errors << message;
            events << "error";
        });
    }
    QStringList events;
    QList<DeviceInfo> found, updated;
    QList<DeviceMap> cycles;
    QStringList errors;
};

// True when nothing holds UDP port 8082 any more: a socket without address reuse can
// take it only once every discovery socket has been closed.
bool discovery_port_free() {
    net::Socket probe = net::Socket::udp();
    return probe.valid() && probe.bind(DISCOVERY_PORT);
}

// The events split after each "cycle" entry: one list per cycle.
QList<QStringList> by_cycle(const QStringList &events) {
    QList<QStringList> cycles;
    QStringList current;
    for (const QString &event : events) {
        current << event;
        if (event.startsWith("cycle ")) {
            cycles << current;
            current.clear();
        }
    }
    return cycles;
}

// Set once a thread has ended. It lives on the test's thread and hears of the end
// queued: a QSignalSpy on a thread's own signal would record it on that thread while
// the test reads it, a data race.
class ThreadEnd : public QObject {
public:
    explicit ThreadEnd(QThread *thread) {
        connect(thread, &QThread::finished, this, [this] { ended = true; });
    }
    bool ended = false;
};

const QRegularExpression CLOCK_TIME("^\\d\\d:\\d\\d:\\d\\d$");

}  // namespace

class TestContinuousDiscovery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void init();
    void cleanup();

    void new_unit_is_found_then_updated_in_its_first_cycle();
    void unit_in_known_set_is_only_updated();
    void unit_that_stops_answering_is_missing_from_next_map();
    void port_held_without_reuse_fails_each_cycle_until_free();
    void invalid_subnet_fails_the_cycle_without_sending();
    void garbage_datagrams_do_not_end_the_listening();
    void rack_answering_at_once_is_reported_whole();
    void stop_while_listening_ends_with_one_last_cycle();
    void stop_while_listening_quietly_ends_within_one_receive();
    void stop_during_the_pause_ends_without_another_cycle();
    void stop_before_the_first_cycle_emits_nothing();

private:
    // A scanner on the loopback subnet with a short pause, owned by the test.
    ContinuousDiscovery *make_scanner(double interval = 0.1);
    void add_unit(int n, const QString &source_ip);
    void finish(ContinuousDiscovery *scanner);

    std::unique_ptr<DiscoveryResponder> responder;
    std::unique_ptr<ContinuousDiscovery> scanner_holder;
};

void TestContinuousDiscovery::init() {
    QVERIFY2(discovery_port_free(), "UDP port 8082 is busy");
    responder = std::make_unique<DiscoveryResponder>();
    QString error;
    QVERIFY2(responder->start(&error), qPrintable(error));
}

void TestContinuousDiscovery::cleanup() {
    if (scanner_holder)
        finish(scanner_holder.get());
    scanner_holder.reset();
    responder.reset();
}

ContinuousDiscovery *TestContinuousDiscovery::make_scanner(double interval) {
    scanner_holder = std::make_unique<ContinuousDiscovery>("127.0.0", interval);
    return scanner_holder.get();
}

void TestContinuousDiscovery::add_unit(int n, const QString &source_ip) {
    UnitAnswer unit = numbered_unit(n);
    QString error;
    QVERIFY2(responder->add_unit(unit.mac_text(), build_discovery_answer(unit), source_ip, 1, &error),
             qPrintable(error));
}

// Stops the scanner, waits for its thread and checks that it let go of port 8082.
void TestContinuousDiscovery::finish(ContinuousDiscovery *scanner) {
    scanner->stop();
    QVERIFY(scanner->wait(waits::EVENT_MS));
    QVERIFY2(discovery_port_free(), "the scanner left its socket open");
}

void TestContinuousDiscovery::new_unit_is_found_then_updated_in_its_first_cycle() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    add_unit(1, "127.0.0.2");
    add_unit(2, "127.0.0.3");
    const QString a = numbered_unit(1).mac_text(), b = numbered_unit(2).mac_text();
    ContinuousDiscovery *scanner = make_scanner();
    ScanRecorder rec(scanner);
    scanner->start();
    QTRY_COMPARE_WITH_TIMEOUT(rec.cycles.size(), 2, waits::EVENT_MS);
    finish(scanner);

    // Each unit answers both requests of a cycle: found for the first answer, updated
    // for the second; the second cycle knows both units already.
    const QList<QStringList> cycles = by_cycle(rec.events);
    QCOMPARE(cycles.at(0),
             QStringList({"found " + a, "found " + b, "updated " + a, "updated " + b, "cycle " + a + "," + b}));
    QCOMPARE(cycles.at(1),
             QStringList({"updated " + a, "updated " + b, "updated " + a, "updated " + b, "cycle " + a + "," + b}));
    QVERIFY(rec.errors.isEmpty());

    for (const DeviceInfo &info : rec.found) {
        QVERIFY(CLOCK_TIME.match(info.value("last_seen").toString()).hasMatch());
        QCOMPARE(info.value("first_seen"), info.value("last_seen"));
    }
    for (const DeviceInfo &info : rec.updated) {
        QVERIFY(CLOCK_TIME.match(info.value("last_seen").toString()).hasMatch());
        QVERIFY(!info.contains("first_seen"));
    }
    // The sender address is each unit's own, the reported IP the one in the answer.
    const DeviceInfo found_a = rec.found.at(rec.found.at(0).value("mac") == a ? 0 : 1);
    QCOMPARE(found_a.value("source_ip").toString(), QString("127.0.0.2"));
    QCOMPARE(found_a.value("ip").toString(), QString("10.10.10.100"));
    QCOMPARE(rec.cycles.at(0).value(b).value("source_ip").toString(), QString("127.0.0.3"));
    QCOMPARE(rec.cycles.at(0).value(a).value("product_name").toString(), QString("UNIT-1"));

    // What the units received: two requests per cycle, each the 8 request bytes.
    const QList<QByteArray> requests = responder->requests();
    QVERIFY(requests.size() >= 4);
    for (const QByteArray &request : requests)
        QCOMPARE(request, discovery_request());
}

void TestContinuousDiscovery::unit_in_known_set_is_only_updated() {
    add_unit(7, "127.0.0.8");
    const QString mac = numbered_unit(7).mac_text();
    ContinuousDiscovery *scanner = make_scanner();
    scanner->_known_macs = {mac};
    ScanRecorder rec(scanner);
    scanner->start();
    QTRY_COMPARE_WITH_TIMEOUT(rec.cycles.size(), 1, waits::EVENT_MS);
    finish(scanner);

    QCOMPARE(by_cycle(rec.events).at(0), QStringList({"updated " + mac, "updated " + mac, "cycle " + mac}));
    QVERIFY(rec.found.isEmpty());
}

void TestContinuousDiscovery::unit_that_stops_answering_is_missing_from_next_map() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    add_unit(1, "127.0.0.2");
    add_unit(2, "127.0.0.3");
    const QString a = numbered_unit(1).mac_text(), b = numbered_unit(2).mac_text();
    ContinuousDiscovery *scanner = make_scanner();
    // Silence unit 2 on the scanner's thread as the first cycle ends, before the next begins.
    connect(
        scanner, &ContinuousDiscovery::cycle_complete, scanner,
        [this, b](const DeviceMap &) { responder->set_silent(b, true); }, Qt::DirectConnection);
    ScanRecorder rec(scanner);
    scanner->start();
    QTRY_COMPARE_WITH_TIMEOUT(rec.cycles.size(), 2, waits::EVENT_MS);
    finish(scanner);

    QCOMPARE(QStringList(rec.cycles.at(0).keys()), QStringList({a, b}));
    // Nothing else is said about the missing unit: it is just absent from the map.
    QCOMPARE(by_cycle(rec.events).at(1), QStringList({"updated " + a, "updated " + a, "cycle " + a}));
    QVERIFY(rec.errors.isEmpty());
}

void TestContinuousDiscovery::port_held_without_reuse_fails_each_cycle_until_free() {
    add_unit(1, "127.0.0.2");
    const QString mac = numbered_unit(1).mac_text();
    auto holder = std::make_shared<net::Socket>(net::Socket::udp());
    QVERIFY(holder->bind(DISCOVERY_PORT));  // no address reuse: nobody may share it

    ContinuousDiscovery *scanner = make_scanner();
    int failed_cycles = 0;
    connect(
        scanner, &ContinuousDiscovery::cycle_complete, scanner,
        [&failed_cycles, holder](const DeviceMap &) {
            if (++failed_cycles == 2)
                holder->close();  // the other program lets go of the port
        },
        Qt::DirectConnection);
    ScanRecorder rec(scanner);
    scanner->start();
    QTRY_COMPARE_WITH_TIMEOUT(rec.cycles.size(), 3, waits::EVENT_MS);
    finish(scanner);

    const QList<QStringList> cycles = by_cycle(rec.events);
    QCOMPARE(cycles.at(0), QStringList({"error", "cycle "}));
    QCOMPARE(cycles.at(1), QStringList({"error", "cycle "}));
    QCOMPARE(rec.errors.size(), 2);
    const QString system_text = system_texts::port_held_by_another_socket();
    QCOMPARE(rec.errors.at(0), "Discovery cycle error: " + system_text);
    QVERIFY(rec.cycles.at(0).isEmpty() && rec.cycles.at(1).isEmpty());
    // Once the port is free the next cycle works again.
    QCOMPARE(QStringList(rec.cycles.at(2).keys()), QStringList({mac}));
    QCOMPARE(rec.found.size(), 1);
}

void TestContinuousDiscovery::invalid_subnet_fails_the_cycle_without_sending() {
    add_unit(1, "127.0.0.2");
    scanner_holder = std::make_unique<ContinuousDiscovery>("no.such", 0.1);
    ContinuousDiscovery *scanner = scanner_holder.get();
    ScanRecorder rec(scanner);
    scanner->start();
    QTRY_COMPARE_WITH_TIMEOUT(rec.cycles.size(), 2, waits::EVENT_MS);
    finish(scanner);

    QCOMPARE(rec.errors.size(), 2);
    QCOMPARE(rec.errors.at(0), QString("Discovery cycle error: invalid broadcast address 'no.such.255'"));
    QVERIFY(rec.cycles.at(0).isEmpty());
    QCOMPARE(responder->request_count(), 0);
}

void TestContinuousDiscovery::garbage_datagrams_do_not_end_the_listening() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    // Garbage reaches the scanner before the real answer: the responder answers in
    // key order, and a second real unit is sent only after the first was reported.
    QString error;
    const QList<QByteArray> garbage = {
        QByteArray(),         // empty datagram
        QByteArray("hello"),  // short
        build_discovery_answer([] {
            UnitAnswer u;
            u.length = 73;
            return u;
        }()),
        build_discovery_answer([] {
            UnitAnswer u;
            u.type = 1;
            return u;
        }()),
        discovery_request(),  // another tool's request
        QByteArray(4096, '\xff'),
    };
    for (int i = 0; i < garbage.size(); ++i)
        QVERIFY(responder->add_unit(QString("0-garbage-%1").arg(i), garbage.at(i), "127.0.0.50", 1, &error));
    UnitAnswer real = numbered_unit(1);
    QVERIFY(responder->add_unit("9-real", build_discovery_answer(real), "127.0.0.2", 1, &error));
    UnitAnswer late = numbered_unit(2);

    ContinuousDiscovery *scanner = make_scanner();
    connect(
        scanner, &ContinuousDiscovery::device_found, scanner,
        [&](const DeviceInfo &info) {
            if (info.value("mac") == real.mac_text()) {
                DiscoveryResponder::send_to_tool(QByteArray("\0\0\0", 3), "127.0.0.60");
                DiscoveryResponder::send_to_tool(build_discovery_answer(late), "127.0.0.61");
            }
        },
        Qt::DirectConnection);
    ScanRecorder rec(scanner);
    scanner->start();
    QTRY_COMPARE_WITH_TIMEOUT(rec.cycles.size(), 1, waits::EVENT_MS);
    finish(scanner);

    QCOMPARE(QStringList(rec.cycles.at(0).keys()), QStringList({real.mac_text(), late.mac_text()}));
    QCOMPARE(rec.cycles.at(0).value(late.mac_text()).value("source_ip").toString(), QString("127.0.0.61"));
    for (const DeviceInfo &info : rec.found + rec.updated)
        QVERIFY(info.value("mac") == real.mac_text() || info.value("mac") == late.mac_text());
    QVERIFY(rec.errors.isEmpty());
}

void TestContinuousDiscovery::rack_answering_at_once_is_reported_whole() {
    // Far more answers than the system's default receive buffer holds arrive while the
    // scanner is still sending; a socket without its larger buffer loses a third of them.
    const int units = 400;
    for (int n = 0; n < units; ++n) {
        UnitAnswer unit = numbered_unit(n);
        QString error;
        QVERIFY2(responder->add_unit(unit.mac_text(), build_discovery_answer(unit),
                                     QString("127.2.%1.%2").arg(n / 200).arg(n % 200 + 1), 1, &error),
                 qPrintable(error));
    }
    ContinuousDiscovery *scanner = make_scanner(5.0);
    ScanRecorder rec(scanner);
    scanner->start();
    QTRY_COMPARE_WITH_TIMEOUT(rec.cycles.size(), 1, waits::EVENT_MS);
    finish(scanner);

    QVERIFY2(rec.cycles.at(0).size() == units,
             qPrintable(QString("%1 of %2 units reported; is net.core.rmem_max below 1 MiB?")
                            .arg(rec.cycles.at(0).size())
                            .arg(units)));
    QCOMPARE(rec.found.size(), units);
}

void TestContinuousDiscovery::stop_while_listening_ends_with_one_last_cycle() {
    add_unit(1, "127.0.0.2");
    const QString mac = numbered_unit(1).mac_text();
    ContinuousDiscovery *scanner = make_scanner();
    // The stop lands right after the first answer, before the second is taken in.
    connect(
        scanner, &ContinuousDiscovery::device_found, scanner, [scanner](const DeviceInfo &) { scanner->stop(); },
        Qt::DirectConnection);
    ScanRecorder rec(scanner);
    ThreadEnd finished(scanner);
    scanner->start();
    QTRY_VERIFY_WITH_TIMEOUT(finished.ended, waits::EVENT_MS);  // it may end before a wait could start
    QCoreApplication::processEvents();

    QCOMPARE(rec.events, QStringList({"found " + mac, "cycle " + mac}));
    QCOMPARE(responder->request_count(), 2);
}

void TestContinuousDiscovery::stop_while_listening_quietly_ends_within_one_receive() {
    ContinuousDiscovery *scanner = make_scanner(5.0);
    ScanRecorder rec(scanner);
    ThreadEnd finished(scanner);
    scanner->start();
    // Both requests are out: the scanner is listening on a silent network.
    QTRY_COMPARE_WITH_TIMEOUT(responder->request_count(), 2, waits::EVENT_MS);
    scanner->stop();
    QTRY_VERIFY_WITH_TIMEOUT(finished.ended, waits::EVENT_MS);  // it may end before a wait could start
    QCoreApplication::processEvents();

    QCOMPARE(rec.events, QStringList({"cycle "}));
    QVERIFY(discovery_port_free());
}

void TestContinuousDiscovery::stop_during_the_pause_ends_without_another_cycle() {
    add_unit(1, "127.0.0.2");
    ContinuousDiscovery *scanner = make_scanner(5.0);
    ScanRecorder rec(scanner);
    ThreadEnd finished(scanner);
    scanner->start();
    QTRY_COMPARE_WITH_TIMEOUT(rec.cycles.size(), 1, waits::EVENT_MS);
    scanner->stop();
    // The 5 s pause is cut short at its next 0.1 s step.
    QTRY_VERIFY_WITH_TIMEOUT(finished.ended, waits::EVENT_MS);  // it may end before a wait could start
    QCoreApplication::processEvents();

    QCOMPARE(rec.cycles.size(), 1);
    QCOMPARE(responder->request_count(), 2);
}

void TestContinuousDiscovery::stop_before_the_first_cycle_emits_nothing() {
    add_unit(1, "127.0.0.2");
    ContinuousDiscovery *scanner = make_scanner();
    ScanRecorder rec(scanner);
    ThreadEnd finished(scanner);
    scanner->stop();
    scanner->start();
    QTRY_VERIFY_WITH_TIMEOUT(finished.ended, waits::EVENT_MS);  // it may end before a wait could start
    QCoreApplication::processEvents();

    QVERIFY(rec.events.isEmpty());
    QCOMPARE(responder->request_count(), 0);
}

QTEST_GUILESS_MAIN(TestContinuousDiscovery)
#include "test_continuous_discovery.moc"

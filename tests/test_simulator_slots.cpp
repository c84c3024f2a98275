// A station with several slots, on namespaced segments: scripts/virtual_line.sh --slots 3
// makes the station's namespace with three adapters in one /24 (10.10.10.11, .12, .13, no
// gateway) and one segment per adapter, each with its own line of units at 10.10.10.100
// with the same factory MACs. This test enters the station's namespace itself and uses
// the tool's own sockets: a probe and a connection tied to slot k reach slot k's unit and
// no other (what each segment's units received says so), two slots probe at once on the
// discovery port, and the ARP flush of one adapter leaves the others' entries. Needs
// root and `ip netns`; skipped otherwise.

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "device_io/discovery_socket.h"
#include "device_io/local_adapter.h"
#include "device_io/socket.h"
#include "device_io/sync_exchange.h"
#include "protocol/discovery_protocol.h"
#include "protocol/frame.h"
#include "provisioning/arp_flush.h"
#include "support/simulator_support.h"
#include "support/virtual_line_run.h"

using namespace korvane;

namespace {

constexpr int kSlots = 3;
const char kFactoryMac[] = "00:1C:4B:10:00:01";

QString slot_address(int k) { return QStringLiteral("10.10.10.%1").arg(10 + k); }

struct Answer {
    QString from;
    QString mac;
};

// Every discovery answer the socket receives within window_ms of the request.
QList<Answer> answers_to_one_broadcast(net::Socket &socket, int window_ms) {
    QList<Answer> answers;
    const QByteArray request = discovery_request();
    const net::Result sent = socket.send_to(request.constData(), static_cast<std::size_t>(request.size()),
                                            "10.10.10.255", 5000);
    if (!sent.ok())
        return answers;
    QByteArray buffer(DISCOVERY_RECV_BUFFER, '\0');
    QElapsedTimer window;
    window.start();
    while (window.elapsed() < window_ms) {
        socket.set_recv_timeout(static_cast<int>(qMax<qint64>(1, window_ms - window.elapsed())));
        std::string from;
        const net::Result got = socket.recv_from(buffer.data(), static_cast<std::size_t>(buffer.size()), &from,
                                                 nullptr);
        if (!got.ok())
            break;
        const auto info = DeviceDiscovery::_parse_response_static(QByteArray(buffer.constData(),
                                                                             static_cast<int>(got.bytes)),
                                                                  QString::fromStdString(from));
        if (info)
            answers.append({info->value("source_ip").toString(), info->value("mac").toString()});
    }
    return answers;
}

}  // namespace

class TestSimulatorSlots : public QObject {
    Q_OBJECT

    QString prefix_;
    QTemporaryDir dir_;
    QProcess line_;
    int own_namespace_ = -1;
    bool inside_ = false;
    QList<net::LocalAdapter> adapters_;

    QString record(int k, const char *kind) const {
        return dir_.filePath(QStringLiteral("run/record/%1-slot%2.%3")
                                 .arg(kind)
                                 .arg(k)
                                 .arg(QString(kind) == "frames" ? "jsonl" : "json"));
    }

    // The records of traffic that slot k's units received from `address`.
    int received_from(int k, const QString &kind, const QString &address) const {
        int n = 0;
        for (const QJsonObject &r : simtest::read_json_lines(record(k, "frames")))
            if (r.value("kind").toString() == kind && r.value("dir").toString() == "in" &&
                r.value("peer").toString().section(':', 0, 0) == address)  // datagrams name the port too
                ++n;
        return n;
    }

    // The neighbour entries for the factory address, by adapter name.
    QStringList neighbour_devices() const {
        QByteArray out;
        vline::run("ip", {"-4", "neigh", "show", "10.10.10.100"}, &out);
        QStringList devices;
        for (const QByteArray &line : out.split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            const int dev = words.indexOf("dev");
            if (dev >= 0 && dev + 1 < words.size() && !line.contains("FAILED") && !line.contains("INCOMPLETE"))
                devices.append(QString::fromUtf8(words.at(dev + 1)));
        }
        devices.sort();
        return devices;
    }

private slots:
    void initTestCase() {
        prefix_ = vline::namespace_prefix("kvs");
        const QString why = vline::unavailable(prefix_);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(dir_.isValid());
        const QString ready = dir_.filePath("inside");
        const QString release = dir_.filePath("release");
        QVERIFY(vline::run("mkfifo", {release}));
        // The command in the station's namespace says it is there, then holds the line
        // up until the test lets go of the FIFO.
        vline::start(line_, prefix_, dir_.filePath("run"),
                     {"--slots", QString::number(kSlots), "-n", "2", "--reboot-ms", "300", "--", "bash", "-c",
                      "touch \"$1\"; exec cat \"$2\" > /dev/null", "_", ready, release});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready) || line_.state() == QProcess::NotRunning, 60000);
        QVERIFY2(QFile::exists(ready), (line_.readAllStandardOutput() + line_.readAllStandardError()).constData());

        // This thread moves into the station's namespace: every socket it opens from here
        // on, and every program it starts, is the station's.
        own_namespace_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        QVERIFY(own_namespace_ >= 0);
        const QByteArray station = QFile::encodeName("/run/netns/" + prefix_ + "tool");
        const int fd = ::open(station.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY2(fd >= 0, station.constData());
        QCOMPARE(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
        inside_ = true;
        for (const net::LocalAdapter &a : net::adapters_in_subnet("10.10.10"))
            adapters_.append(a);
        QCOMPARE(adapters_.size(), kSlots);
    }

    void cleanupTestCase() {
        if (inside_) {
            ::setns(own_namespace_, CLONE_NEWNET);
            ::close(own_namespace_);
        }
        if (line_.state() == QProcess::NotRunning)
            return;
        // Opening the FIFO for writing and closing it ends the command: the script then
        // removes every namespace it made.
        QFile release(dir_.filePath("release"));
        QVERIFY(release.open(QIODevice::WriteOnly));
        release.close();
        QVERIFY(line_.waitForFinished(60000));
        QCOMPARE(line_.exitCode(), 0);
        QByteArray namespaces;
        QVERIFY(vline::run("ip", {"netns", "list"}, &namespaces));
        QVERIFY2(!namespaces.contains(prefix_.toUtf8()), namespaces.constData());
    }

    // The station's adapters in the factory subnet, each named by its address.
    void the_station_lists_its_slot_adapters() {
        for (int k = 1; k <= kSlots; ++k) {
            const net::LocalAdapter &a = adapters_.at(k - 1);
            QCOMPARE(QString::fromStdString(a.address), slot_address(k));
            QCOMPARE(QString::fromStdString(a.name), QStringLiteral("%1s%2").arg(prefix_).arg(k));
            QVERIFY(a.index > 0);
            QVERIFY(a.up);
            const std::optional<net::LocalAdapter> held = net::adapter_holding(a.address);
            QVERIFY(held.has_value());
            QVERIFY(*held == a);
        }
        QVERIFY(!net::adapter_holding("10.10.10.100").has_value());  // the units', not the station's
        QVERIFY(!net::adapter_holding("not an address").has_value());
        QVERIFY(net::adapters_in_subnet("10.10.11").empty());
        QVERIFY(net::adapters_in_subnet("127.0.0").empty());  // loopback is no slot
    }

    // A probe tied to slot k: one answer, from slot k's unit; only slot k's units heard
    // the station's address on that adapter. All slots' units have the same factory MAC,
    // so only where the datagrams went tells them apart.
    void a_probe_on_one_slot_reaches_only_its_unit_data() {
        QTest::addColumn<int>("slot");
        for (int k = 1; k <= kSlots; ++k)
            QTest::addRow("slot %d", k) << k;
    }
    void a_probe_on_one_slot_reaches_only_its_unit() {
        QFETCH(int, slot);
        QString error;
        net::Socket socket = open_discovery_socket(2000, &error, adapters_.at(slot - 1));
        QVERIFY2(socket.valid(), qPrintable(error));
        QCOMPARE(QString::fromStdString(socket.local_address()), slot_address(slot));
        QCOMPARE(socket.local_port(), DISCOVERY_PORT);
        const QList<Answer> answers = answers_to_one_broadcast(socket, 1500);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().from, QStringLiteral("10.10.10.100"));
        QCOMPARE(answers.first().mac, QString(kFactoryMac));
        for (int k = 1; k <= kSlots; ++k) {
            const int heard = received_from(k, "udp", slot_address(slot));
            QVERIFY2(k == slot ? heard >= 1 : heard == 0,
                     qPrintable(
                         QStringLiteral("slot %1's units heard slot %2's probe %3 times").arg(k).arg(slot).arg(heard)));
        }
    }

    // Two slots' probes hold the discovery port at once, beside a scanner's socket on
    // every interface; each gets its own unit's answer, the scanner's socket none.
    void two_slots_probe_at_once() {
        QString error;
        net::Socket scanner = open_discovery_socket(2000, &error);
        QVERIFY2(scanner.valid(), qPrintable(error));
        net::Socket first = open_discovery_socket(2000, &error, adapters_.at(0));
        QVERIFY2(first.valid(), qPrintable(error));
        net::Socket second = open_discovery_socket(2000, &error, adapters_.at(1));
        QVERIFY2(second.valid(), qPrintable(error));

        const QList<Answer> a = answers_to_one_broadcast(first, 1500);
        const QList<Answer> b = answers_to_one_broadcast(second, 1500);
        QCOMPARE(a.size(), 1);
        QCOMPARE(b.size(), 1);
        QCOMPARE(a.first().mac, QString(kFactoryMac));
        QCOMPARE(b.first().mac, QString(kFactoryMac));
        char byte = 0;
        scanner.set_recv_timeout(200);
        QCOMPARE(scanner.recv_from(&byte, 1, nullptr, nullptr).status, net::Status::Timeout);
    }

    // A connection from slot k leaves from its address through its adapter: slot k's unit
    // answers the read, and no other segment's unit ever sees the connection.
    void a_connection_on_one_slot_reaches_only_its_unit_data() {
        QTest::addColumn<int>("slot");
        for (int k = kSlots; k >= 1; --k)  // the last adapter first: never the routes' choice
            QTest::addRow("slot %d", k) << k;
    }
    void a_connection_on_one_slot_reaches_only_its_unit() {
        QFETCH(int, slot);
        net::Socket sock = net::Socket::tcp(adapters_.at(slot - 1));
        QVERIFY2(sock.valid(), sock.last_error_text().c_str());
        const net::ConnectResult connected = sock.connect("10.10.10.100", TCP_DEFAULT_PORT, 10000);
        QVERIFY2(connected.ok(), connected.message.c_str());
        QCOMPARE(QString::fromStdString(sock.local_address()), slot_address(slot));
        QVERIFY(sock.set_recv_timeout(5000) && sock.set_send_timeout(5000));
        const std::optional<QByteArray> answer = _sync_send_recv(sock, TCP_CMD_NET_CONFIG_GET);
        QVERIFY(answer.has_value());
        QVERIFY(!answer->isEmpty());
        QCOMPARE(static_cast<int>(answer->at(0)), 1);  // a NET_CONFIG_GET answer's success
        sock.close();
        for (int k = 1; k <= kSlots; ++k) {
            const int frames = received_from(k, "tcp", slot_address(slot));
            QVERIFY2(k == slot ? frames >= 1 : frames == 0,
                     qPrintable(
                         QStringLiteral("slot %1's units got %3 frames from slot %2").arg(k).arg(slot).arg(frames)));
        }
    }

    // Flushing the factory address's entry on one adapter leaves the entries that the
    // other adapters hold for their own units (all at 10.10.10.100).
    void the_arp_flush_of_one_adapter_leaves_the_others_data() {
        QTest::addColumn<int>("slot");
        for (int k = 1; k <= kSlots; ++k)
            QTest::addRow("slot %d", k) << k;
    }
    void the_arp_flush_of_one_adapter_leaves_the_others() {
        QFETCH(int, slot);
        // The entries made here carry a made-up link address: they go again at the end,
        // so that the station finds its units' real ones afterwards.
        const auto forget = qScopeGuard([] { vline::run("ip", {"-4", "neigh", "flush", "to", "10.10.10.100"}); });
        QStringList all;
        for (const net::LocalAdapter &a : adapters_) {
            const QString dev = QString::fromStdString(a.name);
            QVERIFY(vline::run("ip", {"-4", "neigh", "replace", "10.10.10.100", "lladdr", "02:00:00:00:00:01", "dev",
                                      dev, "nud", "stale"}));
            all.append(dev);
        }
        all.sort();
        QCOMPARE(neighbour_devices(), all);

        const QString problem = flush_arp_entry("10.10.10.100", 10000, "arp", adapters_.at(slot - 1));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QStringList left = all;
        left.removeAll(QString::fromStdString(adapters_.at(slot - 1).name));
        QCOMPARE(neighbour_devices(), left);
    }

    // The operator model: slot 3's unit reboots, then slot 1's; the one operator swaps
    // slot 3 first, then slot 1, one swap at a time, each taking 2 to 4 s; then the next
    // unit of each of those lines is on its bench (the same factory MACs in every slot),
    // while slot 2's first unit is still on its own.
    void the_operator_swaps_the_slots_in_the_order_they_finish() {
        const QString operator_log = dir_.filePath("run/record/operator.jsonl");
        const auto steps = [&] {
            QStringList out;
            for (const QJsonObject &o : simtest::read_json_lines(operator_log))
                out.append(QStringLiteral("%1 %2").arg(o.value("event").toString()).arg(o.value("slot").toInt()));
            return out;
        };
        for (int slot : {3, 1}) {
            net::Socket sock = net::Socket::tcp(adapters_.at(slot - 1));
            QVERIFY(sock.connect("10.10.10.100", TCP_DEFAULT_PORT, 10000).ok());
            QVERIFY(sock.set_recv_timeout(5000) && sock.set_send_timeout(5000));
            try {
                _sync_send_recv(sock, TCP_CMD_RESET_DEVICE);
            } catch (const ExchangeError &) {
                // The unit may go down before it answers: the reboot is what counts.
            }
            QTRY_VERIFY_WITH_TIMEOUT(steps().contains(QStringLiteral("swap_wanted %1").arg(slot)), 30000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(steps().contains("swap_done 1"), 60000);
        QCOMPARE(steps(), (QStringList{"swap_wanted 3", "swap_start 3", "swap_wanted 1", "swap_done 3", "swap_start 1",
                                       "swap_done 1"}));
        for (const QJsonObject &o : simtest::read_json_lines(operator_log))
            if (o.value("event").toString() == "swap_start")
                QVERIFY2(o.value("pause_ms").toInt() >= 2000 && o.value("pause_ms").toInt() <= 4000,
                         qPrintable(QString::number(o.value("pause_ms").toInt())));

        const auto powered = [&](int k, int unit) {
            for (const QJsonObject &r : simtest::read_json_lines(record(k, "frames")))
                if (r.value("event").toString() == "power_on" && r.value("unit").toInt() == unit)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(powered(3, 2) && powered(1, 2), 30000);
        QVERIFY(!powered(2, 2));
        QString error;
        net::Socket probe = open_discovery_socket(2000, &error, adapters_.at(0));
        QVERIFY2(probe.valid(), qPrintable(error));
        const QList<Answer> answers = answers_to_one_broadcast(probe, 1500);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().mac, QStringLiteral("00:1C:4B:10:00:02"));
    }
};

QTEST_GUILESS_MAIN(TestSimulatorSlots)
#include "test_simulator_slots.moc"

// The socket layer's waits on loopback: every receive, accept and send is bounded by the
// time-outs the caller set, an idle connection runs its receive time-out out again and
// again and still carries data afterwards, and a peer that stops reading makes a send
// give up instead of blocking. The same tests run on Linux and, built for Windows, under
// Winsock.

#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device_io/socket.h"
#include "support/waits.h"

namespace korvane {}
using namespace korvane;

namespace {

// A connected pair on loopback: the tool's side and the peer's.
struct Link {
    net::Socket listener;
    net::Socket tool;
    net::Socket unit;
};

bool open_link(Link *link) {
    link->listener = net::Socket::tcp();
    if (!link->listener.bind(0, "127.0.0.1") || !link->listener.listen() ||
        !link->listener.set_recv_timeout(waits::EVENT_MS))
        return false;
    link->tool = net::Socket::tcp();
    if (!link->tool.connect("127.0.0.1", link->listener.local_port(), waits::EVENT_MS).ok())
        return false;
    link->unit = link->listener.accept();
    return link->unit.valid();
}

// Waits of a few tenths of a second; the upper limit only catches a wait that never
// ended on its own (a blocked call), it is not a speed requirement.
constexpr int LIMIT_MS = 200;
constexpr int HUNG_MS = waits::EVENT_MS;

}  // namespace

class SocketWaitsTest : public QObject {
    Q_OBJECT
private slots:
    void idle_receive_times_out_and_the_connection_stays_usable();
    void each_wait_ends_at_its_limit_data();
    void each_wait_ends_at_its_limit();
    void send_to_a_peer_that_stops_reading_gives_up_within_the_limit();
    void data_that_is_already_there_is_taken_without_waiting();
    void shutdown_from_another_thread_ends_a_waiting_receive_data();
    void shutdown_from_another_thread_ends_a_waiting_receive();
};

void SocketWaitsTest::idle_receive_times_out_and_the_connection_stays_usable() {
    Link link;
    QVERIFY(open_link(&link));
    QVERIFY(link.tool.set_recv_timeout(LIMIT_MS));
    QVERIFY(link.tool.set_send_timeout(LIMIT_MS));

    // The receive loop of the client meets this many times a second on an idle line.
    char buf[16];
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        const net::Result r = link.tool.recv(buf, sizeof buf);
        const qint64 waited = timer.elapsed();
        QCOMPARE(int(r.status), int(net::Status::Timeout));
        QCOMPARE(r.message, std::string(net::TIMEOUT_TEXT));
        QVERIFY2(waited >= LIMIT_MS - 1, qPrintable(QString::number(waited)));
        QVERIFY2(waited < HUNG_MS, qPrintable(QString::number(waited)));
    }

    // After all those time-outs the connection still works both ways, byte for byte.
    const char hello[] = "\xAA\x55\xAA\x55 frame";
    QVERIFY(link.unit.send_all(hello, sizeof hello - 1).ok());
    std::string got;
    while (got.size() < sizeof hello - 1) {
        const net::Result r = link.tool.recv(buf, sizeof buf);
        QCOMPARE(int(r.status), int(net::Status::Ok));
        got.append(buf, r.bytes);
    }
    QCOMPARE(got, std::string(hello, sizeof hello - 1));

    const char answer[] = "query";
    const net::Result sent = link.tool.send_all(answer, sizeof answer - 1);
    QVERIFY(sent.ok());
    QCOMPARE(sent.bytes, sizeof answer - 1);
    QVERIFY(link.unit.set_recv_timeout(HUNG_MS));
    std::string back;
    while (back.size() < sizeof answer - 1) {
        const net::Result r = link.unit.recv(buf, sizeof buf);
        QCOMPARE(int(r.status), int(net::Status::Ok));
        back.append(buf, r.bytes);
    }
    QCOMPARE(back, std::string(answer));

    // The peer closes in order: the next receive says so at once, not after the limit.
    link.unit.close();
    const net::Result closed = link.tool.recv(buf, sizeof buf);
    QCOMPARE(int(closed.status), int(net::Status::Closed));
}

void SocketWaitsTest::each_wait_ends_at_its_limit_data() {
    QTest::addColumn<QString>("call");
    QTest::newRow("stream receive") << QStringLiteral("recv");
    QTest::newRow("datagram receive") << QStringLiteral("recv_from");
    QTest::newRow("accept") << QStringLiteral("accept");
}

void SocketWaitsTest::each_wait_ends_at_its_limit() {
    QFETCH(QString, call);
    Link link;
    QVERIFY(open_link(&link));
    net::Socket udp = net::Socket::udp();
    QVERIFY(udp.bind(0, "127.0.0.1"));

    char buf[64];
    QElapsedTimer timer;
    net::Status status = net::Status::Ok;
    int error = 0;
    if (call == QLatin1String("recv")) {
        QVERIFY(link.tool.set_recv_timeout(LIMIT_MS));
        timer.start();
        status = link.tool.recv(buf, sizeof buf).status;
    } else if (call == QLatin1String("recv_from")) {
        QVERIFY(udp.set_recv_timeout(LIMIT_MS));
        std::string from;
        timer.start();
        status = udp.recv_from(buf, sizeof buf, &from, nullptr).status;
    } else {
        QVERIFY(link.listener.set_recv_timeout(LIMIT_MS));
        timer.start();
        net::Socket none = link.listener.accept();
        QVERIFY(!none.valid());
        status = net::Status::Timeout;
        error = link.listener.last_error();
    }
    const qint64 waited = timer.elapsed();
    QCOMPARE(int(status), int(net::Status::Timeout));
    QVERIFY2(waited >= LIMIT_MS - 1, qPrintable(QString::number(waited)));
    QVERIFY2(waited < HUNG_MS, qPrintable(QString::number(waited)));
    if (call == QLatin1String("accept"))
        QVERIFY(error != 0);

    // Each stays usable after its time-out.
    if (call == QLatin1String("recv")) {
        QVERIFY(link.unit.send_all("x", 1).ok());
        QVERIFY(link.tool.set_recv_timeout(HUNG_MS));
        const net::Result r = link.tool.recv(buf, sizeof buf);
        QVERIFY(r.ok());
        QCOMPARE(buf[0], 'x');
    } else if (call == QLatin1String("recv_from")) {
        net::Socket sender = net::Socket::udp();
        QVERIFY(sender.send_to("dgram", 5, "127.0.0.1", udp.local_port()).ok());
        QVERIFY(udp.set_recv_timeout(HUNG_MS));
        std::string from;
        std::uint16_t port = 0;
        const net::Result r = udp.recv_from(buf, sizeof buf, &from, &port);
        QVERIFY(r.ok());
        QCOMPARE(std::string(buf, r.bytes), std::string("dgram"));
        QCOMPARE(from, std::string("127.0.0.1"));
        QCOMPARE(port, sender.local_port());
    } else {
        net::Socket late = net::Socket::tcp();
        QVERIFY(late.connect("127.0.0.1", link.listener.local_port(), waits::EVENT_MS).ok());
        QVERIFY(link.listener.set_recv_timeout(HUNG_MS));
        std::string peer;
        net::Socket accepted = link.listener.accept(&peer);
        QVERIFY(accepted.valid());
        QCOMPARE(peer, std::string("127.0.0.1"));
    }
}

void SocketWaitsTest::send_to_a_peer_that_stops_reading_gives_up_within_the_limit() {
    Link link;
    QVERIFY(open_link(&link));
    QVERIFY(link.tool.set_send_timeout(LIMIT_MS));
    // The peer never reads: once both sides' buffers are full a send cannot go on.
    const std::vector<char> block(1 << 20, 'x');
    net::Result r;
    int calls = 0;
    QElapsedTimer timer;
    qint64 last_call_ms = 0;
    do {
        ++calls;
        timer.restart();
        r = link.tool.send_all(block.data(), block.size());
        last_call_ms = timer.elapsed();
    } while (r.ok() && calls < 256);
    QCOMPARE(int(r.status), int(net::Status::Timeout));
    QCOMPARE(r.message, std::string(net::TIMEOUT_TEXT));
    QVERIFY(r.bytes < block.size());  // it reports how far it got
    // The limit covers the whole call, over all its partial sends.
    QVERIFY2(last_call_ms >= LIMIT_MS - 1, qPrintable(QString::number(last_call_ms)));
    QVERIFY2(last_call_ms < HUNG_MS, qPrintable(QString::number(last_call_ms)));

    // The connection is not spoiled by the time-out: once the peer has read all that was
    // accepted, what is sent next arrives whole.
    QVERIFY(link.unit.set_recv_timeout(LIMIT_MS));
    std::vector<char> sink(1 << 16);
    std::size_t drained = 0;
    for (;;) {
        const net::Result got = link.unit.recv(sink.data(), sink.size());
        if (got.status == net::Status::Timeout)
            break;
        QVERIFY(got.ok());
        drained += got.bytes;
    }
    // Every byte the sends reported as taken arrives, and no more.
    QCOMPARE(drained, std::size_t(calls - 1) * block.size() + r.bytes);
    const char tail[] = "TAIL";
    QVERIFY(link.tool.send_all(tail, 4).ok());
    QVERIFY(link.unit.set_recv_timeout(HUNG_MS));
    std::string got_tail;
    while (got_tail.size() < 4) {
        const net::Result got = link.unit.recv(sink.data(), 4 - got_tail.size());
        QVERIFY(got.ok());
        got_tail.append(sink.data(), got.bytes);
    }
    QCOMPARE(got_tail, std::string(tail));
}

void SocketWaitsTest::data_that_is_already_there_is_taken_without_waiting() {
    // A waiting receive must return on arrival, not at the end of its limit.
    Link link;
    QVERIFY(open_link(&link));
    QVERIFY(link.tool.set_recv_timeout(HUNG_MS));
    QVERIFY(link.unit.send_all("ready", 5).ok());
    char buf[8];
    QElapsedTimer timer;
    timer.start();
    const net::Result r = link.tool.recv(buf, sizeof buf);
    QVERIFY(r.ok());
    QVERIFY2(timer.elapsed() < HUNG_MS / 2, qPrintable(QString::number(timer.elapsed())));
}

void SocketWaitsTest::shutdown_from_another_thread_ends_a_waiting_receive_data() {
    QTest::addColumn<bool>("datagram");
    QTest::newRow("stream") << false;
    QTest::newRow("datagram") << true;
}

void SocketWaitsTest::shutdown_from_another_thread_ends_a_waiting_receive() {
    // How the client's disconnect and the simulator's power-off stop their threads. A
    // shut-down socket stays readable for ever: the receive must end, not spin.
    QFETCH(bool, datagram);
    Link link;
    QVERIFY(open_link(&link));
    net::Socket udp = net::Socket::udp();
    QVERIFY(udp.bind(0, "127.0.0.1"));
    net::Socket &waiting = datagram ? udp : link.tool;
    QVERIFY(waiting.set_recv_timeout(LIMIT_MS));

    std::atomic<int> status{-1};
    std::atomic<bool> go{false};
    std::thread receiver([&] {
        go = true;
        char buf[16];
        std::string from;
        for (int i = 0; i < 3; ++i) {  // a few rounds, as a receive loop would
            const net::Result r = datagram ? waiting.recv_from(buf, sizeof buf, &from, nullptr)
                                           : waiting.recv(buf, sizeof buf);
            if (r.status != net::Status::Timeout) {
                status = int(r.status);
                return;
            }
        }
        status = int(net::Status::Timeout);
    });
    QTRY_VERIFY_WITH_TIMEOUT(go.load(), waits::EVENT_MS);
    waiting.shutdown();
    QTRY_VERIFY_WITH_TIMEOUT(status.load() >= 0, HUNG_MS);
    receiver.join();
    QVERIFY(status.load() != int(net::Status::Ok));
}

QTEST_GUILESS_MAIN(SocketWaitsTest)
#include "test_socket_waits.moc"

// The long-lived client against scripted peers on loopback: framing of what arrives
// (pieces, pauses, split headers, wrong magic), what it sends (sequence numbers across
// connections), and the signals of every way a connection starts and ends, counted
// exactly and in order.

#include <QDir>
#include <QtTest>
#ifdef _WIN32
#include <windows.h>
#endif

#include "device_io/socket.h"
#include "device_io/tcp_client.h"
#include "support/byte_vectors.h"
#include "support/scripted_peer.h"
#include "support/system_texts.h"
#include "support/wine.h"

using namespace korvane;

using namespace peer;

namespace {

// Everything the client emits, in order, as text; payloads and headers kept aside.
class SignalLog : public QObject {
public:
    explicit SignalLog(TcpClient &client) {
        connect(&client, &TcpClient::connected, this, [this] { events << QStringLiteral("connected"); });
        connect(&client, &TcpClient::disconnected, this, [this] { events << QStringLiteral("disconnected"); });
        connect(&client, &TcpClient::error_occurred, this,
                [this](const QString &message) { events << QStringLiteral("error: ") + message; });
        connect(&client, &TcpClient::data_received, this, [this](const QByteArray &payload, const packet_info &info) {
            events << QStringLiteral("data");
            payloads << payload;
            infos << info;
        });
    }
    int count(const QString &event) const { return events.count(event); }
    bool wait_for(const QString &event, int times = 1, int timeout_ms = waits::EVENT_MS) const {
        return QTest::qWaitFor([&] { return count(event) >= times; }, timeout_ms);
    }

    QStringList events;
    QByteArrayList payloads;
    QVector<packet_info> infos;
};

// Waits for the receive thread to end, then delivers what it queued on its way out, so
// that a count taken afterwards is final.
bool settle(TcpClient &client) {
    if (!client.wait(waits::EVENT_MS))
        return false;
    QCoreApplication::sendPostedEvents();
    return true;
}

// The frame every framing case ends with: its arrival shows that all before it has
// been taken in, so the counts can be compared exactly.
const QByteArray SENTINEL = answer(TCP_CMD_PRODUCT_INFO_GET, QByteArray("end"), 0xABCD, 0x01020304);

#ifdef _WIN32
int open_descriptors() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return int(count);
}
#else
int open_descriptors() { return QDir(QStringLiteral("/proc/self/fd")).count(); }
#endif

}  // namespace

class TcpClientTest : public QObject {
    Q_OBJECT
private slots:
    void framing_data();
    void framing();
    void sends_frames_with_rising_sequence_numbers();
    void sequence_wraps_and_survives_reconnects();
    void send_without_connection_fails();
    void send_that_times_out_is_reported_and_counted();
    void unit_ends_the_connection_data();
    void unit_ends_the_connection();
    void operator_disconnects();
    void disconnect_and_connect_again_at_once();
    void connect_while_connected_replaces_the_connection();
    void disconnect_without_connection();
    void connect_failures_data();
    void connect_failures();
    void connect_timeout();
    void handles_are_closed_data();
    void handles_are_closed();
};

void TcpClientTest::framing_data() {
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QList<int>>("pauses");  // ms before each piece but the first
    QTest::addColumn<QByteArrayList>("delivered");

    const QByteArray a = answer(TCP_CMD_NET_CONFIG_GET, numbered_bytes(42, 0x10), 11, 0x11111111);
    const QByteArray b = answer(TCP_CMD_NET_CONFIG_SET, QByteArray(1, '\0'), 12, 0x22222222);
    const QByteArray five_a = answer(TCP_CMD_NET_CONFIG_SET, numbered_bytes(5, 0x30), 13, 0x33333333);
    const QByteArray five_b = answer(TCP_CMD_NET_CONFIG_SET, numbered_bytes(5, 0x40), 14, 0x44444444);
    const QByteArray empty = answer(TCP_CMD_RESET_DEVICE, QByteArray(), 15, 0x55555555);

    QTest::newRow("two frames in one segment")
        << QByteArrayList{a + b + SENTINEL} << QList<int>{} << QByteArrayList{a, b, SENTINEL};
    QTest::newRow("payload and crc in pieces within 0.5 s")
        << QByteArrayList{a.left(14), a.mid(14, 10), a.mid(24, 31), a.mid(55), SENTINEL} << QList<int>{200, 200, 200, 0}
        << QByteArrayList{a, SENTINEL};
    // The remainder comes after the limit: the frame is dropped and its 44 bytes are
    // read as headers (14 + 14 + 14 wrong magic, then 2 short), all without a word.
    QTest::newRow("remainder after more than 0.5 s")
        << QByteArrayList{a.left(14), a.mid(14), SENTINEL} << QList<int>{800, 300} << QByteArrayList{SENTINEL};
    // A header cut after 6 bytes is lost; the next 14-byte reads then straddle frames
    // (A's tail, then A's last byte with B's start) and the last 8 bytes come short.
    QTest::newRow("split header loses what follows until the stream is empty")
        << QByteArrayList{five_a.left(6), five_a.mid(6) + five_b, SENTINEL} << QList<int>{300, 300}
        << QByteArrayList{SENTINEL};
    QTest::newRow("zero-length frame still has its crc read")
        << QByteArrayList{empty + b + SENTINEL} << QList<int>{} << QByteArrayList{empty, b, SENTINEL};
    QByteArray bad_crc = b;
    bad_crc[bad_crc.size() - 2] = char(bad_crc.at(bad_crc.size() - 2) ^ 0x5A);
    QTest::newRow("wrong crc is delivered")
        << QByteArrayList{bad_crc + SENTINEL} << QList<int>{} << QByteArrayList{bad_crc, SENTINEL};
    QByteArray other_version = b;
    other_version[4] = char(7);
    QTest::newRow("version byte is not examined")
        << QByteArrayList{other_version + SENTINEL} << QList<int>{} << QByteArrayList{other_version, SENTINEL};
    QTest::newRow("wrong magic drops exactly 14 bytes")
        << QByteArrayList{numbered_bytes(14, 0x80) + b + SENTINEL} << QList<int>{} << QByteArrayList{b, SENTINEL};
    // Three stray bytes put the frame off its 14-byte grid: no search for the magic,
    // so it is lost (one wrong-magic read, one short read).
    QTest::newRow("no search for the next magic")
        << QByteArrayList{numbered_bytes(3, 0x80) + five_a, SENTINEL} << QList<int>{300} << QByteArrayList{SENTINEL};
}

void TcpClientTest::framing() {
    QFETCH(QByteArrayList, pieces);
    QFETCH(QList<int>, pauses);
    QFETCH(QByteArrayList, delivered);

    Script script{pause(100)};  // the client is waiting in its first read by then
    for (int i = 0; i < pieces.size(); ++i) {
        if (i > 0 && pauses[i - 1] > 0)
            script.push_back(pause(pauses[i - 1]));
        script.push_back(send(pieces[i]));
    }
    ScriptedPeer unit({script});
    TcpClient client;
    SignalLog log(client);
    QVERIFY(client.connect_to_device(ScriptedPeer::host(), unit.port()));
    QVERIFY(log.wait_for(QStringLiteral("data"), delivered.size()));

    QCOMPARE(log.payloads.size(), delivered.size());
    for (int i = 0; i < delivered.size(); ++i) {
        const QVector<Frame> expected = parse_frames(delivered[i]);
        QCOMPARE(expected.size(), 1);
        QCOMPARE(log.payloads[i].toHex(' '), expected[0].payload.toHex(' '));
        QCOMPARE(int(log.infos[i].cmd), int(expected[0].cmd));
        QCOMPARE(int(log.infos[i].length), int(expected[0].length));
        QCOMPARE(log.infos[i].timestamp, expected[0].timestamp);
        QCOMPARE(int(log.infos[i].sequence), int(expected[0].sequence));
    }
    // Nothing else: no error for the dropped bytes, the connection still up.
    QCOMPARE(log.events.count(), 1 + delivered.size());
    QVERIFY(client.is_connected());
    client.disconnect_from_device();
    QVERIFY(settle(client));
    QVERIFY2(unit.problems().isEmpty(), qPrintable(unit.problems().join("; ")));
}

void TcpClientTest::sends_frames_with_rising_sequence_numbers() {
    ScriptedPeer unit;
    TcpClient client;
    SignalLog log(client);
    QVERIFY(client.connect_to_device(ScriptedPeer::host(), unit.port()));
    const quint32 before = frame_timestamp_now();
    QVERIFY(client.send_command(TCP_CMD_NET_CONFIG_GET));
    QVERIFY(client.send_command(TCP_CMD_NET_CONFIG_SET, numbered_bytes(40)));
    QVERIFY(client.send_command(TCP_CMD_RESET_DEVICE));
    QVERIFY(unit.wait_for_frames(0, 3));

    const QVector<Frame> frames = unit.frames(0);
    QCOMPARE(frames.size(), 3);
    const int cmds[] = {TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_SET, TCP_CMD_RESET_DEVICE};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(frames[i].magic, TCP_PROTOCOL_HEADER);
        QCOMPARE(int(frames[i].version), 1);
        QCOMPARE(int(frames[i].cmd), cmds[i]);
        QCOMPARE(int(frames[i].sequence), i + 1);
        QCOMPARE(frames[i].crc, crc16(frames[i].raw.left(frames[i].raw.size() - 2)));
        QVERIFY(quint32(frames[i].timestamp - before) < 10000u);
    }
    QCOMPARE(frames[1].payload, numbered_bytes(40));
    QCOMPARE(unit.received(0).size(), 16 + 56 + 16);  // nothing but the three frames
    QCOMPARE(log.events, QStringList{QStringLiteral("connected")});
    client.disconnect_from_device();
    QVERIFY(settle(client));
}

void TcpClientTest::sequence_wraps_and_survives_reconnects() {
    ScriptedPeer unit;
    TcpClient client;
    SignalLog log(client);
    client.sequence = 65533;  // as after 65533 frames
    // A new connection goes on from where the last one stopped, through the wrap.
    for (int connection = 0; connection < 2; ++connection) {
        QVERIFY(client.connect_to_device(ScriptedPeer::host(), unit.port()));
        QVERIFY(client.send_command(TCP_CMD_NET_CONFIG_GET));
        QVERIFY(client.send_command(TCP_CMD_NET_CONFIG_GET));
        QVERIFY(unit.wait_for_frames(connection, 2));
        client.disconnect_from_device();
        QVERIFY(settle(client));
    }

    QList<int> sent;
    for (int c = 0; c < 2; ++c)
        for (const Frame &f : unit.frames(c))
            sent << f.sequence;
    QCOMPARE(sent, (QList<int>{65534, 65535, 0, 1}));
    QCOMPARE(log.count(QStringLiteral("connected")), 2);
}

void TcpClientTest::send_without_connection_fails() {
    ScriptedPeer unit({{close()}});
    TcpClient client;
    SignalLog log(client);
    QVERIFY(!client.send_command(TCP_CMD_NET_CONFIG_GET));
    QCOMPARE(log.events, QStringList{QStringLiteral("error: Not connected")});

    // Also once the unit has gone: the loop has ended, the client is Idle again.
    QVERIFY(client.connect_to_device(ScriptedPeer::host(), unit.port()));
    QVERIFY(log.wait_for(QStringLiteral("disconnected")));
    QVERIFY(!client.send_command(TCP_CMD_NET_CONFIG_GET));
    QCOMPARE(log.events.last(), QStringLiteral("error: Not connected"));
    QCOMPARE(int(client.sequence), 0);  // refused before a frame was made
    QVERIFY(settle(client));
}

void TcpClientTest::send_that_times_out_is_reported_and_counted() {
    // The unit stops reading: once the buffers are full a send runs past 0.5 s. It holds
    // until the test ends (a hold ends when its peer is destroyed), however long filling
    // the buffers takes on a busy machine.
    ScriptedPeer unit({{hold(waits::EVENT_MS)}});
    TcpClient client;
    SignalLog log(client);
    QVERIFY(client.connect_to_device(ScriptedPeer::host(), unit.port()));
    const QByteArray big(65535, 'x');
    int attempts = 0;
    bool failed = false;
    while (!failed && attempts < 2000) {
        ++attempts;
        failed = !client.send_command(TCP_CMD_NET_CONFIG_SET, big);
    }
    QVERIFY(failed);
    QCOMPARE(log.events.last(), QStringLiteral("error: Send error: ") + QString::fromLatin1(net::TIMEOUT_TEXT));
    QCOMPARE(int(client.sequence), attempts % 65536);  // the failed one counted too
    // The connection is left alone: a broken one is the receive loop's to report.
    QVERIFY(client.is_connected());
    QCOMPARE(log.count(QStringLiteral("disconnected")), 0);
    client.disconnect_from_device();
    QVERIFY(settle(client));
}

void TcpClientTest::unit_ends_the_connection_data() {
    QTest::addColumn<bool>("resets");
    QTest::addColumn<QStringList>("events");
    // An orderly close is no error; a reset is reported, before disconnected.
    QTest::newRow("unit closes") << false << QStringList{"connected", "data", "disconnected"};
    QTest::newRow("unit resets") << true
                                 << QStringList{"connected",
                                                QStringLiteral("error: Receive error: ") +
                                                    system_texts::connection_reset(),
                                                "disconnected"};
}

void TcpClientTest::unit_ends_the_connection() {
    QFETCH(bool, resets);
    QFETCH(QStringList, events);
    const QByteArray frame = answer(TCP_CMD_NET_CONFIG_GET, numbered_bytes(42));
    if (resets)
        SKIP_UNDER_WINE(wine::RESET_SEEN_AS_CLOSE);
    const Script ending = resets ? Script{pause(50), reset()} : Script{pause(50), send(frame), close()};
    ScriptedPeer unit({ending, {await_frames(1), send(frame)}});
    TcpClient client;
    SignalLog log(client);
    QVERIFY(client.connect_to_device(ScriptedPeer::host(), unit.port()));
    QVERIFY(log.wait_for(QStringLiteral("disconnected")));
    QVERIFY(!client.is_connected());
    QVERIFY(settle(client));
    QCOMPARE(log.events, events);

    // Idle again: the next connect works and answers come through.
    QVERIFY(client.connect_to_device(ScriptedPeer::host(), unit.port()));
    QVERIFY(client.send_command(TCP_CMD_NET_CONFIG_GET));
    QVERIFY(log.wait_for(QStringLiteral("data"), events.count("data") + 1));
    client.disconnect_from_device();
    QVERIFY(settle(client));
}

void TcpClientTest::operator_disconnects() {
    ScriptedPeer unit;
    TcpClient client;
    SignalLog log(client);
    QVERIFY(client.connect_to_device(ScriptedPeer::host(), unit.port()));
    QVERIFY(unit.wait_for_connections(1));
    client.disconnect_from_device();
    // At once, on this thread, and no longer connected.
    QCOMPARE(log.events, (QStringList{"connected", "disconnected"}));
    QVERIFY(!client.is_connected());
    QVERIFY(!client.send_command(TCP_CMD_NET_CONFIG_GET));
    // Then again from the ending loop, and no error.
    QVERIFY(log.wait_for(QStringLiteral("disconnected"), 2));
    QVERIFY(settle(client));
    QCOMPARE(log.events, (QStringList{"connected", "disconnected", "error: Not connected", "disconnected"}));
    QVERIFY(unit.wait_for_finished(0));  // the unit saw the connection end
}

void TcpClientTest::disconnect_and_connect_again_at_once() {
    const QByteArray reply = answer(TCP_CMD_NET_CONFIG_GET, numbered_bytes(42), 77);
    ScriptedPeer unit({{}, {await_frames(1), send(reply)}});
    TcpClient client;
    SignalLog log(client);
    QVERIFY(client.connect_to_device(ScriptedPeer::host(), unit.port()));
    client.disconnect_from_device();
    QVERIFY(client.connect_to_device(ScriptedPeer::host(), unit.port()));
    QVERIFY(client.is_connected());
    QVERIFY(client.send_command(TCP_CMD_NET_CONFIG_GET));
    QVERIFY(log.wait_for(QStringLiteral("data")));
    QCOMPARE(int(log.infos[0].sequence), 77);
    QCOMPARE(int(unit.frames(1).value(0).sequence), 1);
    QVERIFY(unit.wait_for_finished(0));
    // The old loop's end comes after the new connection is up: it must not announce
    // the live connection as closed.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(log.events, (QStringList{"connected", "disconnected", "connected", "data"}));
    QVERIFY(client.is_connected());
    client.disconnect_from_device();
    QVERIFY(settle(client));
    QCOMPARE(log.count(QStringLiteral("disconnected")), 3);
}

void TcpClientTest::connect_while_connected_replaces_the_connection() {
    // The window never does this, but a live connection must not leave the call
    // waiting for as long as the unit keeps the link.
    ScriptedPeer first;
    ScriptedPeer second;
    TcpClient client;
    SignalLog log(client);
    QVERIFY(client.connect_to_device(ScriptedPeer::host(), first.port()));
    QVERIFY(client.connect_to_device(ScriptedPeer::host(), second.port()));
    QVERIFY(first.wait_for_finished(0));
    QVERIFY(client.send_command(TCP_CMD_NET_CONFIG_GET));
    QVERIFY(second.wait_for_frames(0, 1));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(log.events, (QStringList{"connected", "connected"}));
    client.disconnect_from_device();
    QVERIFY(settle(client));
}

void TcpClientTest::disconnect_without_connection() {
    TcpClient client;
    SignalLog log(client);
    client.disconnect_from_device();
    QVERIFY(!client.isRunning());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(log.events, QStringList{QStringLiteral("disconnected")});
}

void TcpClientTest::connect_failures_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("closed_port");  // else port 6000 (never reached)
    QTest::addColumn<QString>("message");
    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << true
                             << QStringLiteral("Connection refused at 127.0.0.1:%1");
    // Rejected by the resolver itself, without a query leaving the machine.
    QTest::newRow("host text that cannot be resolved")
        << QStringLiteral("999.1.1.1") << false
        << QStringLiteral("Connection failed: ") + system_texts::host_not_found();
}

void TcpClientTest::connect_failures() {
    QFETCH(QString, host);
    QFETCH(bool, closed_port);
    QFETCH(QString, message);
    // A loopback port that is bound but not listening refuses at once.
    net::Socket holder = net::Socket::tcp();
    QVERIFY(holder.bind(0, "127.0.0.1"));
    const quint16 port = closed_port ? holder.local_port() : TCP_DEFAULT_PORT;
    if (closed_port)
        message = message.arg(port);

    TcpClient client;
    SignalLog log(client);
    QVERIFY(!client.connect_to_device(host, port));
    QCOMPARE(client.host, host);
    QCOMPARE(int(client.port), int(port));
    QVERIFY(!client.is_connected());
    QVERIFY(!client.isRunning());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(log.events, QStringList{QStringLiteral("error: ") + message});
}

void TcpClientTest::connect_timeout() {
    // A listener with a backlog of 0, already holding one unaccepted connection,
    // ignores further handshakes: the connect runs out of time.
    net::Socket listener = net::Socket::tcp();
    QVERIFY(listener.bind(0, "127.0.0.1"));
    QVERIFY(listener.listen(0));
    net::Socket filler = net::Socket::tcp();
    QVERIFY(filler.connect("127.0.0.1", listener.local_port(), waits::EVENT_MS).ok());

    TcpClient client;
    SignalLog log(client);
    client.connect_timeout_ms = 300;
    QVERIFY(!client.connect_to_device(QStringLiteral("127.0.0.1"), listener.local_port()));
    QVERIFY(!client.is_connected());
    QVERIFY(!client.isRunning());
    QCOMPARE(log.events, QStringList{QStringLiteral("error: Connection timeout \u2014 check device at 127.0.0.1:%1")
                                         .arg(listener.local_port())});
}

void TcpClientTest::handles_are_closed_data() {
    QTest::addColumn<int>("ending");  // 0 operator, 1 unit closes, 2 unit resets, 3 refused
    QTest::newRow("operator disconnects") << 0;
    QTest::newRow("unit closes") << 1;
    QTest::newRow("unit resets") << 2;
    QTest::newRow("connect refused") << 3;
}

void TcpClientTest::handles_are_closed() {
    QFETCH(int, ending);
    Script script;
    if (ending == 1)
        script = {pause(50), close()};
    if (ending == 2)
        script = {pause(50), reset()};
    ScriptedPeer unit({script});
    net::Socket holder = net::Socket::tcp();
    QVERIFY(holder.bind(0, "127.0.0.1"));
    TcpClient client;
    SignalLog log(client);
    const int baseline = open_descriptors();

    for (int round = 0; round < 3; ++round) {
        if (ending == 3) {
            QVERIFY(!client.connect_to_device(ScriptedPeer::host(), holder.local_port()));
            continue;
        }
        QVERIFY(client.connect_to_device(ScriptedPeer::host(), unit.port()));
        QVERIFY(client.send_command(TCP_CMD_NET_CONFIG_GET));
        if (ending == 0)
            client.disconnect_from_device();
        QVERIFY(log.wait_for(QStringLiteral("disconnected"), round + 1));
        QVERIFY(settle(client));
        QVERIFY(unit.wait_for_finished(round));
    }
    QCOMPARE(open_descriptors(), baseline);
}

QTEST_GUILESS_MAIN(TcpClientTest)
#include "test_tcp_client.moc"

// The batch worker's one-request, one-answer exchange against a scripted peer on
// loopback: what it sends, how it reads an answer that comes in pieces or is cut off,
// and how receive failures reach the caller.

#include <QtTest>

#include "device_io/socket.h"
#include "device_io/sync_exchange.h"
#include "protocol/frame.h"
#include "support/byte_vectors.h"
#include "support/scripted_peer.h"
#include "support/system_texts.h"
#include "support/wine.h"

using namespace korvane;

using namespace peer;

namespace {

// A GET answer-sized payload: status 1 and 37 more bytes.
const QByteArray PAYLOAD_38 = QByteArray(1, '\1') + numbered_bytes(37, 0x40);

// Returns an invalid socket when connecting fails, so each test checks valid() before its first
// exchange. The time-out argument bounds receives and sends only; connecting has the longer fixed
// limit, so a test with a 200 ms receive limit does not fail on a slow connect.
net::Socket open_to(const ScriptedPeer &unit, int recv_timeout_ms = waits::EVENT_MS) {
    net::Socket sock = net::Socket::tcp();
    if (!sock.connect(ScriptedPeer::host().toStdString(), unit.port(), waits::EVENT_MS).ok())
        return net::Socket();
    sock.set_recv_timeout(recv_timeout_ms);
    sock.set_send_timeout(recv_timeout_ms);
    return sock;
}

// The script of a unit that waits for the request and then sends the pieces with short
// pauses between them, and closes.
Script answer_in_pieces(const QByteArrayList &pieces) {
    Script script{await_frames(1)};
    for (const QByteArray &piece : pieces) {
        script.push_back(send(piece));
        // Without the pause TCP may join the pieces, and the reader would get them in a single
        // receive.
        script.push_back(pause(40));
    }
    // The close is what ends a cut-off answer. If the peer stayed open instead, the exchange would
    // run into its receive time-out and throw.
    script.push_back(close());
    return script;
}

}  // namespace

class SyncExchangeTest : public QObject {
    Q_OBJECT
private slots:
    void sends_one_frame_with_sequence_1();
    void reads_the_answer_data();
    void reads_the_answer();
    void reads_exactly_one_frame_per_exchange();
    void failures_throw_data();
    void failures_throw();
    void send_failure_throws();
};

void SyncExchangeTest::sends_one_frame_with_sequence_1() {
    // The second request is met with a close and no bytes, so one connection shows both outcomes:
    // an answer, then no value.
    ScriptedPeer unit({{await_frames(1), send(answer(TCP_CMD_NET_CONFIG_GET, PAYLOAD_38)), await_frames(2), close()}});
    net::Socket sock = open_to(unit);
    QVERIFY(sock.valid());
    const QByteArray payload = numbered_bytes(40, 0x40);
    const quint32 before = frame_timestamp_now();
    // Every exchange uses sequence 1, however many came before.
    QCOMPARE(_sync_send_recv(sock, TCP_CMD_NET_CONFIG_GET), std::optional<QByteArray>(PAYLOAD_38));
    QVERIFY(!_sync_send_recv(sock, TCP_CMD_NET_CONFIG_SET, payload).has_value());
    QVERIFY(unit.wait_for_frames(0, 2));
    const QVector<Frame> frames = unit.frames(0);
    QCOMPARE(frames.size(), 2);
    for (const Frame &f : frames) {
        QCOMPARE(f.magic, TCP_PROTOCOL_HEADER);
        QCOMPARE(int(f.version), 1);
        QCOMPARE(int(f.sequence), 1);
        // The last two bytes of a frame are its crc, so they are left out of the sum.
        QCOMPARE(f.crc, crc16(f.raw.left(f.raw.size() - 2)));
        // Unsigned subtraction keeps this right when the counter wraps: before = 4294967290 and a
        // timestamp of 5 give 11. A timestamp earlier than before gives a huge number and fails.
        QVERIFY(quint32(f.timestamp - before) < 10000u);
    }
    QCOMPARE(int(frames[0].cmd), int(TCP_CMD_NET_CONFIG_GET));
    QVERIFY(frames[0].payload.isEmpty());
    QCOMPARE(int(frames[1].cmd), int(TCP_CMD_NET_CONFIG_SET));
    QCOMPARE(frames[1].payload, payload);
}

void SyncExchangeTest::reads_the_answer_data() {
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<bool>("has_answer");
    QTest::addColumn<QByteArray>("expected");

    // 54 bytes: a 14-byte header, 38 of payload and 2 of crc. The cuts below count from these
    // sizes.
    const QByteArray whole = answer(TCP_CMD_NET_CONFIG_GET, PAYLOAD_38, 7, 0x01020304);
    QTest::newRow("whole answer") << QByteArrayList{whole} << true << PAYLOAD_38;
    // An incomplete header is the one cut that gives no value. Once all 14 bytes are in, a close
    // yields whatever payload has arrived, even none.
    QTest::newRow("closed after 10 header bytes") << QByteArrayList{whole.left(10)} << false << QByteArray();
    QTest::newRow("closed right after a header of length 38") << QByteArrayList{whole.left(14)} << true << QByteArray();
    // The result holds 20 bytes although the header announced 38, so a caller has to check the
    // size itself before using the fields.
    QTest::newRow("closed inside the payload") << QByteArrayList{whole.left(14 + 20)} << true << PAYLOAD_38.left(20);
    QTest::newRow("closed inside the crc") << QByteArrayList{whole.left(14 + 38 + 1)} << true << PAYLOAD_38;
    // The cuts fall at 5, 14 and 34: the header comes in two parts, then 20 payload bytes, then
    // the last 18 together with the crc.
    QTest::newRow("header and payload in pieces")
        << QByteArrayList{whole.left(5), whole.mid(5, 9), whole.mid(14, 20), whole.mid(34)} << true << PAYLOAD_38;
    QByteArray wrong_magic = whole;
    wrong_magic[0] = char(0x12);
    wrong_magic[3] = char(0x34);
    QTest::newRow("wrong magic is still the answer") << QByteArrayList{wrong_magic} << true << PAYLOAD_38;
    QTest::newRow("another command is still the answer")
        << QByteArrayList{answer(TCP_CMD_PRODUCT_INFO_SET, QByteArray(1, '\0'))} << true << QByteArray(1, '\0');
    QByteArray wrong_crc = whole;
    // XOR with 0xFF flips every bit, so the byte differs from the right one whatever its value
    // was.
    wrong_crc[wrong_crc.size() - 1] = char(wrong_crc.at(wrong_crc.size() - 1) ^ 0xFF);
    QTest::newRow("wrong crc is not checked") << QByteArrayList{wrong_crc} << true << PAYLOAD_38;
    QTest::newRow("length 0") << QByteArrayList{answer(TCP_CMD_NET_CONFIG_SET)} << true << QByteArray();
}

void SyncExchangeTest::reads_the_answer() {
    QFETCH(QByteArrayList, pieces);
    QFETCH(bool, has_answer);
    QFETCH(QByteArray, expected);
    ScriptedPeer unit({answer_in_pieces(pieces)});
    net::Socket sock = open_to(unit);
    QVERIFY(sock.valid());
    const std::optional<QByteArray> result = _sync_send_recv(sock, TCP_CMD_NET_CONFIG_GET);
    QCOMPARE(result.has_value(), has_answer);
    // Without an answer there is no value to dereference. Hex makes a mismatch readable in the
    // test log.
    if (has_answer)
        QCOMPARE(result->toHex(' '), expected.toHex(' '));
    QVERIFY2(unit.problems().isEmpty(), qPrintable(unit.problems().join("; ")));
}

void SyncExchangeTest::reads_exactly_one_frame_per_exchange() {
    // Two answers arrive together: each exchange takes one, including its crc, and
    // leaves the next one whole for the next exchange.
    const QByteArray first = answer(TCP_CMD_NET_CONFIG_SET, QByteArray(1, '\0'));
    // If the first exchange left its two crc bytes unread, the second would take them for the
    // start of this header and misread the length.
    const QByteArray second = answer(TCP_CMD_NET_CONFIG_SAVE_FLASH, numbered_bytes(3, 0x40));
    ScriptedPeer unit({{await_frames(1), send(first + second), await_frames(2)}});
    net::Socket sock = open_to(unit);
    QVERIFY(sock.valid());
    QCOMPARE(_sync_send_recv(sock, TCP_CMD_NET_CONFIG_SET, numbered_bytes(40, 0x40)),
             std::optional<QByteArray>(QByteArray(1, '\0')));
    QCOMPARE(_sync_send_recv(sock, TCP_CMD_NET_CONFIG_SAVE_FLASH), std::optional<QByteArray>(numbered_bytes(3, 0x40)));
}

void SyncExchangeTest::failures_throw_data() {
    QTest::addColumn<int>("what");  // 0 silence, 1 header then silence, 2 reset
    QTest::addColumn<QString>("message");
    QTest::newRow("no answer within the time-out") << 0 << QString::fromLatin1(net::TIMEOUT_TEXT);
    QTest::newRow("payload stops coming") << 1 << QString::fromLatin1(net::TIMEOUT_TEXT);
    QTest::newRow("connection reset") << 2 << system_texts::connection_reset();
}

void SyncExchangeTest::failures_throw() {
    QFETCH(int, what);
    QFETCH(QString, message);
    // Only the reset row is skipped; both time-out rows still run.
    if (what == 2)
        SKIP_UNDER_WINE(wine::RESET_SEEN_AS_CLOSE);
    Script script{await_frames(1)};
    // A complete header announcing 38 bytes gets the reader past the header, so the time-out
    // strikes while it waits for payload. A close at this same point returns an empty answer
    // instead of throwing.
    if (what == 1)
        script.push_back(send(answer(TCP_CMD_NET_CONFIG_GET, PAYLOAD_38).left(14)));
    script.push_back(what == 2 ? reset() : pause(2000));
    ScriptedPeer unit({script});
    // Silence runs out a 0.2 s time-out (the unit's pause is ten times that); a reset is
    // awaited as long as it takes.
    net::Socket sock = open_to(unit, what == 2 ? waits::EVENT_MS : 200);
    QVERIFY(sock.valid());
    try {
        _sync_send_recv(sock, TCP_CMD_NET_CONFIG_GET);
        // QFAIL leaves the test function, so an exchange that returns normally cannot pass
        // unnoticed.
        QFAIL("no exception");
    } catch (const ExchangeError &e) {
        // The system's error text may be localized, hence the decoding from the local 8-bit
        // encoding.
        QCOMPARE(QString::fromLocal8Bit(e.what()), message);
    }
}

void SyncExchangeTest::send_failure_throws() {
    ScriptedPeer unit;
    net::Socket sock = open_to(unit);
    QVERIFY(sock.valid());
    // Shutting down the tool's own end makes the send itself fail, so the peer needs no script.
    sock.shutdown();
    try {
        _sync_send_recv(sock, TCP_CMD_NET_CONFIG_GET);
        QFAIL("no exception");
    } catch (const ExchangeError &e) {
        QCOMPARE(QString::fromLocal8Bit(e.what()), system_texts::send_after_shutdown());
    }
}

QTEST_GUILESS_MAIN(SyncExchangeTest)
#include "test_sync_exchange.moc"

// The receive loop's framing rules, without sockets: literal byte vectors cut into
// pieces, and round-trip properties over random frames and random cuts. Every random
// case is drawn from a fixed seed, so a failure names the seed that reproduces it.

#include <QRandomGenerator>
#include <QtTest>

#include "protocol/frame.h"
#include "protocol/frame_reader.h"
#include "support/frame_stream.h"
#include "support/byte_vectors.h"

using namespace korvane;

Q_DECLARE_METATYPE(StreamPiece)

namespace {


const QByteArray GET_REQUEST = hex_bytes("55 AA 55 AA 01 30 00 00 00 00 00 00 01 00 8D BD");

struct SentFrame {
    quint8 cmd = 0;
    QByteArray payload;
    quint16 sequence = 0;
    quint32 timestamp = 0;
    int offset = 0;  // in the stream
    int size = 0;    // header, payload and crc
};

// Random bytes that never hold the frame magic, so that no payload can pass for a
// header by chance and the checks below stay exact for every seed.
QByteArray random_bytes(QRandomGenerator &rng, int size) {
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(rng.bounded(256));
    for (int i = 0; i + 1 < size; ++i)
        if (uchar(b[i]) == 0x55 && uchar(b[i + 1]) == 0xAA)
            b[i + 1] = char(0xAB);
    return b;
}

int random_payload_size(QRandomGenerator &rng) {
    const int kind = rng.bounded(100);
    if (kind < 10)
        return 0;
    if (kind < 70)
        return rng.bounded(1, 65);
    if (kind < 98)
        return rng.bounded(65, 3000);
    return 0xFFFF;  // the largest a length field can say
}

// Frames with random fields, laid end to end; `garbage_blocks` 14-byte blocks with a
// wrong magic go before some of them.
QVector<SentFrame> random_frames(QRandomGenerator &rng, int count, QByteArray *stream,
                                 QVector<QPair<int, int>> *garbage = nullptr) {
    QVector<SentFrame> frames;
    for (int i = 0; i < count; ++i) {
        if (garbage && rng.bounded(4) == 0) {
            const int blocks = rng.bounded(1, 4);
            QByteArray junk = random_bytes(rng, 14 * blocks);
            for (int b = 0; b < blocks; ++b)
                junk[14 * b] = char(0x5A);  // never the first magic byte
            garbage->append({stream->size(), junk.size()});
            stream->append(junk);
        }
        SentFrame f;
        f.cmd = quint8(rng.bounded(256));
        f.payload = random_bytes(rng, random_payload_size(rng));
        f.sequence = quint16(rng.bounded(65536));
        f.timestamp = rng.generate();
        const QByteArray bytes = encode_frame(f.cmd, f.payload, f.sequence, f.timestamp);
        f.offset = stream->size();
        f.size = bytes.size();
        stream->append(bytes);
        frames.append(f);
    }
    return frames;
}

// Cuts the stream at the given positions (sorted, inside the stream); a pause follows
// the pieces that end at a position in `pauses`.
QVector<StreamPiece> cut(const QByteArray &stream, QList<int> cuts, const QSet<int> &pauses = {}) {
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    QVector<StreamPiece> pieces;
    int from = 0;
    for (int at : cuts) {
        if (at <= from || at >= stream.size())
            continue;
        pieces.append({stream.mid(from, at - from), pauses.contains(at)});
        from = at;
    }
    pieces.append({stream.mid(from), false});
    return pieces;
}

// Random cut points anywhere except strictly inside a 14-byte header (or a 14-byte
// garbage block): the receive that takes a header then always gets it whole.
QList<int> cuts_outside_headers(QRandomGenerator &rng, const QVector<SentFrame> &frames,
                                const QVector<QPair<int, int>> &garbage = {}) {
    QList<int> cuts;
    for (const SentFrame &f : frames) {
        if (rng.bounded(3) == 0)
            cuts << f.offset;
        const int body = f.size - FRAME_HEADER_SIZE;
        for (int n = rng.bounded(3); n > 0; --n)
            cuts << f.offset + FRAME_HEADER_SIZE + rng.bounded(body + 1);
    }
    for (const auto &g : garbage)
        for (int block = 0; block < g.second; block += FRAME_HEADER_SIZE)
            if (rng.bounded(2) == 0)
                cuts << g.first + block;
    return cuts;
}

// The frame delivered is the one that was sent at that offset, field for field.
void verify_delivered(const DeliveredFrame &got, const SentFrame &sent) {
    QCOMPARE(got.header_offset, sent.offset);
    QCOMPARE(got.frame.info.cmd, sent.cmd);
    QCOMPARE(int(got.frame.info.length), sent.payload.size());
    QCOMPARE(got.frame.info.sequence, sent.sequence);
    QCOMPARE(got.frame.info.timestamp, sent.timestamp);
    QCOMPARE(got.frame.payload.size(), sent.payload.size());
    QVERIFY(got.frame.payload == sent.payload);
}

// Frame `lost` went missing: the frames before it are delivered whole, and those
// delivered after it are genuine: read from the header of a frame that was really sent
// there (a later one), and whole.
void verify_one_lost(const StreamPlay &play, const QVector<SentFrame> &sent, int lost) {
    QVERIFY(play.frames.size() >= lost);
    for (int i = 0; i < lost; ++i)
        verify_delivered(play.frames[i], sent[i]);
    for (int i = lost; i < play.frames.size(); ++i) {
        const auto it = std::find_if(sent.begin(), sent.end(),
                                     [&](const SentFrame &f) { return f.offset == play.frames[i].header_offset; });
        QVERIFY2(it != sent.end(), "a frame was read from bytes that were no header");
        QVERIFY(int(it - sent.begin()) > lost);
        verify_delivered(play.frames[i], *it);
    }
}

constexpr int ROUNDS = 150;

}  // namespace

class FrameReaderTest : public QObject {
    Q_OBJECT
private slots:
    void literal_streams_data();
    void literal_streams();
    void reader_asks_for_a_header_then_the_rest();
    void round_trip_with_random_cuts_outside_headers();
    void round_trip_through_wrong_magic_blocks();
    void header_split_over_two_receives_is_lost();
    void pause_inside_a_frame_drops_it();
};

void FrameReaderTest::literal_streams_data() {
    QTest::addColumn<QVector<StreamPiece>>("pieces");
    QTest::addColumn<QByteArrayList>("payloads");
    const QByteArray get = GET_REQUEST;
    const QByteArray set = encode_frame(TCP_CMD_NET_CONFIG_SET, hex_bytes("00"), 7, 0);
    QTest::newRow("the GET request frame in one piece") << QVector<StreamPiece>{{get}} << QByteArrayList{""};
    QTest::newRow("header, then the crc") << QVector<StreamPiece>{{get.left(14)}, {get.mid(14)}} << QByteArrayList{""};
    QTest::newRow("header, pause, then the crc")
        << QVector<StreamPiece>{{get.left(14), true}, {get.mid(14)}} << QByteArrayList{};
    QTest::newRow("header in two receives") << QVector<StreamPiece>{{get.left(10)}, {get.mid(10)}} << QByteArrayList{};
    QTest::newRow("two frames in one piece")
        << QVector<StreamPiece>{{get + set}} << QByteArrayList{"", hex_bytes("00")};
    QTest::newRow("14 bytes of wrong magic, then a frame")
        << QVector<StreamPiece>{{QByteArray(14, 'x') + set}} << QByteArrayList{hex_bytes("00")};
    QTest::newRow("13 bytes of junk put every header out of step")
        << QVector<StreamPiece>{{QByteArray(13, 'x') + get}} << QByteArrayList{};
    QTest::newRow("a wrong crc is delivered all the same")
        << QVector<StreamPiece>{{set.left(set.size() - 2) + QByteArray(2, '\0')}} << QByteArrayList{hex_bytes("00")};
    QTest::newRow("a pause between frames loses nothing")
        << QVector<StreamPiece>{{get, true}, {set, true}} << QByteArrayList{"", hex_bytes("00")};
    QTest::newRow("the length says 65535, then the bytes stop")
        << QVector<StreamPiece>{{hex_bytes("55 AA 55 AA 01 30 FF FF 00 00 00 00 01 00") + QByteArray(100, 'p'), true},
                                {get}}
        << QByteArrayList{""};
}

void FrameReaderTest::literal_streams() {
    QFETCH(QVector<StreamPiece>, pieces);
    QFETCH(QByteArrayList, payloads);
    FrameReader reader;
    const StreamPlay play = play_stream(reader, pieces);
    QByteArrayList got;
    for (const DeliveredFrame &d : play.frames)
        got << d.frame.payload;
    QCOMPARE(got, payloads);
}

void FrameReaderTest::reader_asks_for_a_header_then_the_rest() {
    FrameReader reader;
    QCOMPARE(reader.receive_size(), FRAME_HEADER_SIZE);
    const QByteArray frame = encode_frame(TCP_CMD_NET_CONFIG_GET, QByteArray(40, 'a'), 3, 9);
    memcpy(reader.receive_buffer(), frame.constData(), 14);
    QVERIFY(!reader.received(14));
    QVERIFY(reader.inside_frame());
    QCOMPARE(reader.receive_size(), 42);  // payload and crc
    memcpy(reader.receive_buffer(), frame.constData() + 14, 30);
    QVERIFY(!reader.received(30));
    QCOMPARE(reader.receive_size(), 12);
    memcpy(reader.receive_buffer(), frame.constData() + 44, 12);
    const std::optional<ReceivedFrame> got = reader.received(12);
    QVERIFY(got);
    QCOMPARE(got->payload, QByteArray(40, 'a'));
    QCOMPARE(int(got->info.cmd), int(TCP_CMD_NET_CONFIG_GET));
    QCOMPARE(int(got->info.length), 40);
    QCOMPARE(int(got->info.sequence), 3);
    QCOMPARE(got->info.timestamp, quint32(9));
    QVERIFY(!reader.inside_frame());
    QCOMPARE(reader.receive_size(), FRAME_HEADER_SIZE);
}

void FrameReaderTest::round_trip_with_random_cuts_outside_headers() {
    for (quint32 seed = 1; seed <= ROUNDS; ++seed) {
        QRandomGenerator rng(seed);
        QByteArray stream;
        const QVector<SentFrame> sent = random_frames(rng, rng.bounded(1, 12), &stream);
        // Pauses only between frames: there they cost nothing.
        QSet<int> pauses;
        for (const SentFrame &f : sent)
            if (rng.bounded(3) == 0)
                pauses << f.offset;
        QList<int> cuts = cuts_outside_headers(rng, sent);
        cuts += pauses.values();
        FrameReader reader;
        const StreamPlay play = play_stream(reader, cut(stream, cuts, pauses));
        QVERIFY2(play.frames.size() == sent.size(), qPrintable(QString("seed %1").arg(seed)));
        for (int i = 0; i < sent.size(); ++i)
            verify_delivered(play.frames[i], sent[i]);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QString("seed %1").arg(seed)));
    }
}

void FrameReaderTest::round_trip_through_wrong_magic_blocks() {
    for (quint32 seed = 1; seed <= ROUNDS; ++seed) {
        QRandomGenerator rng(1000 + seed);
        QByteArray stream;
        QVector<QPair<int, int>> garbage;
        const QVector<SentFrame> sent = random_frames(rng, rng.bounded(1, 10), &stream, &garbage);
        FrameReader reader;
        const StreamPlay play = play_stream(reader, cut(stream, cuts_outside_headers(rng, sent, garbage)));
        QVERIFY2(play.frames.size() == sent.size(), qPrintable(QString("seed %1").arg(1000 + seed)));
        for (int i = 0; i < sent.size(); ++i)
            verify_delivered(play.frames[i], sent[i]);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QString("seed %1").arg(1000 + seed)));
    }
}

void FrameReaderTest::header_split_over_two_receives_is_lost() {
    for (quint32 seed = 1; seed <= ROUNDS; ++seed) {
        QRandomGenerator rng(2000 + seed);
        QByteArray stream;
        const QVector<SentFrame> sent = random_frames(rng, rng.bounded(1, 10), &stream);
        const int lost = rng.bounded(sent.size());
        QList<int> cuts = cuts_outside_headers(rng, sent);
        cuts << sent[lost].offset << sent[lost].offset + rng.bounded(1, FRAME_HEADER_SIZE);
        FrameReader reader;
        verify_one_lost(play_stream(reader, cut(stream, cuts)), sent, lost);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QString("seed %1").arg(2000 + seed)));
    }
}

void FrameReaderTest::pause_inside_a_frame_drops_it() {
    for (quint32 seed = 1; seed <= ROUNDS; ++seed) {
        QRandomGenerator rng(3000 + seed);
        QByteArray stream;
        const QVector<SentFrame> sent = random_frames(rng, rng.bounded(1, 10), &stream);
        const int lost = rng.bounded(sent.size());
        // After the header and before the last crc byte.
        const int pause_at = sent[lost].offset + FRAME_HEADER_SIZE + rng.bounded(sent[lost].size - FRAME_HEADER_SIZE);
        QList<int> cuts = cuts_outside_headers(rng, sent);
        cuts << pause_at;
        FrameReader reader;
        verify_one_lost(play_stream(reader, cut(stream, cuts, {pause_at})), sent, lost);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QString("seed %1").arg(3000 + seed)));
    }
}

QTEST_APPLESS_MAIN(FrameReaderTest)
#include "test_frame_reader.moc"

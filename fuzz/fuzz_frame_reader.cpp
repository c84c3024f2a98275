// fuzz-subject: protocol/frame_reader.cpp protocol/frame.cpp protocol/net_config.cpp provisioning/single_provision.cpp
//
// The client's receive framing, fed a byte stream cut into pieces with pauses between
// some of them, and every payload it delivers fed on to the answer parsers (the
// configuration record, both SET forms, the single-unit flow's reading and log lines).
//
// Input: byte 0 is the number k of control bytes that follow it; each control byte
// makes one piece of the stream that comes after them: bits 0-5 give a length (plus 1),
// bit 6 multiplies it by 16, bit 7 puts a pause longer than the receive time-out after
// the piece. What the control bytes leave of the stream arrives as one last piece, so a
// file that starts with a zero byte is a stream that arrives whole.
//
// Checked: every frame delivered is the frame whose header really lies at its offset
// in the stream, whole; frames come in stream order without overlapping; a stream that
// arrives whole is cut exactly as the rules say (14-byte steps past a wrong magic, end
// of stream inside a frame loses it).

#include <QByteArray>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "protocol/frame.h"
#include "protocol/frame_reader.h"
#include "protocol/net_config.h"
#include "provisioning/single_provision.h"
#include "support/frame_stream.h"

using namespace korvane;

namespace {

QVector<StreamPiece> pieces_of(const uint8_t *data, size_t size, QByteArray *stream) {
    QVector<StreamPiece> pieces;
    if (size == 0)
        return pieces;
    const size_t controls = qMin<size_t>(data[0], size - 1);
    *stream = QByteArray(reinterpret_cast<const char *>(data + 1 + controls), int(size - 1 - controls));
    int at = 0;
    for (size_t i = 0; i < controls && at < stream->size(); ++i) {
        const uint8_t c = data[1 + i];
        int length = (c & 0x3F) + 1;
        if (c & 0x40)
            length *= 16;
        length = qMin(length, stream->size() - at);
        pieces.append({stream->mid(at, length), (c & 0x80) != 0});
        at += length;
    }
    if (at < stream->size())
        pieces.append({stream->mid(at), false});
    return pieces;
}

// The rules for a stream that arrives in one piece, written out plainly.
QVector<int> expected_header_offsets(const QByteArray &stream) {
    QVector<int> offsets;
    int at = 0;
    while (stream.size() - at >= FRAME_HEADER_SIZE) {
        const FrameHeader h = decode_header(stream.constData() + at);
        if (h.magic != TCP_PROTOCOL_HEADER) {
            at += FRAME_HEADER_SIZE;
            continue;
        }
        const int end = at + FRAME_HEADER_SIZE + h.length + FRAME_CRC_SIZE;
        if (end > stream.size())
            break;  // the connection closed inside the frame
        offsets.append(at);
        at = end;
    }
    return offsets;
}

// What the tool does with an answer's payload: every reader of it must take any bytes.
void parse_answer(const ReceivedFrame &frame) {
    const QByteArray &payload = frame.payload;
    (void)is_get_success(payload);
    (void)is_write_success(payload);
    const std::optional<NetConfig> config = _parse_net_config(payload);
    if (config) {
        FUZZ_CHECK(payload.size() >= NET_CONFIG_ANSWER_SIZE && uchar(payload[0]) == 1);
        FUZZ_CHECK(_build_set_payload(*config).size() == SET_PAYLOAD_SIZE);
    }
    const QByteArray new_ip("\x0A\x0A\x0A\xC8", 4);
    const QByteArray new_mac("\x02\x4B\x01\x00\x00\x07", 6);
    const QByteArray set = build_single_set_payload(payload, new_ip, new_mac);
    FUZZ_CHECK(set.size() == qMax(0, payload.size() - NET_CONFIG_RECORD_OFFSET));

    // The single-unit flow's reading of a configuration answer, and its log lines.
    for (const bool assign : {true, false}) {
        const SingleReadOutcome read = single_read_step(payload,
                                                        assign ? std::optional<QByteArray>(new_mac) : std::nullopt,
                                                        assign ? std::optional<QByteArray>(new_ip) : std::nullopt);
        if (read.kind == SingleReadOutcome::Kind::Write)
            FUZZ_CHECK(read.set_payload.size() == payload.size() - NET_CONFIG_RECORD_OFFSET);
        if (read.kind != SingleReadOutcome::Kind::Unreadable)
            FUZZ_CHECK(is_get_success(payload));
    }
    (void)set_payload_line(payload);
    (void)write_fail_line(payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    QByteArray stream;
    const QVector<StreamPiece> pieces = pieces_of(data, size, &stream);

    FrameReader reader;
    const StreamPlay play = play_stream(reader, pieces);

    int next_free = 0;
    for (const DeliveredFrame &d : play.frames) {
        const int at = d.header_offset;
        FUZZ_CHECK(at >= next_free);
        FUZZ_CHECK(at + FRAME_HEADER_SIZE <= stream.size());
        const FrameHeader h = decode_header(stream.constData() + at);
        FUZZ_CHECK(h.magic == TCP_PROTOCOL_HEADER);
        FUZZ_CHECK(d.frame.info.cmd == h.cmd && d.frame.info.length == h.length);
        FUZZ_CHECK(d.frame.info.sequence == h.sequence && d.frame.info.timestamp == h.timestamp);
        FUZZ_CHECK(d.frame.payload.size() == int(h.length));
        FUZZ_CHECK(at + FRAME_HEADER_SIZE + h.length + FRAME_CRC_SIZE <= stream.size());
        FUZZ_CHECK(std::memcmp(d.frame.payload.constData(), stream.constData() + at + FRAME_HEADER_SIZE, h.length) ==
                   0);
        next_free = at + FRAME_HEADER_SIZE + h.length + FRAME_CRC_SIZE;
        parse_answer(d.frame);
    }

    if (pieces.size() == 1) {
        const QVector<int> expected = expected_header_offsets(stream);
        FUZZ_CHECK(play.frames.size() == expected.size());
        for (int i = 0; i < expected.size(); ++i)
            FUZZ_CHECK(play.frames[i].header_offset == expected[i]);
    }

    // Whatever the stream, a frame the tool encodes reads back whole after it.
    if (stream.size() <= 0xFFFF) {
        const quint8 cmd = stream.isEmpty() ? 0 : quint8(stream[0]);
        const QByteArray frame = encode_frame(cmd, stream, quint16(size), quint32(size * 2654435761u));
        FrameReader fresh;
        const StreamPlay again = play_stream(fresh, {{frame, false}});
        FUZZ_CHECK(again.frames.size() == 1);
        FUZZ_CHECK(again.frames[0].frame.payload == stream && again.frames[0].frame.info.cmd == cmd);
    }
    return 0;
}

/*
 * Feeds pieces to the reader receive by receive, keeping one running offset across all pieces so
 * that a frame may span several of them.
 */
#include "support/frame_stream.h"

#include <cstring>

using namespace korvane;

StreamPlay play_stream(FrameReader &reader, const QVector<StreamPiece> &pieces) {
    StreamPlay play;
    int offset = 0;         // of the next unread byte in the whole stream
    int header_offset = 0;  // of the header of the frame being read
    for (const StreamPiece &piece : pieces) {
        int at = 0;
        while (at < piece.bytes.size()) {
            // The reader must ask for at least one byte, or the loop would not advance. If it
            // wants 8 and 6 are left, it gets 6.
            const int want = reader.receive_size();
            const int count = qMin(want, piece.bytes.size() - at);
            // Checked before received() can change the reader's state, while offset still marks
            // this receive's first byte.
            if (!reader.inside_frame())
                header_offset = offset;
            std::memcpy(reader.receive_buffer(), piece.bytes.constData() + at, size_t(count));
            ++play.receives;
            if (std::optional<ReceivedFrame> frame = reader.received(count))
                play.frames.append(DeliveredFrame{std::move(*frame), header_offset});
            at += count;
            offset += count;
        }
        if (piece.pause_after)
            reader.timed_out();
    }
    return play;
}

QByteArray joined(const QVector<StreamPiece> &pieces) {
    QByteArray all;
    for (const StreamPiece &piece : pieces)
        all += piece.bytes;
    return all;
}

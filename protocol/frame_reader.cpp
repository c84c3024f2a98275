#include "protocol/frame_reader.h"

namespace korvane {

char *FrameReader::receive_buffer() { return inside_frame_ ? body_.data() + body_received_ : header_; }

int FrameReader::receive_size() const { return inside_frame_ ? body_.size() - body_received_ : FRAME_HEADER_SIZE; }

std::optional<ReceivedFrame> FrameReader::received(int count) {
    Q_ASSERT(count > 0 && count <= receive_size());
    if (!inside_frame_) {
        // A short read is not a header: the units write each frame whole, so a piece
        // of one means the stream is out of step, and the piece is dropped.
        if (count < FRAME_HEADER_SIZE)
            return std::nullopt;
        const FrameHeader h = decode_header(header_);
        if (h.magic != TCP_PROTOCOL_HEADER)
            return std::nullopt;
        current_ = h;
        // Even a frame without payload has its two crc bytes still to come.
        body_ = QByteArray(int(h.length) + FRAME_CRC_SIZE, Qt::Uninitialized);
        body_received_ = 0;
        inside_frame_ = true;
        return std::nullopt;
    }

    body_received_ += count;
    if (body_received_ < body_.size())
        return std::nullopt;
    ReceivedFrame frame;
    body_.truncate(current_.length);  // the crc goes unchecked
    frame.payload = std::move(body_);
    frame.info = to_packet_info(current_);
    reset();
    return frame;
}

void FrameReader::timed_out() {
    // A pause inside a frame means the unit is not sending it whole; what was read of
    // it is dropped and the stream is taken up again at the next header.
    reset();
}

void FrameReader::reset() {
    inside_frame_ = false;
    body_ = QByteArray();
    body_received_ = 0;
}

}  // namespace korvane

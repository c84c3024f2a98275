#pragma once
// The long-lived client's framing rules without the socket. The receive loop asks
// where its next receive should put the bytes and how many it may take, then tells
// the reader what came: some bytes, or a time-out. The fuzz targets and the tests
// drive the same class with byte streams cut into pieces, so what they check is the
// loop's own behaviour.
//
// The rules, which follow from how the units send (one whole frame per write):
//   - A header must arrive in one receive of up to 14 bytes. Fewer bytes are dropped,
//     and what follows them is read as if it began a new header.
//   - A header whose magic is wrong is dropped whole (14 bytes); there is no search
//     for the next magic.
//   - The rest of a frame (payload and crc) may come in any number of receives; a
//     receive that times out in between drops everything read of the frame, and the
//     frame's remaining bytes, when they come, are read as a header.
//   - The crc is never checked and the version byte never looked at.
// End of stream and receive errors are the loop's business: the reader only forgets
// a partial frame when it is destroyed or reset.

#include <QByteArray>
#include <optional>

#include "protocol/frame.h"

namespace korvane {

struct ReceivedFrame {
    QByteArray payload;
    packet_info info;
};

class FrameReader {
public:
    // Where the next receive stores its bytes, and the most it may take (1 or more).
    char *receive_buffer();
    int receive_size() const;

    // A receive brought `count` bytes (1 to receive_size()) into receive_buffer().
    // Gives the frame these bytes completed, if they did.
    std::optional<ReceivedFrame> received(int count);

    // A receive waited its whole time without any byte: a frame that was being read
    // is dropped; between frames nothing changes.
    void timed_out();

    // True while part of a frame (its header and perhaps some of the rest) is held.
    bool inside_frame() const { return inside_frame_; }

    // Forgets any partial frame.
    void reset();

private:
    char header_[FRAME_HEADER_SIZE] = {};
    FrameHeader current_;
    QByteArray body_;  // payload and crc of the current frame
    int body_received_ = 0;
    bool inside_frame_ = false;
};

}  // namespace korvane

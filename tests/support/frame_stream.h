#pragma once
// Plays a byte stream into a FrameReader the way the client's socket hands it over:
// the stream arrives in pieces, each while the receive loop is waiting, and a piece
// may be followed by a pause longer than the receive time-out. A receive takes what it
// asks for, or what is left of the piece that has arrived, whichever is less.
//
// Each delivered frame comes with the stream offset of the header it was read from,
// so a check can compare it against the bytes that were really sent there. Used by the
// frame reader's tests and its fuzz target alike.

#include <QByteArray>
#include <QVector>

#include "protocol/frame_reader.h"

struct StreamPiece {
    QByteArray bytes;
    bool pause_after = false;  // a pause longer than the receive time-out follows
};

struct DeliveredFrame {
    korvane::ReceivedFrame frame;
    int header_offset = 0;  // where in the whole stream its header began
};

struct StreamPlay {
    QVector<DeliveredFrame> frames;
    int receives = 0;  // receive calls made (time-outs not counted)
};

StreamPlay play_stream(korvane::FrameReader &reader, const QVector<StreamPiece> &pieces);

// The pieces' bytes joined: the stream as sent.
QByteArray joined(const QVector<StreamPiece> &pieces);

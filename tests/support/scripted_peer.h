#pragma once
// A scripted TCP peer on loopback: stands in for a unit (or a misbehaving one) in tests.
//
// It listens on 127.0.0.1 on a port the system picks. Each accepted connection runs on
// its own thread and plays one script, a list of steps: send bytes, pause, wait for
// what the tool sends, close, reset, or serve answers frame by frame. Every byte the
// peer receives is recorded per connection, and can be read back as raw bytes or as
// parsed frames from any thread while the peer runs.
//
//   using namespace peer;
//   ScriptedPeer unit({{await_frames(1),
//                       send(answer(TCP_CMD_NET_CONFIG_GET, get_payload)),
//                       close()}});
//   client.connect_to_device(ScriptedPeer::host(), unit.port());
//   ...
//   QVERIFY(unit.wait_for_frames(0, 1));
//   QCOMPARE(unit.frames(0)[0].cmd, TCP_CMD_NET_CONFIG_GET);
//
// Connection i (in the order accepted, from 0) plays scripts[i]; connections beyond the
// list play the last script; with no scripts at all a connection only records. When a
// script has run out without closing, the peer keeps the connection open and records
// until the tool closes it or the peer is destroyed. A script also stops as soon as the
// tool closes the connection.
//
// The wait_for_* calls spin the Qt event loop while they wait, so queued signals of the
// code under test keep flowing.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/frame.h"
#include "support/waits.h"

namespace korvane::net {
class Socket;
}

namespace peer {

// One frame as the peer received it, header fields as on the wire (no crc check).
// The peer reads them with its own code, not the tool's decoder, so that a fault in
// the decoder cannot hide the same fault in the encoder.
struct Frame : korvane::FrameHeader {
    QByteArray payload;
    quint16 crc = 0;
    QByteArray raw;  // the whole frame
};

// Cuts a byte stream into frames from its start, one after another by their length
// fields (no search for a magic); an incomplete frame at the end is left out.
QVector<Frame> parse_frames(const QByteArray &stream);

// A frame as a unit would answer (built with the tool's own encoder).
QByteArray answer(quint8 cmd, const QByteArray &payload = QByteArray(), quint16 sequence = 0, quint32 timestamp = 0);

// Given a frame the tool sent, the bytes to send back; empty sends nothing.
using Responder = std::function<QByteArray(const Frame &request)>;

struct Step {
    enum class Kind { Send, Pause, Hold, AwaitBytes, AwaitFrames, Close, Reset, Serve };
    Kind kind = Kind::Pause;
    QByteArray bytes;
    int ms = 0;
    int count = 0;
    Responder responder;
};
using Script = std::vector<Step>;

// Sends the bytes in one call (they normally leave as one TCP segment).
Step send(const QByteArray &bytes);
// Waits ms milliseconds, receiving and recording meanwhile.
Step pause(int ms);
// Waits ms milliseconds without receiving: what the tool sends piles up in the buffers.
Step hold(int ms);
// Waits until this connection has received `total` bytes in all (since it opened).
Step await_bytes(int total, int timeout_ms = waits::EVENT_MS);
// Waits until this connection has received `total` whole frames in all.
Step await_frames(int total, int timeout_ms = waits::EVENT_MS);
// Closes the connection in order (the tool reads end of stream); ends the script.
Step close();
// Resets the connection (RST; the tool's receive fails); ends the script.
Step reset();
// From here on answers every frame that arrives (also ones that arrived before) with
// responder(frame), until the tool closes the connection; ends the script.
Step serve(Responder responder);

class ScriptedPeer {
public:
    // Listens on listen_address (any loopback address: several peers can then stand for
    // units that each have an address of their own).
    explicit ScriptedPeer(std::vector<Script> scripts = {},
                          const QString &listen_address = QStringLiteral("127.0.0.1"));
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    static QString host() { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return port_; }
    QString address() const { return address_; }

    int connection_count() const;
    QByteArray received(int connection = 0) const;
    QVector<Frame> frames(int connection = 0) const;
    // True once the connection is over (closed by either side) and its thread is done.
    bool finished(int connection) const;
    // Await steps that ran out of time and socket failures, one text each. Tests that
    // rely on their script having played as written check that this is empty.
    QStringList problems() const;

    bool wait_for_connections(int count, int timeout_ms = waits::EVENT_MS) const;
    bool wait_for_bytes(int connection, int total, int timeout_ms = waits::EVENT_MS) const;
    bool wait_for_frames(int connection, int total, int timeout_ms = waits::EVENT_MS) const;
    bool wait_for_finished(int connection, int timeout_ms = waits::EVENT_MS) const;

private:
    struct Connection {
        mutable std::mutex mutex;
        QByteArray received;
        std::atomic<bool> done{false};
        std::thread thread;
    };
    class Player;

    void accept_loop();
    const Connection *connection(int index) const;
    void note(const QString &problem);

    std::vector<Script> scripts_;
    std::unique_ptr<korvane::net::Socket> listener_;
    QString address_;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;  // guards connections_ (the list) and problems_
    std::vector<std::unique_ptr<Connection>> connections_;
    QStringList problems_;
};

}  // namespace peer

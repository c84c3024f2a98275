#pragma once
// A scripted unit for batch tests and benchmarks: a control service on a loopback
// address of its own (a ScriptedPeer) and the discovery answer that names it. Quicker
// to bend into a faulty unit than the full simulator (simulator/), which has its own
// codec and plays a whole line of units.
//
// By default the unit behaves like a healthy one: it answers NET_CONFIG_GET with its
// stored configuration (status 1), stores the record of a NET_CONFIG_SET (status 0),
// and answers SAVE_FLASH, PRODUCT_INFO_SET and RESET_DEVICE with status 0, all at once.
// A `twist` can replace any answer; `scripts` replace the whole behaviour (for a unit
// that closes or resets instead of answering).
//
//   scripted::UnitProfile profile;
//   profile.address = "127.0.0.21";
//   profile.twist = [](const peer::Frame &f, int seen) -> std::optional<QByteArray> {
//       if (f.cmd == TCP_CMD_NET_CONFIG_SET) return peer::answer(f.cmd, QByteArray(1, 1));
//       return std::nullopt;  // the healthy answer
//   };
//   scripted::ScriptedUnit unit(profile);

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "support/discovery_responder.h"
#include "support/scripted_peer.h"

namespace scripted {

// Four bytes from a dotted address (the caller passes a valid one).
QByteArray ip_bytes(const QString &dotted);

// The 38-byte configuration record.
QByteArray config_record(const QByteArray &ip, const QByteArray &gateway, const QByteArray &mask,
                         const QByteArray &mac);

// A NET_CONFIG_GET answer payload: status, three filler bytes, the record.
QByteArray config_answer(const QByteArray &record, quint8 status = 1);

// A one-byte status payload as an answer frame to `cmd`.
QByteArray status_answer(quint8 cmd, quint8 status);

// Given a request and how many frames of its command came before it on this
// connection, the bytes to send instead of the healthy answer (empty: stay silent),
// or nothing for the healthy answer.
using Twist = std::function<std::optional<QByteArray>(const peer::Frame &request, int seen)>;

struct UnitProfile {
    QString address = QStringLiteral("127.0.0.1");  // listens, and answers discovery, here
    QString reported_ip;                            // the IP inside the discovery answer; empty: address
    quint16 announced_port = 0;                     // tcp_port in the answer; 0: the peer's port
    QByteArray mac = QByteArray::fromHex("02FE00000001");
    QString ip = QStringLiteral("127.0.0.100");  // the configuration's local_ip
    QString gateway = QStringLiteral("127.0.0.1");
    QString mask = QStringLiteral("255.255.255.0");
    QByteArray product_name = "KV-LIDAR";
    quint8 firmware[4] = {2, 1, 0, 7};
    Twist twist;
    std::vector<peer::Script> scripts;  // when given, played instead of the healthy unit
};

class ScriptedUnit {
public:
    explicit ScriptedUnit(UnitProfile profile);

    peer::ScriptedPeer &peer() { return *peer_; }
    const UnitProfile &profile() const { return profile_; }
    QString mac_text() const;
    QString firmware_text() const;
    // The discovery answer datagram: its ip field, MAC, the peer's port as tcp_port.
    QByteArray discovery_datagram() const;
    // The record the unit holds now (after any SET it stored).
    QByteArray record() const;

private:
    QByteArray respond(const peer::Frame &request);

    UnitProfile profile_;
    mutable std::mutex mutex_;
    QByteArray record_;
    std::vector<int> seen_ = std::vector<int>(256, 0);
    std::unique_ptr<peer::ScriptedPeer> peer_;
};

// Makes exactly one unit answer discovery (as when the operator powers it), or none.
void power_only(DiscoveryResponder &responder, ScriptedUnit *unit);

}  // namespace scripted

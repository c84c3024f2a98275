/*
 * Plays a unit on a loopback address for tests, from a profile that fixes its addresses, MAC,
 * firmware and faults. The constructor builds the configuration record and then starts a peer
 * whose requests go to respond(), unless the profile brings its own scripts. respond() and
 * record() share the stored record under one mutex, so a test can read it while the peer is
 * serving. Discovery is separate: the datagram is built from the profile and the peer's port, and
 * power_only() hands it to the responder.
 */
#include "scripted_unit.h"

#include <QStringList>

#include "protocol/frame.h"
#include "support/byte_vectors.h"

using namespace korvane;

namespace scripted {

namespace {

// Record layout, written from the byte table rather than with the tool's own builder,
// so that a fault in the builder cannot hide the same fault here.
constexpr int RECORD_SIZE = 38;

// Overwrites as many bytes as it is given, so the record keeps its length only while offset plus
// size stays within it.
void put(QByteArray *out, int offset, const QByteArray &bytes) { out->replace(offset, bytes.size(), bytes); }

// The key under which the one powered unit answers discovery.
const QString POWERED = QStringLiteral("powered");

}  // namespace

QByteArray ip_bytes(const QString &dotted) {
    QByteArray out;
    for (const QString &part : dotted.split('.'))
        out.append(static_cast<char>(part.toInt()));
    return out;
}

QByteArray config_record(const QByteArray &ip, const QByteArray &gateway, const QByteArray &mask,
                         const QByteArray &mac) {
    QByteArray record(RECORD_SIZE, '\0');
    put(&record, 0, ip);
    put(&record, 4, gateway);
    put(&record, 8, mask);
    put(&record, 12, QByteArray::fromHex("7F0000FF"));  // broadcast
    put(&record, 16, QByteArray::fromHex("7F000001"));  // remote host
    put(&record, 20, mac);
    put_u16_le(&record, 26, 6000);
    put_u16_le(&record, 28, 5000);
    put_u16_le(&record, 30, 8080);
    put_u16_le(&record, 32, 5000);
    put_u16_le(&record, 34, 8082);
    record[36] = 2;  // config_source
    record[37] = 0;  // use_flash_config
    return record;
}

QByteArray config_answer(const QByteArray &record, quint8 status) {
    return QByteArray(1, static_cast<char>(status)) + QByteArray::fromHex("A1B2C3") + record;
}

QByteArray status_answer(quint8 cmd, quint8 status) {
    return peer::answer(cmd, QByteArray(1, static_cast<char>(status)));
}

ScriptedUnit::ScriptedUnit(UnitProfile profile) : profile_(std::move(profile)) {
    record_ = config_record(ip_bytes(profile_.ip), ip_bytes(profile_.gateway), ip_bytes(profile_.mask), profile_.mac);
    // With scripts in the profile respond() is never called: the twist is ignored and record_
    // stays as built here.
    std::vector<peer::Script> scripts = profile_.scripts;
    if (scripts.empty())
        scripts = {{peer::serve([this](const peer::Frame &f) { return respond(f); })}};
    // Comes after record_ is filled, because respond() answers from it. The handler holds `this`,
    // so the unit must outlive its peer; peer_ is declared last and is therefore destroyed first.
    peer_ = std::make_unique<peer::ScriptedPeer>(std::move(scripts), profile_.address);
}

QString ScriptedUnit::mac_text() const { return QString::fromLatin1(profile_.mac.toHex(':').toUpper()); }

QString ScriptedUnit::firmware_text() const {
    QStringList parts;
    for (quint8 b : profile_.firmware)
        parts << QString::number(b);
    return parts.join('.');
}

QByteArray ScriptedUnit::discovery_datagram() const {
    UnitAnswer answer;
    answer.product_name = profile_.product_name;
    const QByteArray ip = ip_bytes(profile_.reported_ip.isEmpty() ? profile_.address : profile_.reported_ip);
    for (int k = 0; k < 4; ++k)
        answer.ip[k] = static_cast<quint8>(ip[k]);
    for (int k = 0; k < 6; ++k)
        answer.mac[k] = static_cast<quint8>(profile_.mac[k]);
    for (int k = 0; k < 4; ++k)
        answer.firmware[k] = profile_.firmware[k];
    // An announced port of 0 cannot be sent as such: it selects the port the peer really listens
    // on.
    answer.tcp_port = profile_.announced_port ? profile_.announced_port : peer_->port();
    return build_discovery_answer(answer);
}

QByteArray ScriptedUnit::record() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

QByteArray ScriptedUnit::respond(const peer::Frame &request) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Yields the count before this frame, so the first of a command gives 0. Nothing resets it
    // during the unit's life.
    const int seen = seen_[request.cmd]++;
    // The twist runs with mutex_ held, so it must not call record(), which would lock it again.
    // Bytes it returns for a SET also keep that record from being stored.
    if (profile_.twist) {
        if (std::optional<QByteArray> bytes = profile_.twist(request, seen))
            return *bytes;
    }
    switch (request.cmd) {
    case TCP_CMD_NET_CONFIG_GET:
        return peer::answer(request.cmd, config_answer(record_));
    case TCP_CMD_NET_CONFIG_SET:
        // A shorter payload leaves the record as it was and still gets status 0; of 40 bytes the
        // first 38 are kept.
        if (request.payload.size() >= RECORD_SIZE)
            record_ = request.payload.left(RECORD_SIZE);
        return status_answer(request.cmd, 0);
    default:
        return status_answer(request.cmd, 0);
    }
}

void power_only(DiscoveryResponder &responder, ScriptedUnit *unit) {
    if (!unit) {
        responder.remove_unit(POWERED);
        return;
    }
    responder.add_unit(POWERED, unit->discovery_datagram(), unit->profile().address);
}

}  // namespace scripted

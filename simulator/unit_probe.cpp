/*
 * Runs two rounds against simulated units and reports both as JSON lines. run_probe() checks the
 * target, binds its UDP port, sends the request and gathers answers until a deadline;
 * read_config() then opens a TCP connection for each answer that parsed. The `found` list links
 * the rounds: it carries the addresses to connect to and decides between exit codes 0 and 1.
 */
#include "simulator/unit_probe.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <vector>

#include "device_io/socket.h"
#include "simulator/address_keeper.h"
#include "simulator/state_report.h"

namespace unitsim {

namespace {

// Flushed per line, so that a reader on a pipe gets an answer while the probe is still listening.
void print(std::FILE *out, const QJsonObject &o) {
    std::fprintf(out, "%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    std::fflush(out);
}

QString qs(const std::string &s) { return QString::fromStdString(s); }

// The configuration of the unit at address:port, or an object with "error".
QJsonObject read_config(const std::string &address, std::uint16_t port) {
    QJsonObject o;
    o.insert("kind", "config");
    o.insert("address", qs(address));
    net::Socket s = net::Socket::tcp();
    const net::ConnectResult c = s.connect(address, port, 2000);
    if (!c.ok()) {
        o.insert("error", qs("connect: " + c.message));
        return o;
    }
    s.set_recv_timeout(2000);
    const Bytes request = encode_frame(CMD_NET_CONFIG_GET, Bytes(), 1, 0);
    s.send_all(request.data(), request.size());
    Bytes buf(FRAME_HEADER_SIZE);
    std::size_t got = 0;
    // Tops buf up to `want` bytes in total, not `want` more: `got` carries over, so the second
    // call reads only what follows the header. TCP may deliver a frame in pieces, hence the loop;
    // the first failed receive ends it.
    auto fill = [&](std::size_t want) {
        buf.resize(want);
        while (got < want) {
            net::Result r = s.recv(buf.data() + got, want - got);
            if (!r.ok())
                return false;
            got += r.bytes;
        }
        return true;
    };
    if (!fill(FRAME_HEADER_SIZE)) {
        o.insert("error", "no answer");
        return o;
    }
    const FrameHeader h = decode_header(buf.data());
    if (!fill(FRAME_HEADER_SIZE + h.length + FRAME_CRC_SIZE)) {
        o.insert("error", "answer cut short");
        return o;
    }
    o.insert("crc_ok", frame_crc_ok(buf));
    o.insert("cmd", h.cmd);
    const Bytes payload(buf.begin() + FRAME_HEADER_SIZE, buf.end() - FRAME_CRC_SIZE);
    // -1 cannot be mistaken for a real status, which is one byte (0 to 255).
    o.insert("status", payload.empty() ? -1 : payload[0]);
    // The record follows four bytes: status, record version and a 16-bit record length. The status
    // is not consulted, so a refusal laid out like a good answer has its record printed too.
    if (payload.size() >= GET_ANSWER_SIZE)
        o.insert("record", record_json(*decode_record(payload.data() + 4, payload.size() - 4)));
    return o;
}

}  // namespace

int run_probe(const SimOptions &options, std::FILE *out, std::FILE *err) {
    const std::string target = options.probe_target.toStdString();
    const auto ip = parse_ip(target);
    if (!ip) {
        std::fprintf(err, "--probe takes a dotted IPv4 address\n");
        return 2;
    }
    if ((*ip)[0] != 127 && !InterfaceAddresses::in_private_network_namespace()) {
        std::fprintf(err,
                     "refusing to probe %s from the machine's own network: use a 127.x address, or run "
                     "inside the virtual line (scripts/virtual_line.sh)\n",
                     target.c_str());
        return 2;
    }
    net::Socket udp = net::Socket::udp();
    udp.set_broadcast(true);
    udp.set_reuse_address(true);
    // Short, so that the receive loop gets back to its deadline check even when nothing arrives.
    udp.set_recv_timeout(100);
    // Bound before the request goes out, so that an early answer waits in the socket's queue.
    if (!udp.bind(options.probe_port)) {
        std::fprintf(err, "cannot bind UDP port %u: %s\n", options.probe_port, udp.last_error_text().c_str());
        return 2;
    }
    // 0 means the line picked a free port, which these options do not reveal; the standard port is
    // tried instead.
    const std::uint16_t port = options.line.discovery_port ? options.line.discovery_port : UNIT_DISCOVERY_PORT;
    const Bytes request = encode_discovery_request();
    const net::Result sent = udp.send_to(request.data(), request.size(), target, port);
    if (!sent.ok()) {
        std::fprintf(err, "cannot send to %s:%u: %s\n", target.c_str(), port, sent.message.c_str());
        return 2;
    }
    struct Found {
        std::string source;
        std::uint16_t tcp_port;
    };
    std::vector<Found> found;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.probe_ms);
    Bytes buf(4096);
    while (std::chrono::steady_clock::now() < until) {
        std::string from;
        std::uint16_t from_port = 0;
        net::Result r = udp.recv_from(buf.data(), buf.size(), &from, &from_port);
        if (!r.ok())
            continue;
        // Cut to the received length, since buf keeps its 4096 bytes and may still hold the tail
        // of a longer, earlier datagram.
        const Bytes datagram(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.bytes));
        const auto id = parse_discovery_answer(datagram);
        if (!id)
            continue;
        QJsonObject o;
        o.insert("kind", "answer");
        o.insert("source_ip", qs(from));
        o.insert("ip", qs(ip_text(id->ip)));
        o.insert("mac", qs(mac_text(id->mac)));
        o.insert("tcp_port", id->tcp_port);
        o.insert("product_name", qs(id->product_name));
        o.insert("product_model", qs(id->product_model));
        o.insert("serial_number", qs(field_text(id->serial_field.data(), id->serial_field.size())));
        o.insert("part_number", qs(id->part_number_field.empty()
                                       ? std::string()
                                       : field_text(id->part_number_field.data(), id->part_number_field.size())));
        o.insert("length", static_cast<int>(datagram.size()));
        print(out, o);
        // Keeps the address the datagram came from, not the one the unit claims in it. Nothing
        // removes duplicates: a unit that answers twice is read twice.
        found.push_back({from, id->tcp_port});
    }
    // Left until listening is over, because a connect may wait up to 2 seconds and would eat into
    // the answer window.
    for (const auto &f : found)
        print(out, read_config(f.source, f.tcp_port));
    // Discovery alone decides the code: a failed configuration read shows up as "error" in its
    // line, yet the result is still 0.
    return found.empty() ? 1 : 0;
}

}  // namespace unitsim

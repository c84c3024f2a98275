#pragma once
// Simulated units' discovery service on loopback, for tests and benchmarks.
//
// How loopback delivers the tool's "broadcast" (checked on Linux): "127.0.0.255" is
// not a broadcast address of the loopback interface (that is 127.255.255.255); it is
// one more local unicast address inside 127.0.0.0/8. A datagram sent to
// 127.0.0.255:5000 therefore reaches exactly one socket: one bound to 127.0.0.255:5000
// if there is one, else one bound to 0.0.0.0:5000; a socket bound to 127.0.0.1:5000
// never sees it. Among sockets bound to the same address with SO_REUSEADDR the one
// bound last gets it.
//
// So the responder binds 127.0.0.255:5000 (with address reuse, so that its more
// specific binding wins over any wildcard listener on port 5000), and the tool must be
// given the subnet "127.0.0". Requests leave the tool from 127.0.0.1:8082.
//
// Each unit answers from a socket bound to its own source address (127.0.0.x, or any
// other loopback address), so the tool sees a distinct `source_ip` per unit; units
// that share an address share that socket. Units can be added, replaced, removed and
// silenced while the responder runs.

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_io/socket.h"

// The fields of one answer datagram, laid out byte by byte by build_discovery_answer.
struct UnitAnswer {
    QByteArray product_name = "KV-LIDAR";
    QByteArray product_model = "R20";
    QByteArray serial_number = "SN0001";
    quint8 ip[4] = {10, 10, 10, 100};
    quint8 mac[6] = {0x02, 0x4B, 0x01, 0x00, 0x00, 0x01};
    quint16 tcp_port = 6000;
    quint16 udp_port = 5000;
    quint8 firmware[4] = {1, 2, 3, 4};
    QByteArray part_number = "KV-R20-202401-001";
    quint8 version = 1;
    quint8 type = 2;
    quint16 seq = 1;
    int length = 106;  // bytes of the datagram; fields past it are cut off

    // The MAC in colon form, as the tool reports it.
    QString mac_text() const;
};

// The answer datagram, written from the literal layout: magic bytes 52 41 44 4C,
// version, type, seq (little-endian), three 16-byte text fields, IP, MAC, two
// little-endian ports, four firmware bytes, a 32-byte part number. Text fields are
// zero-padded (and cut to their width); the whole is cut or zero-padded to `length`.
QByteArray build_discovery_answer(const UnitAnswer &answer);

// A unit numbered n (0-based): MAC 02:4B:01 followed by n, a name and serial of its own.
UnitAnswer numbered_unit(int n);

class DiscoveryResponder {
public:
    static constexpr const char *LISTEN_ADDRESS = "127.0.0.255";
    static constexpr std::uint16_t LISTEN_PORT = 5000;

    DiscoveryResponder() = default;
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder &) = delete;
    DiscoveryResponder &operator=(const DiscoveryResponder &) = delete;

    // Binds 127.0.0.255:5000 and starts answering. False, with the reason, on failure.
    bool start(QString *error = nullptr);
    void stop();

    // Adds or replaces the unit under `key` (any text; tests use the MAC). The unit
    // answers each request `answers_per_request` times, from `source_ip`.
    bool add_unit(const QString &key, const QByteArray &datagram, const QString &source_ip, int answers_per_request = 1,
                  QString *error = nullptr);
    void remove_unit(const QString &key);
    void set_silent(const QString &key, bool silent);

    // Requests seen (every datagram to port 5000), in arrival order.
    QList<QByteArray> requests() const;
    int request_count() const;
    // Answers sent so far.
    int answers_sent() const;

    // Sends a datagram to the tool's port 8082 on 127.0.0.1 from `source_ip`.
    static bool send_to_tool(const QByteArray &datagram, const QString &source_ip = QStringLiteral("127.0.0.1"));

private:
    struct Unit {
        QByteArray datagram;
        std::shared_ptr<korvane::net::Socket> socket;
        int answers_per_request = 1;
        bool silent = false;
    };

    void serve();
    std::shared_ptr<korvane::net::Socket> socket_for(const QString &source_ip, QString *error);

    korvane::net::Socket listener_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;
    std::map<QString, Unit> units_;
    std::map<QString, std::shared_ptr<korvane::net::Socket>> sockets_;  // by source address
    QList<QByteArray> requests_;
    int answers_sent_ = 0;
};

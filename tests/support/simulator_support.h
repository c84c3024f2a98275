#pragma once
// Test helpers around the unit simulator: a blocking control-protocol client and a
// discovery prober that speak through the simulator's own codec (the tool's codec is
// never involved), and a wrapper that starts the unit_simulator program, waits for
// its READY line and reads its log and state files.
//
// Header-only: only the tests that link unit_sim_core include it.

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_io/socket.h"
#include "simulator/sim_codec.h"
#include "support/waits.h"

namespace simtest {

namespace net = korvane::net;

using unitsim::Bytes;

inline Bytes bytes_of(const char *hex) { return *unitsim::from_hex(hex); }

// One control connection to a unit.
class UnitClient {
public:
    bool connect(const std::string &address, std::uint16_t port, int recv_timeout_ms = waits::EVENT_MS) {
        socket_ = net::Socket::tcp();
        if (!socket_.connect(address, port, waits::EVENT_MS).ok())
            return false;
        socket_.set_recv_timeout(recv_timeout_ms);
        return true;
    }
    bool send(const Bytes &bytes) { return socket_.send_all(bytes.data(), bytes.size()).ok(); }
    bool send_command(std::uint8_t cmd, const Bytes &payload = Bytes(), std::uint16_t sequence = 1) {
        return send(unitsim::encode_frame(cmd, payload, sequence, 0));
    }
    // Reads up to n bytes, stopping early on a close, an error or the time-out.
    // *end says how the reading ended (Ok when n bytes came).
    Bytes read(std::size_t n, net::Status *end = nullptr) {
        Bytes out(n);
        std::size_t got = 0;
        net::Status status = net::Status::Ok;
        while (got < n) {
            net::Result r = socket_.recv(out.data() + got, n - got);
            if (!r.ok()) {
                status = r.status;
                break;
            }
            got += r.bytes;
        }
        out.resize(got);
        if (end)
            *end = status;
        return out;
    }
    // One whole answer frame, or an empty vector when none came.
    Bytes read_frame() {
        Bytes header = read(unitsim::FRAME_HEADER_SIZE);
        if (header.size() < unitsim::FRAME_HEADER_SIZE)
            return Bytes();
        const auto h = unitsim::decode_header(header.data());
        Bytes rest = read(h.length + unitsim::FRAME_CRC_SIZE);
        header.insert(header.end(), rest.begin(), rest.end());
        return header;
    }
    // Sends a command and returns the answer frame.
    Bytes exchange(std::uint8_t cmd, const Bytes &payload = Bytes(), std::uint16_t sequence = 1) {
        if (!send_command(cmd, payload, sequence))
            return Bytes();
        return read_frame();
    }
    net::Socket &socket() { return socket_; }

private:
    net::Socket socket_;
};

inline Bytes payload_of(const Bytes &frame) {
    if (frame.size() < unitsim::FRAME_HEADER_SIZE + unitsim::FRAME_CRC_SIZE)
        return Bytes();
    return Bytes(frame.begin() + unitsim::FRAME_HEADER_SIZE, frame.end() - unitsim::FRAME_CRC_SIZE);
}

// The status byte of an answer frame, or -1 when there is no payload.
inline int status_of(const Bytes &frame) {
    const Bytes payload = payload_of(frame);
    return payload.empty() ? -1 : payload[0];
}

struct Answer {
    std::string source;
    Bytes datagram;
};

// Sends one discovery request to address:port from local_port (0: any) and collects
// the answers that arrive within listen_ms, ending once stop_after have come (0: never).
// With then_ms, it listens that much longer after the stop_after-th, for any beyond them.
inline std::vector<Answer> discover(const std::string &address, std::uint16_t port, std::uint16_t local_port = 0,
                                    int listen_ms = 500, std::size_t stop_after = 0, int then_ms = 0) {
    std::vector<Answer> answers;
    net::Socket udp = net::Socket::udp();
    udp.set_broadcast(true);
    udp.set_reuse_address(true);
    udp.set_recv_timeout(50);
    if (!udp.bind(local_port))
        return answers;
    const Bytes request = unitsim::encode_discovery_request();
    udp.send_to(request.data(), request.size(), address, port);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(listen_ms);
    Bytes buf(4096);
    bool beyond = false;  // stop_after have come; listening then_ms for more
    while (std::chrono::steady_clock::now() < until) {
        if (!beyond && stop_after != 0 && answers.size() >= stop_after) {
            if (then_ms <= 0)
                break;
            beyond = true;
            until = std::chrono::steady_clock::now() + std::chrono::milliseconds(then_ms);
        }
        std::string from;
        std::uint16_t from_port = 0;
        net::Result r = udp.recv_from(buf.data(), buf.size(), &from, &from_port);
        if (r.ok())
            answers.push_back({from, Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.bytes))});
    }
    return answers;
}

// Polls cond every 20 ms for up to ms milliseconds.
template <typename Cond>
bool wait_until(Cond cond, int ms = waits::EVENT_MS) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// Reads a JSON-lines file.
inline QList<QJsonObject> read_json_lines(const QString &path) {
    QList<QJsonObject> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    return out;
}

inline QJsonObject read_json_file(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The unit_simulator program, started with the given arguments.
class SimulatorProcess {
public:
    ~SimulatorProcess() { stop(); }

    // Starts the program and waits for its READY line; false when it exits or takes too long.
    bool start(const QStringList &arguments, int timeout_ms = waits::EVENT_MS) {
        process_.setProgram(UNIT_SIMULATOR_PATH);
        process_.setArguments(arguments);
        process_.start();
        if (!process_.waitForStarted(timeout_ms))
            return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < until) {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine().trimmed();
                if (line.startsWith("READY ")) {
                    ready_ = QJsonDocument::fromJson(line.mid(6)).object();
                    return true;
                }
            }
            if (process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(100);
        }
        return false;
    }
    // A line on the program's standard input.
    void type(const QByteArray &line) {
        process_.write(line + "\n");
        process_.waitForBytesWritten(waits::EVENT_MS);
    }
    // SIGTERM, then waits; returns the exit code (-1 when it had to be killed). Windows has
    // no SIGTERM (QProcess::terminate only asks programs with a window to close), so there
    // the program is told "quit" on its standard input, its other clean way out.
    int stop(int timeout_ms = waits::EVENT_MS) {
        if (process_.state() == QProcess::NotRunning)
            return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
#ifdef Q_OS_WIN
        type("quit");
#else
        process_.terminate();
#endif
        if (!process_.waitForFinished(timeout_ms)) {
            process_.kill();
            process_.waitForFinished(timeout_ms);
            return -1;
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    const QJsonObject &ready() const { return ready_; }
    QProcess &process() { return process_; }

private:
    QProcess process_;
    QJsonObject ready_;
};

}  // namespace simtest

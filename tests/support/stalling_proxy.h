#pragma once
// A TCP relay on 127.0.0.1 (port chosen by the system) in front of a real server, that
// can be told to drop everything from then on: a network whose packets vanish while
// both ends keep their connections. Bytes already relayed stay delivered; later bytes,
// both ways, are read and thrown away, and new connections are taken but get nothing.
// POSIX only (the shared-ledger tests run where the test server runs).
//
//   StallingProxy proxy("127.0.0.1", server.port);
//   ... connect a station to proxy.port() ...
//   proxy.drop_everything();

#include <QThread>
#include <atomic>
#include <string>

class StallingProxy : public QThread {
public:
    StallingProxy(const std::string &upstream_host, int upstream_port);
    ~StallingProxy() override;

    int port() const { return port_; }
    QString problem() const { return problem_; }
    void drop_everything() { dropping_.store(true); }

protected:
    void run() override;

private:
    std::string upstream_host_;
    int upstream_port_;
    int listener_ = -1;
    int port_ = 0;
    QString problem_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dropping_{false};
};

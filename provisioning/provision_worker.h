#pragma once
// The batch worker: provisions a batch of units one at a time on its own thread.
// It touches no widget; it reports only through its four signals.

#include <QList>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

class MacLedger;

// The waits and limits of a batch, in milliseconds. The defaults are the production
// values; tests of failure paths may shrink them.
struct WorkerTimings {
    int discovery_attempts = 5;
    int discovery_timeout_ms = 2000;
    int after_request_ms = 50;
    int between_discovery_ms = 1000;
    int arp_limit_ms = 3000;
    int after_arp_ms = 1000;
    int connect_attempts = 3;
    int connect_retry_ms = 3000;
    int io_timeout_ms = 5000;
    int before_save_ms = 100;
    int before_readback_ms = 100;
    int after_reboot_ms = 2000;
};

// The one-shot event the worker waits on and the GUI sets; a set that lands between
// clear and wait is not lost.
class OneShotEvent {
public:
    void set();
    void clear();
    void wait();
    bool is_set() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool flag_ = false;
};

class ProvisionWorker : public QThread {
    Q_OBJECT
public:
    ProvisionWorker(quint32 model, const QList<qint64> &seq_list, const QString &base_ip,
                    MacLedger *ledger, const QString &subnet, bool assign_mac,
                    const QString &part_number, const QString &batch_code,
                    const WorkerTimings &timings = WorkerTimings(), QObject *parent = nullptr);
    ~ProvisionWorker() override;

    void abort();
    void user_continue();

    const quint32 model;
    const QList<qint64> seq_list;
    const int count;
    const QString base_ip;
    MacLedger *const ledger;
    const QString subnet;
    const bool assign_mac;
    const QString part_number;
    const QString batch_code;
    const WorkerTimings timings;

signals:
    void progress(int current, int total, const QString &text);
    void finished(int ok, int fail);  // distinct from QThread::finished()
    void log(const QString &text);
    void wait_for_user(int current, int total, const QString &text);

protected:
    void run() override;

private:
    void _run_impl();

    std::atomic<bool> _abort{false};
    OneShotEvent _user_ready;
    QString _dev_firmware;
};

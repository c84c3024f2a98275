#include "shared_ledger/host_lookup.h"

#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>
#include <memory>

#include "device_io/socket.h"

namespace korvane {

namespace {

// What the pool thread and the waiter share; the pool thread may outlive the waiter.
struct Pending {
    QMutex mutex;
    QWaitCondition done_changed;
    bool done = false;
    HostLookup result;
};

// Its own pool: a resolver that hangs holds only these threads, never Qt's global pool.
QThreadPool &lookup_pool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;  // lives as long as the process
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

constexpr int CANCEL_LOOK_MS = 50;

}  // namespace

bool host_needs_lookup(const QString &host) {
    if (host.isEmpty() || host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')) ||
        host.contains(QLatin1Char(',')))
        return false;
    // An IPv6 address (a name never holds a colon) or a dotted IPv4 address.
    if (host.contains(QLatin1Char(':')))
        return false;
    for (const QChar c : host) {
        if (!c.isDigit() && c != QLatin1Char('.'))
            return true;
    }
    return false;
}

HostLookup lookup_host(const QString &host, const QDeadlineTimer &deadline, const std::atomic<bool> *cancel) {
    auto pending = std::make_shared<Pending>();
    const std::string name = host.toStdString();
    const bool started = lookup_pool().tryStart([pending, name] {
        std::string error;
        const std::string address = net::resolve_numeric(name, &error);
        QMutexLocker lock(&pending->mutex);
        pending->result.address = QString::fromStdString(address);
        pending->result.error = QString::fromStdString(error);
        pending->done = true;
        pending->done_changed.wakeAll();
    });
    if (!started)
        return {QString(), QStringLiteral("name look-up of %1 refused: earlier look-ups still hang").arg(host)};
    QMutexLocker lock(&pending->mutex);
    while (!pending->done) {
        if (cancel && cancel->load())
            return {QString(), QStringLiteral("cancelled")};
        if (deadline.hasExpired())
            return {QString(), QStringLiteral("name look-up of %1 got no answer in time").arg(host)};
        pending->done_changed.wait(&pending->mutex,
                                   QDeadlineTimer(qMin<qint64>(deadline.remainingTime(), CANCEL_LOOK_MS)));
    }
    return pending->result;
}

}  // namespace korvane

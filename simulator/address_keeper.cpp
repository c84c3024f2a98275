/*
 * Counts the uses of each address and runs the ip command only when a count rises from zero or
 * falls back to it, so units that share an address do not take it from one another. acquire checks
 * the network namespace before a first add, and release undoes the last use. One mutex guards the
 * counts and stays held while the command runs, so no second user is told an address is ready
 * before it has been added.
 */
#include "simulator/address_keeper.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "simulator/event_log.h"

namespace unitsim {

InterfaceAddresses::InterfaceAddresses(std::string device, EventLog *log) : device_(std::move(device)), log_(log) {}

InterfaceAddresses::~InterfaceAddresses() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string ignored;
    // A count of zero stays in the map after a failed acquire or a last release, so only entries
    // above zero have an address to remove.
    for (const auto &entry : uses_)
        if (entry.second > 0)
            run_ip("del", entry.first, &ignored);
    uses_.clear();
}

bool InterfaceAddresses::in_private_network_namespace() {
#ifdef _WIN32
    return false;
#else
    // A namespace made with "ip netns add" is bind-mounted under /run/netns; this
    // process is inside one of them when its own ns/net file is the same inode. (The
    // machine's namespace is never there, and process 1's ns/net file is not always
    // readable, so the test is made this way round.)
    struct stat own;
    // stat follows the link to the namespace itself. If it fails the answer is false, which makes
    // acquire refuse.
    if (::stat("/proc/self/ns/net", &own) != 0)
        return false;
    for (const char *dir : {"/run/netns", "/var/run/netns"}) {
        for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::System)) {
            struct stat named;
            const QByteArray path = QFile::encodeName(QString(dir) + "/" + name);
            // Inode numbers are unique only within one filesystem, so the device has to match too.
            if (::stat(path.constData(), &named) == 0 && named.st_ino == own.st_ino && named.st_dev == own.st_dev)
                return true;
        }
    }
    return false;
#endif
}

bool InterfaceAddresses::run_ip(const char *verb, const Ip4 &ip, std::string *error) {
    QProcess ip_cmd;
    // readAll below reads standard output; merging the channels brings the command's error text
    // into the reason.
    ip_cmd.setProcessChannelMode(QProcess::MergedChannels);
    ip_cmd.start("ip", QStringList{"-4", "addr", verb, QString::fromStdString(ip_text(ip)) + "/32", "dev",
                                   QString::fromStdString(device_)});
    // Also false when the command could not be started at all.
    if (!ip_cmd.waitForFinished(5000)) {
        ip_cmd.kill();
        ip_cmd.waitForFinished(1000);
        *error = "the ip command did not finish";
        return false;
    }
    const QString output = QString::fromLocal8Bit(ip_cmd.readAll()).trimmed();
    if (ip_cmd.exitStatus() != QProcess::NormalExit || ip_cmd.exitCode() != 0) {
        *error = ("ip addr " + QString(verb) + " " + QString::fromStdString(ip_text(ip)) + ": " + output).toStdString();
        return false;
    }
    return true;
}

bool InterfaceAddresses::acquire(const Ip4 &ip, std::string *error) {
    std::lock_guard<std::mutex> lock(mutex_);
    int &uses = uses_[ip];
    if (uses > 0) {
        ++uses;
        return true;
    }
    if (!in_private_network_namespace()) {
        *error = "refusing to add " + ip_text(ip) + " to " + device_ +
                 ": this is the machine's own network namespace (run inside the virtual line)";
        return false;
    }
    if (!run_ip("add", ip, error))
        return false;
    // Set only after the add worked: a failed first use leaves the count at zero, and the next
    // acquire tries again.
    uses = 1;
    if (log_) {
        QJsonObject f;
        f.insert("ip", QString::fromStdString(ip_text(ip)));
        f.insert("device", QString::fromStdString(device_));
        log_->event("address_added", 0, f);
    }
    return true;
}

void InterfaceAddresses::release(const Ip4 &ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = uses_.find(ip);
    if (it == uses_.end() || it->second <= 0)
        return;
    // With two uses, the first release takes the count to 1 and stops here; the second takes it to
    // 0 and removes the address.
    if (--it->second > 0)
        return;
    std::string error;
    const bool removed = run_ip("del", ip, &error);
    if (log_) {
        QJsonObject f;
        f.insert("ip", QString::fromStdString(ip_text(ip)));
        if (!removed)
            f.insert("error", QString::fromStdString(error));
        log_->event(removed ? "address_removed" : "address_remove_failed", 0, f);
    }
}

}  // namespace unitsim

#include "records/ledger_lock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QSysInfo>
#include <QThread>

#include "protocol/time_text.h"

namespace korvane {

// Host names carry no case: on Windows the lock file names the host as COMPUTERNAME has
// it (upper case), QSysInfo as the resolver does (often lower case).
bool LockHolder::is_this_process() const {
    return pid == QCoreApplication::applicationPid() &&
           host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

QString LockHolder::describe() const {
    QString text =
        QStringLiteral("process %1 on %2").arg(pid).arg(host.isEmpty() ? QStringLiteral("an unknown host") : host);
    if (!program.isEmpty())
        text = QStringLiteral("%1 (%2)").arg(program, text);
    if (since.isValid())
        text += QStringLiteral(" since %1").arg(time_text(since, "yyyy-MM-dd HH:mm:ss"));
    return text;
}

QString LedgerLock::change_lock_path(const QString &ledger_path) { return ledger_path + QStringLiteral(".lock"); }

QString LedgerLock::instance_lock_path(const QString &ledger_path) {
    return ledger_path + QStringLiteral(".instance.lock");
}

LedgerLock::LedgerLock(const QString &lock_path, std::chrono::milliseconds stale_after)
    : path_(lock_path), file_(lock_path) {
    file_.setStaleLockTime(int(stale_after.count()));
}

LedgerLock::~LedgerLock() = default;  // QLockFile releases a lock it holds

void LedgerLock::release() { file_.unlock(); }

std::optional<LockHolder> LedgerLock::holder() const {
    if (file_.isLocked())
        return std::nullopt;
    LockHolder holder;
    if (!file_.getLockInfo(&holder.pid, &holder.host, &holder.program))
        return std::nullopt;
    holder.since = QFileInfo(path_).lastModified();
    return holder;
}

// QLockFile tells only the kind of failure; the folder tells the rest.
QString LedgerLock::cannot_create(int why) const {
    const QString folder = QFileInfo(path_).absolutePath();
    const QString shown = QDir::toNativeSeparators(path_);
    if (!QFileInfo(folder).exists())
        return QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(folder));
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(folder));
    if (why == QLockFile::PermissionError)
        return QStringLiteral("no permission to create the lock file %1").arg(shown);
    const QStorageInfo storage(folder);
    if (storage.isValid() && storage.isReadOnly())
        return QStringLiteral("the lock file %1 cannot be created on a read-only file system").arg(shown);
    if (storage.isValid() && storage.bytesAvailable() <= 0)
        return QStringLiteral("the lock file %1 cannot be created: no space is left on the disk").arg(shown);
    return QStringLiteral("the lock file %1 cannot be created").arg(shown);
}

// QLockFile writes the holder into its lock file just after creating it. A process killed
// in between, or a power cut before the contents reached the disk, leaves a lock file that
// names nobody: QLockFile cannot tell whether its holder lives, and takes it for a live
// lock until it is stale_after old (never, for the instance lock). Such a file counts as
// abandoned once it has named nobody for a moment while we watched, or when its time is
// already well in the past.
bool LedgerLock::names_no_holder() const {
    qint64 pid = 0;
    QString host;
    QString program;
    return QFileInfo::exists(path_) && !file_.getLockInfo(&pid, &host, &program);
}

bool LedgerLock::acquire(std::chrono::milliseconds wait, const WaitReport &report) {
    bool told = false;
    const WaitReport tell = [&](const QString &holder) {
        told = true;
        report(holder);
    };
    const bool taken = try_acquire(wait, report ? tell : WaitReport());
    if (told)
        report(QString());
    return taken;
}

bool LedgerLock::try_acquire(std::chrono::milliseconds wait, const WaitReport &report) {
    error_.clear();
    if (file_.isLocked())
        return true;
    const QDeadlineTimer deadline(qint64(wait.count()));
    QElapsedTimer waiting;
    waiting.start();
    bool told = !report;
    QElapsedTimer unreadable;  // how long the lock file has named nobody
    // Short, growing, jittered pauses: a change holds the lock for milliseconds to a few
    // seconds, and several waiters should not wake in step. (QLockFile's own waiting
    // doubles its pauses up to five seconds, far too coarse for that.)
    int pause_ms = 2;
    for (;;) {
        // A lock whose holder is gone is removed by this very call.
        if (file_.tryLock(0))
            return true;
        const QLockFile::LockError why = file_.error();
        if (why == QLockFile::PermissionError || why == QLockFile::UnknownError) {
            error_ = cannot_create(why);
            return false;
        }
        if (names_no_holder()) {
            if (!unreadable.isValid())
                unreadable.start();
            const QDateTime written = QFileInfo(path_).lastModified();
            const bool old = written.isValid() &&
                             written.msecsTo(QDateTime::currentDateTime()) >= UNREADABLE_OLD.count();
            if ((old || unreadable.elapsed() >= UNREADABLE_GRACE.count()) && names_no_holder()) {
                file_.removeStaleLockFile();
                if (file_.tryLock(0))
                    return true;
            }
        } else {
            unreadable.invalidate();
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        if (!told && waiting.elapsed() >= WAIT_TOLD_AFTER.count()) {
            told = true;
            const std::optional<LockHolder> who = holder();
            report(who ? who->describe() : QStringLiteral("another program"));
        }
        const int jitter = int(QRandomGenerator::global()->bounded(pause_ms + 1));
        QThread::msleep(ulong(qMin<qint64>(pause_ms + jitter, left)));
        pause_ms = qMin(pause_ms * 2, 20);
    }
    const std::optional<LockHolder> who = holder();
    error_ = QStringLiteral("the lock file %1 is held by %2; gave up after %3 s")
                 .arg(QDir::toNativeSeparators(path_), who ? who->describe() : QStringLiteral("another program"))
                 .arg(double(wait.count()) / 1000.0);
    return false;
}

QString ledger_wait_text(const QString &ledger_path, const QString &holder, std::chrono::milliseconds wait) {
    return QStringLiteral("等待台账 %1：本工具的另一实例正在使用（%2），最多等待 %3 秒")
        .arg(QDir::toNativeSeparators(ledger_path), holder)
        .arg(qint64((wait.count() + 999) / 1000));
}

}  // namespace korvane

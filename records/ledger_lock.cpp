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

// The system tells only the kind of failure; the folder tells the rest.
QString lock_file_cannot_be_created(const QString &lock_path, bool permission) {
    const QString folder = QFileInfo(lock_path).absolutePath();
    const QString shown = QDir::toNativeSeparators(lock_path);
    if (!QFileInfo(folder).exists())
        return QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(folder));
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(folder));
    if (permission)
        return QStringLiteral("no permission to create the lock file %1").arg(shown);
    const QStorageInfo storage(folder);
    if (storage.isValid() && storage.isReadOnly())
        return QStringLiteral("the lock file %1 cannot be created on a read-only file system").arg(shown);
    if (storage.isValid() && storage.bytesAvailable() <= 0)
        return QStringLiteral("the lock file %1 cannot be created: no space is left on the disk").arg(shown);
    return QStringLiteral("the lock file %1 cannot be created").arg(shown);
}

QString LedgerLock::cannot_create(int why) const {
    return lock_file_cannot_be_created(path_, why == QLockFile::PermissionError);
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

namespace {

// QLockFile takes a dead holder's lock over under a second lock file, "<lock>.rmlock" (and
// takes that one over, when it too was left, under "<lock>.rmlock.rmlock"). A process
// killed in the moment it held one can leave it naming nobody, and QLockFile then leaves
// the dead holder's lock in place for half a minute. Held for microseconds, such a file
// is abandoned once it is a second old.
void remove_abandoned_takeover_locks(const QString &lock_path) {
    QString takeover = lock_path;
    for (int depth = 0; depth < 4; ++depth) {
        takeover += QStringLiteral(".rmlock");
        const QFileInfo info(takeover);
        if (!info.exists())
            return;
        qint64 pid = 0;
        QString host;
        QString program;
        const QDateTime written = info.lastModified();
        if (!QLockFile(takeover).getLockInfo(&pid, &host, &program) && written.isValid() &&
            written.msecsTo(QDateTime::currentDateTime()) >= LedgerLock::UNREADABLE_GRACE.count()) {
            QFile::remove(takeover);
            return;
        }
    }
}

}  // namespace

bool LedgerLock::acquire(std::chrono::milliseconds wait, const WaitReport &report) {
    error_.clear();
    if (file_.isLocked())
        return true;
    QElapsedTimer unreadable;  // how long the lock file has named nobody
    const auto who = [this] {
        const std::optional<LockHolder> holder = this->holder();
        return holder ? holder->describe() : QString();
    };
    const Attempt last = wait_for_lock(
        wait, [&] { return attempt(unreadable); }, who, report);
    if (last == Attempt::Busy)
        error_ = lock_timeout_text(path_, who(), wait);
    return last == Attempt::Taken;
}

LedgerLock::Attempt LedgerLock::attempt(QElapsedTimer &unreadable) {
    // A lock whose holder is gone is removed by this very call.
    if (file_.tryLock(0))
        return Attempt::Taken;
    const QLockFile::LockError why = file_.error();
    if (why == QLockFile::PermissionError || why == QLockFile::UnknownError) {
        error_ = cannot_create(why);
        return Attempt::Failed;
    }
    remove_abandoned_takeover_locks(path_);
    if (names_no_holder()) {
        if (!unreadable.isValid())
            unreadable.start();
        const QDateTime written = QFileInfo(path_).lastModified();
        const bool old = written.isValid() && written.msecsTo(QDateTime::currentDateTime()) >= UNREADABLE_OLD.count();
        if ((old || unreadable.elapsed() >= UNREADABLE_GRACE.count()) && names_no_holder()) {
            file_.removeStaleLockFile();
            if (file_.tryLock(0))
                return Attempt::Taken;
        }
    } else {
        unreadable.invalidate();
    }
    return Attempt::Busy;
}

LedgerLock::Attempt wait_for_lock(std::chrono::milliseconds wait, const std::function<LedgerLock::Attempt()> &attempt,
                                  const std::function<QString()> &holder, const LedgerLock::WaitReport &report) {
    const QDeadlineTimer deadline(qint64(wait.count()));
    QElapsedTimer waiting;
    waiting.start();
    bool told = false;
    // Short, growing, jittered pauses. (QLockFile's own waiting doubles its pauses up to
    // five seconds, far too coarse for a lock held for milliseconds.)
    int pause_ms = 2;
    LedgerLock::Attempt last = LedgerLock::Attempt::Busy;
    for (;;) {
        last = attempt();
        if (last != LedgerLock::Attempt::Busy)
            break;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        if (report && !told && waiting.elapsed() >= LedgerLock::WAIT_TOLD_AFTER.count()) {
            told = true;
            const QString who = holder();
            report(who.isEmpty() ? QStringLiteral("another program") : who);
        }
        const int jitter = int(QRandomGenerator::global()->bounded(pause_ms + 1));
        QThread::msleep(ulong(qMin<qint64>(pause_ms + jitter, left)));
        pause_ms = qMin(pause_ms * 2, 20);
    }
    if (told)
        report(QString());
    return last;
}

QString lock_timeout_text(const QString &lock_path, const QString &holder, std::chrono::milliseconds wait) {
    return QStringLiteral("the lock file %1 is held by %2; gave up after %3 s")
        .arg(QDir::toNativeSeparators(lock_path), holder.isEmpty() ? QStringLiteral("another program") : holder)
        .arg(double(wait.count()) / 1000.0);
}

QString ledger_wait_text(const QString &ledger_path, const QString &holder, std::chrono::milliseconds wait) {
    return QStringLiteral("等待台账 %1：本工具的另一实例正在使用（%2），最多等待 %3 秒")
        .arg(QDir::toNativeSeparators(ledger_path), holder)
        .arg(qint64((wait.count() + 999) / 1000));
}

}  // namespace korvane

// ChangeLock on Linux: an open-file-description lock (fcntl F_OFD_SETLK) on one byte of
// the lasting lock file. Unlike a classic POSIX record lock it belongs to the open file,
// not to the process: two ChangeLock objects of one process exclude each other too, and
// closing some other descriptor of the same file (any read of it) does not drop it.
#include "records/change_lock.h"
#include "records/durable_file.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {

QString errno_text(int code) { return qt_error_string(code); }

bool set_lock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(ChangeLock::LOCKED_BYTE);
    lock.l_len = 1;
    lock.l_pid = 0;  // required for open-file-description locks
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

bool ChangeLock::is_open() const { return fd_ >= 0; }

void ChangeLock::close_file() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

LedgerLock::Attempt ChangeLock::open_file() {
    const QByteArray name = QFile::encodeName(path_);
    created_ = false;
    // Non-blocking: a FIFO put in the file's place must not hang the change.
    const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    for (int tries = 0; fd_ < 0 && tries < 4; ++tries) {
        fd_ = ::open(name.constData(), flags);
        if (fd_ >= 0 || errno != ENOENT)
            break;
        // Made once, by whichever process comes first.
        fd_ = ::open(name.constData(), flags | O_CREAT | O_EXCL, 0666);
        if (fd_ >= 0)
            created_ = true;
        else if (errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        error_ = lock_file_cannot_be_created(path_, errno == EACCES || errno == EPERM);
        return LedgerLock::Attempt::Failed;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = QStringLiteral("the lock file %1 is not a regular file").arg(QDir::toNativeSeparators(path_));
        close_file();
        return LedgerLock::Attempt::Failed;
    }
    return LedgerLock::Attempt::Taken;
}

LedgerLock::Attempt ChangeLock::lock_byte() {
    for (int tries = 0; tries < 4; ++tries) {
        if (!set_lock(fd_, F_WRLCK)) {
            if (errno == EAGAIN || errno == EACCES || errno == EINTR)
                return LedgerLock::Attempt::Busy;
            error_ = QStringLiteral("the lock file %1 cannot be locked: %2")
                         .arg(QDir::toNativeSeparators(path_), errno_text(errno));
            return LedgerLock::Attempt::Failed;
        }
        // A lock on a file that no longer has the name excludes nobody: the file was
        // removed (by a person, or an older tool that took it for a lock file of its
        // own) after it was opened here. The file now under the name is locked instead.
        struct stat named {};
        struct stat mine {};
        if (::fstat(fd_, &mine) == 0 && ::stat(QFile::encodeName(path_).constData(), &named) == 0 &&
            named.st_dev == mine.st_dev && named.st_ino == mine.st_ino)
            return LedgerLock::Attempt::Taken;
        set_lock(fd_, F_UNLCK);
        close_file();
        const LedgerLock::Attempt opened = open_file();
        if (opened != LedgerLock::Attempt::Taken)
            return opened;
    }
    return LedgerLock::Attempt::Busy;
}

void ChangeLock::unlock_byte() {
    // Explicitly: a child forked in the meantime shares the open file until it execs.
    if (fd_ >= 0)
        set_lock(fd_, F_UNLCK);
}

QString ChangeLock::write_at(qint64 offset, const QByteArray &bytes) {
    return write_fully_at(fd_, offset, bytes.constData(), bytes.size());
}

QString ChangeLock::sync() { return sync_file_data(fd_); }

QByteArray ChangeLock::read_at(qint64 offset, int max) const {
    int fd = fd_;
    if (fd < 0)
        fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    QByteArray bytes;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && qint64(st.st_size) > offset) {
        max = int(qMin<qint64>(max, qint64(st.st_size) - offset));
        bytes.resize(max);
        ssize_t n;
        do {
            n = ::pread(fd, bytes.data(), size_t(max), off_t(offset));
        } while (n < 0 && errno == EINTR);
        bytes.resize(n > 0 ? int(n) : 0);
    }
    if (fd >= 0 && fd != fd_)
        ::close(fd);
    return bytes;
}

}  // namespace korvane

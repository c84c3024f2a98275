// DurableFile on POSIX systems: pwrite at an offset, fdatasync (the size is data), and
// the folder synced through a descriptor of its own.
#include "records/durable_file.h"

#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {

QString errno_text(int code) { return qt_error_string(code); }

}  // namespace

DurableFile::~DurableFile() { close(); }

bool DurableFile::is_open() const { return fd_ >= 0; }

void DurableFile::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool DurableFile::open_existing(const QString &path) {
    close();
    path_ = path;
    // Non-blocking: a FIFO put in the file's place must not hang the writer.
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        error_ = errno_text(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = QStringLiteral("not a regular file");
        close();
        return false;
    }
    return true;
}

bool DurableFile::create(const QString &path) {
    close();
    path_ = path;
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0) {
        error_ = errno_text(errno);
        return false;
    }
    return true;
}

qint64 DurableFile::size() {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        error_ = errno_text(errno);
        return -1;
    }
    return qint64(st.st_size);
}

FileStamp DurableFile::stamp() {
    if (fd_ < 0)
        return FileStamp();
    // The stamp of the very file written, through its descriptor.
    return file_stamp_of_descriptor(fd_);
}

QString write_fully_at(NativeFile fd, qint64 offset, const char *data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size_t(size - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno_text(errno);
        }
        if (n == 0)
            return QStringLiteral("the system took no more bytes");
        done += n;
    }
    return QString();
}

// fdatasync: the file's size is data, so a grown file's new length is on the disk too.
QString sync_file_data(NativeFile fd) {
    if (::fdatasync(fd) != 0 && errno != EINVAL)
        return errno_text(errno);
    return QString();
}

bool DurableFile::write_at(qint64 offset, const char *data, qint64 size) {
    const QString why = write_fully_at(fd_, offset, data, size);
    if (!why.isEmpty())
        error_ = why;
    return why.isEmpty();
}

bool DurableFile::sync() {
    const QString why = sync_file_data(fd_);
    if (!why.isEmpty())
        error_ = why;
    return why.isEmpty();
}

bool DurableFile::truncate(qint64 size) {
    if (::ftruncate(fd_, off_t(size)) != 0) {
        error_ = errno_text(errno);
        return false;
    }
    return true;
}

QString sync_folder_of(const QString &file_path) {
    const QString folder = QFileInfo(file_path).absolutePath();
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return QString();
    QString why;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP)
        why = errno_text(errno);
    ::close(fd);
    return why;
}

}  // namespace korvane

/*
 * Mounts a size-limited tmpfs over a folder and fills it on request, so that tests can meet a full
 * disk. The constructor either completes the mount and sets active_, or leaves a reason in
 * problem_; fill() and the destructor act only on an active disk.
 */
#include "support/small_disk.h"

#include "support/mount_namespace.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>
#endif

SmallDisk::SmallDisk(const QString &path, qint64 bytes) : path_(path) {
#ifdef _WIN32
    Q_UNUSED(bytes);
    problem_ = QStringLiteral("no small file system can be mounted on Windows");
#else
    if (::geteuid() != 0) {
        problem_ = QStringLiteral("mounting a small file system needs root");
        return;
    }
    // Must come before the mount, which would otherwise land in the namespace the process started
    // in.
    if (!enter_own_mount_namespace(&problem_))
        return;
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) != 0) {
        problem_ = QStringLiteral("mount -t tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    active_ = true;
#endif
}

SmallDisk::~SmallDisk() {
#ifndef _WIN32
    // MNT_DETACH takes the mount away from the folder even while files on it are still open.
    if (active_)
        ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
#endif
}

qint64 SmallDisk::available() const {
    QStorageInfo storage(path_);
    return storage.bytesAvailable();
}

bool SmallDisk::fill(qint64 leave) {
    if (!active_)
        return false;
    QFile filler(QDir(path_).filePath(QStringLiteral("filler.bin")));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // With 100000 bytes free and leave 0, the pieces are 65536 and then 34464. Without the flush,
    // QFile could hold bytes back and available() would not fall.
    const QByteArray chunk(64 * 1024, 'x');
    // Written and flushed piece by piece: the file system counts the room as it goes.
    for (qint64 free = available(); free > leave; free = available()) {
        const qint64 piece = qMin<qint64>(chunk.size(), free - leave);
        if (filler.write(chunk.constData(), piece) != piece || !filler.flush())
            return leave == 0;  // a full disk refuses the last piece
    }
    return true;
}

#include "support/read_only_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Whether a new file can still be made in the folder.
bool takes_new_files(const QString &path) {
    QTemporaryFile probe(QDir(path).filePath(QStringLiteral("probe.XXXXXX")));
    return probe.open();
}

#ifndef _WIN32
QString errno_text() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A mount namespace of this process's own, made once: mounts made after it are seen by
// this process (and threads it starts later) alone.
bool own_mount_namespace(QString *problem) {
    static int state = 0;  // 0 not tried, 1 made, -1 failed
    static QString why;
    if (state == 0) {
        if (::unshare(CLONE_NEWNS) != 0) {
            why = QStringLiteral("unshare(CLONE_NEWNS): ") + errno_text();
            state = -1;
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = QStringLiteral("making mounts private: ") + errno_text();
            state = -1;
        } else {
            state = 1;
        }
    }
    *problem = why;
    return state == 1;
}
#endif

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(const QString &path) : path_(path) {
#ifdef _WIN32
    problem_ = QStringLiteral("no read-only folder on Windows");
#else
    const QByteArray native = QFile::encodeName(path);
    if (::geteuid() == 0) {
        if (!own_mount_namespace(&problem_))
            return;
        if (::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) != 0) {
            problem_ = QStringLiteral("bind mount: ") + errno_text();
            return;
        }
        mounted_ = true;
        if (::mount(nullptr, native.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            problem_ = QStringLiteral("read-only remount: ") + errno_text();
            return;
        }
    } else {
        if (::chmod(native.constData(), 0555) != 0) {
            problem_ = QStringLiteral("chmod: ") + errno_text();
            return;
        }
        chmodded_ = true;
    }
    if (takes_new_files(path)) {
        problem_ = QStringLiteral("the folder still takes new files");
        return;
    }
    active_ = true;
#endif
}

ReadOnlyFolder::~ReadOnlyFolder() {
#ifndef _WIN32
    const QByteArray native = QFile::encodeName(path_);
    if (mounted_)
        ::umount2(native.constData(), MNT_DETACH);
    if (chmodded_)
        ::chmod(native.constData(), 0700);
#endif
}

/*
 * Picks one of two methods by the effective user id, then proves the result by trying to create a
 * file; active_ is set only after that attempt fails. mounted_ and chmodded_ record each change as
 * soon as it is made. The destructor therefore undoes what was done even when the constructor
 * stopped early with a problem.
 */
#include "support/read_only_folder.h"

#include "support/mount_namespace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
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
#endif

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(const QString &path) : path_(path) {
#ifdef _WIN32
    problem_ = QStringLiteral("no read-only folder on Windows");
#else
    const QByteArray native = QFile::encodeName(path);
    if (::geteuid() == 0) {
        if (!enter_own_mount_namespace(&problem_))
            return;
        if (::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) != 0) {
            problem_ = QStringLiteral("bind mount: ") + errno_text();
            return;
        }
        mounted_ = true;
        // Linux ignores MS_RDONLY on the first bind, so a second call makes the bind read-only.
        // mounted_ is already true here, so a failure still unmounts.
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
    // Gives the owner full access back, not the earlier mode.
    if (chmodded_)
        ::chmod(native.constData(), 0700);
#endif
}

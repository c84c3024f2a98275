/*
 * Moves the process into its own mount namespace on the first call and keeps the outcome, so later
 * calls repeat that answer, a failure included, without trying again.
 */
#include "support/mount_namespace.h"

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#endif

bool enter_own_mount_namespace(QString *problem) {
#ifdef _WIN32
    *problem = QStringLiteral("no mount namespaces on Windows");
    return false;
#else
    static int state = 0;  // 0 not tried, 1 made, -1 failed
    static QString why;
    if (state == 0) {
        const auto errno_text = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
        // A new namespace starts with copies of the mounts, which may still be shared; making them
        // private, recursively from the root, stops later mounts from spreading back.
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
#endif
}

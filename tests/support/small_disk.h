#pragma once
// A small file system of its own at a folder, for as long as the guard lives, to make
// a disk that is full or nearly full: a tmpfs of the given size mounted over the folder
// in this process's own mount namespace (mount_namespace.h; the machine's mounts are
// not touched). Needs root on Linux; elsewhere (another user, Windows, Wine) active()
// is false with the reason in problem(), and a test skips.
//
//   SmallDisk disk(dir.path(), 4 * 1024 * 1024);
//   if (!disk.active())
//       QSKIP(qPrintable(disk.problem()));
//   ... files written to dir.path() ...
//   QVERIFY(disk.fill(0));   // no byte left
//
// What was in the folder before is hidden while the disk is mounted; the folder is
// empty on it at first.

#include <QString>

class SmallDisk {
public:
    SmallDisk(const QString &path, qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool active() const { return active_; }
    QString problem() const { return problem_; }

    // Takes room with a file of its own ("filler.bin" in the folder) until at most
    // `leave` bytes remain free, as the file system counts them. False when it could not.
    bool fill(qint64 leave);
    // The bytes still free.
    qint64 available() const;

private:
    QString path_;
    bool active_ = false;
    QString problem_;
};

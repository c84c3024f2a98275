#pragma once
// What tells one version of a file from another without reading it: size, the times
// of the last data change and of the last change of any kind, and the file's identity
// (device and inode on POSIX systems, volume and file index on Windows).
//
// Every rewrite through write_file_safely puts a new file (a new identity) in place, and
// an edit in place moves both times on. What the stamp alone cannot see is an edit in
// place that keeps the size and lands within the same tick of the file system's clock
// as the version we know (two seconds on FAT, a few milliseconds on ext4 or NTFS); see
// stamp_is_settled for how a reader deals with that.

#include <QFile>
#include <QFileDevice>
#include <QString>
#include <QtGlobal>

namespace korvane {

struct FileStamp {
    bool valid = false;  // false: no file, or it could not be examined
    qint64 size = 0;
    qint64 modified_ns = 0;  // last data change, ns since the epoch
    qint64 changed_ns = 0;   // last change of data or metadata (rename, link), ns
    quint64 device = 0;
    quint64 inode = 0;

    bool same_file(const FileStamp &other) const {
        return valid && other.valid && device == other.device && inode == other.inode;
    }
    bool operator==(const FileStamp &other) const {
        return valid == other.valid && size == other.size && modified_ns == other.modified_ns &&
               changed_ns == other.changed_ns && device == other.device && inode == other.inode;
    }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

// The stamp of the file at path (following a symbolic link); invalid when there is none.
FileStamp file_stamp(const QString &path);
// The stamp of a file this process has open (for the version being read right now).
FileStamp file_stamp(const QFileDevice &open_file);
// The same for a file opened by the system's own call: a descriptor (POSIX) or a
// handle (Windows).
#ifdef Q_OS_WIN
FileStamp file_stamp_of_handle(void *handle);
#else
FileStamp file_stamp_of_descriptor(int fd);
#endif

// How far the file system's clock may lag behind ours and still stamp two different
// versions alike: FAT keeps times to two seconds, network shares round them too.
constexpr qint64 FILE_TIME_SLACK_NS = 2'000'000'000;

// True when a file carrying `stamp`, whose content was known to be a certain version at
// `confirmed_at_ns` (our clock, ns since the epoch), can only hold another version if
// its stamp differs: every change after confirmed_at_ns gets a later time than the
// stamp's. Otherwise an edit in place within the same clock tick could hide behind an
// unchanged stamp, and only a look at the content tells.
bool stamp_is_settled(const FileStamp &stamp, qint64 confirmed_at_ns, qint64 slack_ns = FILE_TIME_SLACK_NS);

// Our clock, in the unit of the stamps.
qint64 now_ns();

}  // namespace korvane

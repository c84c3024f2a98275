#include "records/file_stamp.h"

#include <QDateTime>
#include <QDir>
#include <chrono>

#ifdef Q_OS_WIN
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // GetFileInformationByHandleEx
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace korvane {

namespace {

#ifdef Q_OS_WIN

// 100 ns ticks since 1601 to ns since 1970.
qint64 file_time_ns(const LARGE_INTEGER &ticks) {
    constexpr qint64 kEpochOffset = 116444736000000000LL;
    return (ticks.QuadPart - kEpochOffset) * 100;
}

FileStamp stamp_of_handle(HANDLE handle) {
    FileStamp stamp;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return stamp;
    stamp.valid = true;
    stamp.size = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.modified_ns = file_time_ns(basic.LastWriteTime);
    stamp.changed_ns = file_time_ns(basic.ChangeTime);
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return stamp;
}

#else

qint64 ns_of(const struct timespec &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; }

FileStamp stamp_of_stat(const struct stat &st) {
    FileStamp stamp;
    stamp.valid = true;
    stamp.size = qint64(st.st_size);
#if defined(Q_OS_DARWIN)
    stamp.modified_ns = ns_of(st.st_mtimespec);
    stamp.changed_ns = ns_of(st.st_ctimespec);
#else
    stamp.modified_ns = ns_of(st.st_mtim);
    stamp.changed_ns = ns_of(st.st_ctim);
#endif
    stamp.device = quint64(st.st_dev);
    stamp.inode = quint64(st.st_ino);
    return stamp;
}

#endif

}  // namespace

FileStamp file_stamp(const QString &path) {
#ifdef Q_OS_WIN
    const QString native = QDir::toNativeSeparators(path);
    // Attributes only: neither blocks nor is blocked by a program that has the file open.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FileStamp();
    const FileStamp stamp = stamp_of_handle(handle);
    CloseHandle(handle);
    return stamp;
#else
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return FileStamp();
    return stamp_of_stat(st);
#endif
}

FileStamp file_stamp(const QFileDevice &open_file) {
#ifdef Q_OS_WIN
    // Qt does not hand out the Windows handle of an open file; its name serves.
    return file_stamp(open_file.fileName());
#else
    struct stat st;
    if (open_file.handle() < 0 || ::fstat(open_file.handle(), &st) != 0)
        return FileStamp();
    return stamp_of_stat(st);
#endif
}

#ifdef Q_OS_WIN
FileStamp file_stamp_of_handle(void *handle) { return stamp_of_handle(static_cast<HANDLE>(handle)); }
#else
FileStamp file_stamp_of_descriptor(int fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return FileStamp();
    return stamp_of_stat(st);
}
#endif

bool stamp_is_settled(const FileStamp &stamp, qint64 confirmed_at_ns, qint64 slack_ns) {
    if (!stamp.valid)
        return false;
    // A later change would be stamped at confirmed_at_ns or after, give or take the
    // slack of the file system's clock; it cannot then repeat the stamp's times.
    const qint64 latest = qMax(stamp.modified_ns, stamp.changed_ns);
    return confirmed_at_ns - latest > slack_ns;
}

qint64 now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace korvane

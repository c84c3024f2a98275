// ChangeLock on Windows: LockFileEx on one byte of the lasting lock file, taken without
// waiting. Byte-range locks belong to the handle, so two ChangeLock objects of one
// process exclude each other too; the system drops them when the handle closes or the
// process ends.
//
// The file is opened sharing reading and writing (others read the holder's text while
// the lock is held) but not deletion: nobody removes it while a tool has it open.
#include "records/change_lock.h"
#include "records/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "records/system_text_win.h"

namespace korvane {

namespace {

OVERLAPPED at_offset(qint64 offset) {
    OVERLAPPED at = {};
    at.Offset = DWORD(quint64(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    return at;
}

}  // namespace

bool ChangeLock::is_open() const { return handle_ != nullptr; }

void ChangeLock::close_file() {
    if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

LedgerLock::Attempt ChangeLock::open_file() {
    const QString native = QDir::toNativeSeparators(QFileInfo(path_).absoluteFilePath());
    created_ = false;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD code = ERROR_SUCCESS;
    for (int tries = 0; h == INVALID_HANDLE_VALUE && tries < 4; ++tries) {
        h = CreateFileW(wide(native), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        code = GetLastError();
        if (h != INVALID_HANDLE_VALUE || code != ERROR_FILE_NOT_FOUND)
            break;
        // Made once, by whichever process comes first.
        h = CreateFileW(wide(native), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        code = GetLastError();
        if (h != INVALID_HANDLE_VALUE)
            created_ = true;
        else if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h != INVALID_HANDLE_VALUE) {
        handle_ = h;
        return LedgerLock::Attempt::Taken;
    }
    // Held for a moment without sharing (an older tool's lock file of the same name
    // being written): waited for like a held lock.
    if (code == ERROR_SHARING_VIOLATION)
        return LedgerLock::Attempt::Busy;
    error_ = lock_file_cannot_be_created(path_, code == ERROR_ACCESS_DENIED);
    return LedgerLock::Attempt::Failed;
}

LedgerLock::Attempt ChangeLock::lock_byte() {
    OVERLAPPED at = at_offset(LOCKED_BYTE);
    if (LockFileEx(static_cast<HANDLE>(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return LedgerLock::Attempt::Taken;
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
        return LedgerLock::Attempt::Busy;
    error_ = QStringLiteral("the lock file %1 cannot be locked: %2")
                 .arg(QDir::toNativeSeparators(path_), qt_error_string(int(code)));
    return LedgerLock::Attempt::Failed;
}

void ChangeLock::unlock_byte() {
    if (!handle_)
        return;
    OVERLAPPED at = at_offset(LOCKED_BYTE);
    UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
}

QString ChangeLock::write_at(qint64 offset, const QByteArray &bytes) {
    return write_fully_at(handle_, offset, bytes.constData(), bytes.size());
}

QString ChangeLock::sync() { return sync_file_data(handle_); }

QByteArray ChangeLock::read_at(qint64 offset, int max) const {
    if (!handle_) {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
            return QByteArray();
        return file.read(max);
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(static_cast<HANDLE>(handle_), &size) || size.QuadPart <= offset)
        return QByteArray();
    max = int(qMin<qint64>(max, size.QuadPart - offset));
    QByteArray bytes(max, Qt::Uninitialized);
    OVERLAPPED at = at_offset(offset);
    DWORD n = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), bytes.data(), DWORD(max), &n, &at))
        n = 0;
    bytes.resize(int(n));
    return bytes;
}

}  // namespace korvane

// DurableFile on Windows: CreateFileW with the share modes that matter (see the header),
// WriteFile at an offset, FlushFileBuffers, and SetEndOfFile to cut the file short.
#include "records/durable_file.h"

#include <QDir>
#include <QFileInfo>

#include "records/sharing_wait_win.h"
#include "records/system_text_win.h"

namespace korvane {

namespace {

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

DurableFile::~DurableFile() { close(); }

bool DurableFile::is_open() const { return handle_valid_; }

void DurableFile::close() {
    if (handle_valid_)
        CloseHandle(static_cast<HANDLE>(handle_));
    handle_valid_ = false;
    handle_ = nullptr;
}

bool DurableFile::open_existing(const QString &path) {
    close();
    path_ = path;
    const QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    // First what a replacement of the file needs (writing and deleting): a program that
    // shares neither with us refuses it here, with the same reason the replacement got.
    HANDLE probe = INVALID_HANDLE_VALUE;
    retry_while_shared([&] {
        probe = CreateFileW(wide(native), GENERIC_WRITE | DELETE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        return probe != INVALID_HANDLE_VALUE;
    });
    if (probe == INVALID_HANDLE_VALUE) {
        error_ = last_error_text();
        return false;
    }
    // The handle that writes does not keep the right to delete: other programs that
    // read the file without sharing deletion (Qt's own reads among them) can still open
    // it while the row is written.
    // (Reading its attributes too: the size and stamp are asked of this handle.)
    const HANDLE h = CreateFileW(wide(native), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        error_ = last_error_text();
    CloseHandle(probe);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    handle_ = h;
    handle_valid_ = true;
    return true;
}

bool DurableFile::create(const QString &path) {
    close();
    path_ = path;
    const QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const HANDLE h = CreateFileW(wide(native), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error_ = last_error_text();
        return false;
    }
    handle_ = h;
    handle_valid_ = true;
    return true;
}

qint64 DurableFile::size() {
    LARGE_INTEGER size;
    if (!handle_valid_ || !GetFileSizeEx(static_cast<HANDLE>(handle_), &size)) {
        error_ = last_error_text();
        return -1;
    }
    return qint64(size.QuadPart);
}

FileStamp DurableFile::stamp() {
    if (!handle_valid_)
        return FileStamp();
    return file_stamp_of_handle(handle_);
}

QString write_fully_at(NativeFile file, qint64 offset, const char *data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        OVERLAPPED at = {};
        at.Offset = DWORD(quint64(offset + done) & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD(quint64(offset + done) >> 32);
        const DWORD chunk = DWORD(qMin<qint64>(size - done, qint64(1) << 26));
        DWORD n = 0;
        if (!WriteFile(static_cast<HANDLE>(file), data + done, chunk, &n, &at))
            return last_error_text();
        if (n == 0)
            return QStringLiteral("the system took no more bytes");
        done += n;
    }
    return QString();
}

QString sync_file_data(NativeFile file) {
    if (!FlushFileBuffers(static_cast<HANDLE>(file)))
        return last_error_text();
    return QString();
}

bool DurableFile::write_at(qint64 offset, const char *data, qint64 size) {
    const QString why = write_fully_at(handle_, offset, data, size);
    if (!why.isEmpty())
        error_ = why;
    return why.isEmpty();
}

bool DurableFile::sync() {
    const QString why = sync_file_data(handle_);
    if (!why.isEmpty())
        error_ = why;
    return why.isEmpty();
}

bool DurableFile::truncate(qint64 size) {
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(static_cast<HANDLE>(handle_), FileEndOfFileInfo, &end, sizeof end)) {
        error_ = last_error_text();
        return false;
    }
    return true;
}

// NTFS journals a new file's entry with the file's own metadata, which FlushFileBuffers
// on the file writes; there is no folder to flush.
QString sync_folder_of(const QString &) { return QString(); }

}  // namespace korvane

#pragma once
// A file written in place, a few bytes at a time, with each write made durable before
// the caller goes on: the ledger's row appended at its end, and the small record that
// says an append is under way. (Whole-file replacement is write_file_safely's job.)
//
// The platform parts are in durable_file_unix.cpp and durable_file_win.cpp (each built
// only for its platform; see records/CMakeLists.txt).
//
// Windows: the ledger is opened for writing only where a replacement of it could have
// been made: a program that holds it open without sharing deletion (a spreadsheet)
// refuses the open with the system's reason, as it refuses the replacement. The handle
// that writes then shares everything, so that other programs can go on reading.

#include <QByteArray>
#include <QString>

#include "records/file_stamp.h"

namespace korvane {

class DurableFile {
public:
    DurableFile() = default;
    ~DurableFile();
    DurableFile(const DurableFile &) = delete;
    DurableFile &operator=(const DurableFile &) = delete;

    // An existing file, for writing in place; fails (error()) when there is none, when
    // it cannot be written, or (Windows) when another program holds it as above.
    bool open_existing(const QString &path);
    // A new file (one that is there already is emptied), for a record of a few bytes.
    bool create(const QString &path);
    bool is_open() const;
    void close();

    // The file's size now, or -1.
    qint64 size();
    // The stamp of the open file (file_stamp.h); invalid when it cannot be told.
    FileStamp stamp();
    // Writes every byte at `offset`, or fails with the system's reason (also when the
    // disk fills part-way: the bytes written before stay until truncate()).
    bool write_at(qint64 offset, const char *data, qint64 size);
    bool write_at(qint64 offset, const QByteArray &bytes) { return write_at(offset, bytes.constData(), bytes.size()); }
    // Returns once the written bytes and the file's size are on the disk.
    bool sync();
    // Cuts the file to `size` bytes (only ever shorter).
    bool truncate(qint64 size);

    // Why the last call failed, in the system's words.
    QString error() const { return error_; }

private:
    QString path_;
    QString error_;
#ifdef _WIN32
    void *handle_ = nullptr;  // INVALID_HANDLE_VALUE when closed
    bool handle_valid_ = false;
#else
    int fd_ = -1;
#endif
};

// The two steps of every write in place, on a file the caller holds open (a descriptor on
// POSIX systems, a HANDLE on Windows): every byte written at `offset` (a write cut short,
// as on a disk that fills, is asked for the rest, which then gives the system's reason),
// and the written data made durable. Empty on success, else the system's reason. Used by
// DurableFile and by the change lock's lasting file.
#ifdef _WIN32
using NativeFile = void *;
#else
using NativeFile = int;
#endif
QString write_fully_at(NativeFile file, qint64 offset, const char *data, qint64 size);
QString sync_file_data(NativeFile file);

// Makes the folder's entries (a file just created in it) durable. Empty on success, or
// when the folder or its file system has no such notion (Windows: its journal keeps the
// entry of a file whose contents were flushed); else the system's reason.
QString sync_folder_of(const QString &file_path);

}  // namespace korvane

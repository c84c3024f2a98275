#pragma once
// A file's bytes as they are on disk, for tests that check what a file holds, and a
// file written with given bytes, for tests that start from a file another program made.

#include <QByteArray>
#include <QFile>
#include <QString>

// The whole file; empty when it cannot be read (missing, a folder, no permission).
inline QByteArray read_bytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the file's contents; false when it cannot be written whole.
inline bool write_bytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

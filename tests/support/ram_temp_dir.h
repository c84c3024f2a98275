#pragma once
// A temporary directory in memory where the system has one (/dev/shm on Linux), for
// tests that rewrite files thousands of times: there a flush to disk costs nothing, so
// such a test measures the code and not the disk. Elsewhere the usual temporary place.

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

inline QString ram_temp_template(const QString &name) {
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString root = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    return root + QLatin1Char('/') + name + QStringLiteral("-XXXXXX");
}

#include "records/safe_write.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QRandomGenerator>

#include "records/sharing_wait_win.h"
#include "records/system_text_win.h"
#else
#include <QSaveFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace korvane {

QString write_file_safely(const QString &path, const QByteArray &data) {
    return korvane::write_file_safely(path, {korvane::ByteSpan{data.constData(), data.size()}});
}

namespace {

#ifdef Q_OS_WIN

QString six_letters() {
    QString letters;
    for (int i = 0; i < 6; ++i) {
        const int v = int(QRandomGenerator::global()->bounded(52));
        letters += QLatin1Char(char(v < 26 ? 'A' + v : 'a' + v - 26));
    }
    return letters;
}

// The temporary file is written, flushed to the disk and then moved over the target
// with a replace that returns only once the move itself is on the disk.
QString replace_file(const QString &path, const std::vector<ByteSpan> &pieces, FileStamp *written) {
    const QString target = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    QString temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 32 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target + QLatin1Char('.') + six_letters();
        file = CreateFileW(wide(temp), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return last_error_text();
    }
    if (file == INVALID_HANDLE_VALUE)
        return last_error_text();

    QString why;
    for (const ByteSpan &piece : pieces) {
        qint64 done = 0;
        while (why.isEmpty() && done < piece.size) {
            const DWORD chunk = DWORD(qMin<qint64>(piece.size - done, qint64(1) << 26));
            DWORD n = 0;
            if (!WriteFile(file, piece.data + done, chunk, &n, nullptr))
                why = last_error_text();
            else if (n == 0)
                why = QStringLiteral("the system took no more bytes");
            done += n;
        }
    }
    if (why.isEmpty() && !FlushFileBuffers(file))
        why = last_error_text();
    BY_HANDLE_FILE_INFORMATION identity = {};
    const bool identity_known = why.isEmpty() && GetFileInformationByHandle(file, &identity);
    CloseHandle(file);
    if (why.isEmpty() && !retry_while_shared([&] {
            return MoveFileExW(wide(temp), wide(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        }))
        why = last_error_text();
    if (!why.isEmpty()) {
        DeleteFileW(wide(temp));
        return why;
    }
    if (written) {
        const FileStamp now = file_stamp(path);
        const quint64 index = (quint64(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow;
        const bool ours = identity_known && now.valid && now.device == identity.dwVolumeSerialNumber &&
                          now.inode == index;
        *written = ours ? now : FileStamp();
    }
    return QString();
}

#else

// Writes every byte or says why not. A write that stops part-way (the disk filled up
// during it) reports only how much it wrote, with no reason; asked again for the rest,
// the system answers with the reason itself.
QString write_all(QSaveFile &file, const ByteSpan &piece) {
    qint64 done = 0;
    while (done < piece.size) {
        const qint64 n = file.write(piece.data + done, piece.size - done);
        if (n < 0)
            return file.errorString();
        if (n == 0)
            return QStringLiteral("the system took no more bytes");
        done += n;
    }
    return QString();
}

// The file QSaveFile really replaces: a symbolic link at path is followed.
QString final_target(const QString &path) {
    QFileInfo info(path);
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.absoluteFilePath();
}

// Makes the folder's new entry durable. A folder we cannot open, or a file system
// without the notion, leaves nothing more to do.
QString sync_folder(const QString &folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return QString();
    QString why;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP)
        why = qt_error_string(errno);
    ::close(fd);
    return why;
}

QString replace_file(const QString &path, const std::vector<ByteSpan> &pieces, FileStamp *written) {
    QSaveFile file(path);
    // Never fall back to writing the target in place: that would truncate it first.
    file.setDirectWriteFallback(false);
    // Unbuffered: every write reaches the system at once, so a failure is seen (with
    // its reason) where it happens rather than in a flush that hides it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    for (const ByteSpan &piece : pieces) {
        const QString why = write_all(file, piece);
        if (!why.isEmpty()) {
            file.cancelWriting();
            return why;
        }
    }
    // commit() syncs too, but ignores a failure; a file system that runs out of space
    // only when the data is flushed (network shares) says so here.
    if (::fsync(file.handle()) != 0 && errno != EINVAL) {
        const QString why = qt_error_string(errno);
        file.cancelWriting();
        return why;
    }
    const FileStamp temp = file_stamp(file);
    if (!file.commit())
        return file.errorString();
    const QString target = final_target(path);
    const QString why = sync_folder(QFileInfo(target).absolutePath());
    if (!why.isEmpty()) {
        return QStringLiteral(
                   "the new version is in place, but its folder could not be synced to disk (%1), "
                   "so a power cut may still undo it")
            .arg(why);
    }
    if (written) {
        const FileStamp now = file_stamp(target);
        *written = now.same_file(temp) ? now : FileStamp();
    }
    return QString();
}

#endif

}  // namespace

QString write_file_safely(const QString &path, const std::vector<ByteSpan> &pieces, FileStamp *written) {
    if (written)
        *written = FileStamp();
    return replace_file(path, pieces, written);
}

bool is_leftover_temporary(const QString &target_file_name, const QString &candidate_file_name) {
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity names = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity names = Qt::CaseSensitive;
#endif
    const int n = target_file_name.size();
    if (target_file_name.isEmpty() || candidate_file_name.size() != n + 7 ||
        !candidate_file_name.startsWith(target_file_name, names) || candidate_file_name.at(n) != QLatin1Char('.'))
        return false;
    for (int i = n + 1; i < candidate_file_name.size(); ++i) {
        const ushort c = candidate_file_name.at(i).unicode();
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

QStringList remove_leftover_temporaries(const QString &path) {
    const QFileInfo target(path);
    QStringList removed;
    const QFileInfoList entries = target.dir().entryInfoList(QDir::Files | QDir::Hidden | QDir::System |
                                                                 QDir::NoDotAndDotDot,
                                                             QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !is_leftover_temporary(target.fileName(), entry.fileName()))
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            removed << entry.fileName();
    }
    return removed;
}

}  // namespace korvane

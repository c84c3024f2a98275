#include "support/file_lock_holder.h"

#include <QFile>
#include <QTest>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

void FileLockHolder::add_kind_rows() {
    QTest::addColumn<int>("kind");
    QTest::newRow("record lock") << int(Kind::RecordLock);
    QTest::newRow("whole-file lock") << int(Kind::WholeFile);
}

FileLockHolder::FileLockHolder(const QString &path, Kind kind) {
#ifdef _WIN32
    (void)path;
    (void)kind;
    problem_ = QStringLiteral("POSIX only");
#else
    // Encoded before the fork, because the conversion allocates memory and the child must not.
    const QByteArray native = QFile::encodeName(path);
    int ready[2];
    if (::pipe(ready) != 0) {
        problem_ = QStringLiteral("pipe failed");
        return;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        problem_ = QStringLiteral("fork failed");
        return;
    }
    if (pid == 0) {
        // The child: only async-signal-safe calls from here on (the parent has threads).
        ::close(ready[0]);
        const int fd = ::open(native.constData(), O_RDWR);
        char verdict = 'n';
        if (fd >= 0) {
            if (kind == Kind::RecordLock) {
                struct flock lock {};
                lock.l_type = F_WRLCK;
                lock.l_whence = SEEK_SET;
                // Zero start and length cover the whole file, however far it grows. Neither kind
                // of lock call waits, so a lock held elsewhere gives 'n' at once.
                if (::fcntl(fd, F_SETLK, &lock) == 0)
                    verdict = 'y';
            } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                verdict = 'y';
            }
        }
        if (::write(ready[1], &verdict, 1) != 1 || verdict != 'y')
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    // Stored before the verdict is known, so the destructor also reaps a child that failed.
    pid_ = pid;
    pollfd p{ready[0], POLLIN, 0};
    char verdict = 'n';
    if (::poll(&p, 1, 10000) == 1 && ::read(ready[0], &verdict, 1) == 1 && verdict == 'y')
        holding_ = true;
    else
        problem_ = QStringLiteral("the child could not lock %1").arg(path);
    ::close(ready[0]);
#endif
}

FileLockHolder::~FileLockHolder() {
#ifndef _WIN32
    if (pid_ > 0) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        int status = 0;
        ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    }
#endif
}

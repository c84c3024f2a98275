#pragma once
// Makes a folder read-only for this process, whoever it runs as, for as long as the guard
// lives: nothing new can be created in it, files already in it still read.
//
// As root, file permissions stop nothing, so the folder is bound read-only onto itself
// inside a mount namespace of this process's own (the machine's mounts are not touched,
// and the namespace ends with the process). Otherwise the folder loses its write bits.
// active() is false, with the reason in problem(), when neither works (root without the
// right to mount, Windows): a test then skips.
//
//   ReadOnlyFolder guard(dir.path());
//   if (!guard.active())
//       QSKIP(qPrintable(guard.problem()));

#include <QString>

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString &path);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool active() const { return active_; }
    QString problem() const { return problem_; }

private:
    QString path_;
    bool active_ = false;
    bool mounted_ = false;
    bool chmodded_ = false;
    QString problem_;
};

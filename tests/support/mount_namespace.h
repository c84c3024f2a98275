#pragma once
// A mount namespace of this process's own, entered once (as root, on Linux): mounts
// made after it are seen by this process (and the threads it starts) alone, so tests
// can mount over their temporary folders without touching the machine's mounts. Every
// helper that mounts goes through here, so the process enters it only once.

#include <QString>

// True once this process has its own namespace; false with the reason otherwise.
bool enter_own_mount_namespace(QString *problem);

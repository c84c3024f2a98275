#pragma once
// Windows: another running tool reading the ledger has it open for a moment without
// delete sharing (Qt opens files so), and its reads are not under the change lock. A
// replacement of the file, or the check that one would succeed, fails with a sharing
// violation in that moment. Such a failure is tried again for as long as a read of a
// large ledger takes; a program that keeps the file open (a spreadsheet) still holds it
// then, and its refusal stands.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace korvane {

// How long a sharing violation may last before it counts as another program's.
constexpr ULONGLONG SHARING_SETTLES_MS = 2000;

// Runs `attempt` (true on success, the system's error left in GetLastError otherwise)
// until it succeeds, fails for another reason, or sharing violations have lasted
// SHARING_SETTLES_MS. The last error is left for the caller to read.
template <typename Attempt>
bool retry_while_shared(Attempt attempt) {
    const ULONGLONG give_up = GetTickCount64() + SHARING_SETTLES_MS;
    for (;;) {
        if (attempt())
            return true;
        const DWORD code = GetLastError();
        const bool shared_now = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
                                code == ERROR_ACCESS_DENIED;
        if (!shared_now || GetTickCount64() >= give_up) {
            SetLastError(code);
            return false;
        }
        Sleep(20);
    }
}

}  // namespace korvane

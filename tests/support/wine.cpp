/*
 * Detects Wine by looking for its extra export in ntdll, once per process; other builds simply
 * answer false.
 */
#include "support/wine.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace wine {

bool running_under_wine() {
#ifdef _WIN32
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
#else
    return false;
#endif
}

}  // namespace wine

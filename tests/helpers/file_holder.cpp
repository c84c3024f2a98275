// Holds a file open the way a spreadsheet holds the file it shows (Windows only): open
// for reading and writing, sharing reading (and, when asked, writing) with others, but
// never deletion, so the file cannot be replaced or removed while it is held.
//
//   file_holder <path> [read|readwrite]
//
// Prints "held" once the file is open, then keeps it open until its standard input
// ends (or a line arrives), and exits with 0. On failure prints "error <code>" and
// exits with 1. The path may hold any characters (the command line is read as UTF-16).

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <shellapi.h>

int main() {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) {
        std::printf("error usage\n");
        return 2;
    }
    DWORD share = FILE_SHARE_READ;
    if (argc > 2 && std::wcscmp(argv[2], L"readwrite") == 0)
        share |= FILE_SHARE_WRITE;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("error %lu\n", GetLastError());
        std::fflush(stdout);
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char line[64];
    std::fgets(line, sizeof line, stdin);  // until the test lets go
    CloseHandle(file);
    LocalFree(argv);
    return 0;
}

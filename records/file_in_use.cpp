#include "records/file_in_use.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#endif

namespace korvane {

#ifdef _WIN32

namespace {

// How long a sharing violation may last before it counts as another program's: longer
// than another tool's read of a large ledger.
constexpr ULONGLONG SHARING_SETTLES_MS = 2000;

std::wstring wide(const std::string &utf8) {
    if (utf8.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string system_message(DWORD code) {
    wchar_t *buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        text.assign(static_cast<std::size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), &text[0], bytes, nullptr, nullptr);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
    }
    if (buffer)
        LocalFree(buffer);
    if (text.empty())
        text = "error " + std::to_string(code);
    return text;
}

}  // namespace

std::string file_held_elsewhere(const std::string &utf8_path) {
    const std::wstring path = wide(utf8_path);
    // Another running tool reading the ledger has it open for a moment without delete
    // sharing (Qt opens files so); its reads are not under the change lock. A program
    // that keeps the file open (a spreadsheet) still holds it once that moment is over.
    const ULONGLONG give_up = GetTickCount64() + SHARING_SETTLES_MS;
    for (;;) {
        // What a replacement needs (write and delete), with every kind of sharing
        // allowed: it fails only when another program opened the file without sharing
        // it, or the file cannot be written at all.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return std::string();
        }
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return std::string();
        const bool shared_now = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
        if (!shared_now || GetTickCount64() >= give_up)
            return system_message(code);
        Sleep(20);
    }
}

#else

namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

}  // namespace

std::string file_held_elsewhere(const std::string &utf8_path) {
    // Non-blocking, so that a FIFO put in the file's place cannot hang the caller.
    const int fd = ::open(utf8_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT)
            return std::string();
        return errno_text(code);
    }
    std::string held;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        held = "not a regular file";
    } else {
        // A record lock anywhere in the file, as another process holds it (our own
        // process's locks are not reported, which is right: they are not another's).
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;
        if (::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
            held = "locked by process " + std::to_string(lock.l_pid);
        } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
        } else if (errno == EWOULDBLOCK) {
            held = "locked by another process";
        }
        // Any other failure to lock (a file system without locks) says nothing about
        // other programs.
    }
    ::close(fd);
    return held;
}

#endif

}  // namespace korvane

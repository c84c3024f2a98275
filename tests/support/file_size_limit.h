#pragma once
// Makes file writes fail part-way, as a full disk does, for as long as the guard lives:
// the process may not grow any file beyond `bytes`. Works for root too, where file
// permissions cannot make a write fail. No effect (and active() false) on Windows.

#include <cstdint>

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool active() const { return active_; }
    // Why a test that needs the limit skips where it is not active().
    static constexpr const char *UNAVAILABLE = "no file size limit on this platform";

private:
    bool active_ = false;
    std::uint64_t old_soft_ = 0;
    void (*old_handler_)(int) = nullptr;
};

#include "support/file_size_limit.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
#ifndef _WIN32
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    old_soft_ = limit.rlim_cur;
    // Past the limit the kernel would otherwise kill the process with SIGXFSZ; ignored,
    // the write fails with EFBIG instead, which is what the code under test must handle.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
#else
    (void)bytes;
#endif
}

FileSizeLimit::~FileSizeLimit() {
#ifndef _WIN32
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = old_soft_;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::signal(SIGXFSZ, old_handler_ ? old_handler_ : SIG_DFL);
#endif
}

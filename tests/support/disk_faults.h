#pragma once
// Simulated disk faults for tests of code that must survive a failed write.
#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace testdisk {

// Makes every write that would grow a file beyond the limit fail with EFBIG (as a full disk
// would) while it lives. The signal the kernel sends for that is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &mOld);
        mOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = mOld;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &mOld);
        std::signal(SIGXFSZ, mOldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit mOld{};
    void (*mOldHandler)(int) = nullptr;
};

}  // namespace testdisk

#include "systemlib/storagefolderlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "systemlib/fileutil.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kLookInterval = 50ms;

int OpenFolder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// 0 once held, else the errno of the refusal.
int TryHold(int fd) {
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0 ? 0 : errno;
}

// The mark's byte: a read lock, so that a folder opened for reading can carry it.
struct flock MarkRange(short type) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return range;
}

// An open of the folder of its own carrying the mark, or -1 where the system has no such locks.
int TakeRunningMark(const std::string& path) {
    const int fd = OpenFolder(path);
    if (fd < 0) return -1;
    struct flock range = MarkRange(F_RDLCK);
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return fd;
    ::close(fd);
    return -1;
}

// Whether a game marks the folder as running. Where the mark cannot be read, the holder counts as
// running: the folder is refused at once, as it was before games marked their end.
bool HolderRuns(int fd) {
    struct flock range = MarkRange(F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &range) != 0) return true;
    return range.l_type != F_UNLCK;
}

}  // namespace

StorageFolderLock::Result StorageFolderLock::Take(const std::string& folder, const Wait& wait) {
    Release();
    const std::string path = FileUtil::ToDiskPath(folder);
    const int fd = OpenFolder(path);
    if (fd < 0) return Result::kUnavailable;
    const Clock::time_point start = Clock::now();
    bool waiting = false;
    const auto refuse = [fd](Result result) {
        ::close(fd);
        return result;
    };
    for (;;) {
        const int refused = TryHold(fd);
        if (refused == 0) {
            mFd = fd;
            mRunningFd.store(TakeRunningMark(path));
            return Result::kHeld;
        }
        if (refused != EWOULDBLOCK) return refuse(Result::kUnavailable);
        const auto waited = Clock::now() - start;
        // A holder seen running again after it seemed to end was starting (it marks itself a
        // moment after it took the folder), or took the folder after the one that ended.
        const bool runs = HolderRuns(fd);
        if (runs && waited >= wait.runningGrace) return refuse(Result::kInUse);
        if (!runs && waited >= wait.endingBound) return refuse(Result::kEnding);
        if (!runs && !waiting) {
            waiting = true;
            if (wait.onWaiting) wait.onWaiting();
        }
        std::this_thread::sleep_for(kLookInterval);
    }
}

void StorageFolderLock::MarkEnding() {
    // Closing the mark's own open lets go of the mark alone.
    const int fd = mRunningFd.exchange(-1);
    if (fd >= 0) ::close(fd);
}

void StorageFolderLock::Release() {
    MarkEnding();
    // Closing the folder lets go of the lock.
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
}

#include "systemlib/storagefolderlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "systemlib/fileutil.h"

StorageFolderLock::Result StorageFolderLock::Take(const std::string& folder) {
    Release();
    const int fd = ::open(FileUtil::ToDiskPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Result::kUnavailable;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        mFd = fd;
        return Result::kHeld;
    }
    const bool inUse = errno == EWOULDBLOCK;
    ::close(fd);
    return inUse ? Result::kInUse : Result::kUnavailable;
}

void StorageFolderLock::Release() {
    // Closing the folder lets go of the lock.
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
}

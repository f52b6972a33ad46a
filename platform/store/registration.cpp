#include "platform/store/registration.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>

namespace {

// Holds the folder's lock while it lives: takers look at a name and write it one at a time.
class FolderLock {
public:
    explicit FolderLock(const std::string& path) {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        mFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (mFd < 0) return;
        int locked;
        do {
            locked = ::flock(mFd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            ::close(mFd);
            mFd = -1;
        }
    }
    ~FolderLock() {
        // Closing the folder releases the lock.
        if (mFd >= 0) ::close(mFd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return mFd >= 0; }

private:
    int mFd = -1;
};

bool WriteWhole(const std::string& path, const std::string& text) {
    const int file = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (file < 0) return false;
    const bool written = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(file) == 0 && written;
}

}  // namespace

bool IsStaleRegistration(const std::string& path) {
    std::ifstream in(path);
    unsigned number = 0;
    long pid = 0;
    if (!(in >> number >> pid) || pid <= 0) return true;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool TakeRegistration(const std::string& path, unsigned number) {
    // Looking at the name and taking it is one step under the folder's lock, and the file appears
    // with its text or not at all: no taker ever finds another's half-made registration.
    const FolderLock lock(path);
    if (!lock.Held()) return false;
    if (::access(path.c_str(), F_OK) == 0 && !IsStaleRegistration(path)) return false;
    const std::string pid = std::to_string(::getpid());
    const std::string made = path + "." + pid + ".new";
    if (!WriteWhole(made, std::to_string(number) + " " + pid + "\n") || ::rename(made.c_str(), path.c_str()) != 0) {
        ::unlink(made.c_str());
        return false;
    }
    return true;
}

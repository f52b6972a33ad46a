#include "systemlib/storagefolderlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "systemlib/fileutil.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kLookInterval = 50ms;
// How often a look at a place waits for another's look at the folder, within kLookInterval.
constexpr int kLookTries = 50;

int OpenFolder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Where the hold and the mark of a folder are kept. A folder held as itself: its lock, and the
// mark at its byte 0. A folder kept as its archive (a shard's "Master.zip" in place of its
// "Master/"): the folder around the archive, at two bytes of the archive's own, given by its name,
// the first the hold and the second the mark. The archive itself cannot carry them: every write
// replaces it with a new file.
struct Place {
    std::string folder;  // the disk path opened
    off_t hold = -1;     // the hold's byte in it; -1 for the folder's own lock
    off_t Mark() const { return hold < 0 ? 0 : hold + 1; }
};

// The bytes of an archive's name, far from 0 and even, so that its mark is its own too.
off_t ArchiveHoldByte(const std::string& name) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    return static_cast<off_t>(2 + ((hash >> 4) & ~uint64_t{1}));
}

// The place of the folder at path (a disk path), or nothing (false) when there is neither such a
// folder nor an archive kept in its place.
bool FindPlace(const std::string& path, Place& place) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        place.folder = path;
        return true;
    }
    std::string folder = path;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.find_last_of('/');
    if (folder.empty() || slash == std::string::npos) return false;
    const std::string archive = folder + ".zip";
    if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    place.folder = folder.substr(0, slash + 1);
    place.hold = ArchiveHoldByte(archive.substr(slash + 1));
    return true;
}

struct flock Range(short type, off_t start) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = 1;
    return range;
}

// Whether another open of the folder keeps a record lock on the byte: 0 with kept set, or the
// errno of a look that failed.
int LookAt(int fd, off_t byte, bool& kept) {
    struct flock range = Range(F_WRLCK, byte);
    if (::fcntl(fd, F_OFD_GETLK, &range) != 0) return errno;
    kept = range.l_type != F_UNLCK;
    return 0;
}

// A record lock of the open's own on the byte: a read lock, so that a folder opened for reading
// can carry it. Such a lock belongs to the open of the folder, not to the process, and goes with
// its last descriptor.
bool Keep(int fd, off_t byte) {
    struct flock range = Range(F_RDLCK, byte);
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// 0, or the errno of the refusal.
int FlockAgain(int fd, int operation) {
    int locked;
    do {
        locked = ::flock(fd, operation);
    } while (locked != 0 && errno == EINTR);
    return locked == 0 ? 0 : errno;
}

// 0 once held, else the errno of the refusal. Read locks on one byte do not exclude each other,
// so the place's own lock cannot keep a second game out: the look for another's and the taking of
// this one's go under the folder's lock, held for that moment only. A game that holds the folder
// for longer than a look counts as holding the place.
int TryHold(int fd, const Place& place) {
    if (place.hold < 0) return FlockAgain(fd, LOCK_EX | LOCK_NB);
    int refused = FlockAgain(fd, LOCK_EX | LOCK_NB);
    for (int tries = 0; refused == EWOULDBLOCK && tries < kLookTries; ++tries) {
        std::this_thread::sleep_for(kLookInterval / kLookTries);
        refused = FlockAgain(fd, LOCK_EX | LOCK_NB);
    }
    if (refused != 0) return refused;
    bool kept = false;
    refused = LookAt(fd, place.hold, kept);
    if (refused == 0 && kept) refused = EWOULDBLOCK;
    if (refused == 0 && !Keep(fd, place.hold)) refused = errno;
    FlockAgain(fd, LOCK_UN);
    return refused;
}

// An open of the folder of its own carrying the mark, or -1 where the system has no such locks.
int TakeRunningMark(const Place& place) {
    const int fd = OpenFolder(place.folder);
    if (fd < 0) return -1;
    if (Keep(fd, place.Mark())) return fd;
    ::close(fd);
    return -1;
}

}  // namespace

StorageFolderLock::Result StorageFolderLock::Take(const std::string& folder, const Wait& wait) {
    Release();
    Place place;
    if (!FindPlace(FileUtil::ToDiskPath(folder), place)) return Result::kUnavailable;
    const int fd = OpenFolder(place.folder);
    if (fd < 0) return Result::kUnavailable;
    const Clock::time_point start = Clock::now();
    bool waiting = false;
    const auto refuse = [fd](Result result) {
        ::close(fd);
        return result;
    };
    for (;;) {
        const int refused = TryHold(fd, place);
        if (refused == 0) {
            mFd = fd;
            mRunningFd.store(TakeRunningMark(place));
            return Result::kHeld;
        }
        if (refused != EWOULDBLOCK) return refuse(Result::kUnavailable);
        const auto waited = Clock::now() - start;
        // A holder seen running again after it seemed to end was starting (it marks itself a
        // moment after it took the folder), or took the folder after the one that ended. Where the
        // mark cannot be read, the holder counts as running: the folder is refused at once, as it
        // was before games marked their end.
        bool runs = true;
        if (LookAt(fd, place.Mark(), runs) != 0) runs = true;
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
    // Closing the folder lets go of the hold.
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
}

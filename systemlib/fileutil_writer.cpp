// The file layer's writer and what its killed writes leave behind. A new version of a file is
// written into a temporary file beside it, locked by its writer until it is renamed into place; a
// process killed in between leaves that file behind, held by no one. Its name is ours alone (the
// target's, kWriterTempMark and a long random part), so a cleaner never takes anyone else's file
// for one; nor for one of the copies a cleaner moves aside (kUnfinishedMark and the same part).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string_view>
#include <utility>

#include "systemlib/fileutil.h"

namespace FileUtil {

namespace {

constexpr char kLettersAndDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsLetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A new temporary file beside the target, locked for its writer; -1 (errno set) on failure.
int CreateLockedTemp(const std::string& target, std::string& temp) {
    // A cleaner may take the file between its creation and the lock; it then removes the name
    // before letting the lock go, and the writer starts over with a new one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        temp = NewWriterTempPath(target);
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        struct stat st;
        // A file system without locks still writes; its leftovers are then never taken for abandoned.
        if (::flock(fd, LOCK_EX) != 0 || (::fstat(fd, &st) == 0 && st.st_nlink > 0)) return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

// Whether the name is a target's name, the mark and kWriterTempRandom letters or digits.
bool IsMarkedName(const std::string& name, std::string_view mark, std::string& target) {
    if (name.size() <= mark.size() + kWriterTempRandom) return false;
    const size_t at = name.size() - kWriterTempRandom - mark.size();
    if (name.compare(at, mark.size(), mark) != 0) return false;
    for (size_t i = at + mark.size(); i < name.size(); ++i)
        if (!IsLetterOrDigit(name[i])) return false;
    target = name.substr(0, at);
    return true;
}

// Moves a leftover (its name, of our form, and its target's) aside to its target's name,
// kUnfinishedMark and the same random part, unless that name is taken; the new name, or empty
// when it stays.
std::string MoveAside(const std::string& disk, const std::string& name, const std::string& target) {
    const std::string aside = target + kUnfinishedMark + name.substr(name.size() - kWriterTempRandom);
    const std::string asideDisk = disk.substr(0, disk.size() - name.size()) + aside;
    struct stat st;
    if (::lstat(asideDisk.c_str(), &st) == 0 || ::rename(disk.c_str(), asideDisk.c_str()) != 0) return std::string();
    return aside;
}

}  // namespace

std::string NewWriterTempPath(const std::string& target) {
    unsigned char bytes[kWriterTempRandom];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device device;
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
    }
    std::string path = target + kWriterTempMark;
    for (unsigned char byte : bytes) path += kLettersAndDigits[byte % (sizeof kLettersAndDigits - 1)];
    return path;
}

bool IsWriterTempName(const std::string& name, std::string& target) {
    return IsMarkedName(name, kWriterTempMark, target);
}

bool IsUnfinishedCopyName(const std::string& name, std::string& target) {
    return IsMarkedName(name, kUnfinishedMark, target);
}

ClearedWriterTemp ClearAbandonedWriterTemp(const std::string& storagePath,
                                           const std::function<bool(const std::string& diskPath)>& mayBeWhole) {
    ClearedWriterTemp cleared;
    const std::string disk = ToDiskPath(storagePath);
    const size_t slash = disk.find_last_of('/');
    const std::string name = slash == std::string::npos ? disk : disk.substr(slash + 1);
    std::string target;
    if (!IsWriterTempName(name, target)) return cleared;
    const int fd = ::open(disk.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return cleared;
    struct stat held, named;
    // The name goes while the lock is held: a writer that locks after this sees its file gone
    // and makes another.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(disk.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
        if (mayBeWhole(disk)) {
            cleared.aside = MoveAside(disk, name, target);
            if (!cleared.aside.empty()) cleared.outcome = ClearedWriterTemp::kMovedAside;
        } else if (::unlink(disk.c_str()) == 0) {
            cleared.outcome = ClearedWriterTemp::kRemoved;
        }
    }
    ::close(fd);
    return cleared;
}

std::vector<RemovedUnfinishedCopy> PruneUnfinishedCopies(
    const std::string& folder, const std::string& target, size_t keep,
    const std::function<bool(const std::string& diskPath)>& isCut) {
    std::vector<RemovedUnfinishedCopy> removed;
    std::vector<std::string> folders, files;
    ListFolderEntries(folder, folders, files);
    const std::string disk = ToDiskPath(folder);
    // The whole ones with their time of writing, which moving them aside kept.
    std::vector<std::pair<timespec, std::string>> whole;
    for (const std::string& name : files) {
        std::string of;
        struct stat st;
        if (!IsUnfinishedCopyName(name, of) || of != target) continue;
        if (::lstat((disk + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!isCut(disk + name)) {
            whole.emplace_back(st.st_mtim, name);
        } else if (::unlink((disk + name).c_str()) == 0) {
            removed.push_back({name, RemovedUnfinishedCopy::kCutShort});
        }
    }
    // Newest first; copies of one time by name, so that the same ones stay whichever looks.
    std::sort(whole.begin(), whole.end(), [](const auto& a, const auto& b) {
        if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec > b.first.tv_sec;
        if (a.first.tv_nsec != b.first.tv_nsec) return a.first.tv_nsec > b.first.tv_nsec;
        return a.second < b.second;
    });
    for (size_t i = keep; i < whole.size(); ++i)
        if (::unlink((disk + whole[i].second).c_str()) == 0)
            removed.push_back({whole[i].second, RemovedUnfinishedCopy::kOlder});
    return removed;
}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

bool AtomicFileWriter::Open(const std::string& storagePath, unsigned mode) {
    return OpenDiskPath(ToDiskPath(storagePath), mode);
}

bool AtomicFileWriter::OpenIn(const std::string& folder, const std::string& name, unsigned mode) {
    return OpenDiskPath(ToDiskPath(folder) + name, mode);
}

bool AtomicFileWriter::OpenDiskPath(const std::string& diskPath, unsigned mode) {
    Abandon();
    mError = 0;
    mTarget = diskPath;
    int fd = CreateLockedTemp(mTarget, mTemp);
    if (fd < 0) {
        Fail(errno);
        mTemp.clear();
        return false;
    }
    // The temporary file starts private; saves and settings get the usual mode.
    ::fchmod(fd, static_cast<mode_t>(mode));
    mFile = ::fdopen(fd, "wb");
    if (!mFile) {
        Fail(errno);
        ::close(fd);
        ::unlink(mTemp.c_str());
        mTemp.clear();
        return false;
    }
    mFailed = false;
    return true;
}

void AtomicFileWriter::Fail(int error) {
    mFailed = true;
    if (mError == 0) mError = error;
}

bool AtomicFileWriter::Write(const void* data, size_t size) {
    if (!mFile) return false;
    if (size == 0) return !mFailed;
    errno = 0;
    if (std::fwrite(data, 1, size, mFile) != size) Fail(errno);
    return !mFailed;
}

bool AtomicFileWriter::Commit() {
    if (!mFile) return false;
    // Buffered bytes meet a full disk only here, so each step keeps its own error.
    if (!mFailed) {
        errno = 0;
        if (std::fflush(mFile) != 0 || std::ferror(mFile) != 0 || ::fsync(::fileno(mFile)) != 0) Fail(errno);
    }
    // Renamed while still open: closing lets the lock go, and the finished file must not look
    // abandoned for a moment under its temporary name.
    if (!mFailed && std::rename(mTemp.c_str(), mTarget.c_str()) != 0) Fail(errno);
    if (mFailed) ::unlink(mTemp.c_str());
    // Flushed and synced before: closing loses nothing more.
    std::fclose(mFile);
    mFile = nullptr;
    mTemp.clear();
    return !mFailed;
}

void AtomicFileWriter::Abandon() {
    if (!mFile) return;
    ::unlink(mTemp.c_str());
    std::fclose(mFile);
    mFile = nullptr;
    mTemp.clear();
}

bool WriteWholeFile(const std::string& storagePath, const void* data, size_t size, unsigned mode, int* error) {
    AtomicFileWriter writer;
    const bool ok = writer.Open(storagePath, mode) && writer.Write(data, size) && writer.Commit();
    if (error) *error = ok ? 0 : writer.GetError();
    return ok;
}

}  // namespace FileUtil

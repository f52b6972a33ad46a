// Deleting files and folder trees. A tree is walked through folder descriptors opened without
// following links: a link inside it, or the tree's own name when that is a link, is removed as an
// entry and what it points to is never entered. A mod or save folder linked to a working copy
// elsewhere so loses the link, never the copy, and a link swapped in while the walk runs cannot
// lead it out of the tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"

namespace FileUtil {

namespace {

void LogDeleteFailure(bool folder, const std::string& path, int error) {
    if (folder) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "DelDirectory [%s] %u: %s", path.c_str(),
            static_cast<unsigned>(error), "FAILED");
    } else {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "DelFile [%s] %u: %s", path.c_str(), static_cast<unsigned>(error),
            "FAILED");
    }
}

// Removes one entry of an open folder (AT_FDCWD for a path of its own); path names it in logs.
bool RemoveEntryAt(int folderFd, const char* name, const std::string& path, bool folder) {
    errno = 0;
    if (::unlinkat(folderFd, name, folder ? AT_REMOVEDIR : 0) == 0) return true;
    LogDeleteFailure(folder, path, errno);
    return false;
}

// The disk path without trailing separators: "name/" would resolve a link that "name" names.
std::string WithoutTrailingSeparator(const std::string& storagePath) {
    std::string disk = ToDiskPath(storagePath);
    while (disk.size() > 1 && disk.back() == '/') disk.pop_back();
    return disk;
}

// Deletes what the open folder holds (and its sub-folders too with removeFolders). A tree that
// goes whole loses every entry, hidden names, pipes and sockets too: one left behind would keep
// its folder from going. Emptying a tree of its files leaves what the listings leave (names
// beginning with "." and devices). Takes the descriptor over.
void DeleteTreeAt(int folderFd, const std::string& path, bool removeFolders) {
    DIR* dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return;
    }
    const int fd = ::dirfd(dir);
    std::vector<std::string> folders, files;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || (!removeFolders && name[0] == '.')) continue;
        struct stat st;
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            folders.emplace_back(name);
        } else if (removeFolders || !(S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
            files.emplace_back(name);
        }
    }
    for (const std::string& name : folders) {
        // O_NOFOLLOW: a folder replaced by a link since the listing is not opened.
        const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) DeleteTreeAt(child, path + "/" + name, removeFolders);
        if (removeFolders) RemoveEntryAt(fd, name.c_str(), path + "/" + name, true);
    }
    for (const std::string& name : files) RemoveEntryAt(fd, name.c_str(), path + "/" + name, false);
    ::closedir(dir);
}

}  // namespace

bool DeleteFile(const std::string& storagePath) {
    return RemoveEntryAt(AT_FDCWD, ToDiskPath(storagePath).c_str(), storagePath, false);
}

bool RemoveDirectory(const std::string& storagePath) {
    return RemoveEntryAt(AT_FDCWD, WithoutTrailingSeparator(storagePath).c_str(), storagePath, true);
}

bool DeleteDirectoryContents(const std::string& folder, bool removeFolders) {
    const std::string disk = WithoutTrailingSeparator(folder);
    struct stat st;
    if (::lstat(disk.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The tree's own name is a link: its target belongs to someone else.
        return removeFolders ? RemoveEntryAt(AT_FDCWD, disk.c_str(), folder, false) : true;
    }
    const int fd = ::open(disk.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) DeleteTreeAt(fd, folder, removeFolders);
    return removeFolders ? RemoveDirectory(folder) : true;
}

bool DeleteDirectory(const std::string& folder) { return DeleteDirectoryContents(folder, true); }

bool DeleteFilesInTree(const std::string& folder) { return DeleteDirectoryContents(folder, false); }

}  // namespace FileUtil

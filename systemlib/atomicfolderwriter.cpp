/*
 * Fills a temporary folder and renames it over the target in one step. Open has to succeed first:
 * a non-empty mTemp marks the writer as open, and MakeFolder, WriteFile and Commit return false
 * without it. Abandon deletes the temporary tree and ends that state; Open, Commit and the
 * destructor all go through it.
 */
#include "systemlib/atomicfolderwriter.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "systemlib/fileutil.h"

namespace {

// Removes the tree below a disk path without reading any name as a path of its own.
void RemoveDiskTree(const std::string& path) {
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            struct stat st;
            // lstat does not follow links, so a symbolic link to a folder is unlinked rather than
            // entered, and what it points to is kept.
            if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                RemoveDiskTree(child);
            } else {
                ::unlink(child.c_str());
            }
        }
        ::closedir(dir);
    }
    ::rmdir(path.c_str());
}

}  // namespace

namespace FileUtil {

AtomicFolderWriter::~AtomicFolderWriter() { Abandon(); }

bool AtomicFolderWriter::Open(const std::string& targetFolder) {
    Abandon();
    mTarget = ToDiskPath(targetFolder);
    while (mTarget.size() > 1 && mTarget.back() == '/') mTarget.pop_back();
    if (mTarget.empty()) return false;
    // Only a name already taken leads to another try with a new name; other errors end the call at
    // once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string temp = NewWriterTempPath(mTarget);
        if (::mkdir(temp.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // Private while it fills; the unpacked folder gets the usual mode.
        ::chmod(temp.c_str(), 0755);
        mTemp = temp;
        return true;
    }
    return false;
}

bool AtomicFolderWriter::MakeFolder(const std::string& name) {
    if (mTemp.empty()) return false;
    const std::string path = mTemp + "/" + name;
    struct stat st;
    // A folder that already exists counts as success, so the same parent may be requested
    // repeatedly.
    return ::mkdir(path.c_str(), 0755) == 0 ||
           (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

bool AtomicFolderWriter::WriteFile(const std::string& name, const void* data, size_t size) {
    if (mTemp.empty()) return false;
    AtomicFileWriter writer;
    return writer.OpenIn(mTemp + "/", name) && writer.Write(data, size) && writer.Commit();
}

bool AtomicFolderWriter::Commit() {
    if (mTemp.empty()) return false;
    const bool ok = std::rename(mTemp.c_str(), mTarget.c_str()) == 0;
    // Clearing mTemp after a successful rename leaves Abandon nothing to delete; after a failed
    // one it removes the temporary tree.
    if (ok) mTemp.clear();
    Abandon();
    return ok;
}

void AtomicFolderWriter::Abandon() {
    if (mTemp.empty()) return;
    RemoveDiskTree(mTemp);
    mTemp.clear();
}

}  // namespace FileUtil

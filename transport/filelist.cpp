/*
 * Lists folders with sizes and hashes, and writes or removes files, on disk or inside zip
 * archives. A listing runs in two passes: it gathers names, sizes and stamps, then builds the
 * nodes, taking over hashes from an earlier list where the stamps agree and hashing the remaining
 * files in one batch. Zip writes collect in ZippedFolderWrites, whose archives stay open and
 * shared by later writes until Commit closes them. Code that needs the archive's real contents, as
 * RemoveFile does, must commit first.
 */
#include "transport/filelist.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/zippedfolder.h"

namespace RakNet {

std::string WithTrailingSlash(std::string path) {
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    return path;
}

namespace {

// The newer of the two times decides settled, so a file whose modification time was set back still
// counts as fresh through its change time. A time ahead of the clock gives a negative age and is
// not settled either.
FileStamp StampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.modifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changedNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    stamp.inode = st.st_ino;
    stamp.device = st.st_dev;
    stamp.size = static_cast<uint64_t>(st.st_size);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t nowNs = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    stamp.settled = nowNs - std::max(stamp.modifiedNs, stamp.changedNs) >= FileStamp::kSettledSeconds * 1000000000;
    return stamp;
}

}  // namespace

void FileList::AddFilesFromDirectory(const std::string& applicationDirectory, const std::string& subdirectory,
                                     FileListProgress* progress, const FileList* known) {
    const std::string application = WithTrailingSlash(applicationDirectory);
    const std::string root = WithTrailingSlash(application + subdirectory);
    if (progress) progress->OnAddFilesFromDirectoryStarted(root);
    const std::string relativeRoot = root.substr(application.size());

    std::vector<std::string> names;
    std::vector<uint32_t> sizes;
    std::vector<FileStamp> stamps;
    if (IsPathInZippedFolderCStr(root.c_str())) {
        std::string archivePath, entry;
        SplitZippedFolderPath(root, archivePath, entry);
        zip_t* archive = OpenZippedFolder(archivePath);
        // An archive that cannot be opened adds no nodes, and the caller gets no error; only the
        // start of the walk has been reported by then.
        if (!archive) return;
        // A member changes only with its archive.
        struct stat st {};
        // When stat fails, the default stamp is unsettled, so a later listing cannot take over
        // hashes from these nodes.
        const FileStamp archiveStamp =
            ::stat(FileUtil::ToDiskPath(archivePath).c_str(), &st) == 0 ? StampOf(st) : FileStamp();
        ListZipFolder(archive, entry, names, FileUtil::kEntryFile, true);
        for (const std::string& name : names) {
            sizes.push_back(static_cast<uint32_t>(ZipGetEntrySize(archive, entry + name)));
            stamps.push_back(archiveStamp);
        }
        ReleaseZipArchive(archive);
    } else {
        FileUtil::ListDirectory(root, names, FileUtil::kEntryFile, true);
        for (const std::string& name : names) {
            FILE* file = FileUtil::OpenFile(root + name, "rb");
            long size = 0;
            FileStamp stamp;
            if (file) {
                struct stat st {};
                // Stamp and size both come from the open handle, so they describe the same file
                // even if the path is replaced meanwhile. A file that cannot be opened is still
                // listed, with size 0 and an unsettled stamp.
                if (::fstat(fileno(file), &st) == 0) stamp = StampOf(st);
                std::fseek(file, 0, SEEK_END);
                size = std::ftell(file);
                std::fclose(file);
            }
            sizes.push_back(size > 0 ? static_cast<uint32_t>(size) : 0);
            stamps.push_back(stamp);
        }
    }
    // The keys and pointers refer into known's nodes, so known must stay unchanged during the call
    // and must not be this list: the push_back below could move its nodes.
    std::unordered_map<std::string_view, const FileListNode*> earlier;
    if (known)
        for (const FileListNode& node : known->fileList)
            if (node.stamp.settled) earlier.emplace(node.filename, &node);
    // The walk is told first; the files are then hashed together (side by side when they are many).
    const size_t first = fileList.size();
    std::vector<std::string> paths;
    std::vector<size_t> hashedNodes;
    uint64_t totalBytes = 0;
    std::string lastFolder;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // The folder part of the name, slash included: "a/b.txt" gives root + "a/", while "b.txt"
        // has no slash and gives root alone.
        const std::string folder = root + name.substr(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
        if (progress && folder != lastFolder) progress->OnDirectory(folder);
        lastFolder = folder;
        if (progress) progress->OnFile(folder, name, sizes[i]);
        FileListNode node;
        node.filename = relativeRoot + name;
        node.fileLengthBytes = sizes[i];
        node.stamp = stamps[i];
        auto found = earlier.find(node.filename);
        if (found != earlier.end() && found->second->stamp.SameFile(node.stamp) &&
            found->second->fileLengthBytes == node.fileLengthBytes) {
            node.hash = found->second->hash;
            // The same stamp was already settled when the earlier list took it, so it stays
            // settled even if the clock has since been set back.
            node.stamp.settled = true;
        } else {
            paths.push_back(root + name);
            // The list may hold nodes from earlier calls, so the index is offset: with 10 nodes
            // present, the file at i = 2 becomes node 12. Entry k of paths and of hashedNodes
            // belong to the same file.
            hashedNodes.push_back(first + i);
            totalBytes += sizes[i];
        }
        fileList.push_back(std::move(node));
    }
    const std::vector<uint32_t> hashes = SuperFastHashFiles(paths, totalBytes);
    for (size_t i = 0; i < hashes.size(); ++i) fileList[hashedNodes[i]].hash = hashes[i];
}

// The returned pointer is good only until the next Open, which may grow mArchives and move its
// elements.
ZippedFolderWrites::Archive* ZippedFolderWrites::Open(const std::string& path, std::string& entry) {
    std::string archivePath;
    SplitZippedFolderPath(path, archivePath, entry);
    for (Archive& open : mArchives)
        if (open.path == archivePath) return &open;
    zip_t* archive = OpenZippedFolder(archivePath);
    if (!archive) return nullptr;
    mArchives.push_back(Archive{archivePath, archive, false, {}});
    return &mArchives.back();
}

bool ZippedFolderWrites::WriteFile(const std::string& path, const void* data, uint64_t size) {
    std::string entry;
    Archive* open = Open(path, entry);
    if (!open || !ZipAddFile(open->archive, entry, const_cast<void*>(data), size, false)) return false;
    open->changed = true;
    open->files.push_back(path);
    mPendingBytes += size;
    return true;
}

bool ZippedFolderWrites::AddDirectory(const std::string& path) {
    std::string entry;
    Archive* open = Open(path, entry);
    if (!open || !ZipAddFolder(open->archive, entry)) return false;
    open->changed = true;
    return true;
}

// A failed archive does not stop the others from being closed. Unchanged ones are released without
// a write, and the list is emptied either way, so a failed write is not retried and the
// destructor's Commit finds nothing left.
bool ZippedFolderWrites::Commit(std::vector<std::string>* lost) {
    bool ok = true;
    for (Archive& open : mArchives) {
        if (!open.changed) {
            ReleaseZipArchive(open.archive);
        } else if (!CloseZipArchive(open.archive)) {
            ok = false;
            if (lost) lost->insert(lost->end(), open.files.begin(), open.files.end());
        }
    }
    mArchives.clear();
    mPendingBytes = 0;
    return ok;
}

namespace {

void LogFailedFile(const std::string& path) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[CRITICAL] Failed to create file %s", path.c_str());
    LogPathFingerprint(path);
}

}  // namespace

bool FileList::WriteFileWithDirectories(const std::string& path, const char* data, uint32_t length,
                                        ZippedFolderWrites* zipWrites, std::vector<std::string>* madeFolders) {
    if (path.empty()) return false;
    const bool zipped = IsPathInZippedFolderCStr(path.c_str());
    auto addZippedDirectory = [&](const std::string& folder) {
        return zipWrites ? zipWrites->AddDirectory(folder) : AddZippedFolderDirectory(folder);
    };
    // Starting at 1 skips a leading slash, which would give an empty folder name: "/a/b/c.txt"
    // visits "/a" and then "/a/b". Failures here are not returned; they surface when the file
    // itself is written.
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/' && path[i] != '\\') continue;
        const std::string folder = path.substr(0, i);
        if (zipped && IsPathInZippedFolderCStr((folder + "/").c_str())) {
            std::string archivePath, entry;
            SplitZippedFolderPath(folder + "/", archivePath, entry);
            // An empty entry means the prefix is the archive itself, which needs no folder entry.
            if (!entry.empty() && entry != "/") addZippedDirectory(folder + "/");
        } else if (!FileUtil::DirectoryExists(folder)) {
            // Only folders this call really created are recorded, so one that already existed is
            // never reported as new.
            if (FileUtil::MakeDirectory(folder) == 0 && madeFolders) madeFolders->push_back(folder);
        }
    }
    if (!data) {
        if (zipped) return addZippedDirectory(WithTrailingSlash(path));
        return FileUtil::MakeDirectory(path) == 0 || FileUtil::DirectoryExists(path);
    }
    bool written;
    if (zipped) {
        written = zipWrites ? zipWrites->WriteFile(path, data, length) : WriteZippedFolderFile(path, data, length);
    } else {
        FILE* file = FileUtil::OpenFile(path, "wb");
        written = file && std::fwrite(data, 1, length, file) == length;
        // The close comes first in the condition so that it also runs after a short write. Its
        // result counts because buffered bytes may only reach the disk, and fail, at that point.
        if (file) written = std::fclose(file) == 0 && written;
    }
    if (!written) LogFailedFile(path);
    return written;
}

bool FileList::CommitWrites(ZippedFolderWrites& zipWrites) {
    std::vector<std::string> lost;
    const bool ok = zipWrites.Commit(&lost);
    for (const std::string& path : lost) LogFailedFile(path);
    return ok;
}

bool FileList::RemoveFile(const std::string& path, ZippedFolderWrites& zipWrites) {
    if (!IsPathInZippedFolderCStr(path.c_str())) return FileUtil::Remove(path) == 0;
    // The file may still be waiting in an open archive, so every pending write is committed first,
    // not just this path's. A failed commit is logged, and the lookup below then decides the
    // result.
    CommitWrites(zipWrites);
    return ChangeZippedFolder(path, [](zip_t* archive, const std::string& entry) {
        const zip_int64_t index = zip_name_locate(archive, entry.c_str(), 0);
        return index >= 0 && zip_delete(archive, static_cast<zip_uint64_t>(index)) == 0;
    });
}

}  // namespace RakNet

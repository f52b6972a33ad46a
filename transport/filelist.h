#pragma once
// Lists of files for the file-list transfer: names relative to an application folder, sizes and
// 4-byte SuperFastHash fingerprints, read and written through the program's file layer, so a
// folder kept as a zip archive (systemlib/zippedfolder.h) lists, hashes and receives like any.
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace RakNet {

// What the part reader keeps between the parts of one file it uploads: the open file or archive,
// the open archive member and the file's size. All null/0 while no file is being read.
struct FileListNodeContext {
    FILE* file = nullptr;
    zip_t* archive = nullptr;
    zip_file_t* member = nullptr;
    uint64_t totalSize = 0;
};

// What the disk said of a listed file when it was hashed (a zipped folder's member: of its
// archive). A later listing takes the hash over only while the file still shows the same stamp,
// and only from a stamp taken when the file had been left alone for a while: a change made in the
// same tick of the file system's clock as the listing would not show in its times.
struct FileStamp {
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    uint64_t inode = 0;
    uint64_t device = 0;
    uint64_t size = 0;
    bool settled = false;  // unchanged for kSettledSeconds before it was taken

    static constexpr int64_t kSettledSeconds = 2;
    bool SameFile(const FileStamp& other) const {
        return modifiedNs == other.modifiedNs && changedNs == other.changedNs && inode == other.inode &&
               device == other.device && size == other.size;
    }
};

struct FileListNode {
    std::string filename;  // relative to the application folder, "/" separated
    uint32_t fileLengthBytes = 0;
    uint32_t hash = 0;
    FileListNodeContext context;
    FileStamp stamp;
};

// Told of a directory walk's progress.
class FileListProgress {
public:
    virtual ~FileListProgress() = default;
    virtual void OnAddFilesFromDirectoryStarted(const std::string& directory) {}
    virtual void OnDirectory(const std::string& directory) {}
    virtual void OnFile(const std::string& directory, const std::string& file, uint32_t bytes) {}
};

// The path with a "/" at its end (an empty path stays empty).
std::string WithTrailingSlash(std::string path);

// The published SuperFastHash, continued from a previous value.
uint32_t SuperFastHashIncremental(const unsigned char* data, size_t length, uint32_t lastHash);
// The file's length as seed, then the data in 65,536-byte blocks; 0 for a file that cannot be read.
uint32_t SuperFastHashFile(const std::string& path);
// SuperFastHashFile of each path. A file's hash is one serial chain, so a set is hashed several
// files at once, side by side in vector lanes, and a set holding at least kParallelHashBytes in all
// (totalBytes, as listed) in up to kMaxHashThreads threads; members of zipped folders (their
// archives are shared) one by one.
inline constexpr uint64_t kParallelHashBytes = 4u << 20;
inline constexpr size_t kMaxHashThreads = 4;
inline constexpr size_t kMaxFileHashLanes = 16;
// How a set of plain files is spread over threads and lanes.
struct FileHashSplit {
    size_t threads = 1;   // each taking the set's next files as its lanes free up
    size_t lanes = 1;     // files one thread hashes at once, at most kMaxFileHashLanes
    bool vectors = true;  // lanes in vector registers, where the processor has them
};
FileHashSplit ChooseFileHashSplit(size_t files, uint64_t totalBytes);
// The plain files hashed with the given split (the split chosen by the call below; tests try others).
std::vector<uint32_t> SuperFastHashFiles(const std::vector<std::string>& paths, const FileHashSplit& split);
std::vector<uint32_t> SuperFastHashFiles(const std::vector<std::string>& paths, uint64_t totalBytes);

// Writes into zipped folders gathered so that each archive is written once: the archives met on
// the way stay open until Commit, so N files cost one archive write instead of N (each write
// copies the whole archive). Writes that are not committed by the end are committed then.
class ZippedFolderWrites {
public:
    ZippedFolderWrites() = default;
    ZippedFolderWrites(const ZippedFolderWrites&) = delete;
    ZippedFolderWrites& operator=(const ZippedFolderWrites&) = delete;
    ~ZippedFolderWrites() { Commit(); }

    // Adds or replaces the member of a path in a zipped folder (a copy of the bytes).
    bool WriteFile(const std::string& path, const void* data, uint64_t size);
    // Adds the folder entry of a path in a zipped folder.
    bool AddDirectory(const std::string& path);
    // Writes every archive changed since the last commit; false when one could not be written,
    // and then the paths of the files it held are appended to lost.
    bool Commit(std::vector<std::string>* lost = nullptr);
    // File bytes waiting for the next commit.
    uint64_t GetPendingBytes() const { return mPendingBytes; }

private:
    struct Archive {
        std::string path;
        zip_t* archive = nullptr;
        bool changed = false;
        std::vector<std::string> files;
    };
    // The open archive of a zipped path and the path's entry in it; null when it cannot be opened.
    Archive* Open(const std::string& path, std::string& entry);

    std::vector<Archive> mArchives;
    uint64_t mPendingBytes = 0;
};

class FileList {
public:
    static constexpr uint32_t kHashBlockBytes = 65536;

    // Every file below applicationDirectory + subdirectory with its size and hash, named relative to
    // the application folder; a zipped folder's members are listed from its archive. A file that
    // an earlier listing of the same folder (known) hashed, and that shows the same settled stamp,
    // keeps that hash instead of being read again.
    void AddFilesFromDirectory(const std::string& applicationDirectory, const std::string& subdirectory,
                               FileListProgress* progress = nullptr, const FileList* known = nullptr);
    // Creates the folders on the way, then the file (data may be null: the path is a folder).
    // Names that could leave the folder they are written to are the caller's to refuse. With
    // zipWrites, what goes into a zipped folder waits there for its Commit (CommitWrites). With
    // madeFolders, the folders it created on disk are appended to it, outer first.
    static bool WriteFileWithDirectories(const std::string& path, const char* data, uint32_t length,
                                         ZippedFolderWrites* zipWrites = nullptr,
                                         std::vector<std::string>* madeFolders = nullptr);
    // Commits the writes, logging each file an archive that could not be written took with it.
    static bool CommitWrites(ZippedFolderWrites& zipWrites);
    // Removes a file that WriteFileWithDirectories wrote (from its archive in a zipped folder,
    // after the writes waiting there); false when there was none to remove.
    static bool RemoveFile(const std::string& path, ZippedFolderWrites& zipWrites);

    std::vector<FileListNode> fileList;
};

}  // namespace RakNet

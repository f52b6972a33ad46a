#include "transport/filelist.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/zippedfolder.h"

namespace RakNet {

namespace {

uint32_t Get16Bits(const unsigned char* d) { return static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8); }

// Hashes a stream of blocks that read(buffer, size) hands out until it returns 0.
template <typename Read>
uint32_t HashBlocks(uint64_t length, Read read) {
    uint32_t hash = static_cast<uint32_t>(length);
    std::vector<unsigned char> block(FileList::kHashBlockBytes);
    for (;;) {
        const size_t got = read(block.data(), block.size());
        if (got == 0) break;
        hash = SuperFastHashIncremental(block.data(), got, hash);
        if (got < block.size()) break;
    }
    return hash;
}

uint32_t SuperFastHashZipMember(const std::string& path) {
    zip_t* archive = nullptr;
    zip_file_t* member = nullptr;
    zip_stat_t stat;
    if (!OpenZippedFolderEntry(path, archive, member, stat)) return 0;
    const uint32_t hash = HashBlocks(stat.size, [&](unsigned char* out, size_t size) {
        const zip_int64_t got = zip_fread(member, out, size);
        return got > 0 ? static_cast<size_t>(got) : size_t{0};
    });
    CloseZippedFolderEntry(archive, member);
    return hash;
}

}  // namespace

std::string WithTrailingSlash(std::string path) {
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    return path;
}

uint32_t SuperFastHashIncremental(const unsigned char* data, size_t length, uint32_t lastHash) {
    uint32_t hash = lastHash;
    if (length == 0 || data == nullptr) return 0;
    const size_t rem = length & 3;
    // Each step is hash += lo; hash ^= (hash << 16) ^ (hi << 11); hash += hash >> 11. The chain
    // of one step into the next is the whole cost, so it is kept at four operations: the step's
    // "hash ^ (hi << 11)" runs beside "hash << 16", and the next step's low half is added beside
    // "hash >> 11". The empty asm statements keep the compiler from folding the terms back into
    // a longer chain; the values are the published function's.
    if (size_t pairs = length >> 2) {
        uint32_t sum = hash + Get16Bits(data);
        for (;;) {
            uint32_t side = sum ^ (Get16Bits(data + 2) << 11);
            asm("" : "+r"(side));
            const uint32_t mixed = (sum << 16) ^ side;
            data += 4;
            if (--pairs == 0) {
                hash = mixed + (mixed >> 11);
                break;
            }
            uint32_t next = mixed + Get16Bits(data);
            asm("" : "+r"(next));
            sum = next + (mixed >> 11);
        }
    }
    switch (rem) {
        case 3:
            hash += Get16Bits(data);
            hash ^= hash << 16;
            hash ^= static_cast<uint32_t>(static_cast<signed char>(data[2])) << 18;
            hash += hash >> 11;
            break;
        case 2:
            hash += Get16Bits(data);
            hash ^= hash << 11;
            hash += hash >> 17;
            break;
        case 1:
            hash += static_cast<signed char>(*data);
            hash ^= hash << 10;
            hash += hash >> 1;
            break;
        default:
            break;
    }
    hash ^= hash << 3;
    hash += hash >> 5;
    hash ^= hash << 4;
    hash += hash >> 17;
    hash ^= hash << 25;
    hash += hash >> 6;
    return hash;
}

namespace {

uint32_t SuperFastHashPlainFile(const std::string& path) {
    FILE* file = FileUtil::OpenFile(path, "rb");
    if (!file) return 0;
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    const uint32_t hash = HashBlocks(length > 0 ? static_cast<uint64_t>(length) : 0,
                                     [&](unsigned char* out, size_t size) { return std::fread(out, 1, size, file); });
    std::fclose(file);
    return hash;
}

}  // namespace

uint32_t SuperFastHashFile(const std::string& path) {
    if (IsPathInZippedFolderCStr(path.c_str())) return SuperFastHashZipMember(path);
    return SuperFastHashPlainFile(path);
}

std::vector<uint32_t> SuperFastHashFiles(const std::vector<std::string>& paths, uint64_t totalBytes) {
    std::vector<uint32_t> hashes(paths.size());
    const bool anyZipped = std::any_of(paths.begin(), paths.end(),
                                       [](const std::string& path) { return IsPathInZippedFolderCStr(path.c_str()); });
    const size_t threads =
        anyZipped || totalBytes < kParallelHashBytes
            ? 1
            : std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), kMaxHashThreads, paths.size()});
    if (threads <= 1) {
        for (size_t i = 0; i < paths.size(); ++i) hashes[i] = SuperFastHashFile(paths[i]);
        return hashes;
    }
    // Archives are shared between their users, so only plain files are hashed side by side.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < paths.size();)
            hashes[i] = SuperFastHashPlainFile(paths[i]);
    };
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
    return hashes;
}

void FileList::AddFilesFromDirectory(const std::string& applicationDirectory, const std::string& subdirectory,
                                     FileListProgress* progress) {
    const std::string application = WithTrailingSlash(applicationDirectory);
    const std::string root = WithTrailingSlash(application + subdirectory);
    if (progress) progress->OnAddFilesFromDirectoryStarted(root);
    const std::string relativeRoot = root.substr(application.size());

    std::vector<std::string> names;
    std::vector<uint32_t> sizes;
    if (IsPathInZippedFolderCStr(root.c_str())) {
        std::string archivePath, entry;
        SplitZippedFolderPath(root, archivePath, entry);
        zip_t* archive = OpenZippedFolder(archivePath);
        if (!archive) return;
        ListZipFolder(archive, entry, names, FileUtil::kEntryFile, true);
        for (const std::string& name : names)
            sizes.push_back(static_cast<uint32_t>(ZipGetEntrySize(archive, entry + name)));
        ReleaseZipArchive(archive);
    } else {
        FileUtil::ListDirectory(root, names, FileUtil::kEntryFile, true);
        for (const std::string& name : names) {
            FILE* file = FileUtil::OpenFile(root + name, "rb");
            long size = 0;
            if (file) {
                std::fseek(file, 0, SEEK_END);
                size = std::ftell(file);
                std::fclose(file);
            }
            sizes.push_back(size > 0 ? static_cast<uint32_t>(size) : 0);
        }
    }
    // The walk is told first; the files are then hashed together (side by side when they are many).
    const size_t first = fileList.size();
    std::vector<std::string> paths;
    paths.reserve(names.size());
    uint64_t totalBytes = 0;
    std::string lastFolder;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const std::string folder = root + name.substr(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
        if (progress && folder != lastFolder) progress->OnDirectory(folder);
        lastFolder = folder;
        if (progress) progress->OnFile(folder, name, sizes[i]);
        FileListNode node;
        node.filename = relativeRoot + name;
        node.fileLengthBytes = sizes[i];
        fileList.push_back(std::move(node));
        paths.push_back(root + name);
        totalBytes += sizes[i];
    }
    const std::vector<uint32_t> hashes = SuperFastHashFiles(paths, totalBytes);
    for (size_t i = 0; i < hashes.size(); ++i) fileList[first + i].hash = hashes[i];
}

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
                                        ZippedFolderWrites* zipWrites) {
    if (path.empty()) return false;
    const bool zipped = IsPathInZippedFolderCStr(path.c_str());
    auto addZippedDirectory = [&](const std::string& folder) {
        return zipWrites ? zipWrites->AddDirectory(folder) : AddZippedFolderDirectory(folder);
    };
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/' && path[i] != '\\') continue;
        const std::string folder = path.substr(0, i);
        if (zipped && IsPathInZippedFolderCStr((folder + "/").c_str())) {
            std::string archivePath, entry;
            SplitZippedFolderPath(folder + "/", archivePath, entry);
            if (!entry.empty() && entry != "/") addZippedDirectory(folder + "/");
        } else if (!FileUtil::DirectoryExists(folder)) {
            FileUtil::MakeDirectory(folder);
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

}  // namespace RakNet

#include "transport/filelist.h"

#include <immintrin.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/zippedfolder.h"

namespace RakNet {

namespace {

uint32_t Get16Bits(const unsigned char* d) { return static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8); }

// The avalanche that ends every hash, of one buffer or of a file's blocks.
uint32_t FinishBlockHash(uint32_t hash) {
    hash ^= hash << 3;
    hash += hash >> 5;
    hash ^= hash << 4;
    hash += hash >> 17;
    hash ^= hash << 25;
    hash += hash >> 6;
    return hash;
}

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
    return FinishBlockHash(hash);
}

namespace {

// The plain file open for hashing, with the seed its hash starts from (its length); null when it
// cannot be read.
FILE* OpenForHash(const std::string& path, uint32_t& seed) {
    FILE* file = FileUtil::OpenFile(path, "rb");
    if (!file) return nullptr;
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    seed = static_cast<uint32_t>(length > 0 ? static_cast<uint64_t>(length) : 0);
    return file;
}

uint32_t SuperFastHashPlainFile(const std::string& path) {
    uint32_t seed = 0;
    FILE* file = OpenForHash(path, seed);
    if (!file) return 0;
    const uint32_t hash = HashBlocks(seed, [&](unsigned char* out, size_t size) { return std::fread(out, 1, size, file); });
    std::fclose(file);
    return hash;
}

// One file's chain cannot be shortened, but the chains of several files are independent: eight
// files are hashed at once, one in each 32-bit lane of a vector, their whole blocks in step.
constexpr size_t kHashLanes = 8;

// SuperFastHashIncremental of a whole block in each lane, continued from hashes[lane].
[[gnu::target("avx2")]] void HashWholeBlocksSideBySide(const unsigned char* const blocks[kHashLanes],
                                                       uint32_t hashes[kHashLanes]) {
    const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
    const __m256i highHalf = _mm256_set1_epi32(0xFFFF << 11);
    const __m256i start = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hashes));
    // The step before ends in "mixed + (mixed >> 11)"; the next step's low half is added beside
    // that shift, as in the scalar loop, so that the chain stays at four dependent operations.
    __m256i mixed = _mm256_setzero_si256();
    for (size_t offset = 0; offset < FileList::kHashBlockBytes; offset += 32) {
        // Eight words of each lane's block, turned so that each vector holds one word of every lane.
        __m256i r[kHashLanes];
        for (size_t lane = 0; lane < kHashLanes; ++lane)
            r[lane] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[lane] + offset));
        __m256i t[kHashLanes], u[kHashLanes], words[kHashLanes];
        for (size_t i = 0; i < kHashLanes; i += 2) {
            t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
            t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
        }
        for (size_t i = 0; i < kHashLanes; i += 4) {
            u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
            u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
            u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
            u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
        }
        for (size_t i = 0; i < 4; ++i) {
            words[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
            words[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
        }
        for (size_t i = 0; i < kHashLanes; ++i) {
            const __m256i low = _mm256_and_si256(words[i], lowHalf);
            // (word >> 16) << 11, with one shift: shifts have fewer ports than ands.
            const __m256i high = _mm256_and_si256(_mm256_srli_epi32(words[i], 5), highHalf);
            __m256i sum;
            if (offset == 0 && i == 0) {
                sum = _mm256_add_epi32(start, low);
            } else {
                // As in the scalar loop, the empty asm statements keep the compiler from
                // reassociating the terms into a chain of six operations instead of four.
                __m256i next = _mm256_add_epi32(mixed, low);
                asm("" : "+x"(next));
                sum = _mm256_add_epi32(next, _mm256_srli_epi32(mixed, 11));
            }
            __m256i side = _mm256_xor_si256(sum, high);
            asm("" : "+x"(side));
            mixed = _mm256_xor_si256(_mm256_slli_epi32(sum, 16), side);
        }
    }
    const __m256i sum = _mm256_add_epi32(mixed, _mm256_srli_epi32(mixed, 11));
    alignas(32) uint32_t out[kHashLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), sum);
    for (size_t lane = 0; lane < kHashLanes; ++lane) hashes[lane] = FinishBlockHash(out[lane]);
}

// Hashes the plain files that next hands out, up to eight at a time, into hashes.
void HashPlainFilesSideBySide(const std::vector<std::string>& paths, std::atomic<size_t>& next,
                              std::vector<uint32_t>& hashes) {
    struct Lane {
        FILE* file = nullptr;
        size_t index = 0;
        uint32_t hash = 0;
    };
    std::vector<unsigned char> buffers(kHashLanes * FileList::kHashBlockBytes);
    Lane lanes[kHashLanes];
    for (;;) {
        bool any = false;
        for (Lane& lane : lanes) {
            for (size_t i; !lane.file && (i = next.fetch_add(1, std::memory_order_relaxed)) < paths.size();) {
                lane.index = i;
                lane.file = OpenForHash(paths[i], lane.hash);
                if (!lane.file) hashes[i] = 0;
            }
            any = any || lane.file;
        }
        if (!any) return;
        const unsigned char* blocks[kHashLanes];
        uint32_t state[kHashLanes];
        bool whole[kHashLanes] = {};
        for (size_t k = 0; k < kHashLanes; ++k) {
            Lane& lane = lanes[k];
            unsigned char* block = buffers.data() + k * FileList::kHashBlockBytes;
            blocks[k] = block;
            state[k] = lane.hash;
            if (!lane.file) continue;
            const size_t got = std::fread(block, 1, FileList::kHashBlockBytes, lane.file);
            if (got == FileList::kHashBlockBytes) {
                whole[k] = true;
                continue;
            }
            // The file's last, short block: the lane is free for the next file.
            if (got > 0) lane.hash = SuperFastHashIncremental(block, got, lane.hash);
            hashes[lane.index] = lane.hash;
            std::fclose(lane.file);
            lane.file = nullptr;
        }
        if (std::none_of(std::begin(whole), std::end(whole), [](bool w) { return w; })) continue;
        HashWholeBlocksSideBySide(blocks, state);
        for (size_t k = 0; k < kHashLanes; ++k)
            if (whole[k]) lanes[k].hash = state[k];
    }
}

}  // namespace

uint32_t SuperFastHashFile(const std::string& path) {
    if (IsPathInZippedFolderCStr(path.c_str())) return SuperFastHashZipMember(path);
    return SuperFastHashPlainFile(path);
}

std::vector<uint32_t> SuperFastHashFiles(const std::vector<std::string>& paths, uint64_t totalBytes) {
    std::vector<uint32_t> hashes(paths.size());
    // Archives are shared between their users, so their members are hashed one by one.
    const bool anyZipped = std::any_of(paths.begin(), paths.end(),
                                       [](const std::string& path) { return IsPathInZippedFolderCStr(path.c_str()); });
    static const bool lanes = __builtin_cpu_supports("avx2");
    if (anyZipped || paths.size() < 2) {
        for (size_t i = 0; i < paths.size(); ++i) hashes[i] = SuperFastHashFile(paths[i]);
        return hashes;
    }
    // Each thread takes files in turn from the one counter: a file per thread, or eight per thread
    // in its vector lanes.
    const size_t filesPerThread = lanes ? kHashLanes : 1;
    const size_t threads =
        totalBytes < kParallelHashBytes
            ? 1
            : std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), kMaxHashThreads,
                                (paths.size() + filesPerThread - 1) / filesPerThread});
    std::atomic<size_t> next{0};
    auto work = [&] {
        if (lanes) return HashPlainFilesSideBySide(paths, next, hashes);
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < paths.size();)
            hashes[i] = SuperFastHashPlainFile(paths[i]);
    };
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
    return hashes;
}

namespace {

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
        if (!archive) return;
        // A member changes only with its archive.
        struct stat st {};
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
                if (::fstat(fileno(file), &st) == 0) stamp = StampOf(st);
                std::fseek(file, 0, SEEK_END);
                size = std::ftell(file);
                std::fclose(file);
            }
            sizes.push_back(size > 0 ? static_cast<uint32_t>(size) : 0);
            stamps.push_back(stamp);
        }
    }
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
            node.stamp.settled = true;
        } else {
            paths.push_back(root + name);
            hashedNodes.push_back(first + i);
            totalBytes += sizes[i];
        }
        fileList.push_back(std::move(node));
    }
    const std::vector<uint32_t> hashes = SuperFastHashFiles(paths, totalBytes);
    for (size_t i = 0; i < hashes.size(); ++i) fileList[hashedNodes[i]].hash = hashes[i];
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

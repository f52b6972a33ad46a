// SuperFastHash of buffers and of the files a file list names. Peers compare the values, so one
// file's hash stays the published serial chain; what can run side by side is several files' chains
// (one file in each 32-bit lane of a vector) and the reading of their next parts.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "systemlib/fileutil.h"
#include "systemlib/zippedfolder.h"
#include "transport/filelist.h"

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

uint32_t SuperFastHashZipMember(const std::string& path) {
    zip_t* archive = nullptr;
    zip_file_t* member = nullptr;
    zip_stat_t stat;
    if (!OpenZippedFolderEntry(path, archive, member, stat)) return 0;
    uint32_t hash = static_cast<uint32_t>(stat.size);
    std::vector<unsigned char> block(FileList::kHashBlockBytes);
    for (;;) {
        const zip_int64_t got = zip_fread(member, block.data(), block.size());
        if (got <= 0) break;
        hash = SuperFastHashIncremental(block.data(), static_cast<size_t>(got), hash);
        if (static_cast<size_t>(got) < block.size()) break;
    }
    CloseZippedFolderEntry(archive, member);
    return hash;
}

}  // namespace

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

constexpr size_t kHashBlock = FileList::kHashBlockBytes;
// Files read per lane and read: two blocks halve the read calls of one (each costs microseconds
// of entering the kernel), and sixteen lanes of them, twice over, stay within a few megabytes.
constexpr size_t kLaneReadBytes = 2 * kHashBlock;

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
    uint32_t hash = 0;
    FILE* file = OpenForHash(path, hash);
    if (!file) return 0;
    std::vector<unsigned char> block(kHashBlock);
    for (;;) {
        const size_t got = std::fread(block.data(), 1, block.size(), file);
        if (got == 0) break;
        hash = SuperFastHashIncremental(block.data(), got, hash);
        if (got < block.size()) break;
    }
    std::fclose(file);
    return hash;
}

bool HasVectorLanes() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

constexpr size_t kVectorLanes = 8;  // 32-bit lanes of one AVX2 vector

using Lanes8 = uint32_t __attribute__((vector_size(32)));
using Lanes16 = uint32_t __attribute__((vector_size(64)));

// The vector form of the scalar loop's empty asm statement: the term stays as computed. clang
// checks a vector operand's size against the instruction set of the whole file, not of the
// function it is in, and refuses 256- and 512-bit operands here; the statement only shapes the
// code, never the values, so clang builds go without it.
template <class V>
[[gnu::always_inline]] inline void KeepVectorTerm(V& value) {
#if defined(__clang__)
    (void)value;
#else
    asm("" : "+v"(value));
#endif
}

// Carries every lane's hash through a block's words, given as vectors that each hold one word of
// every lane; on the block's first words the lanes' hashes so far (start) stand in for the
// running value. Written once for both widths: it is inlined into each width's kernel and
// compiled there for that kernel's instruction set.
template <class V, size_t N>
[[gnu::always_inline]] inline void MixLaneWords(const V (&words)[N], V& mixed, const V* start) {
    for (size_t i = 0; i < N; ++i) {
        const V low = words[i] & 0xFFFFu;
        // (word >> 16) << 11, with one shift: shifts have fewer ports than ands.
        const V high = (words[i] >> 5) & (0xFFFFu << 11);
        V sum;
        if (start && i == 0) {
            sum = *start + low;
        } else {
            // As in the scalar loop, the empty asm statements keep the compiler from
            // reassociating the terms into a chain of six operations instead of four.
            V next = mixed + low;
            KeepVectorTerm(next);
            sum = next + (mixed >> 11);
        }
        V side = sum ^ high;
        KeepVectorTerm(side);
        mixed = (sum << 16) ^ side;
    }
}

// The step that ends each lane's block, and the avalanche, into hashes[lane].
template <class V>
[[gnu::always_inline]] inline void FinishLanes(const V& mixed, uint32_t* hashes) {
    const V sum = mixed + (mixed >> 11);
    for (size_t lane = 0; lane < sizeof(V) / sizeof(uint32_t); ++lane) hashes[lane] = FinishBlockHash(sum[lane]);
}

// SuperFastHashIncremental of a whole block in each lane, continued from hashes[lane].
[[gnu::target("avx2")]] void HashWholeBlocksSideBySide(const unsigned char* const* blocks,
                                                       uint32_t* hashes) {
    Lanes8 start;
    std::memcpy(&start, hashes, sizeof(start));
    Lanes8 mixed{};
    for (size_t offset = 0; offset < kHashBlock; offset += 32) {
        // Eight words of each lane's block, turned so that each vector holds one word of every lane.
        __m256i r[kVectorLanes];
        for (size_t lane = 0; lane < kVectorLanes; ++lane)
            r[lane] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[lane] + offset));
        __m256i t[kVectorLanes], u[kVectorLanes];
        Lanes8 words[kVectorLanes];
        for (size_t i = 0; i < kVectorLanes; i += 2) {
            t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
            t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
        }
        for (size_t i = 0; i < kVectorLanes; i += 4) {
            u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
            u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
            u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
            u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
        }
        for (size_t i = 0; i < 4; ++i) {
            words[i] = reinterpret_cast<Lanes8>(_mm256_permute2x128_si256(u[i], u[i + 4], 0x20));
            words[i + 4] = reinterpret_cast<Lanes8>(_mm256_permute2x128_si256(u[i], u[i + 4], 0x31));
        }
        MixLaneWords(words, mixed, offset == 0 ? &start : nullptr);
    }
    FinishLanes(mixed, hashes);
}

// The same for sixteen lanes in one AVX-512 vector: half the instructions of two AVX2 vectors.
// (GCC 12 reports the unset pass-through operand inside its AVX-512 intrinsics as uninitialised.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
[[gnu::target("avx512f")]] void HashWholeBlocksInWideVector(const unsigned char* const* blocks, uint32_t* hashes) {
    Lanes16 start;
    std::memcpy(&start, hashes, sizeof(start));
    Lanes16 mixed{};
    for (size_t offset = 0; offset < kHashBlock; offset += 64) {
        // Sixteen words of each lane's block, turned so that each vector holds one word of every
        // lane: 32-bit and 64-bit interleaves within 128-bit parts, then the parts are regrouped.
        __m512i r[kMaxFileHashLanes], t[kMaxFileHashLanes], u[kMaxFileHashLanes], w[kMaxFileHashLanes];
        Lanes16 words[kMaxFileHashLanes];
        for (size_t lane = 0; lane < kMaxFileHashLanes; ++lane) r[lane] = _mm512_loadu_si512(blocks[lane] + offset);
        for (size_t i = 0; i < kMaxFileHashLanes; i += 2) {
            t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
            t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
        }
        for (size_t i = 0; i < kMaxFileHashLanes; i += 4) {
            u[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
            u[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
            u[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
            u[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
        }
        for (size_t i = 0; i < kMaxFileHashLanes; i += 8) {
            for (size_t j = 0; j < 4; ++j) {
                w[i + j] = _mm512_shuffle_i32x4(u[i + j], u[i + 4 + j], 0x88);
                w[i + 4 + j] = _mm512_shuffle_i32x4(u[i + j], u[i + 4 + j], 0xDD);
            }
        }
        for (size_t j = 0; j < 8; ++j) {
            words[j] = reinterpret_cast<Lanes16>(_mm512_shuffle_i32x4(w[j], w[8 + j], 0x88));
            words[8 + j] = reinterpret_cast<Lanes16>(_mm512_shuffle_i32x4(w[j], w[8 + j], 0xDD));
        }
        MixLaneWords(words, mixed, offset == 0 ? &start : nullptr);
    }
    FinishLanes(mixed, hashes);
}
#pragma GCC diagnostic pop

bool HasWideVectorLanes() {
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    return avx512;
}

// What one read of a lane brought.
struct LaneRead {
    bool active = false;  // the lane holds a file
    bool starts = false;  // the file's first read: its hash starts from seed
    bool ends = false;    // the file's last read: its hash is whole after it
    uint32_t seed = 0;
    size_t index = 0;  // of the file in the set
    size_t got = 0;    // bytes, at most kLaneReadBytes
};

// One read of every lane; lane k's bytes at data + k * kLaneReadBytes.
struct LaneRound {
    unsigned char* data = nullptr;
    LaneRead lanes[kMaxFileHashLanes];
};

// Opens the files that next hands out as lanes free up, and reads each lane's next part.
class LaneReader {
public:
    LaneReader(const std::vector<std::string>& paths, std::atomic<size_t>& next, std::vector<uint32_t>& hashes,
               size_t lanes)
        : mPaths(paths), mNext(next), mHashes(hashes), mLanes(lanes) {}
    LaneReader(const LaneReader&) = delete;
    LaneReader& operator=(const LaneReader&) = delete;
    ~LaneReader() {
        for (FILE* file : mFiles)
            if (file) std::fclose(file);
    }

    // False when no lane has a file left.
    bool Fill(LaneRound& round) {
        bool any = false;
        for (size_t k = 0; k < mLanes; ++k) {
            LaneRead& read = round.lanes[k];
            read = LaneRead();
            FILE*& file = mFiles[k];
            for (size_t i; !file && (i = mNext.fetch_add(1, std::memory_order_relaxed)) < mPaths.size();) {
                file = OpenForHash(mPaths[i], read.seed);
                if (!file) {
                    mHashes[i] = 0;
                    continue;
                }
                mIndex[k] = i;
                read.starts = true;
            }
            if (!file) continue;
            any = true;
            read.active = true;
            read.index = mIndex[k];
            read.got = std::fread(round.data + k * kLaneReadBytes, 1, kLaneReadBytes, file);
            if (read.got < kLaneReadBytes) {
                read.ends = true;
                std::fclose(file);
                file = nullptr;
            }
        }
        return any;
    }

private:
    const std::vector<std::string>& mPaths;
    std::atomic<size_t>& mNext;
    std::vector<uint32_t>& mHashes;
    const size_t mLanes;
    FILE* mFiles[kMaxFileHashLanes] = {};
    size_t mIndex[kMaxFileHashLanes] = {};
};

// Carries each lane's hash through the rounds a LaneReader fills.
class LaneHasher {
public:
    LaneHasher(std::vector<uint32_t>& hashes, size_t lanes, bool vectors)
        : mHashes(hashes), mLanes(lanes), mVectors(vectors) {}

    void Hash(const LaneRound& round) {
        for (size_t k = 0; k < mLanes; ++k)
            if (round.lanes[k].starts) mState[k] = round.lanes[k].seed;
        for (size_t offset = 0; offset < kLaneReadBytes; offset += kHashBlock) {
            // Lanes without a whole block here still hand the vector code a readable one.
            const unsigned char* blocks[kMaxFileHashLanes];
            bool whole[kMaxFileHashLanes] = {};
            size_t wholeIn[2] = {};
            for (size_t k = 0; k < kMaxFileHashLanes; ++k) {
                const bool used = k < mLanes;
                blocks[k] = round.data + (used ? k * kLaneReadBytes : 0) + offset;
                if (!used) continue;
                const LaneRead& read = round.lanes[k];
                if (!read.active || read.got <= offset) continue;
                const size_t size = std::min(kHashBlock, read.got - offset);
                if (size < kHashBlock) {
                    mState[k] = SuperFastHashIncremental(blocks[k], size, mState[k]);
                    continue;
                }
                whole[k] = true;
                ++wholeIn[k / kVectorLanes];
            }
            if (wholeIn[0] + wholeIn[1] == 0) break;
            HashWholeBlocks(blocks, whole, wholeIn);
        }
        for (size_t k = 0; k < mLanes; ++k) {
            const LaneRead& read = round.lanes[k];
            if (read.active && read.ends) mHashes[read.index] = mState[k];
        }
    }

private:
    void HashWholeBlocks(const unsigned char* const* blocks, const bool* whole, const size_t* wholeIn) {
        // A chain alone runs in the scalar unit: where vector operations take two cycles, it runs
        // there at half the speed.
        if (!mVectors || wholeIn[0] + wholeIn[1] == 1) {
            for (size_t k = 0; k < mLanes; ++k)
                if (whole[k]) mState[k] = SuperFastHashIncremental(blocks[k], kHashBlock, mState[k]);
            return;
        }
        uint32_t state[kMaxFileHashLanes];
        std::copy(std::begin(mState), std::end(mState), state);
        if (wholeIn[1] == 0) {
            HashWholeBlocksSideBySide(blocks, state);
        } else if (wholeIn[0] == 0) {
            HashWholeBlocksSideBySide(blocks + kVectorLanes, state + kVectorLanes);
        } else if (HasWideVectorLanes()) {
            HashWholeBlocksInWideVector(blocks, state);
        } else {
            HashWholeBlocksSideBySide(blocks, state);
            HashWholeBlocksSideBySide(blocks + kVectorLanes, state + kVectorLanes);
        }
        for (size_t k = 0; k < mLanes; ++k)
            if (whole[k]) mState[k] = state[k];
    }

    std::vector<uint32_t>& mHashes;
    const size_t mLanes;
    const bool mVectors;
    uint32_t mState[kMaxFileHashLanes] = {};
};

static_assert(kMaxFileHashLanes == 2 * kVectorLanes, "the lanes fill two vectors");

// Hashes the files next hands out, split.lanes at a time: each lane reads its file's next part,
// then the lanes' blocks are hashed side by side.
void HashFilesInLanes(const std::vector<std::string>& paths, std::atomic<size_t>& next, std::vector<uint32_t>& hashes,
                      const FileHashSplit& split) {
    const size_t lanes = std::clamp<size_t>(split.lanes, 1, kMaxFileHashLanes);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[lanes * kLaneReadBytes]);
    LaneRound round;
    round.data = buffer.get();
    LaneReader reader(paths, next, hashes, lanes);
    LaneHasher hasher(hashes, lanes, split.vectors && HasVectorLanes());
    while (reader.Fill(round)) hasher.Hash(round);
}

}  // namespace

uint32_t SuperFastHashFile(const std::string& path) {
    if (IsPathInZippedFolderCStr(path.c_str())) return SuperFastHashZipMember(path);
    return SuperFastHashPlainFile(path);
}

FileHashSplit ChooseFileHashSplit(size_t files, uint64_t totalBytes) {
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    FileHashSplit split;
    split.vectors = HasVectorLanes();
    if (totalBytes < kParallelHashBytes || files < 2) {
        split.lanes = std::clamp<size_t>(files, 1, kMaxFileHashLanes);
        return split;
    }
    // A thread per vector of files, each reading and hashing its own (a thread reading for another
    // was dropped: on a loaded machine every hand-over waits for the scheduler); without vectors
    // a file per thread, as scalar lanes would only take turns.
    const size_t filesPerThread = split.vectors ? kVectorLanes : 1;
    split.threads = std::min({cores, kMaxHashThreads, (files + filesPerThread - 1) / filesPerThread});
    split.lanes = std::clamp<size_t>((files + split.threads - 1) / split.threads, 1, split.vectors ? kMaxFileHashLanes : 1);
    return split;
}

std::vector<uint32_t> SuperFastHashFiles(const std::vector<std::string>& paths, const FileHashSplit& split) {
    std::vector<uint32_t> hashes(paths.size());
    std::atomic<size_t> next{0};
    {
        std::vector<std::jthread> helpers;
        for (size_t i = 1; i < split.threads; ++i) helpers.emplace_back([&] { HashFilesInLanes(paths, next, hashes, split); });
        HashFilesInLanes(paths, next, hashes, split);
    }
    return hashes;
}

std::vector<uint32_t> SuperFastHashFiles(const std::vector<std::string>& paths, uint64_t totalBytes) {
    // Archives are shared between their users, so their members are hashed one by one.
    const bool anyZipped = std::any_of(paths.begin(), paths.end(),
                                       [](const std::string& path) { return IsPathInZippedFolderCStr(path.c_str()); });
    if (anyZipped) {
        std::vector<uint32_t> hashes(paths.size());
        for (size_t i = 0; i < paths.size(); ++i) hashes[i] = SuperFastHashFile(paths[i]);
        return hashes;
    }
    return SuperFastHashFiles(paths, ChooseFileHashSplit(paths.size(), totalBytes));
}

}  // namespace RakNet

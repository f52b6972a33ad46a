#include "simlib/luablockpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

using Pool = LuaBlockPool;

// A live block as the model sees it: where it is, what Lua thinks its size is, and the byte its
// contents were filled with.
struct Block {
    unsigned char* at;
    size_t size;
    unsigned char fill;
};

bool Holds(const unsigned char* at, size_t size, unsigned char fill) {
    return std::all_of(at, at + size, [&](unsigned char byte) { return byte == fill; });
}

uintptr_t ChunkOf(const void* block) { return reinterpret_cast<uintptr_t>(block) & ~uintptr_t{Pool::kChunkBytes - 1}; }

void ExpectNoOverlap(std::vector<Block> blocks, int step) {
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.at < b.at; });
    for (size_t i = 1; i < blocks.size(); ++i)
        ASSERT_LE(blocks[i - 1].at + blocks[i - 1].size, blocks[i].at) << "overlapping blocks at step " << step;
}

// Random allocations, moves (growing and shrinking, within a class and across, into and out of
// the engine's heap) and frees against a model of what each live block holds: every block keeps
// its bytes through the others' traffic (chunks emptied, kept and given back among them), a move
// keeps the common ones, and no two live blocks overlap (under the address sanitizer a freed
// block's bytes are poisoned as well). Frees come in waves, so that chunks empty out and fill
// again; at the end only the kept ones are left.
TEST(LuaBlockPoolTest, BlocksKeepTheirBytesThroughRandomTraffic) {
    std::mt19937 random(47);
    // Sizes at the granule's and the largest class's edges, Lua's common objects, large ones.
    const size_t sizes[] = {1, 7, 8, 9, 16, 17, 24, 40, 56, 63, 64, 65, 160, 504, 505, 511, 512, 513, 700, 4096};
    Pool pool;
    std::vector<Block> live;
    unsigned char nextFill = 1;
    for (int step = 0; step < 120000; ++step) {
        // Mostly allocating for a while, then mostly freeing.
        const bool freeing = (step / 15000) % 2 == 1;
        const unsigned roll = random() % 10;
        const int action = roll < (freeing ? 2u : 6u) ? 0 : roll < 8 ? 2 : 1;
        if (action == 0 || live.empty()) {
            const size_t size = sizes[random() % std::size(sizes)];
            auto* at = static_cast<unsigned char*>(pool.Reallocate(nullptr, 0, size));
            ASSERT_NE(at, nullptr);
            std::fill(at, at + size, nextFill);
            live.push_back({at, size, nextFill++});
            continue;
        }
        const size_t index = random() % live.size();
        Block& block = live[index];
        ASSERT_TRUE(Holds(block.at, block.size, block.fill)) << "step " << step << ", a block of " << block.size;
        if (action == 1) {
            const size_t size = sizes[random() % std::size(sizes)];
            auto* at = static_cast<unsigned char*>(pool.Reallocate(block.at, block.size, size));
            ASSERT_TRUE(Holds(at, std::min(size, block.size), block.fill))
                << "step " << step << ", moved from " << block.size << " to " << size;
            std::fill(at, at + size, block.fill);
            block.at = at;
            block.size = size;
        } else {
            EXPECT_EQ(pool.Reallocate(block.at, block.size, 0), nullptr);
            live[index] = live.back();
            live.pop_back();
        }
        if (step % 5000 == 0) ExpectNoOverlap(live, step);
    }
    for (const Block& block : live) {
        EXPECT_TRUE(Holds(block.at, block.size, block.fill));
        pool.Reallocate(block.at, block.size, 0);
    }
    EXPECT_EQ(pool.ChunkCount(), pool.SpareCount());
    EXPECT_LE(pool.SpareCount(), Pool::kSpareChunks);
}

// What the layout is for: blocks of one class made one after another follow one another whatever
// the other classes take in between, a block moved within its class stays, and a freed block is
// its class's next.
TEST(LuaBlockPoolTest, EachClassIsCarvedInOrder) {
    Pool pool;
    auto* table = static_cast<unsigned char*>(pool.Reallocate(nullptr, 0, 64));
    auto* nodes = static_cast<unsigned char*>(pool.Reallocate(nullptr, 0, 160));
    pool.Reallocate(nullptr, 0, 56);
    pool.Reallocate(nullptr, 0, 40);
    auto* nextTable = static_cast<unsigned char*>(pool.Reallocate(nullptr, 0, 64));
    auto* nextNodes = static_cast<unsigned char*>(pool.Reallocate(nullptr, 0, 160));
    EXPECT_EQ(nextTable, table + 64);
    EXPECT_EQ(nextNodes, nodes + 160);
    EXPECT_EQ(pool.Reallocate(nextTable, 64, 57), nextTable);  // 57 to 64 is one class
    EXPECT_NE(pool.Reallocate(nextTable, 57, 56), nextTable);  // 56 is the one below
    pool.Reallocate(nodes, 160, 0);
    EXPECT_EQ(pool.Reallocate(nullptr, 0, 153), nodes);
    EXPECT_EQ(pool.ChunkCount(), 4u);  // one chunk for each class used
}

// Fills whole chunks of one class; returns the blocks in allocation order.
std::vector<void*> Fill(Pool& pool, size_t size, size_t chunks) {
    const size_t fit = (Pool::kChunkBytes - 64) / size;
    std::vector<void*> blocks;
    for (size_t i = 0; i < fit * chunks; ++i) blocks.push_back(pool.Reallocate(nullptr, 0, size));
    return blocks;
}

TEST(LuaBlockPoolTest, AFullChunkIsFollowedByANewOne) {
    Pool pool;
    constexpr size_t kSize = 504;
    std::vector<void*> blocks = Fill(pool, kSize, 1);
    EXPECT_EQ(pool.ChunkCount(), 1u);
    // Every block of the chunk lies within it: the rest (less than a block) stays unused.
    for (void* block : blocks) EXPECT_EQ(ChunkOf(block), ChunkOf(blocks.front()));
    void* next = pool.Reallocate(nullptr, 0, kSize);
    EXPECT_EQ(pool.ChunkCount(), 2u);
    EXPECT_NE(ChunkOf(next), ChunkOf(blocks.front()));
    for (void* block : blocks) pool.Reallocate(block, kSize, 0);
    pool.Reallocate(next, kSize, 0);
}

// A chunk whose last block is freed is kept empty while fewer than kSpareChunks are, and any
// class takes a kept one before asking the heap; past that, emptied chunks go back to the heap.
TEST(LuaBlockPoolTest, EmptiedChunksAreKeptAFewThenGivenBack) {
    Pool pool;
    std::vector<void*> blocks = Fill(pool, 64, Pool::kSpareChunks + 3);
    const size_t full = Pool::kSpareChunks + 3;
    EXPECT_EQ(pool.ChunkCount(), full);
    const size_t perChunk = blocks.size() / full;
    // Emptying the first chunk but one block keeps it; its last block gives it up to the spares.
    for (size_t i = 1; i < perChunk; ++i) pool.Reallocate(blocks[i], 64, 0);
    EXPECT_EQ(pool.SpareCount(), 0u);
    pool.Reallocate(blocks[0], 64, 0);
    EXPECT_EQ(pool.SpareCount(), 1u);
    EXPECT_EQ(pool.ChunkCount(), full);
    // Another class takes it rather than a new chunk.
    void* other = pool.Reallocate(nullptr, 0, 200);
    EXPECT_EQ(ChunkOf(other), ChunkOf(blocks[0]));
    EXPECT_EQ(pool.SpareCount(), 0u);
    EXPECT_EQ(pool.ChunkCount(), full);
    pool.Reallocate(other, 200, 0);
    // The rest emptied: kSpareChunks kept, every other chunk given back.
    for (size_t i = perChunk; i < blocks.size(); ++i) pool.Reallocate(blocks[i], 64, 0);
    EXPECT_EQ(pool.SpareCount(), Pool::kSpareChunks);
    EXPECT_EQ(pool.ChunkCount(), Pool::kSpareChunks);
}

// A class that breathes around a chunk's edge, one block in and out, takes and gives its kept
// chunk without the heap's count moving.
TEST(LuaBlockPoolTest, AClassBreathingAroundAChunksEdgeKeepsItsChunk) {
    Pool pool;
    std::vector<void*> blocks = Fill(pool, 96, 1);
    for (int i = 0; i < 100; ++i) {
        void* block = pool.Reallocate(nullptr, 0, 96);
        EXPECT_EQ(pool.ChunkCount(), 2u);
        pool.Reallocate(block, 96, 0);
        EXPECT_EQ(pool.ChunkCount(), 2u);
        EXPECT_EQ(pool.SpareCount(), 1u);
    }
    for (void* block : blocks) pool.Reallocate(block, 96, 0);
}

// A flood of blocks freed down to a few survivors scattered over many chunks holds only the
// survivors' chunks (and the kept ones); new blocks of the class fill the lowest of them first,
// and the survivors keep their bytes.
TEST(LuaBlockPoolTest, AFloodFreedDownToAFewSurvivorsHoldsOnlyTheirChunks) {
    Pool pool;
    constexpr size_t kSize = 120;
    std::vector<void*> blocks = Fill(pool, kSize, 40);
    const size_t peak = pool.ChunkCount();
    EXPECT_EQ(peak, 40u);
    std::vector<unsigned char*> survivors;
    std::set<uintptr_t> survivorChunks;
    for (size_t i = 0; i < blocks.size(); ++i) {
        auto* block = static_cast<unsigned char*>(blocks[i]);
        if (i % 1500 == 700) {
            std::fill(block, block + kSize, static_cast<unsigned char>(survivors.size() + 1));
            survivors.push_back(block);
            survivorChunks.insert(ChunkOf(block));
        } else {
            pool.Reallocate(block, kSize, 0);
        }
    }
    ASSERT_GE(survivorChunks.size(), 10u);
    EXPECT_EQ(pool.ChunkCount(), survivorChunks.size() + Pool::kSpareChunks);
    for (size_t i = 0; i < survivors.size(); ++i)
        EXPECT_TRUE(Holds(survivors[i], kSize, static_cast<unsigned char>(i + 1)));
    // The survivors' chunks have room; the next block goes into the lowest of them.
    void* next = pool.Reallocate(nullptr, 0, kSize);
    EXPECT_EQ(ChunkOf(next), *survivorChunks.begin());
    EXPECT_EQ(pool.ChunkCount(), survivorChunks.size() + Pool::kSpareChunks);
    pool.Reallocate(next, kSize, 0);
    for (unsigned char* block : survivors) pool.Reallocate(block, kSize, 0);
    EXPECT_EQ(pool.ChunkCount(), Pool::kSpareChunks);
}

// A full chunk that gets room again is asked before higher ones, so a burst fills old holes
// from the bottom up.
TEST(LuaBlockPoolTest, TheLowestChunkWithRoomIsFilledFirst) {
    Pool pool;
    constexpr size_t kSize = 256;
    std::vector<void*> blocks = Fill(pool, kSize, 3);
    std::vector<uintptr_t> chunks;
    for (void* block : blocks)
        if (std::find(chunks.begin(), chunks.end(), ChunkOf(block)) == chunks.end()) chunks.push_back(ChunkOf(block));
    ASSERT_EQ(chunks.size(), 3u);
    std::sort(chunks.begin(), chunks.end());
    // One hole in each chunk, the highest freed first.
    std::vector<void*> holes;
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
        auto found = std::find_if(blocks.begin(), blocks.end(), [&](void* b) { return ChunkOf(b) == *it; });
        holes.push_back(*found);
        pool.Reallocate(*found, kSize, 0);
        blocks.erase(found);
    }
    for (uintptr_t chunk : chunks) {
        void* block = pool.Reallocate(nullptr, 0, kSize);
        EXPECT_EQ(ChunkOf(block), chunk);
        blocks.push_back(block);
    }
    for (void* block : blocks) pool.Reallocate(block, kSize, 0);
}

}  // namespace

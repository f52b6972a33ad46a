#include "simlib/luablockpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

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

// Random allocations, moves (growing and shrinking, within a class and across, into and out of
// the engine's heap) and frees against a model of what each live block holds: every block keeps
// its bytes through the others' traffic, a move keeps the common ones, and no two live blocks
// overlap (under the address sanitizer a freed block's bytes are poisoned as well).
TEST(LuaBlockPoolTest, BlocksKeepTheirBytesThroughRandomTraffic) {
    std::mt19937 random(47);
    // Sizes at the granule's and the largest class's edges, Lua's common objects, large ones.
    const size_t sizes[] = {1, 7, 8, 9, 16, 17, 24, 40, 56, 63, 64, 65, 160, 504, 505, 511, 512, 513, 700, 4096};
    LuaBlockPool pool;
    std::vector<Block> live;
    unsigned char nextFill = 1;
    for (int step = 0; step < 60000; ++step) {
        const int action = static_cast<int>(random() % 3);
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
        if (step % 5000 == 0) {
            std::vector<Block> order = live;
            std::sort(order.begin(), order.end(), [](const Block& a, const Block& b) { return a.at < b.at; });
            for (size_t i = 1; i < order.size(); ++i)
                ASSERT_LE(order[i - 1].at + order[i - 1].size, order[i].at) << "overlapping blocks at step " << step;
        }
    }
    for (const Block& block : live) {
        EXPECT_TRUE(Holds(block.at, block.size, block.fill));
        pool.Reallocate(block.at, block.size, 0);
    }
}

// What the layout is for: blocks of one class made one after another follow one another whatever
// the other classes take in between, a block moved within its class stays, and a freed block is
// its class's next.
TEST(LuaBlockPoolTest, EachClassIsCarvedInOrder) {
    LuaBlockPool pool;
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
    EXPECT_EQ(pool.ChunkBytes(), 4 * LuaBlockPool::kChunkBytes);  // one chunk for each class used
}

TEST(LuaBlockPoolTest, AFullChunkIsFollowedByANewOne) {
    LuaBlockPool pool;
    constexpr size_t kSize = 504;
    const size_t fit = LuaBlockPool::kChunkBytes / kSize;
    std::vector<void*> blocks;
    for (size_t i = 0; i < fit; ++i) blocks.push_back(pool.Reallocate(nullptr, 0, kSize));
    EXPECT_EQ(pool.ChunkBytes(), LuaBlockPool::kChunkBytes);
    void* next = pool.Reallocate(nullptr, 0, kSize);
    EXPECT_EQ(pool.ChunkBytes(), 2 * LuaBlockPool::kChunkBytes);
    EXPECT_EQ(std::find(blocks.begin(), blocks.end(), next), blocks.end());
    // The last of the first chunk ends within it: the rest (less than a block) stays unused.
    EXPECT_LE(static_cast<char*>(blocks.back()) + kSize, static_cast<char*>(blocks.front()) + LuaBlockPool::kChunkBytes);
}

}  // namespace

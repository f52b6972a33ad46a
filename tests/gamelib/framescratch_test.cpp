#include "gamelib/framescratch.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

TEST(FrameScratchArena, AllocationsBumpBySixteensAndAResetStartsAtTheBase) {
    testsupport::LogCapture log;
    FrameScratchArena arena;
    const struct {
        size_t size;
        uint32_t offsetAfter;
    } cases[] = {{1, 16}, {0, 16}, {16, 32}, {17, 64}, {100, 176}};
    for (const auto& c : cases) {
        const uint8_t* expected = arena.GetBase() + arena.GetOffset();
        EXPECT_EQ(arena.Allocate(c.size), expected) << c.size;
        EXPECT_EQ(arena.GetOffset(), c.offsetAfter) << c.size;
    }
    arena.Reset();
    EXPECT_EQ(arena.Allocate(8), arena.GetBase());
    EXPECT_EQ(arena.GetHighWaterMark(), 176u);

    // The last bytes of the block can be had; one more is refused.
    arena.Reset();
    EXPECT_NE(arena.Allocate(FrameScratchArena::kSize - 16), nullptr);
    EXPECT_NE(arena.Allocate(16), nullptr);
    EXPECT_EQ(arena.Allocate(1), nullptr);
    EXPECT_TRUE(log.Contains("Frame scratch arena full"));
    EXPECT_EQ(arena.GetHighWaterMark(), FrameScratchArena::kSize);

    // Sizes whose rounding would wrap round to a small block are refused, not handed out.
    arena.Reset();
    EXPECT_EQ(arena.Allocate(SIZE_MAX), nullptr);
    EXPECT_EQ(arena.Allocate(SIZE_MAX - 14), nullptr);
    EXPECT_EQ(arena.GetOffset(), 0u);
}

}  // namespace

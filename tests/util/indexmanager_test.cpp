/*
 * Checks a fixed-size table that owns the objects put into it and hands out slot indices. Add
 * takes an index from a stack of free ones, Release deletes the object and pushes the index back,
 * and a generation number per slot tells a reused slot from its earlier use. A counter of living
 * objects shows when the manager deletes something.
 */
#include "util/indexmanager.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// Keeps the test's counter equal to the number of existing objects, so the counter must outlive
// the manager that deletes them.
struct Counted {
    explicit Counted(int& live) : mLive(live) { ++mLive; }
    ~Counted() { --mLive; }
    int& mLive;
};

TEST(IndexManager, AllButTheLastSlotCanBeTakenAndAFullManagerRefusesAndDeletes) {
    testsupport::AssertCounter asserts;
    int live = 0;
    {
        IndexManager<Counted> manager(256);
        // A fresh manager hands out 0, 1, 2 and so on. Of 256 slots 255 can be taken, which leaves
        // a free count of 0.
        for (uint32_t i = 0; i < 255; ++i) ASSERT_EQ(manager.Add({i + 1, nullptr}, new Counted(live)), i);
        EXPECT_EQ(asserts.Count(), 0u);
        EXPECT_EQ(manager.GetFreeCount(), 0u);

        // Slot 255 is never handed out.
        testsupport::LogCapture log;
        EXPECT_EQ(manager.Add({999, "late"}, new Counted(live)), IndexManager<Counted>::kInvalidIndex);
        EXPECT_EQ(asserts.Count(), 1u);
        // The log holds the text of the condition that failed.
        EXPECT_TRUE(log.Contains("mFreeIndex > 0"));
        EXPECT_EQ(live, 255);  // the refused object is gone
        EXPECT_EQ(manager.Get(255), nullptr);

        // The index freed last is handed out first.
        manager.Release(17);
        manager.Release(3);
        EXPECT_EQ(live, 253);
        EXPECT_EQ(manager.Get(17), nullptr);
        EXPECT_EQ(manager.GetKey(17).hash, 0u);
        // 17 was released before 3, so 3 is on top of the stack and 17 comes next.
        EXPECT_EQ(manager.Add({5, "a"}, new Counted(live)), 3u);
        EXPECT_EQ(manager.Add({6, "b"}, new Counted(live)), 17u);
        EXPECT_EQ(manager.GetKey(17).hash, 6u);
        // A holder of (17, 0) sees that its object went, though the slot is in use again.
        EXPECT_EQ(manager.GetGeneration(17), 1u);
        EXPECT_EQ(manager.GetGeneration(18), 0u);
    }
    EXPECT_EQ(live, 0);  // the manager deletes what it still holds
}

TEST(IndexManager, ReleasingOutOfRangeOrTwiceChangesNothing) {
    testsupport::AssertCounter asserts;
    int live = 0;
    IndexManager<Counted> manager(4);
    const uint32_t index = manager.Add({1, nullptr}, new Counted(live));
    manager.Release(index);
    // The slot is already free. Pushing its index again would let two later objects share one
    // slot, so neither the free count nor the generation moves.
    manager.Release(index);
    EXPECT_EQ(manager.GetFreeCount(), 3u);
    EXPECT_EQ(manager.GetGeneration(index), 1u);
    manager.Release(4);
    EXPECT_EQ(asserts.Count(), 1u);  // "index < mMaxNumIndices"
    EXPECT_EQ(manager.GetFreeCount(), 3u);
    EXPECT_EQ(manager.Get(4), nullptr);
}

TEST(IndexManager, FindByHashGivesTheLowestSlotInUse) {
    int live = 0;
    IndexManager<Counted> manager(8);
    manager.Add({7, nullptr}, new Counted(live));
    manager.Add({9, nullptr}, new Counted(live));
    manager.Add({9, nullptr}, new Counted(live));
    EXPECT_EQ(manager.FindByHash(9), 1u);
    manager.Release(1);
    EXPECT_EQ(manager.FindByHash(9), 2u);
    // A released slot reports hash 0, so a search that looked at free slots would wrongly match
    // here.
    EXPECT_EQ(manager.FindByHash(0), IndexManager<Counted>::kInvalidIndex);  // free slots' hash
    EXPECT_EQ(manager.FindByHash(5), IndexManager<Counted>::kInvalidIndex);
}

}  // namespace

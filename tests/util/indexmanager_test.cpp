#include "util/indexmanager.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "util/envelope.h"

namespace {

struct Counted {
    explicit Counted(int& live) : mLive(live) { ++mLive; }
    ~Counted() { --mLive; }
    int& mLive;
};

TEST(IndexManager, EverySlotCanBeTakenAndAFullManagerRefusesAndDeletes) {
    testsupport::AssertCounter asserts;
    int live = 0;
    {
        IndexManager<Counted> manager(256);
        for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(manager.Add({i + 1, nullptr}, new Counted(live)), i);
        EXPECT_EQ(asserts.Count(), 0u);
        EXPECT_EQ(manager.GetFreeCount(), 0u);

        EXPECT_EQ(manager.Add({999, "late"}, new Counted(live)), IndexManager<Counted>::kInvalidIndex);
        EXPECT_EQ(asserts.Count(), 1u);
        EXPECT_EQ(live, 256);  // the refused object is gone

        // The index freed last is handed out first.
        manager.Release(17);
        manager.Release(3);
        EXPECT_EQ(live, 254);
        EXPECT_EQ(manager.Get(17), nullptr);
        EXPECT_EQ(manager.GetKey(17).hash, 0u);
        EXPECT_EQ(manager.Add({5, "a"}, new Counted(live)), 3u);
        EXPECT_EQ(manager.Add({6, "b"}, new Counted(live)), 17u);
        EXPECT_EQ(manager.GetKey(17).hash, 6u);
    }
    EXPECT_EQ(live, 0);  // the manager deletes what it still holds
}

TEST(IndexManager, ReleasingOutOfRangeOrTwiceChangesNothing) {
    testsupport::AssertCounter asserts;
    int live = 0;
    IndexManager<Counted> manager(4);
    const uint32_t index = manager.Add({1, nullptr}, new Counted(live));
    manager.Release(index);
    manager.Release(index);
    EXPECT_EQ(manager.GetFreeCount(), 4u);
    manager.Release(4);
    EXPECT_EQ(asserts.Count(), 1u);  // "index < mMaxNumIndices"
    EXPECT_EQ(manager.GetFreeCount(), 4u);
    EXPECT_EQ(manager.Get(4), nullptr);
}

TEST(Envelope, APointBeyondTheCapacityIsReportedAndDropped) {
    testsupport::AssertCounter asserts;
    Envelope<float> envelope(2);
    envelope.AddPoint(0.0f, 1.0f);
    envelope.AddPoint(1.0f, 2.0f);
    envelope.AddPoint(2.0f, 3.0f);
    EXPECT_EQ(asserts.Count(), 1u);
    ASSERT_EQ(envelope.GetNumPoints(), 2u);
    EXPECT_EQ(envelope.GetPoint(1).value, 2.0f);
}

}  // namespace

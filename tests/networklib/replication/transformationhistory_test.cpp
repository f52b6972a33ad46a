#include <gtest/gtest.h>

#include "networklib/replication/transformationhistory.h"

namespace {

TEST(TransformationHistory, WritesKeepTheResolutionAndTheMaximum) {
    TransformationHistory h(33, 99);  // at most 4 samples
    EXPECT_EQ(h.GetMaxSamples(), 4u);
    for (uint32_t t : {0u, 10u, 20u, 40u}) h.Write({float(t), 0, 0}, 0, t, false);
    EXPECT_EQ(h.GetSampleCount(), 2u);  // 0 and 40
    EXPECT_EQ(h.GetLatestTime(), 40u);
    Vector3 p;
    float a = 0;
    EXPECT_EQ(h.Sample(p, a, 20, 100), 2);
    EXPECT_FLOAT_EQ(p.x, 20.0f);  // halfway between 0 and 40

    h.Write({99, 0, 0}, 5, 40, true);  // forced at the newest time: replaces it
    h.GetLatest(p, a);
    EXPECT_EQ(p.x, 99.0f);
    EXPECT_EQ(a, 5.0f);
    h.Write({1, 0, 0}, 0, 50, true);  // forced and later: appended
    EXPECT_EQ(h.GetSampleCount(), 3u);
    for (uint32_t t : {100u, 200u, 300u}) h.Write({float(t), 0, 0}, 0, t, false);
    EXPECT_EQ(h.GetSampleCount(), 4u);
    EXPECT_FLOAT_EQ(h.GetFillRatio(), 1.0f);
    EXPECT_EQ(h.Sample(p, a, 0, 1000), 0);  // before every sample: the oldest, which is now 50
    EXPECT_EQ(p.x, 1.0f);
}

TEST(TransformationHistory, AWriteOlderThanTheNewestIsDropped) {
    TransformationHistory h(10, 1000);
    h.Write({0, 0, 0}, 0, 100, false);
    h.Write({10, 0, 0}, 0, 200, false);
    h.Write({50, 0, 0}, 0, 150, false);
    h.Write({50, 0, 0}, 0, 150, true);
    EXPECT_EQ(h.GetSampleCount(), 2u);
    EXPECT_EQ(h.GetLatestTime(), 200u);
    Vector3 p;
    float a = 0;
    ASSERT_EQ(h.Sample(p, a, 150, 300), 2);
    EXPECT_FLOAT_EQ(p.x, 5.0f);
    // Across the 32-bit wrap a later time is still later.
    TransformationHistory wrap(10, 1000);
    wrap.Write({0, 0, 0}, 0, 0xFFFFFFF0u, false);
    wrap.Write({1, 0, 0}, 0, 0x10u, false);
    EXPECT_EQ(wrap.GetSampleCount(), 2u);
}

TEST(TransformationHistory, SamplesBetweenAndAfterTheSamples) {
    TransformationHistory h(10, 1000);
    h.Write({0, 0, 0}, 10, 100, false);
    h.Write({10, 0, 20}, 350, 200, false);
    Vector3 p;
    float a = 0;
    ASSERT_EQ(h.Sample(p, a, 150, 300), 2);
    EXPECT_EQ(p, Vector3(5, 0, 10));
    EXPECT_EQ(a, 350.0f);  // without the option the later sample's angle
    h.SetInterpolateRotation(true);
    ASSERT_EQ(h.Sample(p, a, 150, 300), 2);
    EXPECT_FLOAT_EQ(a, 0.0f);  // 10 to 350 the shorter way: through 0, not through 180
    // After the newest: from it towards the caller's position.
    p = {30, 0, 20};
    a = 30;
    ASSERT_EQ(h.Sample(p, a, 250, 300), 2);
    EXPECT_EQ(p, Vector3(20, 0, 20));
    EXPECT_FLOAT_EQ(a, 370.0f);  // 350 to 30 the shorter way, halfway
    p = {7, 7, 7};
    EXPECT_EQ(h.Sample(p, a, 250, 200), 1);  // now not after the newest: unchanged
    EXPECT_EQ(p, Vector3(7, 7, 7));
    TransformationHistory empty(10, 100);
    EXPECT_EQ(empty.Sample(p, a, 250, 300), 1);
}

TEST(TransformationHistory, StationaryHistoriesCollapseAndPruningKeepsTheClosest) {
    TransformationHistory h(10, 1000);
    EXPECT_TRUE(h.CollapseIfStationary(1.0f));
    for (uint32_t i = 0; i < 4; ++i) h.Write({0.1f * float(i), 0, 0}, 0, i * 10, false);
    EXPECT_TRUE(h.IsStationary(1.0f));
    EXPECT_TRUE(h.CollapseIfStationary(1.0f));
    EXPECT_EQ(h.GetSampleCount(), 1u);
    EXPECT_EQ(h.GetLatestTime(), 30u);

    TransformationHistory moving(10, 1000);
    const float xs[] = {0, 5, 9, 10, 12, 20};
    for (uint32_t i = 0; i < 6; ++i) moving.Write({xs[i], 0, 0}, 0, i * 10, false);
    EXPECT_FALSE(moving.CollapseIfStationary(1.0f));
    EXPECT_EQ(moving.GetSampleCount(), 6u);
    EXPECT_FALSE(moving.PruneBeforeClosest({100, 0, 0}, 4.0f));
    EXPECT_EQ(moving.GetSampleCount(), 6u);
    // 9 is the first within 2 of 10.5, 10 is closer, 12 is not: the samples before 10 go.
    ASSERT_TRUE(moving.PruneBeforeClosest({10.5f, 0, 0}, 4.0f));
    EXPECT_EQ(moving.GetSampleCount(), 3u);
    Vector3 p;
    float a = 0;
    EXPECT_EQ(moving.Sample(p, a, 0, 100), 0);
    EXPECT_EQ(p.x, 10.0f);
    moving.Clear();
    EXPECT_EQ(moving.GetSampleCount(), 0u);
    EXPECT_FALSE(moving.PruneBeforeClosest({0, 0, 0}, 4.0f));
}

TEST(TransformationHistory, GrowsPastItsFirstStorageAndShrinksWhenCleared) {
    TransformationHistory h(1, 99);  // up to 100 samples
    for (uint32_t t = 0; t < 150; ++t) h.Write({float(t), 0, 0}, 0, t, false);
    EXPECT_EQ(h.GetSampleCount(), 100u);
    Vector3 p;
    float a = 0;
    EXPECT_EQ(h.Sample(p, a, 0, 200), 0);
    EXPECT_EQ(p.x, 50.0f);
    h.KeepNewestOnly();
    EXPECT_EQ(h.GetSampleCount(), 1u);
    for (uint32_t t = 150; t < 200; ++t) h.Write({float(t), 0, 0}, 0, t, false);
    EXPECT_EQ(h.GetSampleCount(), 51u);
    EXPECT_EQ(h.Sample(p, a, 175, 300), 2);
    EXPECT_EQ(p.x, 175.0f);
}

}  // namespace

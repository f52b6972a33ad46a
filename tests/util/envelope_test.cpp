/*
 * Checks an envelope, a list of time and value keys with a fixed capacity that is sampled at a
 * time t by blending neighbouring keys. Colours, floats and 2D vectors serve as value types. The
 * tests cover default values, truncation, times outside the key range, keys at equal times, and
 * misuse reported through asserts and the log.
 */
#include "util/envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_support.h"

namespace {

// Red goes into the lowest byte and alpha into the highest. Alpha is widened to unsigned first,
// since 255 << 24 does not fit a signed 32-bit int.
PackedColour Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return PackedColour::FromUInt32(r | g << 8 | b << 16 | uint32_t(a) << 24);
}

TEST(Envelope, KindsAndUnwrittenKeys) {
    Envelope<PackedColour> colour(2);
    Envelope<float> number(1);
    Envelope<Vector2> pair(1);
    EXPECT_EQ(static_cast<int>(colour.GetType()), 0);
    EXPECT_EQ(static_cast<int>(number.GetType()), 1);
    EXPECT_EQ(static_cast<int>(pair.GetType()), 2);
    EXPECT_EQ(colour.GetPoint(1).value, Rgba(0, 0, 0, 255));
    EXPECT_EQ(pair.GetPoint(0).value, Vector2(0.0f, 0.0f));
}

TEST(Envelope, ColourChannelsAreTruncatedSeparatelyBeforeTheSum) {
    Envelope<PackedColour> e(2);
    e.AddPoint(0.0f, Rgba(255, 0, 0, 255));
    e.AddPoint(1.0f, Rgba(0, 0, 255, 255));
    // Alpha shows the truncation best: both keys hold 255, yet at 0.25 the shares 191.25 and 63.75
    // become 191 + 63 = 254. NaN is expected to give the first key.
    struct Case {
        float t;
        PackedColour expected;
    };
    const Case cases[] = {
        {0.5f, Rgba(127, 0, 127, 254)},  // 127.5 + 127.5 truncated each
        {0.0f, Rgba(255, 0, 0, 255)},
        {1.0f, Rgba(0, 0, 255, 255)},
        {0.25f, Rgba(191, 0, 63, 254)},  // 191.25 + 63.75
        {-3.0f, Rgba(255, 0, 0, 255)},   // before the first key
        {7.0f, Rgba(0, 0, 255, 255)},    // after the last key
        {std::numeric_limits<float>::quiet_NaN(), Rgba(255, 0, 0, 255)},
    };
    for (const Case& c : cases) EXPECT_EQ(e.Evaluate(c.t).ToUInt32(), c.expected.ToUInt32()) << c.t;
}

TEST(Envelope, Vector2BlendsAndOneKeyHoldsEverywhere) {
    Envelope<Vector2> e(3);
    e.AddPoint(0.25f, Vector2(1.0f, 2.0f));
    e.AddPoint(0.75f, Vector2(3.0f, 0.0f));
    // Two keys at one time form a step: 0.75 itself gives the earlier key, later times the second.
    e.AddPoint(0.75f, Vector2(9.0f, 9.0f));
    EXPECT_EQ(e.Evaluate(0.0f), Vector2(1.0f, 2.0f));
    EXPECT_EQ(e.Evaluate(0.5f), Vector2(2.0f, 1.0f));
    EXPECT_EQ(e.Evaluate(0.75f), Vector2(3.0f, 0.0f));  // the first key at or after t
    EXPECT_EQ(e.Evaluate(0.9f), Vector2(9.0f, 9.0f));

    Envelope<Vector2> one(1);
    one.AddPoint(0.0f, Vector2(1.0f, 1.0f));
    for (float t : {-1.0f, 0.0f, 0.3f, 1.0f, 5.0f}) EXPECT_EQ(one.Evaluate(t), Vector2(1.0f, 1.0f));
}

TEST(Envelope, AKeyBeyondTheCapacityOrAnEmptyEvaluationIsReported) {
    testsupport::AssertCounter asserts;
    testsupport::LogCapture log;
    Envelope<float> envelope(2);
    envelope.AddPoint(0.0f, 1.0f);
    envelope.AddPoint(1.0f, 2.0f);
    envelope.AddPoint(2.0f, 3.0f);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(log.Contains("mNumDataPoints < mMaxNumDataPoints"));
    // The refused third key must not change the count or overwrite the last key.
    ASSERT_EQ(envelope.GetNumPoints(), 2u);
    EXPECT_EQ(envelope.GetPoint(1).value, 2.0f);

    Envelope<PackedColour> empty(0);
    EXPECT_EQ(empty.Evaluate(0.5f), Rgba(0, 0, 0, 255));
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_TRUE(log.Contains("mNumDataPoints > 0"));
}

}  // namespace

/*
 * Checks how entities are matched against tag filters and how the answers are remembered. A filter
 * holds up to three tag sets: tags an entity must have, tags it can't have and tags of which it
 * needs one. A 64-bit key made from the sets speeds up finding a filter's line in a table, and the
 * line number then names the filter in an entity's small cache of results. Cached results carry a
 * minute stamp, refreshed by look-ups, and expire when it falls too far behind.
 */
#include "simlib/entityfinder.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "support/test_support.h"

namespace {

TagSet Tags(std::initializer_list<uint32_t> tags) {
    TagSet set;
    for (uint32_t t : tags) set.Add(t);
    return set;
}

TEST(TagFilterTest, TagTestOfEachSet) {
    TagSet entity = Tags({1, 2, 3});
    TagSet has12 = Tags({1, 2}), has14 = Tags({1, 4}), has45 = Tags({4, 5}), empty;
    struct Case {
        TagFilter filter;
        bool passes;
    };
    // The sets stand in the order must, can't, one-of, and a null pointer leaves a test out.
    const Case cases[] = {
        {{}, true},
        {{&empty, &empty, &empty}, true},  // empty sets are absent sets
        {{&has12, nullptr, nullptr}, true},
        {{&has14, nullptr, nullptr}, false},  // must: all of them
        {{nullptr, &has45, nullptr}, true},
        {{nullptr, &has14, nullptr}, false},  // can't: none of them
        {{nullptr, nullptr, &has14}, true},   // one-of: any of them
        {{nullptr, nullptr, &has45}, false},
        {{&has12, &has45, &has14}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(PassesTagFilter(entity, c.filter), c.passes);

    // The same tag required and forbidden: nobody passes.
    TagSet a = Tags({1});
    EXPECT_FALSE(PassesTagFilter(entity, {&a, &a, nullptr}));
}

TEST(TagFilterTest, KeysMixHashesAndCounts) {
    TagSet ab = Tags({0x1111, 0x2222}), ba = Tags({0x2222, 0x1111}), a = Tags({0x1111}), c = Tags({0x3333});
    // Tags are combined by xor, so the order in which they were added doesn't change the key.
    EXPECT_EQ(ComputeTagFilterKey({&ab, nullptr, nullptr}), ComputeTagFilterKey({&ba, nullptr, nullptr}));
    TagSet empty;
    EXPECT_EQ(ComputeTagFilterKey({}), ComputeTagFilterKey({&empty, &empty, &empty}));
    EXPECT_EQ(ComputeTagFilterKey({}), 0u);
    // counts 1 must, 1 one-of, 1 can't: 1 ^ 0x10 ^ 0x100
    const uint64_t key = ComputeTagFilterKey({&a, &c, &c});
    // Worked through: 0x333300 ^ 0x1111 = 0x332211, shifted by 8 and xored with 0x3333 gives
    // 0x33222233. With the counts on top the key is 0x0111000033222233.
    EXPECT_EQ(key, (uint64_t(0x111) << 48) | ((((uint64_t(0x3333) << 8) ^ 0x1111) << 8) ^ 0x3333));
    // Forbidding a tag that is also required must change the key, or the two filters would
    // collide.
    EXPECT_NE(ComputeTagFilterKey({&a, &a, nullptr}), ComputeTagFilterKey({&a, nullptr, nullptr}));
}

TEST(QueryLineTableTest, DynamicLinesByFilterNeverTwoFiltersPerKey) {
    QueryLineTable table;
    TagSet ab = Tags({1, 2}), ba = Tags({2, 1}), a = Tags({1});
    // Looking up an unknown filter adds it and returns its new line, so lines are numbered 0, 1, 2
    // in the order of first use.
    const uint16_t first = table.FindDynamicLine({&ab, nullptr, nullptr});
    EXPECT_EQ(first, 0);
    EXPECT_EQ(table.FindDynamicLine({&ba, nullptr, nullptr}), first);  // sets compare sorted
    EXPECT_EQ(table.FindDynamicLine({&a, &a, nullptr}), 1);
    EXPECT_EQ(table.FindDynamicLine({&a, nullptr, nullptr}), 2);
    // {5, 6} has the same key as {1, 2} (same xor, same count): not cached, never mixed up.
    TagSet collide = Tags({5, 6});
    ASSERT_EQ(ComputeTagFilterKey({&collide, nullptr, nullptr}), ComputeTagFilterKey({&ab, nullptr, nullptr}));
    EXPECT_EQ(table.FindDynamicLine({&collide, nullptr, nullptr}), kNoQueryLine);
    EXPECT_EQ(table.GetDynamicCount(), 3u);

    for (uint32_t tag = 100; table.GetDynamicCount() < kMaxDynamicQueryLines; ++tag) {
        TagSet one = Tags({tag});
        // A refused filter would leave the count unchanged and the loop without an end, so this
        // stops the test at once.
        ASSERT_NE(table.FindDynamicLine({nullptr, nullptr, &one}), kNoQueryLine);
    }
    TagSet late = Tags({99});
    EXPECT_EQ(table.FindDynamicLine({nullptr, nullptr, &late}), kNoQueryLine);
    EXPECT_EQ(table.FindDynamicLine({&ab, nullptr, nullptr}), first);  // known lines still answer
}

TEST(QueryLineTableTest, RegisteredLinesAreSharedAndBounded) {
    testsupport::AssertCounter asserts;
    testsupport::LogCapture log;
    QueryLineTable table;
    TagSet a = Tags({1}), b = Tags({2});
    EXPECT_EQ(table.Register({&a, nullptr, nullptr}), 0);
    EXPECT_EQ(table.Register({&a, &b, nullptr}), 1);
    // Registering an equal filter again returns its first line and uses up no room.
    EXPECT_EQ(table.Register({&a, nullptr, nullptr}), 0);
    ASSERT_NE(table.GetRegistered(1), nullptr);
    EXPECT_TRUE(table.GetRegistered(1)->cant.Equals(&b));
    EXPECT_EQ(table.GetRegistered(2), nullptr);

    for (uint32_t tag = 100; table.GetRegisteredCount() < MAX_QUERY_LINES; ++tag) {
        TagSet one = Tags({tag});
        table.Register({&one, nullptr, nullptr});
    }
    EXPECT_EQ(asserts.Count(), 0u);
    TagSet extra = Tags({99});
    EXPECT_EQ(table.Register({&extra, nullptr, nullptr}), kNoQueryLine);
    EXPECT_TRUE(log.Contains("numRegistered < MAX_QUERY_LINES"));
    EXPECT_TRUE(log.Contains("Assert failure '0'"));
    // A known filter is still found, after the report of the full table.
    EXPECT_EQ(table.Register({&a, &b, nullptr}), 1);
    // The total covers both calls on the full table, the refused filter and the known one.
    EXPECT_EQ(asserts.Count(), 3u);
}

TEST(QueryCacheTest, StampsCountMinutesModulo256) {
    struct Case {
        uint32_t ticks;
        float fraction;
        uint8_t stamp;
    };
    // A minute is 1800 ticks, or 30 a second, and the fraction counts in seconds: 1799 ticks are
    // 59.97 s, and 0.05 s more passes the minute. 257 minutes wrap to 1.
    const Case cases[] = {
        {0, 0.0f, 0}, {1799, 0.0f, 0}, {1800, 0.0f, 1}, {1799, 0.05f, 1}, {256 * 1800, 0.0f, 0}, {257 * 1800 + 5, 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ComputeQueryStamp({c.ticks, c.fraction}), c.stamp) << c.ticks;
}

TEST(QueryCacheTest, SlotsStoreLookUpAndExpire) {
    Entity::QueryCacheSlot slots[Entity::kQueryCacheSlots];
    for (int16_t line = 0; line < 9; ++line) querycache::Store(slots, line, 10, line % 2 == 0);
    bool result = false;
    // The third number is the current stamp, which a hit writes into the slot. That is what saves
    // slots 6 and 7 from the expiry below.
    EXPECT_TRUE(querycache::Lookup(slots, 7, 12, result));
    EXPECT_FALSE(result);
    EXPECT_TRUE(querycache::Lookup(slots, 6, 11, result));
    EXPECT_TRUE(result);
    EXPECT_FALSE(querycache::Lookup(slots, 8, 12, result));  // the ninth filter found no free slot
    EXPECT_EQ(slots[7].stamp, 12);                           // a look-up refreshes the stamp

    querycache::Expire(slots, 12);  // lags: slot 6 by 1 (kept), slot 7 by 0, the rest by 2
    for (int i = 0; i < Entity::kQueryCacheSlots; ++i) EXPECT_EQ(slots[i].id, i == 6 || i == 7 ? i : -1) << i;

    // Across the wrap of the stamp the difference is still one minute.
    Entity::QueryCacheSlot wrap[Entity::kQueryCacheSlots];
    querycache::Store(wrap, 3, 255, true);
    // In 8 bits 0 - 255 is 1, so the entry stays; at stamp 1 the lag is 2 and it goes.
    querycache::Expire(wrap, 0);
    EXPECT_EQ(wrap[0].id, 3);
    querycache::Expire(wrap, 1);
    EXPECT_EQ(wrap[0].id, -1);
}

}  // namespace

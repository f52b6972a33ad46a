/*
 * Exercises TagSet, a set of 32-bit tags that holds up to 12 inline and moves to a heap array
 * beyond that. A new tag goes to the end, and the next lookup sorts the array before searching it.
 * The tests inspect storage, order and the changed flag between steps, so the order of calls
 * matters: a lookup in between alters what GetTags shows.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/test_support.h"
#include "util/hashedstring.h"
#include "util/stringbuilder.h"
#include "util/tagset.h"

namespace {

TEST(TagSet, InlineToHeapGrowth) {
    testsupport::AssertCounter asserts;
    TagSet set;
    // Multiples of 7 leave gaps, so 8 can be tested as a missing value between stored ones. The
    // 13th tag moves the set to an array of 24, and the 25th doubles that to 48.
    for (uint32_t t = 1; t <= 12; ++t) set.Add(t * 7);
    EXPECT_FALSE(set.IsOnHeap());
    set.Add(13 * 7);
    EXPECT_TRUE(set.IsOnHeap());
    EXPECT_EQ(set.GetHeapSize(), 24u);
    for (uint32_t t = 14; t <= 24; ++t) set.Add(t * 7);
    EXPECT_EQ(set.GetHeapSize(), 24u);
    set.Add(25 * 7);
    EXPECT_EQ(set.GetHeapSize(), 48u);
    EXPECT_EQ(set.GetCount(), 25u);
    for (uint32_t t = 1; t <= 25; ++t) EXPECT_TRUE(set.Contains(t * 7));
    EXPECT_FALSE(set.Contains(8));

    // Cleared, the heap array stays in use.
    set.Clear();
    EXPECT_TRUE(set.IsOnHeap());
    EXPECT_TRUE(set.IsSorted());
    set.Add(5);
    EXPECT_TRUE(set.IsOnHeap());
    EXPECT_EQ(set.GetHeapSize(), 48u);
    EXPECT_TRUE(set.Contains(5));
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST(TagSet, LazySortAndUnsignedOrder) {
    TagSet set;
    // Read as signed numbers, the two tags with the top bit set would sort before 1; they must
    // come last.
    set.Add(0x80000000u);
    set.Add(3);
    set.Add(0xFFFFFFFFu);
    set.Add(1);
    // Each Add looks the tag up first, so only the newest tag is out of order.
    EXPECT_FALSE(set.IsSorted());
    EXPECT_EQ(set.GetTags()[3], 1u);
    EXPECT_TRUE(set.Contains(3));
    EXPECT_TRUE(set.IsSorted());
    std::vector<uint32_t> out{42};
    set.AppendTo(out);
    EXPECT_EQ(out, (std::vector<uint32_t>{42, 1, 3, 0x80000000u, 0xFFFFFFFFu}));
}

TEST(TagSet, AddRemoveAndChanged) {
    TagSet set;
    EXPECT_FALSE(set.IsChanged());
    set.Add(10);
    EXPECT_TRUE(set.IsChanged());
    set.ClearChanged();
    set.Add(10);
    EXPECT_FALSE(set.IsChanged());
    EXPECT_EQ(set.GetCount(), 1u);

    set.Add(30);
    set.Add(20);
    set.ClearChanged();
    // RemoveTag returns the count from before the removal: 3 for the missing 99 and again 3 for
    // 30, although two tags then remain.
    EXPECT_EQ(set.RemoveTag(99), 3u);
    EXPECT_FALSE(set.IsChanged());
    EXPECT_EQ(set.RemoveTag(30), 3u);
    EXPECT_TRUE(set.IsChanged());
    EXPECT_EQ(set.GetCount(), 2u);
    EXPECT_EQ(set.GetTags()[0], 10u);  // order of the others kept
    EXPECT_EQ(set.GetTags()[1], 20u);
    EXPECT_FALSE(set.Contains(30));
}

TEST(TagSet, SetTests) {
    TagSet a, b, empty;
    for (uint32_t t : {5u, 1u, 9u}) a.Add(t);
    for (uint32_t t : {9u, 5u, 1u}) b.Add(t);
    EXPECT_TRUE(a.HasAllTags(empty));
    EXPECT_FALSE(a.HasAnyTag(empty));
    EXPECT_TRUE(a.Equals(&b));
    EXPECT_FALSE(a.Equals(nullptr));
    // A null set is treated as an empty one.
    EXPECT_TRUE(empty.Equals(nullptr));
    EXPECT_TRUE(a.HasAllTags(b));

    TagSet some;
    some.Add(9);
    some.Add(77);
    EXPECT_FALSE(a.HasAllTags(some));
    EXPECT_TRUE(a.HasAnyTag(some));
    b.Add(4);
    EXPECT_FALSE(a.Equals(&b));
}

TEST(TagSet, AssignCopiesBetweenInlineAndHeap) {
    TagSet big;
    for (uint32_t t = 0; t < 30; ++t) big.Add(1000 - t);
    TagSet small;
    small.Add(1);

    TagSet copy;
    copy.Assign(big);
    EXPECT_TRUE(copy.IsOnHeap());
    EXPECT_EQ(copy.GetHeapSize(), big.GetHeapSize());
    EXPECT_TRUE(copy.Equals(&big));
    EXPECT_TRUE(copy.IsChanged());
    copy = small;  // releases the heap array and goes back inline
    EXPECT_FALSE(copy.IsOnHeap());
    EXPECT_EQ(copy.GetHeapSize(), 0u);
    EXPECT_TRUE(copy.Contains(1));
    // Self-assignment must not release or clear the storage it is about to copy from.
    copy = copy;
    EXPECT_EQ(copy.GetCount(), 1u);
    TagSet constructed(big);
    // The copy has its own array, so a tag added to the source later must not appear in it.
    big.Add(5);
    EXPECT_FALSE(constructed.Contains(5));
    EXPECT_EQ(constructed.GetCount(), 30u);
}

TEST(TagSet, DebugStringUsesTheLookup) {
    auto lookup = std::make_unique<HashStringLookup>(4096);
    // The lookup is shared global state, and the one installed here dies with this test. The
    // previous pointer has to be put back, or later users would reach a destroyed object.
    HashStringLookup* previous = GetHashStringLookup();
    SetHashStringLookup(lookup.get());
    HashedString player;
    player.InitRegistered("player");
    TagSet set;
    set.Add(player.GetHash());
    set.Add(12345);
    StringBuilder sb(16);
    set.GetDebugString(sb);
    EXPECT_STREQ(sb.GetString(), "player FROMNUM ");
    SetHashStringLookup(previous);
}

}  // namespace

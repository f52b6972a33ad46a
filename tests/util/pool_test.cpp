/*
 * Checks a pool that builds objects in chunks of storage and keeps freed places on a last-in,
 * first-out list. Allocate constructs an object and Free destroys it, which a static count of
 * living objects makes visible. The pool keeps running counters, and destroying it while objects
 * are still out raises an assertion.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "util/pool.h"

namespace {

// The count is shared by the tests here, so each has to free what it allocated or the next one
// starts from a wrong number.
struct Tracked {
    static int sLive;
    std::string name = "made";
    uint64_t padding[3] = {};
    Tracked() { ++sLive; }
    ~Tracked() { --sLive; }
};
int Tracked::sLive = 0;

TEST(Pool, ChunksGrowWhenFull) {
    Pool<Tracked> pool(100);
    // The first chunk exists before anything is allocated, and the 101st object is the one that
    // needs a second.
    EXPECT_EQ(pool.GetChunkCount(), 1u);
    std::vector<Tracked*> objects;
    for (int i = 0; i < 100; ++i) objects.push_back(pool.Allocate());
    EXPECT_EQ(pool.GetChunkCount(), 1u);
    // The first chunk hands out its storage in address order.
    for (int i = 1; i < 100; ++i)
        EXPECT_EQ(reinterpret_cast<char*>(objects[i]) - reinterpret_cast<char*>(objects[i - 1]),
                  reinterpret_cast<char*>(objects[1]) - reinterpret_cast<char*>(objects[0]));
    objects.push_back(pool.Allocate());
    EXPECT_EQ(pool.GetChunkCount(), 2u);
    EXPECT_EQ(Tracked::sLive, 101);
    EXPECT_EQ(objects.back()->name, "made");
    std::set<Tracked*> distinct(objects.begin(), objects.end());
    EXPECT_EQ(distinct.size(), objects.size());
    for (Tracked* t : objects) pool.Free(t);
    EXPECT_EQ(Tracked::sLive, 0);
    EXPECT_EQ(pool.GetCurrent(), 0u);
}

TEST(Pool, LastFreedIsReusedFirstAndCountersOnlyGrow) {
    Pool<Tracked> pool(4);
    Tracked* a = pool.Allocate();
    Tracked* b = pool.Allocate();
    Tracked* c = pool.Allocate();
    pool.Free(b);
    EXPECT_EQ(Tracked::sLive, 2);
    Tracked* d = pool.Allocate();
    // b was freed last, so its place is used again. Three objects are out once more, and the peak
    // stays at 3.
    EXPECT_EQ(d, b);
    EXPECT_EQ(pool.GetPeak(), 3u);
    pool.Free(a);
    pool.Free(c);
    pool.Free(d);
    EXPECT_EQ(pool.GetPeak(), 3u);
    EXPECT_EQ(pool.GetNumAllocs(), 4u);
    EXPECT_EQ(pool.GetNumFrees(), 4u);
    EXPECT_EQ(pool.GetCurrent(), 0u);
    // Freed in the order a, c, d: the next allocations come back in reverse.
    EXPECT_EQ(pool.Allocate(), d);
    EXPECT_EQ(pool.Allocate(), c);
    EXPECT_EQ(pool.Allocate(), a);
    EXPECT_EQ(pool.GetChunkCount(), 1u);
    // The pool has to be empty when it is destroyed, or its check on mCurrent fails.
    pool.Free(a);
    pool.Free(c);
    pool.Free(d);
}

TEST(Pool, DestroyedWithLiveObjectsReportsAndFreesStorage) {
    testsupport::AssertCounter asserts;
    testsupport::LogCapture log;
    {
        Pool<int> pool(8);
        // 20 objects do not fit in a first chunk of 8, so more than one chunk has to be released.
        for (int i = 0; i < 20; ++i) *pool.Allocate() = i;
    }
    // One assertion for the whole pool, not one for each of the 20 objects left.
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(log.Contains("mCurrent == 0"));
    // The sanitizer's leak check confirms that the chunks were released.
}

TEST(Pool, ForeignAndNullPointersAreRefused) {
    testsupport::AssertCounter asserts;
    Pool<Tracked> pool(2);
    Tracked outside;
    pool.Free(&outside);
    pool.Free(nullptr);
    // The two calls together raise a single assertion, and neither counts as a free.
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(pool.GetNumFrees(), 0u);
    // The refused object was not destroyed. It lives on the stack, so the language runs its
    // destructor at the end of the scope.
    EXPECT_EQ(Tracked::sLive, 1);
}

}  // namespace

/*
 * Checks case-blind string hashing, the hash-to-text lookup and the string objects that resolve
 * their text through it. An object keeps a hash and asks the lookup installed by
 * SetHashStringLookup for the spelling, then holds on to the pointer it got. Because that lookup
 * is global, the tests depend on which one is installed at each step. Small fixed pool sizes make
 * the in-place overwrite, the move to a new place and the out-of-space answer observable, and the
 * last test registers names from eight threads.
 */
#include "util/hashedstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

using testsupport::LogCapture;

namespace {

TEST(HashStringNoCase, KnownValues) {
    struct Case {
        const char* text;
        uint32_t hash;
    };
    const Case cases[] = {
        {"abc", 807794786u},
        {"ABC", 0x3025F862u},
        {"aBc", 0x3025F862u},
        {"\xC3", 0xFFFFFFC3u},  // a byte above 0x7F counts as a negative value
        {"", 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HashStringNoCase(c.text), c.hash);
        EXPECT_EQ(HashStringNoCase(std::string_view(c.text)), c.hash);
    }
    EXPECT_EQ(HashStringNoCase(static_cast<const char*>(nullptr)), 0u);
    // Fails the build, not the run, if the hash can no longer be evaluated at compile time.
    static_assert(HashStringNoCase("abc") == 807794786u);
}

TEST(HashedString, WithoutLookupReadsFromNum) {
    // The FROMNUM answers below depend on no lookup being installed, so the test stops here if one
    // is.
    ASSERT_EQ(GetHashStringLookup(), nullptr);
    HashedString name("player");
    EXPECT_STREQ(name.GetString(), "FROMNUM");
    EXPECT_EQ(HashedString("PLAYER"), name);
    EXPECT_STREQ(HashedString().GetString(), "");

    HashedString registered;
    // With no lookup to store the text in, registering leaves just the hash, and the text reads as
    // FROMNUM.
    registered.InitRegistered("player");
    EXPECT_STREQ(registered.GetString(), "FROMNUM");

    // The answer is cached: a lookup that appears later does not change it.
    HashStringLookup lookup;
    SetHashStringLookup(&lookup);
    lookup.Add(name.GetHash(), "player", false);
    EXPECT_STREQ(name.GetString(), "FROMNUM");
    // A new object has no cached answer, so it asks the lookup and finds the text.
    EXPECT_STREQ(HashedString("player").GetString(), "player");
}

TEST(HashStringLookup, RegistersFindsAndOverwrites) {
    LogCapture capture;
    HashStringLookup lookup;
    SetHashStringLookup(&lookup);

    HashedString first;
    first.InitRegistered("Hero");
    EXPECT_STREQ(first.GetString(), "Hero");
    // The key ignores case but the stored text does not: "hero" finds the spelling that was
    // registered, "Hero".
    EXPECT_STREQ(lookup.Find(HashStringNoCase("hero")), "Hero");
    EXPECT_STREQ(lookup.Find(12345), "FROMNUM");

    // Same hash, other spelling: kept without overwrite, replaced in place with it.
    HashedString second;
    second.InitRegistered("HERO");
    EXPECT_STREQ(second.GetString(), "Hero");
    EXPECT_EQ(capture.Count("Overwriting"), 0u);
    HashedString third;
    third.InitRegisteredOverwrite("HERO");
    EXPECT_STREQ(third.GetString(), "HERO");
    EXPECT_STREQ(first.GetString(), "HERO");  // the cached pointer shares the pool place
    EXPECT_TRUE(capture.Contains("[WARNING]: Overwriting hash string lookup [Hero] with [HERO]"));
    third.InitRegisteredOverwrite("HERO");
    EXPECT_EQ(capture.Count("Overwriting"), 1u);  // equal text: nothing to report

    EXPECT_EQ(lookup.GetEntryCount(), 1u);
    // Clears the global pointer so that it does not carry this local lookup into the next test.
    SetHashStringLookup(nullptr);
}

TEST(HashStringLookup, LongerOverwriteGetsItsOwnPlace) {
    LogCapture capture;
    HashStringLookup lookup;
    const uint32_t hash = 42;
    // "ab" takes 3 bytes with its terminator and the longer text 19, so writing it in place would
    // run into the neighbour's bytes. The old bytes stay as they were, which keeps pointers handed
    // out earlier readable.
    const char* shortText = lookup.Add(hash, "ab", false);
    const char* neighbour = lookup.Add(43, "neighbour", false);
    const char* longer = lookup.Add(hash, "a much longer text", true);
    EXPECT_STREQ(longer, "a much longer text");
    EXPECT_NE(longer, shortText);
    EXPECT_STREQ(lookup.Find(hash), "a much longer text");
    EXPECT_STREQ(neighbour, "neighbour");
    EXPECT_STREQ(lookup.Find(43), "neighbour");
    EXPECT_STREQ(shortText, "ab");
}

TEST(HashStringLookup, OutOfSpace) {
    LogCapture capture;
    HashStringLookup lookup(8);
    EXPECT_STREQ(lookup.Add(1, "abcdef", false), "abcdef");  // 7 bytes of 8
    // One byte is left and "xy" needs three. The answer is a fixed text and no entry is made, so
    // finding hash 2 later gives FROMNUM.
    EXPECT_STREQ(lookup.Add(2, "xy", false), "OUTOFSPACE");
    EXPECT_TRUE(capture.Contains("[WARNING]: Hash string lookup out of space"));
    EXPECT_EQ(lookup.GetEntryCount(), 1u);
    EXPECT_STREQ(lookup.Find(2), "FROMNUM");
    EXPECT_STREQ(lookup.Add(3, "", false), "");  // the last byte still fits an empty text
    // A longer overwrite that cannot get a place keeps the stored text.
    EXPECT_STREQ(lookup.Add(1, "abcdefgh", true), "OUTOFSPACE");
    EXPECT_STREQ(lookup.Find(1), "abcdef");
}

TEST(HashStringLookup, ManyThreadsRegisterAtOnce) {
    HashStringLookup lookup;
    SetHashStringLookup(&lookup);
    constexpr int kThreads = 8;
    constexpr int kNames = 500;
    std::vector<std::thread> threads;
    // Half the names are shared by all threads, half are each thread's own.
    auto nameOf = [](int thread, int i) {
        // Odd numbers give shared names and even numbers give names that carry the thread's
        // number, for example "shared_3" and "own_5_4".
        return (i % 2 ? "shared_" : "own_" + std::to_string(thread) + "_") + std::to_string(i);
    };
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, nameOf] {
            for (int i = 0; i < kNames; ++i) {
                std::string text = nameOf(t, i);
                HashedString name;
                name.InitRegistered(text.c_str());
                // Comparing the text also catches two names with one hash, since the later one
                // would read back the earlier one's text.
                if (std::strcmp(name.GetString(), text.c_str()) != 0) ADD_FAILURE() << text;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // 8 threads with 250 names of their own make 2000, and the 250 shared names count once, so
    // 2250 entries.
    EXPECT_EQ(lookup.GetEntryCount(), static_cast<size_t>(kThreads * kNames / 2 + kNames / 2));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kNames; ++i) {
            std::string text = nameOf(t, i);
            if (std::strcmp(lookup.Find(HashStringNoCase(text.c_str())), text.c_str()) != 0) ADD_FAILURE() << text;
        }
    // The lowest and highest possible hashes were not registered, so they must read as unknown and
    // not match some unused place.
    EXPECT_STREQ(lookup.Find(0), "FROMNUM");
    EXPECT_STREQ(lookup.Find(0xFFFFFFFFu), "FROMNUM");
    SetHashStringLookup(nullptr);
}

}  // namespace

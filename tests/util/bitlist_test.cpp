/*
 * Checks a bit list's word count, bit placement and fill value, then that out-of-range indexes
 * raise an assert and a log line while the stored bits stay unchanged.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "util/bitlist.h"

namespace {

TEST(BitList, WordsAndBits) {
    // The counts fit size / 32 + 1, so an exact multiple of 32 still gets an extra word.
    EXPECT_EQ(BitList(32, false).WordCount(), 2u);
    EXPECT_EQ(BitList(0, false).WordCount(), 1u);
    EXPECT_EQ(BitList(33, false).WordCount(), 2u);

    BitList bits(40, false);
    bits.Set(0);
    bits.Set(33);
    EXPECT_TRUE(bits.Test(0));
    EXPECT_FALSE(bits.Test(1));
    EXPECT_TRUE(bits.Test(33));
    EXPECT_EQ(bits.Words()[0], 1u);
    // Bit 33 is bit 1 of word 1, hence 2.
    EXPECT_EQ(bits.Words()[1], 2u);

    BitList full(5, true);
    EXPECT_TRUE(full.Test(4));
    EXPECT_EQ(full.Words()[0], 0xFFFFFFFFu);
}

TEST(BitList, OutOfRangeIsReportedAndIgnored) {
    testsupport::AssertCounter asserts;
    testsupport::LogCapture log;
    BitList bits(8, false);
    bits.Set(8);
    bits.Set(-1);
    EXPECT_FALSE(bits.Test(100));
    EXPECT_EQ(asserts.Count(), 3u);
    EXPECT_TRUE(log.Contains("i < m_size"));
    EXPECT_TRUE(log.Contains("i >= 0"));
    EXPECT_EQ(bits.Words()[0], 0u);
}

}  // namespace

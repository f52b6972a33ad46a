/*
 * Exercises StringBuilder by appending past its starting capacity and checking text, length and
 * capacity afterwards. The appenders can be chained, and growth happens inside them without a
 * separate call.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/test_support.h"
#include "util/stringbuilder.h"

namespace {

TEST(StringBuilder, AppendDoublesCapacityAndKeepsText) {
    StringBuilder sb(255);
    const std::string text(300, 'x');
    // 300 characters do not fit in 255, and a single doubling to 510 is enough.
    sb.Append(text.c_str());
    EXPECT_EQ(sb.GetCapacity(), 510);
    EXPECT_EQ(std::string(sb.GetString()), text);
    EXPECT_EQ(sb.GetLength(), 300);
}

TEST(StringBuilder, TypedAppendersChain) {
    StringBuilder sb(8);
    // Floats are written with two decimals, so 12.345f is rounded to 12.35.
    sb.Append("Pos=(").AppendFloat(1.5f).Append(",").AppendFloat(12.345f).Append(") ");
    sb.AppendInt(-7).Append(" ").AppendUInt(4000000000u).Append(" ").AppendUInt64(18446744073709551615ull);
    sb.AppendString(std::string("|end"));
    EXPECT_STREQ(sb.GetString(), "Pos=(1.50,12.35) -7 4000000000 18446744073709551615|end");
}

TEST(StringBuilder, EmptyTextWritesOnlyTheTerminator) {
    StringBuilder sb(4);
    sb.Append("ab").Append("").Append(nullptr);
    EXPECT_STREQ(sb.GetString(), "ab");
    EXPECT_EQ(sb.GetLength(), 2);
}

TEST(StringBuilder, ZeroCapacityAndHugeFloatsStayInBounds) {
    testsupport::AssertCounter asserts;
    // Doubling alone never leaves zero, so this start needs its own way to grow.
    StringBuilder zero(0);
    zero.Append("grows from nothing");
    EXPECT_STREQ(zero.GetString(), "grows from nothing");

    // "%2.2f" of 3e38 has 42 characters, more than the 24-byte reserve.
    StringBuilder sb(10);
    sb.AppendFloat(3e38f).AppendFloat(-3e38f);
    // The two numbers take 42 and 43 characters, 85 in all, plus the terminator.
    char expected[128];
    std::snprintf(expected, sizeof expected, "%2.2f%2.2f", double(3e38f), double(-3e38f));
    EXPECT_STREQ(sb.GetString(), expected);
    EXPECT_LE(sb.GetLength(), sb.GetCapacity());
    EXPECT_EQ(asserts.Count(), 0u);
}

}  // namespace

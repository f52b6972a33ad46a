/*
 * Checks filtering with no store: failure is reported, the text stays unchanged, and the raw call
 * still fills its buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/store/textfilter.h"
#include "transport/netid.h"

namespace {

TEST(TextFilter, WithoutStoreNothingIsFiltered) {
    NetID sender;
    ASSERT_TRUE(sender.FromString("76561198000000001", 17));
    std::string text = "hello there";
    EXPECT_FALSE(FilterTextThroughPlatform(text, 0, sender));
    EXPECT_EQ(text, "hello there");

    char small[4];
    // Three characters plus the terminator fill four bytes.
    EXPECT_EQ(StoreFilterText(0, 1, "longer text", small, sizeof small), 0);
    EXPECT_STREQ(small, "lon");
}

}  // namespace

// The storage cache's checksum: its check values, continuing over pieces, and data missing.
#include "systemlib/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_support.h"

namespace {

TEST(Crc32, CheckValuesAndTable) {
    EXPECT_EQ(Crc32::TableEntry(0), 0u);
    EXPECT_EQ(Crc32::TableEntry(1), 0x0112FE7Au);
    EXPECT_EQ(Crc32::Compute("abc", 3), 0x6AA6B148u);
    EXPECT_EQ(Crc32::Compute("123456789", 9), 0x96E7282Cu);
    EXPECT_EQ(Crc32::Compute("", 0), 0u);  // initial value 0, no final exclusive-or
}

TEST(Crc32, PiecesContinueTheSameChecksum) {
    const char* text = "the quick brown fox";
    const size_t length = std::strlen(text);
    const uint32_t whole = Crc32::Compute(text, length);
    // Both ends are included: split 0 continues from the checksum of nothing, which is 0, and
    // split == length adds an empty piece.
    for (size_t split = 0; split <= length; ++split)
        EXPECT_EQ(Crc32::Update(Crc32::Compute(text, split), text + split, length - split), whole) << split;
}

TEST(Crc32, LengthWithoutDataIsReported) {
    testsupport::AssertCounter asserts;
    EXPECT_EQ(Crc32::Update(0x1234u, nullptr, 0), 0x1234u);
    EXPECT_EQ(asserts.Count(), 0u);
    // Five bytes are claimed but there is no data, so the running checksum comes back unchanged
    // and one assertion is counted. A null pointer with length 0, as above, is just an empty piece
    // and counts none.
    EXPECT_EQ(Crc32::Update(0x1234u, nullptr, 5), 0x1234u);
    EXPECT_EQ(asserts.Count(), 1u);
}

}  // namespace

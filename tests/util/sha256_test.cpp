/*
 * Checks the SHA-256 class against fixed digests in two ways: whole messages through HashText, and
 * one long message fed through Update in pieces and then read with HexDigest. Both tests repeat
 * calls on the same object, so state left over from an earlier hash shows up as a wrong digest.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/sha256.h"

namespace {

struct Vector {
    std::string message;
    const char* digest;
};

// FIPS 180-4 examples and lengths around the padding boundary.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
    {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
    {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
};

// 55 bytes is the longest message that still fits one 64-byte block with its padding byte and
// 8-byte length (55 + 1 + 8); 56 bytes need a second block.
TEST(SHA256, StandardVectors) {
    SHA256 sha;
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.message.size());
        EXPECT_EQ(sha.HashText(v.message), v.digest);
        EXPECT_EQ(sha.HashText(v.message), v.digest);  // the same object, reset each time
    }
}

TEST(SHA256, PiecewiseUpdatesMatchOneShot) {
    // A million 'a' fed in uneven pieces that straddle the block buffer.
    SHA256 sha;
    const std::string piece(997, 'a');
    uint64_t fed = 0;
    while (fed < 1000000) {
        // The first piece has 997 bytes; 997 % 7 is 3, so the next has 994. Neither is a multiple
        // of 64, and the minimum trims the last piece to end at exactly 1000000.
        const uint64_t n = std::min<uint64_t>(piece.size() - (fed % 7), 1000000 - fed);
        sha.Update(piece.data(), n);
        fed += n;
    }
    EXPECT_EQ(sha.HexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(sha.HexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // An explicit Finish after the digest has been read must not pad the data again.
    sha.Finish();
    EXPECT_EQ(sha.HexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace

/*
 * Checks the byte scrambling of texture data in memory and the path mapping from .zip to .dyn.
 * Known byte runs go through Unscramble and are compared with the class's own permutation and mask
 * tables, so a change to either table is followed automatically. A second test runs Scramble and
 * then Unscramble and expects the starting bytes back.
 */
#include "renderlib/dyntexturefile.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// The values rise by one from 0x30, so up to 256 bytes are all distinct and a moved byte shows.
std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), uint8_t(0x30));
    return bytes;
}

TEST(DynTextureFile, OnlyBlocksEndingBeforeTheEndAreUnscrambled) {
    struct Case {
        size_t size;
        // A block that ends exactly at the end stays as stored: size 16 changes 8 bytes, size 17
        // changes 16.
        size_t treated;  // leading bytes that change
    } cases[] = {{0, 0}, {5, 0}, {8, 0}, {9, 8}, {16, 8}, {17, 16}, {24, 16}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = Bytes(c.size);
        DynTextureFile::Unscramble(bytes.data(), bytes.size());
        const std::vector<uint8_t> stored = Bytes(c.size);
        for (size_t i = 0; i < c.size; ++i) {
            if (i >= c.treated) { EXPECT_EQ(bytes[i], stored[i]) << c.size << " " << i; }
        }
        if (c.treated) {
            EXPECT_NE(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
                      std::vector<uint8_t>(stored.begin(), stored.begin() + 8));
            // Output byte i of a block is input byte kPermutation[i] masked.
            for (size_t i = 0; i < 8; ++i) {
                EXPECT_EQ(bytes[i], stored[DynTextureFile::kPermutation[i]] ^ DynTextureFile::kMask[i]);
            }
        }
    }
}

TEST(DynTextureFile, ScrambleIsTheInverseAndNeverStartsWithTheZipSignature) {
    for (size_t n : {0u, 7u, 8u, 9u, 16u, 17u, 100u}) {
        std::vector<uint8_t> bytes = Bytes(n);
        if (n >= 4) bytes[0] = 'P', bytes[1] = 'K', bytes[2] = 3, bytes[3] = 4;
        const std::vector<uint8_t> plain = bytes;
        DynTextureFile::Scramble(bytes.data(), bytes.size());
        // Up to 8 bytes no block is touched, so the signature would still be there.
        if (n > 8) { EXPECT_FALSE(DynTextureFile::IsPlain(bytes.data(), bytes.size())) << n; }
        DynTextureFile::Unscramble(bytes.data(), bytes.size());
        EXPECT_EQ(bytes, plain) << n;
    }
    const uint8_t pk[] = {'P', 'K'}, p[] = {'P', 'X'};
    EXPECT_TRUE(DynTextureFile::IsPlain(pk, 2));
    EXPECT_FALSE(DynTextureFile::IsPlain(p, 2));  // P without K is scrambled
    EXPECT_FALSE(DynTextureFile::IsPlain(pk, 1));
    EXPECT_EQ(DynTextureFile::PathFor("anim/hero.zip"), "anim/hero.dyn");
}

}  // namespace

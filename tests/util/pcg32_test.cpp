/*
 * Compares the engine's random numbers, draw by draw, with a small reference generator. Both sides
 * start from the same state, so a single extra or skipped draw makes all that follows disagree.
 * Covered are the raw output, seeding, the separate state of each thread, and the two functions
 * that reject some outputs to keep their results evenly spread.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "util/pcg32.h"

namespace {

// The published reference algorithm, written out independently of the engine's code.
struct RefPcg {
    uint64_t state = 0, inc = 0;
    // The output is made from the state before the step: its high bits are mixed down to 32 and
    // rotated by the top five bits.
    uint32_t Next() {
        uint64_t old = state;
        state = old * 6364136223846793005ULL + inc;
        uint32_t xs = uint32_t(((old >> 18) ^ old) >> 27);
        uint32_t rot = uint32_t(old >> 59);
        // The mask turns a left shift of 32 into 0 when rot is 0, since shifting a 32-bit value by
        // 32 is undefined.
        return (xs >> rot) | (xs << ((32 - rot) & 31));
    }
    void Seed(uint64_t initstate, uint64_t initseq) {
        state = 0;
        // The increment must be odd for the generator to run through its full period, hence the
        // forced low bit.
        inc = (initseq << 1) | 1;
        Next();
        state += initstate;
        Next();
    }
};

std::vector<uint32_t> Draw(int n) {
    std::vector<uint32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(pcg32_rand32());
    return out;
}

// The generator is taken by value, so drawing does not advance the caller's copy.
std::vector<uint32_t> RefDraw(RefPcg rng, int n) {
    std::vector<uint32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(rng.Next());
    return out;
}

TEST(Pcg32, ReferenceOutputsOfThePublishedDemo) {
    // pcg32-demo, seeded with (42, 54).
    pcg32_random_t rng;
    RefPcg ref;
    ref.Seed(42, 54);
    // The state is copied in ready-made, so this test covers the output step without the engine's
    // own seeding.
    rng.state = ref.state;
    rng.inc = ref.inc;
    const uint32_t expected[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
    for (uint32_t e : expected) EXPECT_EQ(pcg32_random_r(&rng), e);
}

TEST(Pcg32, SrandMatchesReferenceSeedingForFixedSeeds) {
    const uint32_t seeds[] = {0u, 1u, 42u, 123456789u, 0xFFFFFFFFu};
    for (uint32_t seed : seeds) {
        SCOPED_TRACE(seed);
        RefPcg ref;
        ref.Seed(seed, 0xDA3E39CB94B95BDBULL);
        EXPECT_EQ(ref.inc, 0xB47C73972972B7B7ULL);
        // The first step from zero leaves state = inc, and the second gives (inc + seed) *
        // multiplier + inc. The seed enters as one product and the rest is the same constant for
        // every seed.
        EXPECT_EQ(ref.state, uint64_t(seed) * 0x5851F42D4C957F2DULL - 0x3D657CC62BC341EULL);
        pcg32_srand(seed);
        EXPECT_EQ(Draw(64), RefDraw(ref, 64));
    }
}

TEST(Pcg32, ThreadsHaveIndependentState) {
    pcg32_srand(42);
    const uint32_t first = pcg32_rand32();
    // Here 0xDA3E39CB94B95BDB is the increment itself. In seeding the same number is the sequence,
    // which is shifted left and made odd first, so the two streams differ.
    RefPcg initial{0x853C49E6748FEA9BULL, 0xDA3E39CB94B95BDBULL};
    std::vector<uint32_t> fresh, seeded;
    std::thread t([&] {
        fresh = Draw(16);  // never seeded: the reference initial values
        pcg32_srand(7);
        seeded = Draw(16);
    });
    t.join();
    EXPECT_EQ(fresh, RefDraw(initial, 16));
    RefPcg seven;
    seven.Seed(7, 0xDA3E39CB94B95BDBULL);
    EXPECT_EQ(seeded, RefDraw(seven, 16));
    // The other thread's draws and seeding left this thread's sequence where it was.
    RefPcg ref;
    ref.Seed(42, 0xDA3E39CB94B95BDBULL);
    // Skips the draw that went into first, so the comparison is between second draws.
    ref.Next();
    EXPECT_EQ(pcg32_rand32(), ref.Next());
    EXPECT_NE(first, 0u);
}

TEST(Pcg32, RandSkipsSmallOutputsAndStaysBelow32767) {
    pcg32_srand(99);
    RefPcg ref;
    ref.Seed(99, 0xDA3E39CB94B95BDBULL);
    for (int i = 0; i < 20000; ++i) {
        uint32_t r;
        do r = ref.Next();
        while (r < 4);
        const int v = pcg32_rand();
        ASSERT_EQ(v, int(r % 0x7FFF));
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 32767);
    }
}

TEST(Pcg32, BoundedRand) {
    pcg32_srand(5);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(pcg32_boundedrand(1), 0u);
    // Rejects the outputs below (2^32 - bound) % bound and takes the rest modulo bound.
    const uint32_t bounds[] = {2u, 17u, 1000u, 0x80000001u};
    for (uint32_t bound : bounds) {
        SCOPED_TRACE(bound);
        pcg32_random_t rng{0x853C49E6748FEA9BULL, 0xDA3E39CB94B95BDBULL};
        RefPcg ref{rng.state, rng.inc};
        const uint32_t threshold = (0u - bound) % bound;
        for (int i = 0; i < 2000; ++i) {
            uint32_t r;
            do r = ref.Next();
            while (r < threshold);
            ASSERT_EQ(pcg32_boundedrand_r(&rng, bound), r % bound);
        }
    }
    pcg32_random_t rng{1, 3};
    EXPECT_EQ(pcg32_boundedrand_r(&rng, 0), 0u);  // an empty range answers 0 instead of dividing by zero
}

}  // namespace

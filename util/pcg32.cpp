#include "util/pcg32.h"

namespace {

constexpr uint64_t kMultiplier = 0x5851F42D4C957F2DULL;

// The reference generator's initial values: threads that are never seeded agree.
thread_local pcg32_random_t tRng = {0x853C49E6748FEA9BULL, 0xDA3E39CB94B95BDBULL};

}  // namespace

extern "C" {

uint32_t pcg32_random_r(pcg32_random_t* rng) {
    const uint64_t old = rng->state;
    rng->state = old * kMultiplier + rng->inc;
    const uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
    const uint32_t rot = static_cast<uint32_t>(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((-rot) & 31u));
}

uint32_t pcg32_rand32(void) { return pcg32_random_r(&tRng); }

int pcg32_rand(void) {
    uint32_t r;
    do {
        r = pcg32_random_r(&tRng);
    } while (r < 4);
    return static_cast<int>(r % 0x7FFFu);
}

uint32_t pcg32_boundedrand_r(pcg32_random_t* rng, uint32_t bound) {
    if (bound == 0) return 0;  // an empty range has no uniform draw; answer 0 rather than divide by zero
    const uint32_t threshold = (0u - bound) % bound;
    for (;;) {
        const uint32_t r = pcg32_random_r(rng);
        if (r >= threshold) return r % bound;
    }
}

uint32_t pcg32_boundedrand(uint32_t bound) { return pcg32_boundedrand_r(&tRng, bound); }

void pcg32_srand(uint32_t seed) {
    // The reference seeding folded into constants: inc = (0xDA3E39CB94B95BDB << 1) | 1;
    // state = 0; step; state += seed; step.
    tRng.inc = 0xB47C73972972B7B7ULL;
    tRng.state = static_cast<uint64_t>(seed) * kMultiplier - 0x3D657CC62BC341EULL;
}

}  // extern "C"

#pragma once
// PCG32 (PCG-XSH-RR, 64-bit state, 32-bit output): every pseudo-random number of the engine.
// Each thread draws from its own state, so a draw never advances another thread's sequence.
// The client program exports pcg32_rand and pcg32_srand (client/exports.list).
#include <cstdint>

extern "C" {

struct pcg32_random_t {
    uint64_t state;
    uint64_t inc;  // always odd
};

// The next raw 32-bit output of the calling thread's generator.
uint32_t pcg32_rand32(void);
// The next output that is 4 or more, modulo 0x7FFF: 0 to 32766.
int pcg32_rand(void);
// A uniform value in [0, bound) without modulo bias; bound must not be 0.
uint32_t pcg32_boundedrand(uint32_t bound);
uint32_t pcg32_boundedrand_r(pcg32_random_t* rng, uint32_t bound);
// One step of a given state.
uint32_t pcg32_random_r(pcg32_random_t* rng);
// Seeds the calling thread's generator (sequence constant 0xDA3E39CB94B95BDB).
void pcg32_srand(uint32_t seed);

}  // extern "C"

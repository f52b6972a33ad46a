#pragma once
// Coherent noise for the procedural parts of the game: one layer per call, no seed, the fixed
// permutation of the reference improved-noise implementation. Layering is up to the callers.
#include <cstdint>

// Three-dimensional improved Perlin noise in double precision, mapped to (n + 1) * 0.5.
// Read-only after construction, so any thread may call Noise without a lock.
class PerlinNoise {
public:
    PerlinNoise();
    virtual ~PerlinNoise();

    double Noise(double x, double y, double z) const;

private:
    // The permutation written twice, so every index the algorithm forms (at most 511) fits.
    int32_t p[512];
};

// The process's one PerlinNoise, which the "perlin" script function and world generation read.
// The game creates it at start-up on the main thread and clears it at shutdown; null between.
PerlinNoise* GetPerlinNoise();
void SetPerlinNoise(PerlinNoise* noise);
// The shared noise, or before the game made it one of the module's own, which answers the same.
const PerlinNoise& GetPerlinNoiseOrDefault();

// One-dimensional simplex noise in single precision. When derivative is not null, the
// analytic d(value)/dx is written through it. Reads only constant data.
float SimplexNoise1D(float x, float* derivative);

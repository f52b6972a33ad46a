/*
 * Computes gradient noise in three dimensions and in one, both from a fixed permutation table that
 * repeats every 256 cells. Each evaluation finds the lattice cell, hashes its corners to
 * gradients, and combines their contributions by faded interpolation in 3D or by fading kernels in
 * 1D. The shared PerlinNoise is held by an atomic pointer without ownership, and a function-local
 * instance stands in while that pointer is null.
 */
#include "mathlib/noise.h"

#include <atomic>
#include <cmath>

namespace {

// The reference permutation of 0-255, written twice.
#define GLR_NOISE_PERMUTATION                                                                                          \
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99, 37, 240,  \
        21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, 57, 177, 33,   \
        88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158,  \
        231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25, 63,   \
        161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86, 164, 100,     \
        109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212, 207, 206, \
        59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70, 221, 153,   \
        101, 155, 167, 43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218,     \
        246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107,   \
        49, 192, 214, 31, 181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205,    \
        93, 222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180

constexpr uint8_t kPermutation[512] = {GLR_NOISE_PERMUTATION, GLR_NOISE_PERMUTATION};

#undef GLR_NOISE_PERMUTATION

// Storing a new pointer neither deletes nor waits for users of the old one, so the object must
// outlive every reader that has already fetched it.
std::atomic<PerlinNoise*> gPerlinNoise{nullptr};

// floor(x) & 255 for a whole number f = floor(x). Whole numbers outside the int range (and
// non-finite input from scripts) must not reach an int conversion; the lattice repeats every 256.
inline int LatticeCell(double f) {
    // The mask also wraps negative cells: -1 becomes 255, next to cell 0, so the pattern continues
    // across zero.
    if (f >= -2147483648.0 && f < 2147483648.0) return static_cast<int>(f) & 255;
    if (!std::isfinite(f)) return 0;
    // fmod keeps the sign of f, so a negative remainder is shifted up: -2147483649 leaves -1,
    // which becomes 255.
    double r = std::fmod(f, 256.0);
    return static_cast<int>(r < 0 ? r + 256.0 : r) & 255;
}

// Runs from 0 to 1 with zero first and second derivatives at both ends, so neighbouring cells join
// smoothly. Fade(0.5) is 0.5.
inline double Fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }

inline double Lerp(double t, double a, double b) { return a + t * (b - a); }

inline double Grad(int hash, double x, double y, double z) {
    // The low four bits choose a direction towards a cube edge, and the dot product reduces to two
    // signed coordinates: 0 gives x + y and 5 gives -x + z. Twelve directions fill sixteen codes,
    // so four occur twice.
    int h = hash & 15;
    double g1 = h < 8 ? x : y;
    double g2 = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) ? -g1 : g1) + ((h & 2) ? -g2 : g2);
}

inline float SimplexGradient(int i) {
    // Bit 3 is the sign and the low three bits the size, so the slope is between 1 and 8 either
    // way and never zero.
    int h = kPermutation[i & 255] & 15;
    float g = 1.0f + static_cast<float>(h & 7);
    return (h & 8) ? -g : g;
}

}  // namespace

PerlinNoise::PerlinNoise() {
    for (int i = 0; i < 512; ++i) p[i] = kPermutation[i];
}

PerlinNoise::~PerlinNoise() = default;

double PerlinNoise::Noise(double x, double y, double z) const {
    double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    int X = LatticeCell(fx);
    int Y = LatticeCell(fy);
    int Z = LatticeCell(fz);
    // Positions within the cell, from 0 up to 1. An infinite or NaN coordinate turns into NaN
    // here, and so does the result.
    x -= fx;
    y -= fy;
    z -= fz;
    double u = Fade(x), v = Fade(y), w = Fade(z);

    // Chained lookups hash the eight corners, A for the x side and B for the x + 1 side. Table
    // values and cells are at most 255, so a sum is at most 510 and the + 1 neighbour at most 511,
    // the last index.
    int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
    int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;

    double n = Lerp(w,
                    Lerp(v, Lerp(u, Grad(p[AA], x, y, z), Grad(p[BA], x - 1, y, z)),
                         Lerp(u, Grad(p[AB], x, y - 1, z), Grad(p[BB], x - 1, y - 1, z))),
                    Lerp(v, Lerp(u, Grad(p[AA + 1], x, y, z - 1), Grad(p[BA + 1], x - 1, y, z - 1)),
                         Lerp(u, Grad(p[AB + 1], x, y - 1, z - 1), Grad(p[BB + 1], x - 1, y - 1, z - 1))));
    // At whole-number coordinates every weight and the one surviving gradient term are zero, so
    // the result is exactly 0.5. Callers need fractional coordinates to see any variation.
    return (n + 1.0) * 0.5;
}

PerlinNoise* GetPerlinNoise() { return gPerlinNoise.load(std::memory_order_acquire); }

// The release store pairs with the acquire load in GetPerlinNoise, so a thread that sees the
// pointer also sees the filled table.
void SetPerlinNoise(PerlinNoise* noise) { gPerlinNoise.store(noise, std::memory_order_release); }

const PerlinNoise& GetPerlinNoiseOrDefault() {
    // The pointer is read once and kept, since a second read could return null after a concurrent
    // clear.
    if (const PerlinNoise* shared = GetPerlinNoise()) return *shared;
    // The permutation is fixed, so a private one answers exactly as the shared one would.
    static const PerlinNoise fallback;
    return fallback;
}

float SimplexNoise1D(float x, float* derivative) {
    if (std::isnan(x)) {
        if (derivative) *derivative = x;
        return x;
    }
    // Beyond 2^24 every float is whole and the table repeats every 256, so a huge x reduces
    // to the same cell without an out-of-range int conversion.
    if (std::fabs(x) >= 16777216.0f) x = std::isinf(x) ? 0.0f : std::fmod(x, 256.0f);
    // Truncation rounds towards zero, so the others step down by one: -1.5 gives -2. Zero and
    // negative whole numbers land one cell lower with x0 = 1, where the left kernel is zero and
    // the right corner gives the same result.
    int i0 = x > 0.0f ? static_cast<int>(x) : static_cast<int>(x) - 1;
    int i1 = i0 + 1;
    float x0 = x - static_cast<float>(i0);
    float x1 = x0 - 1.0f;
    float g0 = SimplexGradient(i0);
    float g1 = SimplexGradient(i1);

    float x20 = x0 * x0;
    // The kernel (1 - d * d)^4 reaches zero at distance 1, so only the two nearest lattice points
    // contribute.
    float t0 = 1.0f - x20;
    float t20 = t0 * t0;
    float t40 = t20 * t20;
    float n0 = t40 * g0 * x0;

    float x21 = x1 * x1;
    float t1 = 1.0f - x21;
    float t21 = t1 * t1;
    float t41 = t21 * t21;
    float n1 = t41 * g1 * x1;

    // The derivative of t^4 * g * x is t^4 * g - 8 * t^3 * g * x^2. d first collects the t^3 parts
    // of both corners, and the 0.25 must match the scale of the returned value.
    if (derivative) {
        float d = t20 * t0 * g0 * x20 + t21 * t1 * g1 * x21;
        d = t40 * g0 + t41 * g1 - 8.0f * d;
        *derivative = 0.25f * d;
    }
    return 0.25f * (n0 + n1);
}

/*
 * Checks 3D Perlin noise, scaled to 0..1, and 1D simplex noise with its derivative. Both are
 * pinned to reference values, then tested for their period of 256 and for input outside the int
 * range. The process-wide Perlin instance is installed by a setter and read from several threads
 * without a lock, so it has to be set before they start and cleared after they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "mathlib/noise.h"

namespace {

TEST(PerlinNoise, ReferenceValues) {
    PerlinNoise noise;
    EXPECT_NEAR(noise.Noise(3.14, 42, 7), 0.568459979392, 1e-12);
    // At whole coordinates the gradient contributions vanish, leaving raw noise 0, which is scaled
    // to (0 + 1) / 2 = 0.5.
    EXPECT_EQ(noise.Noise(0, 0, 0), 0.5);
    EXPECT_EQ(noise.Noise(1, 2, 3), 0.5);
    EXPECT_EQ(noise.Noise(-7, 300, 12), 0.5);
    EXPECT_EQ(noise.Noise(0.5, 0.5, 0.5), 0.375);
}

TEST(PerlinNoise, PeriodAndRange) {
    PerlinNoise noise;
    double lo = 1, hi = 0;
    // x starts at -100, so negative coordinates are covered too; they must round down rather than
    // towards zero to keep the period.
    for (int i = 0; i < 2000; ++i) {
        // Steps of 1/1024 keep every shifted coordinate exact.
        double x = i * (177 / 1024.0) - 100, y = i * (319 / 1024.0), z = -i * (59 / 1024.0);
        double v = noise.Noise(x, y, z);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        EXPECT_EQ(noise.Noise(x + 256, y, z), v);
        EXPECT_EQ(noise.Noise(x, y - 256, z + 512), v);
    }
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
    EXPECT_LT(lo, 0.3);  // it actually varies
    EXPECT_GT(hi, 0.7);
}

TEST(PerlinNoise, OutOfRangeScriptInputStaysDefined) {
    PerlinNoise noise;
    // Whole numbers beyond the int range still hit lattice points.
    EXPECT_EQ(noise.Noise(1e15, 3, 4), 0.5);
    EXPECT_EQ(noise.Noise(-1e300, 0, 0), 0.5);
    EXPECT_TRUE(std::isnan(noise.Noise(std::numeric_limits<double>::quiet_NaN(), 0, 0)));
    // Infinity has no fractional part, since infinity minus its floor is NaN, and the result
    // carries that on.
    EXPECT_TRUE(std::isnan(noise.Noise(std::numeric_limits<double>::infinity(), 0, 0)));
}

TEST(PerlinNoise, ProcessInstanceIsSharedReadOnly) {
    // The test needs a process where no instance is set, and puts that state back at the end.
    ASSERT_EQ(GetPerlinNoise(), nullptr);
    PerlinNoise* noise = new PerlinNoise;
    SetPerlinNoise(noise);
    // Sized in advance so each thread writes its own element and the vector never reallocates.
    std::vector<double> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&results, t] { results[t] = GetPerlinNoise()->Noise(3.14, 42, 7); });
    for (std::thread& th : threads) th.join();
    for (double r : results) EXPECT_EQ(r, results[0]);
    // Cleared only after the joins and before the delete, so no reader can meet a freed object.
    // The setter takes no ownership.
    SetPerlinNoise(nullptr);
    delete noise;
}

TEST(SimplexNoise1D, ReferenceValuesAndDerivatives) {
    struct Case {
        float x, value, derivative;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 2.0f},
        {1.0f, 0.0f, 0.25f},
        {-1.0f, 0.0f, 1.25f},
        {0.5f, 0.27685546875f, -1.1865234375f},
        {-0.5f, -0.11865234375f, -1.7138671875f},
        {2.5f, 0.0791015625f, 0.791015625f},
    };
    for (const Case& c : cases) {
        // Preset to a value no case expects, so a derivative that is never written fails the test.
        float d = 99;
        EXPECT_EQ(SimplexNoise1D(c.x, &d), c.value) << c.x;
        EXPECT_EQ(d, c.derivative) << c.x;
    }
    for (int i = -300; i <= 300; i += 7) EXPECT_EQ(SimplexNoise1D(static_cast<float>(i), nullptr), 0.0f) << i;
}

TEST(SimplexNoise1D, PeriodAndDerivativeAgreeWithTheValue) {
    EXPECT_EQ(SimplexNoise1D(255.5f, nullptr), SimplexNoise1D(-0.5f, nullptr));
    for (float x = -3.0f; x < 3.0f; x += 0.0625f) {
        EXPECT_EQ(SimplexNoise1D(x + 256.0f, nullptr), SimplexNoise1D(x, nullptr)) << x;
        // A power of two keeps x + h and x - h exact, leaving the error of the central difference
        // well inside the tolerance.
        const float h = 1.0f / 1024;
        float d = 0;
        SimplexNoise1D(x, &d);
        float numeric = (SimplexNoise1D(x + h, nullptr) - SimplexNoise1D(x - h, nullptr)) / (2 * h);
        EXPECT_NEAR(d, numeric, 0.02f) << x;
    }
    // Huge and non-finite input never reaches an out-of-range conversion.
    EXPECT_EQ(SimplexNoise1D(3e9f, nullptr), 0.0f);
    EXPECT_TRUE(std::isnan(SimplexNoise1D(std::numeric_limits<float>::quiet_NaN(), nullptr)));
}

}  // namespace

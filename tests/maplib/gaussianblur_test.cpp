/*
 * Checks the Gaussian weights and the blur that applies them along rows and columns. The weights
 * are plain density samples that do not add up to 1, so even a flat grid loses some of its level,
 * and the expected values are worked out from the kernel itself.
 */
#include "maplib/gaussianblur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/test_support.h"

namespace {

TEST(GaussianKernel, SampledNormalDensityNotRescaled) {
    std::vector<float> weights(5);
    GaussianKernel(weights, 1.0f);
    const float peak = 1.0f / std::sqrt(3.1415927f * 2.0f);
    EXPECT_FLOAT_EQ(weights[2], peak);
    EXPECT_FLOAT_EQ(weights[1], weights[3]);
    // Two steps from the middle with sigma 1 gives the exponent -(2 * 2) / 2 = -2.
    EXPECT_FLOAT_EQ(weights[0], peak * std::exp(-2.0f));
}

// The columns of a one-row grid that an impulse spreads to: the kernel's width.
int SpreadOfAnImpulse(int size, float sigma) {
    // With the impulse at 150, even the widest kernel, 127 to each side, stays inside the row.
    const int width = 301;
    std::vector<float> row(width, 0.0f);
    row[150] = 1.0f;
    GaussianBlur(row, width, 1, size, sigma);
    int spread = 0;
    for (float v : row) spread += v != 0.0f;
    return spread;
}

TEST(GaussianBlur, KernelSizeIsMadeOddAndKeptWithinOneTo255) {
    EXPECT_EQ(SpreadOfAnImpulse(4, 1.0f), 5);
    EXPECT_EQ(SpreadOfAnImpulse(5, 1.0f), 5);
    // The wide sigma keeps the outermost weights above zero; with sigma 1 they would underflow and
    // the count would come out too small.
    EXPECT_EQ(SpreadOfAnImpulse(1000, 60.0f), 255);
    EXPECT_EQ(SpreadOfAnImpulse(0, 1.0f), 1);
    EXPECT_EQ(SpreadOfAnImpulse(-7, 1.0f), 1);

    // A kernel of one weight scales the grid by its square, in both passes.
    std::vector<float> grid(6, 2.0f);
    // The weight is about 0.266, so 2 becomes about 0.141.
    GaussianBlur(grid, 3, 2, 0, 1.5f);
    const float w = 1.0f / std::sqrt(2.0f * 3.1415927f * 1.5f * 1.5f);
    for (float v : grid) EXPECT_NEAR(v, 2.0f * w * w, 1e-6f);
}

TEST(GaussianBlur, BordersComeOutLowerThanTheInterior) {
    const int size = 20;
    std::vector<float> grid(size * size, 1.0f);
    GaussianBlur(grid, size, size, 5, 1.0f);
    std::vector<float> kernel(5);
    GaussianKernel(kernel, 1.0f);
    float sum = 0.0f;
    for (float w : kernel) sum += w;
    EXPECT_NEAR(grid[10 + size * 10], sum * sum, 1e-5f);
    EXPECT_NEAR(grid[2 + size * 2], sum * sum, 1e-5f) << "two cells in: the kernel still fits";
    // One column in, one of the five weights falls off the grid and its share is lost; the corner
    // loses two in both directions.
    EXPECT_LT(grid[1 + size * 10], sum * sum);
    EXPECT_LT(grid[0], grid[1 + size * 1]);
}

TEST(GaussianBlur, AGridOfTheWrongSizeIsReportedAndLeftAlone) {
    testsupport::AssertCounter asserts;
    std::vector<float> grid(5, 1.0f);
    GaussianBlur(grid, 3, 2, 3, 1.0f);
    // -1 times -5 is 5, the size of this grid, so comparing the product alone would let it
    // through.
    GaussianBlur(grid, -1, -5, 3, 1.0f);
    EXPECT_EQ(asserts.Count(), 2u);
    for (float v : grid) EXPECT_EQ(v, 1.0f);
}

}  // namespace

/*
 * Blurs a grid by running one general convolution twice with the same weights, first as a row and
 * then as a column. The first pass fills a temporary grid and the second writes back, so a cell
 * costs about 2k products instead of k * k.
 */
#include "maplib/gaussianblur.h"

#include <cmath>
#include <vector>

#include "systemlib/assert.h"

void GaussianKernel(std::span<float> weights, float sigma) {
    const int n = static_cast<int>(weights.size());
    const float a = std::sqrt(3.1415927f * (sigma * 2.0f * sigma));
    for (int i = 0; i < n; ++i) {
        // For n = 5, x runs from -2 to 2, which puts the peak on the middle weight.
        const float x = static_cast<float>(i - (n >> 1));
        weights[i] = (1.0f / a) * std::exp(-(x * x) / (sigma * 2.0f * sigma));
    }
}

void GaussianConvolve(std::span<float> out, std::span<const float> in, int width, int height,
                      std::span<const float> kernel, int kw, int kh) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0.0f;
            for (int l = 0; l < kh; ++l) {
                const int sy = y + l - kh / 2;
                if (sy < 0 || sy >= height) continue;
                for (int e = 0; e < kw; ++e) {
                    const int sx = x + e - kw / 2;
                    if (sx < 0 || sx >= width) continue;
                    sum += kernel[l * kw + e] * in[sx + static_cast<size_t>(width) * sy];
                }
            }
            out[x + static_cast<size_t>(width) * y] = sum;
        }
    }
}

void GaussianBlur(std::span<float> grid, int width, int height, int size, float sigma) {
    const bool shaped = width >= 0 && height >= 0 && grid.size() == static_cast<size_t>(width) * height;
    ORVU_ASSERT(shaped);
    if (!shaped || grid.empty()) return;
    // Setting the low bit gives the kernel a middle cell: 4 becomes 5, 300 becomes 301 and then
    // 255, and a negative size ends at 1.
    int k = size | 1;
    if (k >= 255) k = 255;
    if (k < 1) k = 1;
    std::vector<float> temporary(grid.size());
    std::vector<float> kernel(k);
    GaussianKernel(kernel, sigma);
    GaussianConvolve(temporary, grid, width, height, kernel, k, 1);
    GaussianConvolve(grid, temporary, width, height, kernel, 1, k);
}

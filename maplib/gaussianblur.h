#pragma once
// A separable Gaussian blur of a float grid (row-major, x + width * y), behind the blended
// maps of the map and of world generation. The kernel is the sampled normal density, not
// rescaled to sum to 1, and cells past the border are left out rather than renormalised, so a
// blurred constant grid keeps its shape but not its level.
#include <span>

// n weights: (1 / sqrt(pi * 2 sigma^2)) * exp(-x^2 / (2 sigma^2)) for x = i - n / 2.
void GaussianKernel(std::span<float> weights, float sigma);

// out = in convolved with a kw x kh kernel centred at (kw / 2, kh / 2); terms outside the grid are
// left out. Both grids hold width x height cells and must not overlap.
void GaussianConvolve(std::span<float> out, std::span<const float> in, int width, int height,
                      std::span<const float> kernel, int kw, int kh);

// Blurs in place with a kernel of size made odd and kept within 1 ... 255, one horizontal and
// one vertical pass. A grid that does not hold width x height cells is reported and left alone.
void GaussianBlur(std::span<float> grid, int width, int height, int size, float sigma);

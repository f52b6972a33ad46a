#pragma once
// Screenshots compared with reference images kept in the tree (tests/data/screenshots/*.png).
//
// A reference matches when at most a bounded share of its pixels differ from the shot by more
// than a tolerance in some channel: rasterisers round edges and blends differently from build
// to build, and a changed picture changes far more than a few edge pixels.
//
// GLR_UPDATE_SCREENSHOTS=1 in the environment writes the shot as the new reference instead of
// comparing (the test then passes). A shot that does not match is written beside the build as
// <name>.actual.png (GLR_SCREENSHOT_OUTPUT_DIR) for a look.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// RGB, 8 bits a channel, the top row first.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Our own small PNG form: 8-bit RGB, not interlaced. The reader takes what the writer writes
// (any row filter); false for anything else or a damaged file.
bool WritePng(const std::string& path, const Image& image);
bool ReadPng(const std::string& path, Image& image);

struct ScreenshotTolerance {
    int channel = 16;         // the largest difference of a channel still counted as equal
    double differing = 0.005;  // the share of pixels that may differ beyond it
};

// The shot against tests/data/screenshots/<name>.png.
::testing::AssertionResult MatchesReference(const Image& shot, const std::string& name,
                                            ScreenshotTolerance tolerance = {});

}  // namespace testsupport

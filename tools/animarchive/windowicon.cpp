// The game window's icon: a pale crescent moon in a dusk sky, on a round, clear-cornered tile.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tools/animarchive/animarchive.h"

namespace animarchive {

namespace {

struct Colour {
    float r, g, b;
};

Colour Mix(Colour a, Colour b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// How much of the texel centred at (x, y) a circle covers: a texel wide edge.
float Cover(float x, float y, float cx, float cy, float radius) {
    return std::clamp(radius - std::hypot(x - cx, y - cy) + 0.5f, 0.0f, 1.0f);
}

uint8_t Byte(float value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

// Rows top first, as the window system reads an icon; straight (not premultiplied) alpha.
std::vector<uint8_t> EncodeWindowIcon(uint16_t size) {
    const float s = size;
    const Colour night{0.16f, 0.12f, 0.36f}, dusk{0.91f, 0.54f, 0.24f}, moon{0.96f, 0.93f, 0.82f};
    std::vector<uint8_t> texels;
    texels.reserve(size_t(size) * size * 4);
    for (uint32_t row = 0; row < size; ++row)
        for (uint32_t column = 0; column < size; ++column) {
            const float x = column + 0.5f, y = row + 0.5f;
            const float tile = Cover(x, y, s * 0.5f, s * 0.5f, s * 0.47f);
            // The sky darkens upwards; the moon is its disc less a disc shifted towards the top right.
            const Colour sky = Mix(dusk, night, std::pow(1.0f - y / s, 1.5f));
            const float crescent =
                Cover(x, y, s * 0.42f, s * 0.42f, s * 0.22f) * (1.0f - Cover(x, y, s * 0.53f, s * 0.34f, s * 0.19f));
            const Colour colour = Mix(sky, moon, crescent);
            texels.insert(texels.end(), {Byte(colour.r), Byte(colour.g), Byte(colour.b), Byte(tile)});
        }
    return EncodeRgbaImage(size, size, texels);
}

}  // namespace animarchive

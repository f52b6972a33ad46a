// Immediate text: bytes (not UTF-8) straight into glyph quads, for developer overlays. A tab
// advances four spaces, a line feed starts the next line, a carriage return the line's start,
// "||" draws one bar and "|RRGGBBAA" (eight hexadecimal digits) sets the colour of what follows.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderlib/bitmapfont.h"
#include "util/profiler.h"

namespace {

constexpr float kScreenWidth = 1280.0f, kScreenHeight = 720.0f;
constexpr uint8_t kBackgroundGlyph = 127;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The colour of "|RRGGBBAA" at text (just past the bar); false unless eight digits follow.
bool ReadColour(const char* text, uint32_t& colour) {
    uint32_t bytes[4] = {};
    for (int i = 0; i < 8; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0) return false;
        bytes[i / 2] = bytes[i / 2] << 4 | static_cast<uint32_t>(digit);
    }
    colour = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
    return true;
}

// Walks the text as the immediate path reads it, calling glyph(byte, colour, penX, lineTop) for
// each glyph drawn; the pen moves as drawing moves it.
template <typename OnGlyph>
void WalkImmediate(const BitmapFont& font, const char* text, uint32_t colour, OnGlyph&& glyph) {
    const Glyph* space = font.FindGlyph(' ');
    const float spaceAdvance = space ? space->xadvance : 0.0f;
    float penX = 0.0f, lineTop = 0.0f;
    uint8_t previous = 0;
    const size_t length = std::min<size_t>(std::strlen(text), MAX_NUM_CHARS);
    for (size_t i = 0; i < length; ++i) {
        auto byte = static_cast<uint8_t>(text[i]);
        if (byte == '\t') {
            penX += 4.0f * (spaceAdvance + font.mAdvanceAdjust);
            continue;
        }
        if (byte == '\n') {
            penX = 0.0f;
            lineTop += font.GetLineHeight();
            continue;
        }
        if (byte == '\r') {
            penX = 0.0f;
            continue;
        }
        if (byte == '|') {
            if (i + 1 < length && text[i + 1] == '|') {
                ++i;
            } else if (ReadColour(text + i + 1, colour)) {
                i += 8;
                continue;
            }
        }
        const Glyph* g = byte < 128 ? font.FindGlyph(byte) : nullptr;
        if (!g) continue;
        const float kerning = font.FindKerning(static_cast<int8_t>(previous), static_cast<int8_t>(byte));
        glyph(*g, colour, penX + kerning, lineTop);
        penX += g->xadvance + font.mAdvanceAdjust;
        previous = byte;
    }
}

}  // namespace

void BitmapFont::MeasureImmediate(const char* text, float& width, float& height) const {
    width = height = 0.0f;
    if (!text) return;
    WalkImmediate(*this, text, 0, [&](const Glyph& g, uint32_t, float penX, float lineTop) {
        width = std::max(width, penX + g.xadvance + mAdvanceAdjust);
        height = std::max(height, lineTop + std::max(g.height, static_cast<float>(mLineHeight)));
    });
}

void BitmapFont::Render(TextBatch& batch, const Vector3& at, const char* text, uint32_t colour,
                        uint32_t backgroundColour, bool fitOnScreen) const {
    if (!text || !*text) return;
    ProfileScope zone("BitmapFont::Render", __FILE__, __LINE__);
    Vector3 position(std::floor(at.x), std::floor(at.y), 0.0f);
    TextBatch::Slot& slot = batch[0];
    float width = 0.0f, height = 0.0f;
    MeasureImmediate(text, width, height);
    if (fitOnScreen) {
        // The box runs from (x, y - h) to (x + w, y).
        if (position.x + width > kScreenWidth) position.x = kScreenWidth - width;
        if (position.y > kScreenHeight) position.y = kScreenHeight;
        if (position.x < 0.0f) position.x = 0.0f;
        if (position.y - height < 0.0f) position.y = height;
    }
    auto quad = [&](float left, float top, float right, float bottom, const Glyph& g, uint32_t c) {
        TextVertex* out = slot.Reserve();
        if (!out) return;
        const float w = mScaleWidth, h = mScaleHeight;
        const std::array<float, 4> uv = {g.x / w + 0.5f / w, 1.0f - ((g.y + g.height) / h + 0.5f / h),
                                         (g.x + g.width) / w + 0.5f / w, 1.0f - (g.y / h + 0.5f / h)};
        EmitGlyphQuad({left, bottom, position.z}, {left, top, position.z}, {right, top, position.z},
                      {right, bottom, position.z}, uv, c, GlyphChannelMask(g.channel), out);
    };
    if (const Glyph* background = FindGlyph(kBackgroundGlyph))
        quad(position.x, position.y, position.x + width, position.y - height, *background, backgroundColour);
    WalkImmediate(*this, text, colour, [&](const Glyph& g, uint32_t c, float penX, float lineTop) {
        const float left = position.x + penX + g.xoffset;
        const float top = position.y - lineTop - g.yoffset;
        quad(left, top, left + g.width, top - g.height, g, c);
    });
}

/*
 * Turns a text into code points, finds the edit cursor among them, and manages the slots that hold
 * glyph quads per font. SetText decodes through DecodeUtf8 and rewinds the layout to the start.
 * TextBatch hands each font one slot; Save and Restore copy only the slot heads, so taking quads
 * back means lowering a count while the vertices stay where they are.
 */
#include "renderlib/textlayout.h"

#include <algorithm>
#include <cstring>

#include "renderlib/bitmapfont.h"

void TextBounds::Grow(float x, float y, float z) {
    min.x = std::min(min.x, x);
    min.y = std::min(min.y, y);
    min.z = std::min(min.z, z);
    max.x = std::max(max.x, x);
    max.y = std::max(max.y, y);
    max.z = std::max(max.z, z);
}

uint32_t DecodeUtf8(const uint8_t*& p) {
    const uint8_t lead = *p;
    int continuation = 0;
    if (lead >= 0xC0 && lead < 0xFE) {
        // 110xxxxx: 1 byte follows, 1110xxxx: 2, ... 1111110x: 5.
        for (uint8_t bit = 0x20; lead & bit; bit >>= 1) ++continuation;
        ++continuation;
    }
    // The bytes E2 82 AC have two continuations: 0xE2 & 0x1F = 2, then 2 << 6 | 2 = 130, then 130
    // << 6 | 0x2C = 0x20AC.
    uint32_t code = lead & (0x7Fu >> continuation);
    for (int i = 1; i <= continuation; ++i) {
        // The terminating 0 fails this test too, so a sequence cut off by the end of the text is
        // not read past it.
        if ((p[i] & 0xC0) != 0x80) {
            ++p;
            return lead;
        }
        code = code << 6 | (p[i] & 0x3Fu);
    }
    // The mask dropped bit 7, which a stray byte such as 0xBF needs back.
    if (continuation == 0) code = lead;
    p += continuation + 1;
    return code;
}

void TextLayoutState::SetText(const char* text, size_t cursorByteOffset) {
    source = text ? text : "";
    // No more code points than bytes: written in place, then cut to size.
    codes.resize(source.size() + 1);
    uint32_t* out = codes.data();
    const auto* begin = reinterpret_cast<const uint8_t*>(source.c_str());
    const uint8_t* p = begin;
    // An offset past the end counts as the end. An offset of 1 inside a leading three-byte
    // character gives a cursor index of 1.
    const uint8_t* cursor = begin + std::min(cursorByteOffset, source.size());
    // The code points starting before the cursor, then the rest.
    for (const uint8_t* end = cursor; p < end;) *out++ = *p < 0x80 ? *p++ : DecodeUtf8(p);
    cursorIndex = static_cast<uint32_t>(out - codes.data());
    while (*p) *out++ = *p < 0x80 ? *p++ : DecodeUtf8(p);
    count = static_cast<uint32_t>(out - codes.data());
    *out = 0;
    codes.resize(count + 1);
    textStart = 0;
    pen.position = 0;
}

// Glyph rows count down while v runs up: y 0 and height 16 on a 64-texel texture give a top v of 1
// - 0.5 / 64 and a bottom v of 1 - 16.5 / 64.
std::array<float, 4> GlyphTexCoords(const Glyph& g, float width, float height) {
    return {(g.x + 0.5f) / width, 1.0f - (g.y + g.height + 0.5f) / height, (g.x + g.width + 0.5f) / width,
            1.0f - (g.y + 0.5f) / height};
}

std::array<float, 4> GlyphChannelMask(int32_t channel) {
    switch (channel) {
        case 1: return {0, 0, 1, 0};
        case 2: return {0, 1, 0, 0};
        case 4: return {1, 0, 0, 0};
        case 8: return {0, 0, 0, 1};
        default: return {1, 1, 1, 1};
    }
}

void TextBatch::Slot::Allocate() { vertices = std::make_unique<TextVertex[]>(kSlotVertices); }

// The vertex arrays stay allocated for the next text.
void TextBatch::Reset(int32_t font, int32_t mode, const BitmapFont* owner) {
    for (Slot& slot : mSlots) {
        slot.font = -1;
        slot.owner = nullptr;
        slot.count = 0;
    }
    mSlots[0].font = font;
    mSlots[0].mode = mode;
    mSlots[0].owner = owner;
}

TextBatch::Checkpoint TextBatch::Save() const {
    Checkpoint checkpoint;
    for (int i = 0; i < kNumSlots; ++i)
        checkpoint.heads[i] = {mSlots[i].font, mSlots[i].mode, mSlots[i].owner, mSlots[i].count};
    return checkpoint;
}

void TextBatch::Restore(const Checkpoint& checkpoint) {
    for (int i = 0; i < kNumSlots; ++i) {
        const Checkpoint::Head& head = checkpoint.heads[i];
        mSlots[i].font = head.font;
        mSlots[i].mode = head.mode;
        mSlots[i].owner = head.owner;
        mSlots[i].count = head.count;
    }
}

TextBatch::Slot* TextBatch::FindOrTakeSlot(const BitmapFont* owner, int32_t font, int32_t mode) {
    // All slots are searched for the font before a free one is taken, so it does not get a second
    // slot.
    for (Slot& slot : mSlots)
        if (slot.owner == owner) return &slot;
    for (Slot& slot : mSlots) {
        if (!slot.IsFree()) continue;
        slot.font = font;
        slot.mode = mode;
        slot.owner = owner;
        return &slot;
    }
    return nullptr;
}

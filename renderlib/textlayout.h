#pragma once
// What the text layout shares with its users (text nodes, the font renderer, the debug layers):
// the layout parameters, the layout state of one text (its code points, pen, bounds and edit
// cursor), the 40-byte text vertex, the six-slot batch glyph quads are written into, UTF-8
// decoding and the glyph texture helpers. The layout itself is BitmapFont's (bitmapfont.h).
#include <array>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mathlib/vector.h"
#include "util/resourcemanager.h"

class BitmapFont;
struct Glyph;

// The most characters (bytes, or code points) a text may have.
inline constexpr uint32_t MAX_NUM_CHARS = 4096;

struct TextRenderParams {
    int32_t m_font = -1;  // the font manager's handle
    float size = 0.0f;    // text height in pixels; a line advances by it
    float squeeze = 1.0f;  // factor on glyph widths and advances
    float regionWidth = 0.0f, regionHeight = 0.0f;
    // 0 off, 1 on; the layout uses 2 to break a word too long for a line of its own.
    int32_t wordWrap = 0;
    // A blank that does not fit ends the line, and one blank starting the next line is its break.
    bool whitespaceWrap = false;
    int32_t horizontalAlignment = 0;  // 0 left, 1 right, 2 centred
    int32_t verticalAlignment = 0;    // 0 top, 1 bottom, 2 centred
    uint32_t colour = 0xFFFFFFFFu;    // packed RGBA
    uint32_t secondColour = 0xFFFFFFFFu;
};

struct TextBounds {
    Vector3 min{FLT_MAX, FLT_MAX, FLT_MAX};
    Vector3 max{-FLT_MAX, -FLT_MAX, -FLT_MAX};

    static TextBounds Point(const Vector3& p) { return TextBounds{p, p}; }
    bool IsEmpty() const { return min.x > max.x; }
    void Grow(float x, float y, float z);
    float Width() const { return IsEmpty() ? 0.0f : max.x - min.x; }
    float Height() const { return IsEmpty() ? 0.0f : max.y - min.y; }
};

// The scalar part of a layout state: what a trial placement saves and puts back.
struct TextPen {
    uint32_t position = 0;  // index into the code points
    TextBounds bounds;
    Vector3 origin;
    float x = 0.0f, y = 0.0f, z = 0.0f;  // y grows by one size per line, downwards
    uint32_t previous = 0;               // for kerning; 0 at a line start
    bool emit = true;                    // write glyph quads, else only measure
    Vector3 cursor;                      // the pen at the edit cursor
    // The line ended at a hard line break, which the next line consumes as its own start.
    bool pendingBreak = false;
};

struct TextLayoutState {
    std::vector<uint32_t> codes{0};  // terminated by 0
    uint32_t count = 0;              // code points before the terminator
    uint32_t cursorIndex = 0;        // code points before the edit cursor
    uint32_t textStart = 0;
    std::string source;
    uint32_t colour = 0xFFFFFFFFu, secondColour = 0xFFFFFFFFu;
    TextPen pen;

    // Decodes the whole string; the cursor index counts the code points that start before the
    // byte offset.
    void SetText(const char* text, size_t cursorByteOffset = 0);
    // An independent copy (its own code points, the same positions).
    TextLayoutState Copy() const { return *this; }
};

// One code point from p (which advances past it): malformed sequences yield their lead byte.
uint32_t DecodeUtf8(const uint8_t*& p);

// Left u, bottom v, right u, top v of the glyph on a texture of width x height texels.
std::array<float, 4> GlyphTexCoords(const Glyph& glyph, float width, float height);
// The texture channel a glyph's coverage is read from.
std::array<float, 4> GlyphChannelMask(int32_t channel);

// 40 bytes.
struct TextVertex {
    float x, y, z;
    uint8_t rgba[4];
    float u, v;
    float mask[4];
};
static_assert(sizeof(TextVertex) == 40);

// Six slots, one per font of a text (its own and fallbacks); each holds the quads of at most
// MAX_NUM_CHARS glyphs. Glyphs past a slot's capacity, or of a seventh font, are measured but
// not written.
class TextBatch {
public:
    static constexpr int kNumSlots = 6;
    static constexpr uint32_t kSlotVertices = MAX_NUM_CHARS * 6;

    struct Slot {
        int32_t font = -1;  // the font manager's handle; -1 free
        int32_t mode = 0;
        const BitmapFont* owner = nullptr;
        uint32_t count = 0;  // vertices written
        std::unique_ptr<TextVertex[]> vertices;

        bool IsFree() const { return owner == nullptr; }
        // Room for six more vertices (allocated on first use); null when the slot is full.
        TextVertex* Reserve() {
            if (count + 6 > kSlotVertices) return nullptr;
            if (!vertices) Allocate();
            TextVertex* out = vertices.get() + count;
            count += 6;
            return out;
        }

    private:
        void Allocate();
    };

    // What a word placed optimistically may have to take back: every slot's font and count.
    struct Checkpoint {
        struct Head {
            int32_t font, mode;
            const BitmapFont* owner;
            uint32_t count;
        };
        std::array<Head, kNumSlots> heads;
    };

    // Every slot free, and slot 0 the text's own font.
    void Reset(int32_t font, int32_t mode, const BitmapFont* owner);
    Checkpoint Save() const;
    void Restore(const Checkpoint& checkpoint);
    // The first slot of the font, else the first free slot given to it; null with all taken.
    Slot* SlotFor(const BitmapFont* owner, int32_t font, int32_t mode) {
        // Nearly every glyph is the text's own font's, in slot 0.
        return mSlots[0].owner == owner ? &mSlots[0] : FindOrTakeSlot(owner, font, mode);
    }
    Slot& operator[](int i) { return mSlots[i]; }
    const Slot& operator[](int i) const { return mSlots[i]; }

private:
    Slot* FindOrTakeSlot(const BitmapFont* owner, int32_t font, int32_t mode);

    std::array<Slot, kNumSlots> mSlots;
};

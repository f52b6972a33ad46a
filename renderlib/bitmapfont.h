#pragma once
// One loaded bitmap font: a zip archive holding "font.fnt" (the glyph description in BMFont's
// XML form) and, optionally, "font.tex" (the glyph texture). It answers glyph and kerning
// look-ups (sorted tables searched by halving) and lays UTF-8 text out into glyph quads
// (bitmapfont_layout.cpp) or draws bytes with inline colour markup (bitmapfont_render.cpp).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "renderlib/textlayout.h"
#include "util/resourcemanager.h"

class Renderer;
class TextureManager;

struct Glyph {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    float xoffset = 0.0f, yoffset = 0.0f, xadvance = 0.0f;
    int32_t channel = 0;
    // Worked out once the font is read: GlyphTexCoords on the font's texture, GlyphChannelMask.
    std::array<float, 4> texCoords{};
    std::array<float, 4> mask{};
};

class BitmapFont {
public:
    // Members larger than this fail the font: no font description or glyph texture comes close.
    static constexpr uint64_t kMaxMemberSize = 64ull * 1024 * 1024;

    enum Mode : int32_t { kModePlain = 0, kModeRedChannel = 1, kModePacked = 2, kModePackedOutline = 3 };

    struct GlyphEntry {
        uint32_t id;
        Glyph glyph;
    };
    struct KerningEntry {
        int32_t first, second;
        float amount;
    };
    struct Fallback {
        ResourceHandle handle;
        BitmapFont* font;
    };

    // Reads the file of the data folder; false (nothing logged) when it cannot be read.
    bool Load(Renderer* renderer, const char* fileName);
    // The same from the archive's bytes; the texture is made on the renderer (none without one).
    bool LoadFromMemory(Renderer* renderer, const char* fileName, const uint8_t* bytes, size_t size);
    // Frees the tables, the fallbacks and the file name.
    void Unload();
    void ReleaseTexture(TextureManager* textures);

    // Null when the font has no glyph of that code.
    const Glyph* FindGlyph(uint32_t code) const;
    // 0 when the pair has no kerning.
    float FindKerning(int32_t first, int32_t second) const {
        // Stored firsts are signed bytes: any other code has no pair.
        if (first < -128 || first > 127) return 0.0f;
        if (!(mKerningSeconds[static_cast<size_t>(first + 128)] >> (static_cast<uint32_t>(second) & 63) & 1))
            return 0.0f;
        return SearchKerning(first, second);
    }

    // The layout (UTF-8 text into glyph quads inside a region); see bitmapfont_layout.cpp.
    float LayoutText(const TextRenderParams& params, TextLayoutState& state, uint32_t limit, TextBatch* batch,
                     const Vector3& origin) const;
    TextBounds MeasureText(const char* text, const TextRenderParams& params) const;
    // A fresh emitting layout of the text into the batch; the final pen y.
    float LayoutIntoBatch(const char* text, const TextRenderParams& params, const Vector3& origin,
                          uint32_t maxChars, TextBatch* batch) const;
    struct Caret {
        TextBounds bounds;
        Vector3 origin;  // the layout's origin, aligned
        Vector3 pen;     // the pen at the byte offset, one size lower
    };
    Caret MeasureCaret(const char* text, const TextRenderParams& params, size_t byteCount) const;

    // Six vertices: (bottom-left, top-left, bottom-right) and (top-left, top-right, bottom-right),
    // uv = (u1, v1, u2, v2) with (u1, v1) at the bottom-left.
    static void EmitGlyphQuad(const Vector3& bottomLeft, const Vector3& topLeft, const Vector3& topRight,
                              const Vector3& bottomRight, const std::array<float, 4>& uv, uint32_t colour,
                              const std::array<float, 4>& mask, TextVertex* out);

    // Immediate text of bytes (not UTF-8) into slot 0 of the batch, at most MAX_NUM_CHARS: tabs,
    // line breaks, "||" for a bar and "|RRGGBBAA" colours; fitted into 1280 x 720 when asked and
    // backed by glyph 127 in the background colour. See bitmapfont_render.cpp.
    void Render(TextBatch& batch, const Vector3& position, const char* text, uint32_t colour,
                uint32_t backgroundColour, bool fitOnScreen) const;
    // Width and height of such a text.
    void MeasureImmediate(const char* text, float& width, float& height) const;

    const std::string& GetFileName() const { return mFileName; }
    uint16_t GetLineHeight() const { return mLineHeight; }
    uint16_t GetBase() const { return mBase; }
    float GetOutline() const { return mOutline; }
    float GetScaleWidth() const { return mScaleWidth; }
    float GetScaleHeight() const { return mScaleHeight; }
    int32_t GetMode() const { return mMode; }
    ResourceHandle GetTextureHandle() const { return mTexture; }
    const std::vector<GlyphEntry>& GetGlyphs() const { return mGlyphs; }
    const std::vector<KerningEntry>& GetKernings() const { return mKernings; }
    const std::vector<Fallback>& GetFallbacks() const { return mFallbacks; }

    float mAdvanceAdjust = 0.0f;
    // Glyphs take the text colour; off, they keep their own colours under its alpha.
    bool mColourFlag = true;

private:
    friend class FontManager;
    bool ParseDescription(char* xml);
    void StoreGlyph(uint32_t id, const Glyph& glyph);
    void StoreKerning(int32_t first, int32_t second, float amount);
    void IndexKernings();
    // The pair in the sorted table, for a first code of -128..127.
    float SearchKerning(int32_t first, int32_t second) const;
    // The glyph's font and scale for a code point the font lacks: a fallback or "?".
    struct Pick;
    bool PickGlyph(uint32_t code, float scale, Pick& pick) const;
    // What one layout works out once from its parameters (bitmapfont_layout.cpp).
    struct Run;
    Run MakeRun(const TextRenderParams& params) const;
    bool LayoutLine(const Run& run, TextLayoutState& state, uint32_t limit, TextBatch* batch) const;
    bool PlaceWord(uint32_t& count, const Run& run, TextLayoutState& state, uint32_t limit, TextBatch* batch) const;
    // False when the glyph ends the line: a break, or one that does not fit unless the run cuts.
    bool PlaceGlyph(const Run& run, uint32_t code, uint32_t colour, TextLayoutState& state, TextBatch* batch) const;
    // Places the glyphs from the pen to the end of the word; false (failedAt = the code point
    // that failed) when one cannot be placed.
    bool PlaceWordGlyphs(uint32_t& count, const Run& run, TextLayoutState& state, TextBatch* batch,
                         uint32_t& failedAt) const;

    std::string mFileName;
    uint16_t mLineHeight = 0;
    uint16_t mBase = 0;
    float mOutline = 0.0f;
    float mScaleWidth = 0.0f;
    float mScaleHeight = 0.0f;
    int32_t mMode = kModePlain;
    std::vector<GlyphEntry> mGlyphs;
    std::vector<KerningEntry> mKernings;
    // Where each first code (-128..127) starts in the sorted kerning table: entries
    // [mKerningStart[first + 128], mKerningStart[first + 129]).
    std::array<uint32_t, 257> mKerningStart{};
    // Per first code, bit (second & 63) of every second it has a pair with: most pairs of a
    // text have no kerning, and this tells them without a search.
    std::array<uint64_t, 256> mKerningSeconds{};
    ResourceHandle mTexture = INVALID_RESOURCE_HANDLE;
    std::vector<Fallback> mFallbacks;
};

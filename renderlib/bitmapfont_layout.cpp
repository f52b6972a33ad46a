// The text layout: UTF-8 text into positioned glyph quads of a bitmap font inside a region,
// with kerning, fallback fonts, word wrap, line breaks, alignment, the edit cursor's pen and the
// measured bounds. The layout's y axis points up: the region's top edge is origin y + region
// height, and the pen's y grows downwards from there by one size per line.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderlib/bitmapfont.h"
#include "renderlib/hwtexture.h"

namespace {

constexpr uint32_t kTab = 9, kLineFeed = 10, kVerticalTab = 11, kFormFeed = 12, kReturn = 13, kSpace = 32;
constexpr uint32_t kQuestionMark = '?';
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

bool EndsWord(uint32_t c) { return c == 0 || c == kSpace || (c >= kTab && c <= kReturn); }
bool IsBlank(uint32_t c) { return c == kSpace || c == kTab || c == kVerticalTab || c == kFormFeed; }

// "|" then "N" stands for a line feed covering both code points; every other bar is a glyph.
bool IsLineEscape(const TextLayoutState& state, uint32_t at) {
    return state.codes[at] == '|' && at + 1 < state.count && state.codes[at + 1] == 'N';
}

// Saves the pen, lets a trial run measure, and puts the pen back.
class Trial {
public:
    explicit Trial(TextLayoutState& state) : mState(state), mSaved(state.pen) { mState.pen.emit = false; }
    ~Trial() { mState.pen = mSaved; }
    Trial(const Trial&) = delete;
    Trial& operator=(const Trial&) = delete;

private:
    TextLayoutState& mState;
    TextPen mSaved;
};

// EmitGlyphQuad for an upright box: one vertex made whole, then only what differs per corner.
inline void WriteGlyphQuad(float left, float top, float right, float bottom, float z, const std::array<float, 4>& uv,
                           uint32_t colour, const std::array<float, 4>& mask, TextVertex* out) {
    TextVertex t;
    t.z = z;
    for (int k = 0; k < 4; ++k) t.rgba[k] = static_cast<uint8_t>(colour >> (8 * k));
    std::memcpy(t.mask, mask.data(), sizeof t.mask);
    const float xs[6] = {left, left, right, left, right, right};
    const float ys[6] = {bottom, top, bottom, top, top, bottom};
    const float us[6] = {uv[0], uv[0], uv[2], uv[0], uv[2], uv[2]};
    const float vs[6] = {uv[1], uv[3], uv[1], uv[3], uv[3], uv[1]};
    for (int i = 0; i < 6; ++i) {
        t.x = xs[i];
        t.y = ys[i];
        t.u = us[i];
        t.v = vs[i];
        out[i] = t;
    }
}

}  // namespace

struct BitmapFont::Pick {
    const BitmapFont* font;
    const Glyph* glyph;
    ResourceHandle handle;  // INVALID_RESOURCE_HANDLE for the font asked
    float scale;
};

struct BitmapFont::Run {
    const TextRenderParams* params;
    float scale;         // font units to pixels at the size asked
    float baselineDrop;  // from a line's top to its base line
    float tabAdvance;
    // A glyph that does not fit is skipped and the line goes on (no word wrap); else it ends the word.
    bool skipMisfits;
};

BitmapFont::Run BitmapFont::MakeRun(const TextRenderParams& params) const {
    Run run{&params, mLineHeight ? params.size / mLineHeight : 0.0f,
            mLineHeight ? mBase * params.size / mLineHeight : 0.0f, 0.0f, params.wordWrap == 0};
    const Glyph* space = FindGlyph(kSpace);
    run.tabAdvance = ((space ? space->xadvance : 0.0f) + mOutline + mAdvanceAdjust) * run.scale * 4.0f;
    return run;
}

bool BitmapFont::PickGlyph(uint32_t code, float scale, Pick& pick) const {
    pick = Pick{this, FindGlyph(code), INVALID_RESOURCE_HANDLE, scale};
    if (pick.glyph) return true;
    const bool smallTextures = HWTexture::UseSmallTextures();
    for (const Fallback& fallback : mFallbacks) {
        if (!fallback.font || (smallTextures && fallback.font->mMode != kModePlain)) continue;
        if (const Glyph* glyph = fallback.font->FindGlyph(code)) {
            const float ratio = fallback.font->mLineHeight ? static_cast<float>(mLineHeight) / fallback.font->mLineHeight
                                                           : 0.0f;
            pick = Pick{fallback.font, glyph, fallback.handle, scale * ratio};
            return true;
        }
    }
    pick.glyph = FindGlyph(kQuestionMark);
    return pick.glyph != nullptr;
}

bool BitmapFont::PlaceGlyph(const Run& run, uint32_t code, uint32_t colour, TextLayoutState& state,
                            TextBatch* batch) const {
    TextPen& pen = state.pen;
    if (code == 0 || code == kLineFeed || code == kReturn) return false;
    if (code == kTab) {
        pen.x += run.tabAdvance;
        return true;
    }
    const TextRenderParams& params = *run.params;
    // The font's own glyph first; fallbacks and "?" only when it has none.
    Pick pick{this, FindGlyph(code), INVALID_RESOURCE_HANDLE, run.scale};
    if (!pick.glyph && !PickGlyph(code, run.scale, pick)) return true;
    const BitmapFont& font = *pick.font;
    const Glyph& g = *pick.glyph;
    const float s = pick.scale;

    const float before = pen.x;
    pen.x += font.FindKerning(static_cast<int32_t>(pen.previous), static_cast<int32_t>(code)) * s;

    const float left = pen.origin.x + pen.x + g.xoffset * s;
    const float top = pen.origin.y - pen.y - g.yoffset * s;
    const float right = left + g.width * s * params.squeeze;
    const float bottom = top - g.height * s;
    const float z = pen.origin.z;
    const float extent = left + (font.mAdvanceAdjust + g.xadvance) * s * params.squeeze;
    const bool fits = extent - params.regionWidth < 0.01f &&
                      (pen.y + g.height * s + g.yoffset * s) - params.regionHeight < 0.1f * params.size;
    if (!fits) {
        pen.x = before;
        return run.skipMisfits;
    }
    // The quad's corners and the point (extent, base line, 0).
    const float baseline = pen.origin.y - pen.y - run.baselineDrop;
    TextBounds& b = pen.bounds;
    b.min.x = std::min(b.min.x, std::min(left, std::min(right, extent)));
    b.max.x = std::max(b.max.x, std::max(left, std::max(right, extent)));
    b.min.y = std::min(b.min.y, std::min(top, std::min(bottom, baseline)));
    b.max.y = std::max(b.max.y, std::max(top, std::max(bottom, baseline)));
    b.min.z = std::min(b.min.z, std::min(z, 0.0f));
    b.max.z = std::max(b.max.z, std::max(z, 0.0f));
    if (pen.emit && batch) {
        // The font asked draws into the slot its caller gave it (slot 0); fallbacks take their own.
        const int32_t handle = pick.handle == INVALID_RESOURCE_HANDLE ? (*batch)[0].font
                                                                       : static_cast<int32_t>(pick.handle);
        if (TextBatch::Slot* slot = batch->SlotFor(&font, handle, font.mMode))
            if (TextVertex* out = slot->Reserve()) {
                const uint32_t drawn = font.mColourFlag ? colour : (colour & 0xFF000000u) | 0x00FFFFFFu;
                WriteGlyphQuad(left, top, right, bottom, z, g.texCoords, drawn, g.mask, out);
            }
    }
    pen.x += (font.mAdvanceAdjust + g.xadvance + font.mOutline) * s * params.squeeze;
    return true;
}

bool BitmapFont::PlaceWordGlyphs(uint32_t& count, const Run& run, TextLayoutState& state, TextBatch* batch,
                                 uint32_t& failedAt) const {
    TextPen& pen = state.pen;
    while (!EndsWord(state.codes[pen.position])) {
        const uint32_t at = pen.position;
        const bool escape = IsLineEscape(state, at);
        // A failed glyph leaves the pen as it was (PlaceGlyph's own rule).
        if (!PlaceGlyph(run, escape ? kLineFeed : state.codes[at], escape ? kOpaqueWhite : state.colour, state,
                        batch)) {
            failedAt = at;
            return false;
        }
        pen.previous = state.codes[at];
        if (at < state.cursorIndex) pen.cursor = Vector3(pen.x, pen.y, pen.z);
        pen.position += escape ? 2 : 1;
        ++count;
    }
    return true;
}

bool BitmapFont::PlaceWord(uint32_t& count, const Run& given, TextLayoutState& state, uint32_t limit,
                           TextBatch* batch) const {
    Run run = given;
    count = 0;
    uint32_t failedAt = 0;
    if (run.params->wordWrap == 1) {
        // The word is placed at once and taken back when one of its glyphs up to the limit does not
        // fit: it then moves to the next line, or, starting its line, breaks where it must.
        const TextPen start = state.pen;
        const TextBatch::Checkpoint mark = batch ? batch->Save() : TextBatch::Checkpoint{};
        if (PlaceWordGlyphs(count, run, state, batch, failedAt)) return true;
        if (failedAt - state.textStart >= limit) return false;
        state.pen = start;
        if (batch) batch->Restore(mark);
        count = 0;
        if (start.x > 0.0f) return false;
        run.skipMisfits = false;
    }
    return PlaceWordGlyphs(count, run, state, batch, failedAt);
}

bool BitmapFont::LayoutLine(const Run& run, TextLayoutState& state, uint32_t limit, TextBatch* batch) const {
    const TextRenderParams& params = *run.params;
    TextPen& pen = state.pen;
    auto passed = [&](uint32_t at) {
        if (at < state.cursorIndex) pen.cursor = Vector3(pen.x, pen.y, pen.z);
    };
    uint32_t words = 0;
    while (pen.position - state.textStart < limit) {
        const uint32_t at = pen.position;
        const uint32_t c = state.codes[at];
        if (c == 0) break;
        const bool hard = c == kLineFeed || c == kReturn;
        if (hard || (params.whitespaceWrap && IsBlank(c) && at != 0)) {
            if (words > 0) {
                pen.pendingBreak = hard;
                break;
            }
            // "\r\n" is one break.
            pen.position += c == kReturn && state.codes[at + 1] == kLineFeed ? 2 : 1;
            passed(at);
            pen.previous = 0;
            // A hard break that does not close the line before it is an empty line of its own.
            if (hard && !std::exchange(pen.pendingBreak, false)) return true;
            continue;
        }
        uint32_t placed = 0;
        if (!PlaceWord(placed, run, state, limit, batch)) {
            if (placed > 0) ++words;
            break;
        }
        ++words;
        while (true) {
            const uint32_t next = pen.position;
            const uint32_t b = state.codes[next];
            if (!IsBlank(b) && b != kLineFeed && b != kReturn) break;
            if (PlaceGlyph(run, b, state.colour, state, batch)) {
                pen.previous = b;
            } else if (b == kLineFeed || b == kReturn || params.whitespaceWrap) {
                break;
            }
            passed(next);
            pen.position = next + 1;
        }
    }
    return words > 0;
}

float BitmapFont::LayoutText(const TextRenderParams& params, TextLayoutState& state, uint32_t limit, TextBatch* batch,
                             const Vector3& origin) const {
    const Run run = MakeRun(params);
    TextPen& pen = state.pen;
    pen.origin = origin;
    pen.origin.y += params.regionHeight;
    if (params.verticalAlignment == 1 || params.verticalAlignment == 2) {
        const float height = MeasureText(state.source.c_str(), params).Height();
        const float lines = params.size > 0.0f ? std::floor(height / params.size + 0.5f) : 0.0f;
        const float spare = params.regionHeight - lines * params.size;
        pen.origin.y -= params.verticalAlignment == 2 ? spare / 2.0f : spare;
    }
    auto alignedStart = [&](float width) {
        if (params.horizontalAlignment == 2) return (params.regionWidth - width) / 2.0f;
        if (params.horizontalAlignment == 1) return params.regionWidth - width;
        return 0.0f;
    };
    if (state.codes[pen.position] == 0 || pen.position - state.textStart >= limit) {
        pen.x = alignedStart(0.0f);
        pen.cursor = Vector3(pen.x, pen.y, pen.z);
        pen.y += params.size;
        return pen.y;
    }
    while (state.codes[pen.position] != 0 && pen.position - state.textStart < limit) {
        pen.x = 0.0f;
        if (params.horizontalAlignment == 1 || params.horizontalAlignment == 2) {
            float width = 0.0f;
            {
                Trial trial(state);
                pen.bounds = TextBounds();
                LayoutLine(run, state, limit, nullptr);
                // From the line's start, so that its first glyph's offset stays inside the region.
                width = pen.bounds.IsEmpty() ? 0.0f : pen.bounds.max.x - pen.origin.x;
            }
            pen.x = alignedStart(width);
        }
        if (!LayoutLine(run, state, limit, batch)) return 0.0f;
        pen.y += params.size;
    }
    return pen.y;
}

TextBounds BitmapFont::MeasureText(const char* text, const TextRenderParams& params) const {
    TextLayoutState state;
    state.SetText(text, 0);
    TextPen& pen = state.pen;
    pen.emit = false;
    pen.bounds = TextBounds::Point(Vector3(0.0f, 0.0f, 0.0f));
    const float baseline = mLineHeight ? mBase * params.size / mLineHeight : 0.0f;
    if (state.count == 0) {
        pen.x = params.horizontalAlignment == 2 ? params.regionWidth / 2.0f
                : params.horizontalAlignment == 1 ? params.regionWidth
                                                  : 0.0f;
        pen.y = -baseline;
        pen.bounds.Grow(pen.x, pen.y, 0.0f);
        return pen.bounds;
    }
    const Run run = MakeRun(params);
    while (LayoutLine(run, state, UINT32_MAX, nullptr) && state.codes[pen.position] != 0) {
        pen.y += params.size;
        pen.x = 0.0f;
    }
    if (params.whitespaceWrap) pen.bounds.Grow(0.0f, -pen.y - baseline, 0.0f);
    return pen.bounds;
}

float BitmapFont::LayoutIntoBatch(const char* text, const TextRenderParams& params, const Vector3& origin,
                                  uint32_t maxChars, TextBatch* batch) const {
    TextLayoutState state;
    state.SetText(text, 0);
    state.colour = params.colour;
    state.secondColour = params.secondColour;
    state.pen.previous = 0;
    state.pen.emit = true;
    return LayoutText(params, state, maxChars, batch, origin);
}

BitmapFont::Caret BitmapFont::MeasureCaret(const char* text, const TextRenderParams& params,
                                           size_t byteCount) const {
    TextLayoutState state;
    state.SetText(text, byteCount);
    state.pen.emit = false;
    LayoutText(params, state, MAX_NUM_CHARS, nullptr, Vector3(0.0f, 0.0f, 0.0f));
    Vector3 caret = state.pen.cursor;
    caret.y += params.size;
    return Caret{state.pen.bounds, state.pen.origin, caret};
}

void BitmapFont::EmitGlyphQuad(const Vector3& bottomLeft, const Vector3& topLeft, const Vector3& topRight,
                               const Vector3& bottomRight, const std::array<float, 4>& uv, uint32_t colour,
                               const std::array<float, 4>& mask, TextVertex* out) {
    // Triangles (bottom-left, top-left, bottom-right) and (top-left, top-right, bottom-right).
    const Vector3* corners[6] = {&bottomLeft, &topLeft, &bottomRight, &topLeft, &topRight, &bottomRight};
    const float us[6] = {uv[0], uv[0], uv[2], uv[0], uv[2], uv[2]};
    const float vs[6] = {uv[1], uv[3], uv[1], uv[3], uv[3], uv[1]};
    TextVertex t;
    for (int k = 0; k < 4; ++k) t.rgba[k] = static_cast<uint8_t>(colour >> (8 * k));
    std::memcpy(t.mask, mask.data(), sizeof t.mask);
    for (int i = 0; i < 6; ++i) {
        t.x = corners[i]->x;
        t.y = corners[i]->y;
        t.z = corners[i]->z;
        t.u = us[i];
        t.v = vs[i];
        out[i] = t;
    }
}

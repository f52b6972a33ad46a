// The text layout on a font of boxes (8 x 10 at offset (1, 4), advancing 10; a space advances 5;
// line height 20; a space is a glyph without a box): where each glyph lands for a table of texts and parameters, fallback fonts
// filling their own slot, UTF-8 decoding, and the font renderer's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "renderlib/bitmapfont.h"
#include "renderlib/bitmapfontrenderer.h"
#include "renderlib/fontmanager.h"
#include "support/font_builder.h"
#include "support/recording_renderer.h"
#include "support/test_support.h"

namespace {

// Checks text layout with a font whose glyphs are plain boxes, so that expected positions can be
// worked out by hand. Fonts are built in memory, text is laid out into a batch with one slot per
// font, and the quads are read back as line and left edge. Further tests cover measuring, fallback
// fonts and decoding, and the last two go through the font manager and renderer for inline colours
// and the character limit. The region height is shared because line numbers are recovered from it.
constexpr float kRegionHeight = 200.0f;

// Returns void because ASSERT_TRUE leaves through a plain return. A failure therefore ends this
// helper and not the test that called it.
void LoadSpec(BitmapFont& font, const testfont::FontSpec& spec) {
    const std::string bytes = testfont::Archive(spec);
    ASSERT_TRUE(font.LoadFromMemory(nullptr, "fonts/box.zip", reinterpret_cast<const uint8_t*>(bytes.data()),
                                    bytes.size()));
}

// "line/left" of each quad of the slot, in order.
std::string Placed(const TextBatch::Slot& slot, float size = 20.0f) {
    std::string out;
    // Six vertices make a quad, and the second of them is the top left corner.
    for (uint32_t q = 0; q < slot.count; q += 6) {
        const TextVertex& topLeft = slot.vertices[q + 1];
        const float line = (kRegionHeight - 4.0f * size / 20.0f - topLeft.y) / size;
        out += (out.empty() ? "" : " ") + std::to_string(static_cast<int>(std::lround(line))) + "/" +
               std::to_string(static_cast<int>(std::lround(topLeft.x)));
    }
    return out;
}

// The characters given to BoxFont are those the font lacks: "font" has no Z, and "bare" has
// neither Z nor the ? that would replace it.
TEST(TextLayoutTest, PlacesGlyphsByWordsLinesAndAlignment) {
    BitmapFont font, bare;
    LoadSpec(font, testfont::BoxFont("Z"));
    LoadSpec(bare, testfont::BoxFont("Z?"));
    struct Case {
        const char* what;
        std::string text;
        float width;
        int wrap;
        bool whitespaceWrap;
        int align;
        float squeeze;
        std::string expected;
        const BitmapFont* font = nullptr;
    } cases[] = {
        {"words", "ab cd", 100, 1, false, 0, 1, "0/1 0/11 0/21 0/26 0/36"},
        {"a long word breaks inside", "abcdef", 35, 1, false, 0, 1, "0/1 0/11 0/21 1/1 1/11 1/21"},
        {"without wrap it is cut", "abcdef", 35, 0, false, 0, 1, "0/1 0/11 0/21"},
        {"the word moves to the next line", "ab cd", 40, 1, false, 0, 1, "0/1 0/11 0/21 1/1 1/11"},
        {"|, draws the bar", "a|,b", 100, 1, false, 0, 1, "0/1 0/11 0/21 0/31"},
        {"|N ends the text", "a|Nb", 100, 1, false, 0, 1, "0/1"},
        {"\\r\\n is one break", "a\r\nb", 100, 1, false, 0, 1, "0/1 1/1"},
        {"\\n\\n leaves an empty line", "a\n\nb", 100, 1, false, 0, 1, "0/1 2/1"},
        {"whitespace wrap drops the space", "ab cd", 22, 1, true, 0, 1, "0/1 0/11 1/1 1/11"},
        {"missing glyph as ?", "Zb", 100, 1, false, 0, 1, "0/1 0/11"},
        {"no ? either: nothing, and on", "Zb", 100, 1, false, 0, 1, "0/1", &bare},
        {"right alignment: b's extent at 100", "ab", 100, 1, false, 1, 1, "0/80 0/90"},
        {"centred", "ab\nabcd", 100, 1, false, 2, 1, "0/41 0/51 1/31 1/41 1/51 1/61"},
        {"0xC3 then a letter", "\xC3" "a", 100, 1, false, 0, 1, "0/1 0/11"},
        {"a tab ignores the squeeze", "a\tb", 100, 1, false, 0, 0.5f, "0/1 0/26"},
        {"vertical tab drawn as ?", "a\vb", 100, 1, false, 0, 1, "0/1 0/11 0/21"},
    };
    TextBatch batch;
    for (const Case& c : cases) {
        const BitmapFont& f = c.font ? *c.font : font;
        TextRenderParams params;
        params.size = 20;
        params.regionWidth = c.width;
        params.regionHeight = kRegionHeight;
        params.wordWrap = c.wrap;
        params.whitespaceWrap = c.whitespaceWrap;
        params.horizontalAlignment = c.align;
        params.squeeze = c.squeeze;
        // Empties the batch and binds it to this case's font, so quads of the previous text aren't
        // read again.
        batch.Reset(0, f.GetMode(), &f);
        f.LayoutIntoBatch(c.text.c_str(), params, Vector3(0, 0, 0), MAX_NUM_CHARS, &batch);
        EXPECT_EQ(Placed(batch[0]), c.expected) << c.what;
    }
}

TEST(TextLayoutTest, MeasuringAndTheCaret) {
    BitmapFont font;
    LoadSpec(font, testfont::BoxFont());
    TextRenderParams params;
    params.size = 40;  // scale 2
    // Wide enough that the line break in the text is the only one.
    params.regionWidth = 1000;
    params.regionHeight = 1000;
    params.wordWrap = 1;
    // Bounds run downwards from 0, so the lower edge is negative. The width is that of the longest
    // line, here "ab".
    const TextBounds box = font.MeasureText("ab\nc", params);
    EXPECT_FLOAT_EQ(box.min.x, 0.0f);
    EXPECT_FLOAT_EQ(box.max.x, 42.0f);  // b's extent: 2 + 20 + 20
    EXPECT_FLOAT_EQ(box.min.y, -40.0f - 32.0f);  // the second line's base: 40 + 16 x 2
    // Empty text still measures as one line down to its base, not as an empty box.
    EXPECT_FLOAT_EQ(font.MeasureText("", params).min.y, -32.0f);  // the base: 16 x 2

    // The caret after "ab" of "abc": the pen past b, one size lower.
    const BitmapFont::Caret caret = font.MeasureCaret("abc", params, 2);
    EXPECT_FLOAT_EQ(caret.pen.x, 40.0f);
    EXPECT_FLOAT_EQ(caret.pen.y, 40.0f);
    // The origin is the top of the region, so its y equals the region height, while the pen counts
    // downwards from there.
    EXPECT_FLOAT_EQ(caret.origin.y, 1000.0f);
}

TEST(TextLayoutTest, AFallbackFontFillsItsOwnSlot) {
    BitmapFont font, fallback;
    LoadSpec(font, testfont::BoxFont("Z"));
    testfont::FontSpec big;
    big.lineHeight = 40;
    // Z is 16 wide with an x offset of 2 and an advance of 20. The line height of 40 halves these
    // at size 20, where the main font has scale 1.
    big.glyphs = {{'Z', 0, 0, 16, 20, 2, 8, 20}};
    LoadSpec(fallback, big);
    // Adds the entry straight to the font's list through a cast. The entry holds a pointer, so the
    // fallback must live as long as the layout uses it.
    const_cast<std::vector<BitmapFont::Fallback>&>(font.GetFallbacks()).push_back({7, &fallback});
    TextRenderParams params;
    params.size = 20;
    params.regionWidth = 100;
    params.regionHeight = kRegionHeight;
    TextBatch batch;
    batch.Reset(3, font.GetMode(), &font);
    font.LayoutIntoBatch("aZb", params, Vector3(0, 0, 0), MAX_NUM_CHARS, &batch);
    EXPECT_EQ(Placed(batch[0]), "0/1 0/21");  // b after Z's advance of 20 x 0.5
    // The slot carries the handle from the fallback entry, 7, while slot 0 holds the glyphs the
    // main font could draw itself.
    EXPECT_EQ(batch[1].font, 7);
    ASSERT_EQ(batch[1].count, 6u);
    // The pen stands at 10 after a, and the halved offset adds 1.
    EXPECT_FLOAT_EQ(batch[1].vertices[1].x, 11.0f);  // x offset 2 x 0.5
    EXPECT_FLOAT_EQ(batch[1].vertices[4].x - batch[1].vertices[1].x, 8.0f);  // width 16 x 0.5
    EXPECT_TRUE(batch[2].IsFree());
}

TEST(TextLayoutTest, DecodesUtf8AndMarksMalformedLeadBytes) {
    // Well-formed sequences join their payload bits: C3 A9 is 3 x 64 + 0x29 = 0xE9. When a
    // continuation byte is missing, the lead byte becomes a code by itself and decoding resumes at
    // the next byte, so E2 82 gives two codes. The six-byte form is accepted as well. "\xC3" and
    // "a" are separate literals because a hex escape would otherwise take the a as another digit.
    struct Case {
        std::string bytes;
        std::vector<uint32_t> codes;
    } cases[] = {
        {"a\xC3\xA9", {'a', 0xE9}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"\xC3" "a", {0xC3, 'a'}},
        {"\xE2\x82", {0xE2, 0x82}},
        {"\x80\xFF\xFE", {0x80, 0xFF, 0xFE}},
        {"\xFC\x84\x80\x80\x80\x80", {0x4000000}},
    };
    for (const Case& c : cases) {
        TextLayoutState state;
        state.SetText(c.bytes.c_str(), c.bytes.size());
        // The list ends with one extra entry after the decoded codes, which the comparison leaves
        // out. The cursor index equals the number of codes and so points at that entry.
        EXPECT_EQ(std::vector<uint32_t>(state.codes.begin(), state.codes.end() - 1), c.codes) << c.bytes;
        EXPECT_EQ(state.cursorIndex, c.codes.size());
    }
}

// The members depend on one another in order: the manager takes the renderer, and the text
// renderer takes both. The handle is filled last, once the font has been registered.
class FontRendererTest : public testing::Test {
protected:
    FontRendererTest() {
        const std::string bytes = testfont::Archive(testfont::BoxFont());
        auto* font = new BitmapFont;
        font->LoadFromMemory(nullptr, "fonts/box.zip", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        handle = fonts.AddNamed(font, "fonts/box.zip");
    }
    testsupport::RecordingRenderer renderer;
    FontManager fonts{&renderer};
    BitmapFontRenderer text{renderer, fonts};
    ResourceHandle handle;
};

TEST_F(FontRendererTest, ImmediateTextColoursBarsAndTabs) {
    BitmapFont& font = *fonts.GetResource(handle);
    // An eight-digit tag after a bar sets the colour and draws nothing, while a double bar draws
    // one bar, so the first text gives four quads. "|ABCD" has too few digits for a tag and is
    // drawn as five characters.
    struct Case {
        const char* text;
        std::vector<uint32_t> colours;  // per quad
        std::vector<float> lefts;
    } cases[] = {
        {"|FF0000FFred||", {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu}, {101, 111, 121, 131}},
        {"|ABCD", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, {101, 111, 121, 131, 141}},
        {"a\tb", {0xFFFFFFFFu, 0xFFFFFFFFu}, {101, 131}},
    };
    for (const Case& c : cases) {
        TextBatch& batch = text.GetBatch();
        batch.Reset(static_cast<int32_t>(handle), font.GetMode(), &font);
        // The half pixel in x is dropped: the first box starts at 100 + 1 = 101 and not at 101.5.
        // After a tab the pen is at 100 + 10 + 20, so b starts at 131.
        font.Render(batch, Vector3(100.5f, 300, 0), c.text, 0xFFFFFFFFu, 0, false);
        std::vector<uint32_t> colours;
        std::vector<float> lefts;
        for (uint32_t q = 0; q < batch[0].count; q += 6) {
            const TextVertex& v = batch[0].vertices[q];
            // Alpha is widened to unsigned first, since 0xFF shifted by 24 does not fit a signed
            // int.
            colours.push_back(v.rgba[0] | v.rgba[1] << 8 | v.rgba[2] << 16 | static_cast<uint32_t>(v.rgba[3]) << 24);
            lefts.push_back(v.x);
        }
        std::vector<uint32_t> want;
        // The conversion reverses the bytes: 0x11223344 would become 0x44332211.
        for (uint32_t rgba : c.colours)  // written as 0xRRGGBBAA, packed red lowest
            want.push_back(rgba >> 24 | (rgba >> 8 & 0xFF00) | (rgba << 8 & 0xFF0000) | rgba << 24);
        EXPECT_EQ(colours, want) << c.text;
        EXPECT_EQ(lefts, c.lefts) << c.text;
    }
}

TEST_F(FontRendererTest, BuildTextBuffersStopsAtItsLimits) {
    testsupport::AssertCounter asserts;
    TextRenderParams params;
    params.m_font = static_cast<int32_t>(handle);
    params.size = 20;
    // A region this large keeps wrapping and clipping out of the test, so the character limit
    // alone decides the vertex count.
    params.regionWidth = 1e9f;
    params.regionHeight = 1e9f;
    params.wordWrap = 1;
    // The assertion comes when the limit is reached, not when it is passed: 4096 characters are
    // drawn in full and still report once. With 5000, the first 4096 are kept, giving 24576
    // vertices.
    struct Case {
        size_t bytes;
        uint64_t asserts;
        uint32_t vertices;
    } cases[] = {{4095, 0, 4095 * 6}, {4096, 1, 4096 * 6}, {5000, 1, 4096 * 6}};
    for (const Case& c : cases) {
        renderer.buffers.clear();
        // Counts are compared as differences because the counter runs on across the cases.
        const uint64_t before = asserts.Count();
        TextBuffers out;
        text.BuildTextBuffers(params, std::string(c.bytes, 'a').c_str(), out);
        EXPECT_EQ(asserts.Count() - before, c.asserts) << c.bytes;
        ASSERT_EQ(renderer.buffers.size(), 1u) << c.bytes;
        EXPECT_EQ(renderer.buffers[0].count, c.vertices) << c.bytes;
        // The text uses one font, so one buffer is made and the second slot keeps the invalid
        // handle.
        EXPECT_EQ(out.vertexBuffers[1], INVALID_RESOURCE_HANDLE);
        EXPECT_EQ(out.fonts[0], params.m_font);
    }
}

}  // namespace

// Bitmap font archives, which mods ship: "font.fnt" (BMFont XML) and "font.tex" in a zip.
// Input: the archive's members (fuzz_zip.h), then a text laid out in the font when it loads.
// Promises: a loaded font has glyph and kerning tables strictly sorted (repeats overwrite), a mode
// of 0 to 3 and kerning codes within a signed byte; laying a text out in it writes no glyph past
// a batch slot.
#include "fuzz_input.h"
#include "fuzz_zip.h"
#include "renderlib/bitmapfont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::vector<uint8_t> zip = StoredZip(TakeZipMembers(in));
    const std::string text = in.TakeText();
    BitmapFont font;
    if (!font.LoadFromMemory(nullptr, "fonts/fuzz.zip", zip.data(), zip.size())) return 0;
    FUZZ_CHECK(font.GetMode() >= 0 && font.GetMode() <= 3);
    const auto& glyphs = font.GetGlyphs();
    for (size_t i = 1; i < glyphs.size(); ++i) FUZZ_CHECK(glyphs[i - 1].id < glyphs[i].id);
    const auto& kernings = font.GetKernings();
    for (size_t i = 0; i < kernings.size(); ++i) {
        FUZZ_CHECK(kernings[i].first >= -128 && kernings[i].first <= 127);
        FUZZ_CHECK(kernings[i].second >= -128 && kernings[i].second <= 127);
        if (i > 0) {
            const auto& a = kernings[i - 1];
            const auto& b = kernings[i];
            FUZZ_CHECK(a.first < b.first || (a.first == b.first && a.second < b.second));
        }
    }
    TextRenderParams params;
    params.size = 16;
    params.regionWidth = 200;
    params.regionHeight = 100;
    params.wordWrap = 1;
    TextBatch batch;
    batch.Reset(0, font.GetMode(), &font);
    font.LayoutIntoBatch(text.c_str(), params, Vector3(0, 0, 0), MAX_NUM_CHARS, &batch);
    FUZZ_CHECK(batch[0].count <= TextBatch::kSlotVertices);
    font.MeasureText(text.c_str(), params);
    font.Render(batch, Vector3(0, 0, 0), text.c_str(), 0xFFFFFFFFu, 0, true);
    return 0;
}

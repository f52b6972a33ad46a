// The text layout over UTF-8 from players and mods (chat, names, labels). Input: the layout
// parameters (size, squeeze, region width and height as 16-bit numbers; wrap, whitespace wrap,
// alignments and the caret offset as bytes), then the text.
// Promises: decoding steps through the text and yields as many code points as the layout state
// holds; every quad written lies in the batch; measuring and the caret do not fail.
#include <string>

#include "fuzz_input.h"
#include "fuzz_zip.h"
#include "renderlib/bitmapfont.h"

namespace {

// Boxes for printable ASCII and one accented letter, with kerning and a tab's space.
const BitmapFont& BoxFont() {
    static const BitmapFont* font = [] {
        std::string xml =
            "<font><info outline=\"1\"/><common lineHeight=\"20\" base=\"16\" scaleW=\"64\" scaleH=\"64\" "
            "packed=\"0\"/><pages/><chars>";
        for (int c = 32; c < 127; ++c)
            xml += "<char id=\"" + std::to_string(c) + "\" width=\"8\" height=\"10\" xoffset=\"1\" yoffset=\"4\" "
                   "xadvance=\"10\"/>";
        xml += "<char id=\"233\" width=\"8\" height=\"12\" xadvance=\"9\"/></chars><kernings>"
               "<kerning first=\"65\" second=\"86\" amount=\"-2\"/></kernings></font>";
        const std::vector<uint8_t> zip = StoredZip({{"font.fnt", std::vector<uint8_t>(xml.begin(), xml.end())}});
        auto* loaded = new BitmapFont;
        FUZZ_CHECK(loaded->LoadFromMemory(nullptr, "fonts/box.zip", zip.data(), zip.size()));
        return loaded;
    }();
    return *font;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    TextRenderParams params;
    params.size = in.Take<uint16_t>() % 200;
    params.squeeze = (in.Take<uint16_t>() % 400) / 100.0f;
    params.regionWidth = in.Take<uint16_t>();
    params.regionHeight = in.Take<uint16_t>();
    params.wordWrap = in.Take<uint8_t>() % 3;
    params.whitespaceWrap = in.Take<uint8_t>() & 1;
    params.horizontalAlignment = in.Take<uint8_t>() % 4;
    params.verticalAlignment = in.Take<uint8_t>() % 4;
    const size_t caret = in.Take<uint8_t>();
    const std::string text(reinterpret_cast<const char*>(in.Rest()), in.Left());
    const std::string terminated = text.c_str();  // the layout reads up to the first zero byte

    size_t decoded = 0;
    for (const auto* p = reinterpret_cast<const uint8_t*>(terminated.c_str()); *p; ++decoded) {
        const uint8_t* before = p;
        DecodeUtf8(p);
        FUZZ_CHECK(p > before && p <= reinterpret_cast<const uint8_t*>(terminated.c_str()) + terminated.size());
    }
    TextLayoutState state;
    state.SetText(terminated.c_str(), caret);
    FUZZ_CHECK(state.count == decoded && state.cursorIndex <= state.count);

    const BitmapFont& font = BoxFont();
    TextBatch batch;
    batch.Reset(0, font.GetMode(), &font);
    font.LayoutIntoBatch(terminated.c_str(), params, Vector3(0, 0, 0), MAX_NUM_CHARS, &batch);
    for (int i = 0; i < TextBatch::kNumSlots; ++i) FUZZ_CHECK(batch[i].count <= TextBatch::kSlotVertices);
    font.MeasureText(terminated.c_str(), params);
    font.MeasureCaret(terminated.c_str(), params, caret);
    return 0;
}

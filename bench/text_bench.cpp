// Text and sprites: laying out and writing the quads of a 1,000-glyph paragraph against decoding
// it and looking each glyph up alone, and 10,000 same-state quads through the sprite batch (one
// draw) against writing their six vertices to a plain array.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mathlib/matrix.h"
#include "renderlib/bitmapfont.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/renderer.h"
#include "renderlib/spritebatch.h"
#include "util/ziputil.h"

namespace {

// Boxes for printable ASCII with a hundred kerning pairs, as a font archive.
std::vector<uint8_t> FontArchive() {
    std::string xml =
        "<font><common lineHeight=\"20\" base=\"16\" scaleW=\"256\" scaleH=\"256\" packed=\"0\"/><pages/><chars>";
    // Each of the 95 characters gets a 16 x 16 cell by its code: 'A' is 65, so x = 65 % 16 * 16 =
    // 16 and y = 65 / 16 * 16 = 64. The last, 126, starts at (224, 112), inside the 256 x 256
    // page.
    for (int c = 32; c < 127; ++c)
        xml += "<char id=\"" + std::to_string(c) + "\" x=\"" + std::to_string((c % 16) * 16) + "\" y=\"" +
               std::to_string((c / 16) * 16) + "\" width=\"8\" height=\"10\" xoffset=\"1\" yoffset=\"4\" xadvance=\"" +
               (c == ' ' ? "5" : "10") + "\" chnl=\"15\"/>";
    xml += "</chars><kernings>";
    // The pairs are all different: the second letter changes every four steps, and the first
    // differs within those four. Step 0 gives 'a','a' and step 99 gives 'v','y'.
    for (int i = 0; i < 100; ++i)
        xml += "<kerning first=\"" + std::to_string('a' + i % 26) + "\" second=\"" + std::to_string('a' + i / 4) +
               "\" amount=\"-1\"/>";
    xml += "</kernings></font>";
    // The process id keeps two benchmark runs at the same time from overwriting each other's
    // archive.
    const std::string path = "/tmp/glr_text_bench_" + std::to_string(::getpid()) + ".zip";
    ZipWriter writer;
    writer.Open(path);
    writer.AddBuffer(xml.data(), "font.fnt", static_cast<uint32_t>(xml.size()), true);
    writer.Close();
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        // An int, not a char, so that a data byte of 255 is not mistaken for EOF.
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    std::remove(path.c_str());
    return bytes;
}

const BitmapFont& Font() {
    // Built on first use and shared by the text benchmarks. It is never deleted, so no destructor
    // runs at program exit.
    static BitmapFont* font = [] {
        auto* f = new BitmapFont;
        const std::vector<uint8_t> bytes = FontArchive();
        f->LoadFromMemory(nullptr, "fonts/bench.zip", bytes.data(), bytes.size());
        return f;
    }();
    return *font;
}

// 1,000 glyphs: words of two to eight letters with single spaces.
std::string Paragraph() {
    std::string text;
    for (int word = 0; text.size() < 1000; ++word) {
        // Word 0 is "ab", word 1 is "hij", and the length returns to two letters after every
        // seventh word. Letters stop at 999 characters, which leaves room for the closing space as
        // the 1,000th.
        for (int i = 0; i < 2 + word % 7 && text.size() < 999; ++i) text += static_cast<char>('a' + (word * 7 + i) % 26);
        text += ' ';
    }
    text.resize(1000);
    return text;
}

void BM_LayoutParagraphIntoBatch(benchmark::State& state) {
    const BitmapFont& font = Font();
    const std::string text = Paragraph();
    TextRenderParams params;
    params.size = 20;
    params.regionWidth = 400;
    params.regionHeight = 2000;
    params.wordWrap = 1;
    TextBatch batch;
    for (auto _ : state) {
        // Emptied before each layout, or the glyphs of earlier iterations would pile up in the
        // batch.
        batch.Reset(0, font.GetMode(), &font);
        benchmark::DoNotOptimize(font.LayoutIntoBatch(text.c_str(), params, Vector3(0, 0, 0), MAX_NUM_CHARS, &batch));
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LayoutParagraphIntoBatch);

void BM_DecodeAndLookUpParagraph(benchmark::State& state) {
    const BitmapFont& font = Font();
    const std::string text = Paragraph();
    for (auto _ : state) {
        float advance = 0.0f;
        // DecodeUtf8 moves p past the character it reads, so the loop has no step of its own and
        // ends at the terminating zero. A character without a glyph adds nothing.
        for (const auto* p = reinterpret_cast<const uint8_t*>(text.c_str()); *p;)
            if (const Glyph* g = font.FindGlyph(DecodeUtf8(p))) advance += g->xadvance;
        benchmark::DoNotOptimize(advance);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DecodeAndLookUpParagraph);

constexpr int kQuads = 10000;

void BM_SpriteBatchSameStateQuads(benchmark::State& state) {
    // The null device stands in for a graphics card, so the time is the CPU cost of building and
    // submitting the batch.
    Renderer renderer(std::make_unique<NullRenderDevice>());
    renderer.CreateResourceManagers();
    SpriteBatch batch(renderer, INVALID_RESOURCE_HANDLE);
    const float uv[4] = {0, 0, 1, 1};
    Matrix4 m;
    for (auto _ : state) {
        for (int i = 0; i < kQuads; ++i) {
            // Moves each quad one unit along x and leaves texture and colour alone, so no state
            // change splits the batch.
            m[3] = static_cast<float>(i);
            batch.AddQuad(m, 0xFFFFFFFFu, uv);
        }
        // Flushed inside the timed loop, so each iteration pays for submitting its own 10,000
        // quads.
        batch.Flush();
    }
    state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_SpriteBatchSameStateQuads);

void BM_SixVerticesToAPlainArray(benchmark::State& state) {
    // Two triangles per quad make 60,000 vertices, allocated once outside the timed loop.
    std::vector<SpriteBatch::Vertex> vertices(kQuads * 6);
    for (auto _ : state) {
        SpriteBatch::Vertex* out = vertices.data();
        for (int i = 0; i < kQuads; ++i) {
            const float x = static_cast<float>(i);
            *out++ = {x - 0.5f, -0.5f, 0, 0, 0, 0xFFFFFFFFu};
            *out++ = {x + 0.5f, -0.5f, 0, 1, 0, 0xFFFFFFFFu};
            *out++ = {x + 0.5f, 0.5f, 0, 1, 1, 0xFFFFFFFFu};
            *out++ = {x - 0.5f, -0.5f, 0, 0, 0, 0xFFFFFFFFu};
            *out++ = {x + 0.5f, 0.5f, 0, 1, 1, 0xFFFFFFFFu};
            *out++ = {x - 0.5f, 0.5f, 0, 0, 1, 0xFFFFFFFFu};
        }
        benchmark::DoNotOptimize(vertices.data());
        // Makes the compiler treat the array as read, so the vertex writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_SixVerticesToAPlainArray);

}  // namespace

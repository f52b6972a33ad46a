// Sprite-batch quads and a string through the font renderer, drawn for real on an off-screen
// EGL context and read back: boxes where they should be, in their colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "mathlib/matrix.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/bitmapfontrenderer.h"
#include "renderlib/effectmanager.h"
#include "renderlib/fontmanager.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/spritebatch.h"
#include "renderlib/texturemanager.h"
#include "support/file_layer_fixture.h"
#include "support/font_builder.h"
#include "support/gl/egl_pbuffer.h"
#include "support/gl/pixel_compare.h"
#include "tools/animarchive/animarchive.h"
#include "util/hashedstring.h"

namespace {

using testsupport::EGLPbuffer;
using testsupport::Near;
using testsupport::RGBA;

// Builds throwaway effects, a texture and a font in the test's data folder, then draws them
// through the real renderer into a small off-screen target and probes single pixels. Set-up leaves
// a frame open on a cleared black target with a projection of one unit per pixel, so each test
// only loads, draws and reads back. Probes sit just inside and just outside the expected edges,
// which makes a shift of one pixel fail.
constexpr int kTarget = 64;

class TextPixelTest : public testsupport::FileLayerTest {
protected:
    // The order matters: the GL context must stand before the device is built, and the data files
    // must be written before anything loads them. A failed ASSERT here skips the test body, but
    // TearDown still runs.
    void SetUp() override {
        FileLayerTest::SetUp();
        ASSERT_EQ(context.Error(), "");
        for (const char* name : {"ui", "font"}) {
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(animarchive::EncodeSampleEffect(name, bytes));
            WriteData(std::string("shaders/") + name + ".qsh", std::string(bytes.begin(), bytes.end()));
        }
        // Plain white, so that the colour read back is the quad's own colour.
        const std::vector<uint8_t> white = animarchive::EncodeRgbaTexture(4, 4, 0xFFFFFFFFu);
        WriteData("images/white.tex", std::string(white.begin(), white.end()));
        WriteData("fonts/box.zip", testfont::Archive(testfont::BoxFont()));

        renderer = std::make_unique<Renderer>(std::make_unique<GLES2RenderDevice>());
        renderer->mWindowWidth = renderer->mWindowHeight = kTarget;
        ASSERT_TRUE(renderer->CreateResourceManagers());
        ASSERT_TRUE(renderer->Initialize());
        renderer->BeginFrame();
        // Pixel coordinates, y up as the read-back counts it.
        projection.MakeOrthographic(0, kTarget, kTarget, 0, 1000, -1000);
        renderer->SetCurrentMatrices(Matrix4::Identity, projection);
        // Opaque black: probes outside the shapes expect alpha 255, and the translucent quad's
        // result depends on it.
        renderer->SetClearColour(0xFF000000u);
        renderer->ClearAll();
    }
    void TearDown() override {
        // The renderer is null when set-up stopped before making it. It is destroyed here while
        // the context, a member of the fixture, still lives.
        if (renderer) renderer->EndFrame();
        renderer.reset();
        FileLayerTest::TearDown();
    }
    // Scales and moves a unit quad centred on the origin so that x, y is its lower left corner:
    // Box(4, 4, 16, 8) has its centre at (12, 8) and covers x 4-20, y 4-12.
    static Matrix4 Box(float x, float y, float w, float h) {
        Matrix4 m;
        m.MakeTranslationXYZ(x + w / 2, y + h / 2, 0);
        m[0] = w;
        m[5] = h;
        return m;
    }

    EGLPbuffer context{kTarget, kTarget};
    std::unique_ptr<Renderer> renderer;
    Matrix4 projection;
};

TEST_F(TextPixelTest, SpriteBatchQuadsLandInTheirBoxesInTheirColours) {
    const ResourceHandle ui = renderer->GetEffectManager()->Load("shaders/ui.qsh", true, false);
    ASSERT_NE(ui, INVALID_RESOURCE_HANDLE) << ::testing::PrintToString(log.Texts());
    const ResourceHandle white = renderer->GetTextureManager()->LoadTexture("images/white.tex");
    ASSERT_NE(white, INVALID_RESOURCE_HANDLE);
    const float uv[4] = {0, 0, 1, 1};
    {
        SpriteBatch batch(*renderer, ui);
        batch.SetTexture(0, white);
        batch.AddQuad(Box(4, 4, 16, 8), 0xFF0000FFu, uv);    // red
        batch.AddQuad(Box(40, 30, 10, 20), 0xFF00FF00u, uv);  // green
        batch.SetBlendMode(BlendMode::Alpha);                 // flushes both
        // Blue at half alpha over black: the effect premultiplies, the blend multiplies again.
        batch.AddQuad(Box(24, 40, 8, 8), 0x80FF0000u, uv);
        // The last quad must reach the target before the pixels are read.
        batch.Flush();
    }
    // Upper edges are exclusive: the red box holds (19, 11) but not (20, 5) or (4, 12). For the
    // half-alpha quad a = 128/255: blue is 255 * a * a, about 64, and alpha is 255 * (a * a + 1 -
    // a), about 191.
    struct Probe {
        int x, y;
        RGBA colour;
    } probes[] = {{5, 5, {255, 0, 0, 255}},   {19, 11, {255, 0, 0, 255}}, {20, 5, {0, 0, 0, 255}},
                  {4, 12, {0, 0, 0, 255}},    {45, 40, {0, 255, 0, 255}}, {50, 40, {0, 0, 0, 255}},
                  {28, 44, {0, 0, 64, 191}}, {33, 44, {0, 0, 0, 255}}};
    for (const Probe& p : probes) EXPECT_TRUE(Near(EGLPbuffer::Read(p.x, p.y), p.colour)) << p.x << ", " << p.y;
    renderer->GetTextureManager()->ReleaseTexture(white);
    renderer->GetEffectManager()->Release(ui);
}

TEST_F(TextPixelTest, AStringThroughTheFontRendererDrawsItsGlyphBoxes) {
    // Local to the test, so it is gone before TearDown destroys the renderer it points to.
    FontManager fonts(renderer.get());
    const ResourceHandle font = fonts.Load("fonts/box.zip", true, false);
    ASSERT_NE(font, INVALID_RESOURCE_HANDLE) << ::testing::PrintToString(log.Texts());
    // Checked apart from the font's handle, so a font without its texture fails here and not as
    // black pixels later.
    ASSERT_NE(fonts.GetResource(font)->GetTextureHandle(), INVALID_RESOURCE_HANDLE);
    {
        BitmapFontRenderer text(*renderer, fonts);
        // The text is drawn with the pixel projection pushed under this name; the pop below must
        // match it.
        renderer->PushShaderConstantMatrix(HashStringNoCase("matrixp"), projection);
        // Glyph triangles wind clockwise with y up.
        renderer->SetCullMode(CullMode::None);
        TextRenderParams params;
        params.m_font = static_cast<int32_t>(font);
        params.size = 20;
        params.regionWidth = params.regionHeight = kTarget;
        params.colour = 0xFFFF0000u;  // blue
        // Boxes of "a b": x 1-9 and 16-24, y 50-60 (the top of 64 less the offset of 4).
        text.DrawText(params, Vector3(0, 0, 0), "a b");
        renderer->PopShaderConstant(HashStringNoCase("matrixp"));
    }
    // The first three and last two probes test the side edges of the two boxes, (5, 60) and (5,
    // 49) lie just above and below the first, and (12, 55) falls in the gap the space leaves.
    struct Probe {
        int x, y;
        RGBA colour;
    } probes[] = {{1, 50, {0, 0, 255, 255}}, {8, 59, {0, 0, 255, 255}}, {9, 55, {0, 0, 0, 255}},
                  {5, 60, {0, 0, 0, 255}},   {5, 49, {0, 0, 0, 255}},   {12, 55, {0, 0, 0, 255}},
                  {16, 55, {0, 0, 255, 255}}, {23, 50, {0, 0, 255, 255}}, {24, 55, {0, 0, 0, 255}}};
    for (const Probe& p : probes) EXPECT_TRUE(Near(EGLPbuffer::Read(p.x, p.y), p.colour)) << p.x << ", " << p.y;
    fonts.Release(font);
}

}  // namespace

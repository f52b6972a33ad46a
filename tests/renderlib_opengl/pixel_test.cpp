// The OpenGL ES 2 device drawing for real, on an off-screen EGL context (Mesa's llvmpipe): what
// blend modes, cull modes, render-target clears and the frame start's command run leave in the
// pixels, drawn with an effect file loaded as the game loads them; the sample data's effects and
// the fallback rule on the real compiler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "mathlib/matrix.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/renderer.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "renderlib/OpenGL/gles2effect.h"
#include "renderlib/effectmanager.h"
#include "support/file_layer_fixture.h"
#include "support/gl/egl_pbuffer.h"
#include "support/gl/pixel_compare.h"
#include "support/test_support.h"
#include "systemlib/fileutil.h"
#include "tools/animarchive/animarchive.h"
#include "tools/animarchive/qshwriter.h"

namespace {

using testsupport::EGLPbuffer;
using testsupport::Near;
using testsupport::RGBA;

// The pbuffer, the window size given to the renderer and the render target of the clear test all
// have this side, so a quad from -1 to 1 in clip space covers them whole. Reads at 8 hit the
// middle; reads at 4 and 12 fall well inside the left and right halves.
constexpr int kSize = 16;

// Packed with red in the lowest byte.
uint32_t Pack(RGBA c) {
    // Each channel is widened to unsigned before its shift, so an alpha of 255 reaches the top
    // byte without touching a sign bit. Blue, {0, 0, 255, 255}, packs to 0xFFFF0000.
    return static_cast<uint32_t>(c.r) | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b) << 16 |
           static_cast<uint32_t>(c.a) << 24;
}

// Leaves each test inside an open frame with an effect and a matching vertex layout ready. A test
// clears, sets its state, draws and reads pixels back, and calls NextFrame between cases.
class PixelTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        // A fatal failure here leaves SetUp before the renderer exists, which is why TearDown
        // tests the pointer.
        ASSERT_EQ(context.Error(), "");
        renderer = std::make_unique<Renderer>(std::make_unique<GLES2RenderDevice>());
        // Unbinding a render target puts the viewport back to the window size, so this has to
        // match the pbuffer or later draws would cover a different area.
        renderer->mWindowWidth = renderer->mWindowHeight = kSize;
        ASSERT_TRUE(renderer->CreateResourceManagers());
        ASSERT_TRUE(renderer->Initialize());
        WriteEffect("shaders/colour.qsh", animarchive::ColourEffectSpec());
        // The last argument refuses a fallback file, so an effect that does not build shows up as
        // an invalid handle, with the captured log as the explanation.
        effectHandle = renderer->GetEffectManager()->Load("shaders/colour.qsh", true, false);
        ASSERT_NE(effectHandle, INVALID_RESOURCE_HANDLE) << ::testing::PrintToString(log.Texts());
        auto* layout = new HWVertexDescription;
        // The elements must follow the fields of Vertex in order and size: three floats at offset
        // 0, then four colour bytes at offset 12, 16 bytes in all.
        layout->AddElement(VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3);
        layout->AddElement(VERTEX_USAGE_DIFFUSE, VERTEX_ELEMENT_UBYTE_NORMALISED, 4);
        layoutHandle = renderer->GetVertexDescriptionManager()->Add(layout);
        renderer->BeginFrame();
    }
    void TearDown() override {
        if (renderer) renderer->EndFrame();
        // The renderer goes before the base fixture is torn down and while the EGL context member
        // still exists, so whatever its device does on destruction still has a context.
        renderer.reset();
        FileLayerTest::TearDown();
    }
    void WriteEffect(const std::string& file, const animarchive::EffectSpec& spec) {
        const std::vector<uint8_t> bytes = animarchive::EncodeEffect(spec);
        // The string is built from an iterator range, so zero bytes in the encoded effect do not
        // cut it short.
        WriteData(file, std::string(bytes.begin(), bytes.end()));
    }
    // Closes the open frame and starts another. The start of a frame is also where buffers created
    // on other threads get uploaded, so a test calls this to make them drawable.
    void NextFrame() {
        renderer->EndFrame();
        renderer->BeginFrame();
    }

    struct Vertex {
        float x, y, z;
        uint8_t rgba[4];
    };
    // Two triangles over x0..x1, y0..y1 in clip space, counter-clockwise unless asked otherwise.
    static std::vector<Vertex> Quad(float x0, float y0, float x1, float y1, RGBA c, bool clockwise = false) {
        // The channels are narrowed to bytes once, so that the braces in the lambda below can fill
        // the byte array without a narrowing error.
        const uint8_t k[4] = {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b),
                              static_cast<uint8_t>(c.a)};
        auto v = [&](float x, float y) { return Vertex{x, y, 0.0f, {k[0], k[1], k[2], k[3]}}; };
        // With x0 < x1 and y0 < y1, both triangles run lower left, along to the right side and up,
        // which is counter-clockwise. They share the diagonal from (x0, y0) to (x1, y1).
        std::vector<Vertex> quad = {v(x0, y0), v(x1, y0), v(x1, y1), v(x0, y0), v(x1, y1), v(x0, y1)};
        if (clockwise) {
            // Swapping the last two corners of a triangle turns its winding round and leaves its
            // area alone: (-1,-1), (1,-1), (1,1) becomes (-1,-1), (1,1), (1,-1).
            std::swap(quad[1], quad[2]);
            std::swap(quad[4], quad[5]);
        }
        return quad;
    }
    ResourceHandle Buffer(const std::vector<Vertex>& vertices) {
        return renderer->CreateVertexBuffer(BufferUsage::Static, static_cast<uint32_t>(vertices.size()), sizeof(Vertex),
                                            vertices.data());
    }
    // Selects the whole input again on each call, so cases do not depend on what was drawn before.
    // Blend, cull and stencil state stay as the test set them, and the identity matrix keeps the
    // positions in clip space.
    void Draw(ResourceHandle buffer) {
        renderer->SetVertexBuffer(buffer);
        renderer->SetVertexDescription(layoutHandle);
        renderer->SetEffect(effectHandle);
        renderer->DrawTransformed(Matrix4::Identity, 0, PrimitiveType::TriangleList);
    }
    void ClearTo(RGBA c) {
        // The colour is set first because ClearAll clears with the colour current at that moment.
        renderer->SetClearColour(Pack(c));
        renderer->ClearAll();
    }

    // Declared ahead of the renderer, so it is built first and destroyed last.
    EGLPbuffer context{kSize, kSize};
    std::unique_ptr<Renderer> renderer;
    ResourceHandle effectHandle = INVALID_RESOURCE_HANDLE;
    ResourceHandle layoutHandle = INVALID_RESOURCE_HANDLE;
};

TEST_F(PixelTest, BlendModesMixSourceAndDestinationByTheirTable) {
    // An alpha of 128 is a weight of about 0.502. Alpha mode gives red 200 * 0.502 + 40 * 0.498 =
    // 120; ReverseSubtractAlpha gives green 80 - 100 * 0.502 = 30, and its red, 40 - 100, stops at
    // 0. Additive alpha would be 383 and stops at 255.
    const RGBA source{200, 100, 50, 128}, destination{40, 80, 160, 255};
    const ResourceHandle quad = Buffer(Quad(-1, -1, 1, 1, source));
    struct Case {
        BlendMode mode;
        RGBA expected;
    } cases[] = {
        {BlendMode::Off, {200, 100, 50, 128}},
        {BlendMode::Alpha, {120, 90, 105, 191}},
        {BlendMode::Additive, {240, 180, 210, 255}},
        {BlendMode::Premultiplied, {220, 140, 130, 255}},
        {BlendMode::InverseAlpha, {120, 90, 105, 192}},
        {BlendMode::AdditiveAlpha, {140, 130, 185, 255}},
        {BlendMode::ReverseSubtractAlpha, {0, 30, 135, 191}},
    };
    for (const Case& c : cases) {
        // The result depends on the pixel underneath, so the destination is laid down again for
        // each mode; otherwise one case's output would be the next one's input.
        ClearTo(destination);
        renderer->SetBlendMode(c.mode);
        Draw(quad);
        EXPECT_TRUE(Near(EGLPbuffer::Read(kSize / 2, kSize / 2), c.expected)) << "mode " << static_cast<int>(c.mode);
        NextFrame();
    }
}

TEST_F(PixelTest, CullModesHideFacesByWinding) {
    const RGBA white{255, 255, 255, 255}, black{0, 0, 0, 255};
    // Both quads cover the same pixels and differ only in winding. Counter-clockwise counts as the
    // front face, so Back hides the clockwise quad and Front hides the other.
    const ResourceHandle front = Buffer(Quad(-1, -1, 1, 1, white)), back = Buffer(Quad(-1, -1, 1, 1, white, true));
    struct Case {
        CullMode mode;
        bool clockwise;
        RGBA expected;
    } cases[] = {
        {CullMode::Back, false, white}, {CullMode::Back, true, black},  {CullMode::Front, false, black},
        {CullMode::Front, true, white}, {CullMode::None, false, white}, {CullMode::None, true, white},
    };
    for (const Case& c : cases) {
        ClearTo(black);
        // With blending off a visible quad leaves plain white, so the pixel is either white or the
        // black of the clear.
        renderer->SetBlendMode(BlendMode::Off);
        renderer->SetCullMode(c.mode);
        Draw(c.clockwise ? back : front);
        EXPECT_TRUE(Near(EGLPbuffer::Read(kSize / 2, kSize / 2), c.expected))
            << "cull " << static_cast<int>(c.mode) << (c.clockwise ? " clockwise" : " counter-clockwise");
        NextFrame();
    }
}

// A target filled with C where its stencil is 1 is bound again with each clear mode (clear colour
// B), then D is drawn over the left half where the stencil is 0.
TEST_F(PixelTest, RenderTargetClearModesClearColourDepthAndStencil) {
    const RGBA a{10, 20, 30, 255}, b{0, 0, 255, 255}, c{255, 0, 0, 255}, d{0, 255, 0, 255};
    // The texture gets storage but no pixels (null data) and is registered with the manager only
    // after that worked, since the render target refers to it by handle.
    auto* texture = new HWTexture(renderer.get(), kSize, kSize, PixelFormat::RGBA, TextureType::D2, 0);
    ASSERT_TRUE(renderer->InitializeTexture(texture, 0, nullptr, false));
    const ResourceHandle textureHandle = renderer->GetTextureManager()->AddTexture(texture);
    const ResourceHandle storage =
        renderer->CreateRenderBuffer(RENDER_BUFFER_DEPTH | RENDER_BUFFER_STENCIL, kSize, kSize);
    // One packed renderbuffer is passed twice, as the depth and as the stencil attachment.
    const ResourceHandle target = renderer->CreateRenderTarget(textureHandle, storage, storage);
    const ResourceHandle whole = Buffer(Quad(-1, -1, 1, 1, c)), left = Buffer(Quad(-1, -1, 0, 1, d));

    // D passes only where the stencil went back to 0. CLEAR_NONE keeps colour C and stencil 1, so
    // D is rejected. CLEAR_COLOUR leaves B everywhere and still rejects D. CLEAR_DEPTH_STENCIL
    // keeps C and lets D through on the left. CLEAR_ALL gives D on the left and B on the right.
    struct Case {
        int mode;
        RGBA leftPixel, rightPixel;
    } cases[] = {
        {Renderer::CLEAR_NONE, c, c},
        {Renderer::CLEAR_ALL, d, b},
        {Renderer::CLEAR_COLOUR, b, b},
        {Renderer::CLEAR_DEPTH_STENCIL, d, c},
    };
    for (const Case& test : cases) {
        renderer->SetBlendMode(BlendMode::Off);
        renderer->SetClearColour(Pack(a));
        // The first pass starts from a known state whatever the previous case left. Colour A is
        // covered completely by the whole quad, so it is not among the expected pixels.
        renderer->BindRenderTarget(target, Renderer::CLEAR_ALL);
        renderer->SetStencilWrite(true);
        renderer->SetStencilFunc(CompareFunction::Always, 1, 0xFF);
        // Always passes and Replace stores the reference value, so drawing the whole quad sets the
        // stencil to 1 in each pixel it covers.
        renderer->SetStencilOp(StencilOperation::Keep, StencilOperation::Keep, StencilOperation::Replace);
        Draw(whole);
        renderer->UnbindRenderTarget();

        renderer->SetClearColour(Pack(b));
        renderer->BindRenderTarget(target, test.mode);
        // Stencil writing is off in the second pass, so the comparison with 0 sees exactly what
        // the clear mode left.
        renderer->SetStencilWrite(false);
        renderer->SetStencilFunc(CompareFunction::Equal, 0, 0xFF);
        Draw(left);
        // The pixels are read before the target is unbound, because GL reads from the framebuffer
        // bound at the time.
        EXPECT_TRUE(Near(EGLPbuffer::Read(kSize / 4, kSize / 2), test.leftPixel)) << "mode " << test.mode << " left";
        EXPECT_TRUE(Near(EGLPbuffer::Read(3 * kSize / 4, kSize / 2), test.rightPixel)) << "mode " << test.mode;
        renderer->UnbindRenderTarget();
        NextFrame();
    }
    EXPECT_FALSE(log.Contains("framebuffer not complete"));
    // The target is released before the renderbuffer and the texture it refers to.
    renderer->ReleaseRenderTarget(target);
    renderer->GetRenderBufferManager()->Release(storage);
    renderer->GetTextureManager()->ReleaseTexture(textureHandle);
}

TEST_F(PixelTest, AVertexBufferMadeOnAnotherThreadIsDrawnOnlyAfterTheNextFrameStart) {
    const RGBA black{0, 0, 0, 255}, green{0, 255, 0, 255};
    const std::vector<Vertex> vertices = Quad(-1, -1, 1, 1, green);
    ResourceHandle quad = INVALID_RESOURCE_HANDLE;
    // Joining at once makes the handle visible here. It also shows that the creating thread does
    // not wait for a frame start: if it did, the join would never return.
    std::thread([&] { quad = Buffer(vertices); }).join();
    ASSERT_NE(quad, INVALID_RESOURCE_HANDLE);

    ClearTo(black);
    renderer->SetBlendMode(BlendMode::Off);
    Draw(quad);
    // The handle is already valid, but the buffer has no GL object yet, so the draw leaves the
    // cleared black.
    EXPECT_TRUE(Near(EGLPbuffer::Read(kSize / 2, kSize / 2), black));

    NextFrame();
    ClearTo(black);
    renderer->SetBlendMode(BlendMode::Off);
    Draw(quad);
    EXPECT_TRUE(Near(EGLPbuffer::Read(kSize / 2, kSize / 2), green));
}

// The attributes (bits by usage) each sample effect reads.
uint32_t ExpectedAttributes(const std::string& name) {
    // The mask coordinate is the second texture coordinate, one bit above the first.
    constexpr uint32_t position = 1u << VERTEX_USAGE_POSITION, uv = 1u << VERTEX_USAGE_TEXCOORD0,
                       mask = 1u << (VERTEX_USAGE_TEXCOORD0 + 1), colour = 1u << VERTEX_USAGE_DIFFUSE;
    // A find from position 0 that returns 0 means "starts with". The lights effect shares the
    // ground prefix but reads positions only, so it is excluded here and caught by the next test.
    if (name == "splat" || name == "shade" || name == "sprite" || name == "postprocess_none" || name == "minimap" ||
        name == "minimapblend" || name == "blendoceantexture" || name == "waterfall2" ||
        name == "creep" || name == "road" || (name.rfind("ground", 0) == 0 && name != "ground_lights"))
        return position | uv;
    if (name == "lighting" || name == "render_depth" || name == "ocean" || name == "ocean_combined" ||
        name == "minimapocean" || name == "ground_lights")
        return position;
    // Glyphs in colour read no channel mask.
    if (name == "ui" || name == "ui_yuv" || name == "imgui" || name == "debug_tri" || name == "font" ||
        name == "particle")
        return position | uv | colour;
    // Plain "font" has returned above, so only longer names with that prefix get here and add the
    // mask coordinate.
    if (name.rfind("font", 0) == 0) return position | uv | mask | colour;
    if (name == "debug_line") return position | colour;
    return position;  // the animation effects
}

// The shipped effects are the writer's and build on the real compiler.
TEST_F(PixelTest, EveryEffectOfTheSampleDataIsTheWritersAndBuilds) {
    for (const std::string& name : animarchive::SampleEffectNames()) {
        std::vector<uint8_t> written, shipped;
        ASSERT_TRUE(animarchive::EncodeSampleEffect(name, written));
        const std::string path = std::string(GLR_TEST_DATA_DIR) + "/../../data/shaders/" + name + ".qsh";
        ASSERT_TRUE(FileUtil::ReadWholeFile(path, shipped)) << path;
        // A mismatch is not fatal, so one stale file does not hide the state of the others.
        EXPECT_EQ(shipped, written) << name << ": run animarchive --sample-effects data/shaders";
        const std::string file = "shaders/" + name + ".qsh";
        // The effect is built from the freshly encoded bytes, so compilation is still tested when
        // the shipped file differs.
        WriteData(file, std::string(written.begin(), written.end()));
        // Built directly and not through the effect manager, so no fallback file can hide a build
        // failure.
        GLES2Effect effect(file.c_str());
        EXPECT_TRUE(effect.Initialize()) << name << ::testing::PrintToString(log.Texts());
        EXPECT_EQ(effect.GetAttributeMask(), ExpectedAttributes(name)) << name;
    }
}

// The shipped generated files are the writer's, and the images among them load as textures.
TEST_F(PixelTest, EveryGeneratedFileOfTheSampleDataIsTheWritersAndImagesLoad) {
    for (const animarchive::SampleFile& file : animarchive::SampleFiles()) {
        const std::vector<uint8_t> written = file.encode();
        // An empty result would make the comparison below meaningless, so it ends the test.
        ASSERT_FALSE(written.empty()) << file.path;
        std::vector<uint8_t> shipped;
        const std::string path = std::string(GLR_TEST_DATA_DIR) + "/../../data/" + file.path;
        ASSERT_TRUE(FileUtil::ReadWholeFile(path, shipped)) << path;
        EXPECT_EQ(shipped, written) << file.path << ": run animarchive --sample-files data";
        if (!std::string_view(file.path).ends_with(".tex")) continue;
        WriteData(file.path, std::string(written.begin(), written.end()));
        const ResourceHandle texture = renderer->GetTextureManager()->LoadTexture(file.path);
        EXPECT_NE(texture, INVALID_RESOURCE_HANDLE) << file.path;
        // Released within the loop, and only if loading gave a valid handle.
        if (texture != INVALID_RESOURCE_HANDLE) renderer->GetTextureManager()->ReleaseTexture(texture);
    }
}

// An effect that fails to build is replaced by its "_fallback.qsh", which then serves its name.
TEST_F(PixelTest, AFailedEffectFallsBackToItsFallbackFileUnderItsOwnName) {
    animarchive::EffectSpec broken = animarchive::ColourEffectSpec();
    // Only the vertex source is spoiled; the use of an undeclared name makes the compiler reject
    // it.
    broken.vertexSource = "void main() { gl_Position = undeclared; }\n";
    WriteEffect("shaders/ui.qsh", broken);
    WriteEffect("shaders/ui_fallback.qsh", animarchive::ColourEffectSpec());
    WriteEffect("shaders/lone.qsh", broken);
    WriteEffect("shaders/plain.fx", broken);
    EffectManager& effects = *renderer->GetEffectManager();
    // The counts and searches below must see only messages from these loads.
    log.Clear();
    const ResourceHandle ui = effects.Load("shaders/ui.qsh", true, true);
    ASSERT_NE(ui, INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(log.Contains("--- Error compiling shader colour_vs:"));
    EXPECT_TRUE(log.Contains("shaders/ui.qsh failed to init. Falling back to shaders/ui_fallback.qsh"));
    // The second load returns the same handle without another build, so the failure message still
    // appears once.
    EXPECT_EQ(effects.Load("shaders/ui.qsh", true, true), ui);
    EXPECT_EQ(log.Count("failed to init"), 1u);

    // Drawn with the fallback.
    const RGBA green{0, 255, 0, 255};
    ClearTo({0, 0, 0, 255});
    renderer->SetBlendMode(BlendMode::Off);
    // The steps of Draw are written out because that helper selects the fixture's own effect, and
    // here the fallback has to be the one drawing.
    renderer->SetVertexBuffer(Buffer(Quad(-1, -1, 1, 1, green)));
    renderer->SetVertexDescription(layoutHandle);
    renderer->SetEffect(ui);
    renderer->DrawTransformed(Matrix4::Identity, 0, PrimitiveType::TriangleList);
    EXPECT_TRUE(Near(EGLPbuffer::Read(kSize / 2, kSize / 2), green));

    // No fallback file, no ".qsh" in the name, no fallback allowed: nothing.
    EXPECT_EQ(effects.Load("shaders/lone.qsh", true, true), INVALID_RESOURCE_HANDLE);
    // The fallback name is made by putting "_fallback" before ".qsh".
    EXPECT_TRUE(log.Contains("ERROR: Missing Shader 'shaders/lone_fallback.qsh'."));
    EXPECT_EQ(effects.Load("shaders/plain.fx", true, true), INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(log.Contains("shaders/plain.fx doesn't contain .qsh?"));
    // No file of this name was written. With the fallback refused, the load gives an invalid
    // handle and reports no failed build.
    EXPECT_EQ(effects.Load("shaders/ui_other.qsh", false, false), INVALID_RESOURCE_HANDLE);
    EXPECT_FALSE(log.Contains("shaders/ui_other.qsh failed to init"));
}

}  // namespace

// A two-effect post-processing chain drawn for real on an off-screen EGL context (Mesa's
// llvmpipe): the scene goes through the first effect into a buffer and through the second to the
// surface, in chain order, with the scene's left and right halves kept in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/render/postprocessor.h"
#include "gamelib/renderframedata.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "support/file_layer_fixture.h"
#include "support/gl/egl_pbuffer.h"
#include "systemlib/fileutil.h"
#include "tools/animarchive/qshwriter.h"
#include "util/event.h"

namespace {

constexpr int kSize = 32;

// A full-screen pass whose pixel shader turns the colour of stage 0 by the given expression.
std::string PassEffect(const char* name, const char* expression) {
    animarchive::EffectSpec spec = animarchive::PostProcessNoneEffectSpec();
    spec.name = name;
    spec.pixelSource = std::string(
                           "precision mediump float;\n"
                           "uniform sampler2D SAMPLER[1];\n"
                           "varying vec2 PS_TEXCOORD;\n"
                           "void main() { vec4 c = texture2D(SAMPLER[0], PS_TEXCOORD); gl_FragColor = ") +
                       expression + "; }\n";
    const std::vector<uint8_t> bytes = animarchive::EncodeEffect(spec);
    return std::string(bytes.begin(), bytes.end());
}

class PostProcessPixelTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        ASSERT_EQ(context.Error(), "");
        WriteData("shaders/invert.qsh", PassEffect("invert", "vec4(1.0 - c.rgb, 1.0)"));
        WriteData("shaders/nored.qsh", PassEffect("nored", "vec4(0.0, c.gb, 1.0)"));
        std::vector<uint8_t> shipped;
        ASSERT_TRUE(FileUtil::ReadWholeFile(std::string(GLR_TEST_DATA_DIR) + "/../../data/shaders/postprocess_none.qsh",
                                            shipped));
        WriteData("shaders/postprocess_none.qsh", std::string(shipped.begin(), shipped.end()));
        renderer.mWindowWidth = renderer.mWindowHeight = kSize;
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        ASSERT_TRUE(renderer.Initialize());
        // The scene: red on the left half, green on the right.
        std::vector<uint8_t> pixels;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                pixels.insert(pixels.end(),
                              {uint8_t(x < kSize / 2 ? 255 : 0), uint8_t(x < kSize / 2 ? 0 : 255), 0, 255});
        auto* texture = new HWTexture(&renderer, kSize, kSize, PixelFormat::RGBA, TextureType::D2, 0);
        ASSERT_TRUE(renderer.InitializeTexture(texture, static_cast<uint32_t>(pixels.size()), pixels.data(), false));
        scene = renderer.GetTextureManager()->AddTexture(texture);
        post = std::make_unique<PostProcessor>(renderer, &events);
        renderer.BeginFrame();
        renderer.SetCullMode(CullMode::None);
    }
    void TearDown() override {
        post.reset();
        renderer.GetTextureManager()->ReleaseTexture(scene);
        renderer.EndFrame();
        FileLayerTest::TearDown();
    }
    void Frame() {
        WorldRenderData world;
        post->CacheForRender(world);
        post->PrepareFrame();
        post->Render(static_cast<int32_t>(scene));
    }
    static std::vector<int> At(int x, int y) {
        const testsupport::EGLPbuffer::Pixel p = testsupport::EGLPbuffer::Read(x, y);
        return {p.r, p.g, p.b};
    }

    testsupport::EGLPbuffer context{kSize, kSize};
    GameRenderer renderer{std::make_unique<GLES2RenderDevice>()};
    cEventDispatcher events;
    std::unique_ptr<PostProcessor> post;
    ResourceHandle scene = INVALID_RESOURCE_HANDLE;
};

TEST_F(PostProcessPixelTest, TwoEffectsDrawInChainOrderThroughABuffer) {
    // Nothing enabled: the scene as it is.
    Frame();
    EXPECT_EQ(At(4, 16), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(At(28, 16), (std::vector<int>{0, 255, 0}));

    const uint32_t invert = post->AddPostProcessEffect("shaders/invert.qsh");
    const uint32_t nored = post->AddPostProcessEffect("shaders/nored.qsh");
    post->SetBasePostProcessEffect(invert);
    ASSERT_TRUE(post->SetPostProcessEffectAfter(nored, invert));
    post->EnablePostProcessEffect(nored, true);
    post->EnablePostProcessEffect(invert, true);
    Frame();
    // Inverted, then without red; the other order would give white and cyan.
    EXPECT_EQ(At(4, 16), (std::vector<int>{0, 255, 255}));
    EXPECT_EQ(At(28, 16), (std::vector<int>{0, 0, 255}));
}

}  // namespace

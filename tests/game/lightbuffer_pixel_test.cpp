// The light buffer drawn for real on an off-screen EGL context (Mesa's llvmpipe) with the data
// folder's lighting effect, read back from its "light_buffer" target: a light must brighten the
// texel that a world effect's light-map look-up samples for the light's ground spot, which is
// (world x, z - the extents' minimum) x the extents' scale, with texture v = 0 the target's first
// row (OpenGL's bottom).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/render/lightbufferrenderer.h"
#include "light_sides.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/gamerenderer.h"
#include "simlib/camera.h"
#include "simlib/entitymanager.h"
#include "support/gl/egl_pbuffer.h"
#include "systemlib/fileutil.h"
#include "util/event.h"

namespace componenttest {
namespace {

// The window; the light buffer is half of it.
constexpr int kWidth = 128, kHeight = 64;

class LightBufferPixelTest : public LightSidesTest {
protected:
    void SetUp() override {
        LightSidesTest::SetUp();
        ASSERT_EQ(context.Error(), "");
        std::vector<uint8_t> bytes;
        const std::string shipped = std::string(GLR_TEST_DATA_DIR) + "/../../data/" + LightBufferRenderer::kEffectFile;
        ASSERT_TRUE(FileUtil::ReadWholeFile(shipped, bytes)) << shipped;
        WriteData(LightBufferRenderer::kEffectFile, std::string(bytes.begin(), bytes.end()));
        renderer.mWindowWidth = kWidth;
        renderer.mWindowHeight = kHeight;
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        ASSERT_TRUE(renderer.Initialize());
        lights = std::make_unique<LightBufferRenderer>(renderer, &events);
    }
    void TearDown() override {
        lights.reset();
        LightSidesTest::TearDown();
    }

    // The light map's texels in the order texture coordinates address them: row 0 is v = 0.
    std::vector<uint8_t> ReadLightMap() {
        std::vector<uint8_t> pixels(kWidth / 2 * kHeight / 2 * 4);
        renderer.BindRenderTarget(lights->GetTarget(), Renderer::CLEAR_NONE);
        gGL.ReadPixels(0, 0, kWidth / 2, kHeight / 2, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        renderer.UnbindRenderTarget();
        return pixels;
    }
    // The red channel of the texel the look-up samples for a world spot.
    int RedAt(const std::vector<uint8_t>& pixels, float x, float z) const {
        const float* e = lights->GetData().extents;
        const int column = static_cast<int>((x - e[0]) * e[2] * (kWidth / 2));
        const int row = static_cast<int>((z - e[1]) * e[3] * (kHeight / 2));
        EXPECT_TRUE(column >= 0 && column < kWidth / 2 && row >= 0 && row < kHeight / 2) << x << "," << z;
        return pixels[(row * (kWidth / 2) + column) * 4];
    }

    testsupport::EGLPbuffer context{kWidth, kHeight};
    GameRenderer renderer{std::make_unique<GLES2RenderDevice>()};
    cEventDispatcher events;
    std::unique_ptr<LightBufferRenderer> lights;
};

// A camera looking down at a slant, as a game's does, so that the footprint is not symmetric;
// one light in a quarter of it. Its spot is lit and the spots mirrored across the footprint's
// middle in x, in z and in both keep the base colour.
TEST_F(LightBufferPixelTest, ALightBrightensTheTexelTheLookUpSamplesForItsSpot) {
    Camera camera;
    camera.Init(Vector3(0, 8.66f, 5), Vector3(0, -0.866f, -0.5f), Vector3(0, 0.5f, -0.866f), 1.0f, 100.0f);
    camera.SetViewport(kWidth, kHeight);
    lights->CacheLights(nullptr, 0xFF202020u, camera, nullptr);
    const AABB& footprint = lights->GetFootprint();
    ASSERT_TRUE(footprint.IsValid());
    const float sizeX = footprint.max.x - footprint.min.x, sizeZ = footprint.max.z - footprint.min.z;
    const float x = footprint.min.x + 0.25f * sizeX, z = footprint.min.z + 0.25f * sizeZ;
    const float mirrorX = footprint.min.x + 0.75f * sizeX, mirrorZ = footprint.min.z + 0.75f * sizeZ;
    Lamp(server, x, z, 0.15f * std::min(sizeX, sizeZ));
    lights->CacheLights(Lights(), 0xFF202020u, camera, nullptr);
    ASSERT_EQ(lights->GetData().lights.size(), 1u);

    renderer.BeginFrame();
    // As the frame draws: without culling.
    renderer.SetCullMode(CullMode::None);
    lights->Render();
    lights->EndFrame();
    ASSERT_NE(lights->GetTarget(), INVALID_RESOURCE_HANDLE);
    const std::vector<uint8_t> map = ReadLightMap();
    renderer.EndFrame();
    // Base 0x20 plus the white light, added.
    EXPECT_EQ(RedAt(map, x, z), 255);
    EXPECT_EQ(RedAt(map, mirrorX, z), 0x20);
    EXPECT_EQ(RedAt(map, x, mirrorZ), 0x20);
    EXPECT_EQ(RedAt(map, mirrorX, mirrorZ), 0x20);
}

}  // namespace
}  // namespace componenttest

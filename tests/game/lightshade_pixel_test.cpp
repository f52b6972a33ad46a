// Blob shadows and canopy shades drawn for real on an off-screen EGL context (Mesa's llvmpipe)
// with the data folder's compiled effects, seen from straight above: world x and z from -8 to 8
// fill the 64 x 64 surface. Each draw must darken exactly its turned quad.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "component_sides.h"
#include "game/components/dynamicshadowcomponent.h"
#include "game/components/shadowmanagercomponent.h"
#include "game/render/shaderenderer.h"
#include "game/render/shadowrenderer.h"
#include "gamelib/framescratch.h"
#include "mathlib/frustum.h"
#include "mathlib/matrix.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "simlib/cameracontroller.h"
#include "support/gl/egl_pbuffer.h"
#include "systemlib/fileutil.h"
#include "util/hashedstring.h"

namespace componenttest {
namespace {

constexpr int kSize = 64;
constexpr float kExtent = 8.0f;  // world units from the centre to an edge of the surface

// A rectangle turned in the ground plane: half sizes along its own axes (ux, uz) and (vx, vz).
struct Rect {
    float cx, cz, a, b;
    float ux, uz, vx, vz;
    // How far outside the rectangle a point lies (negative inside), in world units.
    float Outside(float x, float z) const {
        const float dx = x - cx, dz = z - cz;
        return std::max(std::fabs(dx * ux + dz * uz) - a, std::fabs(dx * vx + dz * vz) - b);
    }
};

class PixelDrawTest : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        ASSERT_EQ(context.Error(), "");
        // The effects as the game loads them: the data folder's files.
        for (const char* effect : {ShadowRenderer::kEffectName, ShadeRenderer::kEffectName}) {
            std::vector<uint8_t> bytes;
            const std::string shipped = std::string(GLR_TEST_DATA_DIR) + "/../../data/" + effect;
            ASSERT_TRUE(FileUtil::ReadWholeFile(shipped, bytes)) << shipped;
            WriteData(effect, std::string(bytes.begin(), bytes.end()));
        }
        renderer.mWindowWidth = renderer.mWindowHeight = kSize;
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        ASSERT_TRUE(renderer.Initialize());
        // A blob shadow half covers; a shade type's texture covers fully.
        Texture("blob", {0, 0, 0, 127});
        Texture("canopy", {255, 255, 255, 255});
        renderer.BeginFrame();
        // White ambient light, as the light buffer starts.
        renderer.SetClearColour(0xFFFFFFFFu);
        renderer.ClearAll();
        renderer.SetBlendMode(BlendMode::Alpha);
        // Straight down the y axis: world x to the right, world z up the surface.
        Matrix4 above = Matrix4::Identity;
        above[0] = 1.0f / kExtent;
        above[5] = 0.0f;
        above[6] = 1.0f / kExtent;
        above[10] = 0.0f;
        renderer.PushShaderConstantMatrix(HashedString("matrixp").GetHash(), above);
        // This view mirrors the ground (z up, x right), so the triangles turn the other way.
        renderer.SetCullMode(CullMode::None);
    }
    void TearDown() override {
        renderer.PopShaderConstant(HashedString("matrixp").GetHash());
        renderer.EndFrame();
        SidesTest::TearDown();
        for (ResourceHandle texture : textures) renderer.GetTextureManager()->ReleaseTexture(texture);
    }
    // A 4 x 4 texture of one colour, registered under the name.
    void Texture(const char* name, std::array<uint8_t, 4> rgba) {
        std::vector<uint8_t> pixels;
        for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
        auto* texture = new HWTexture(&renderer, 4, 4, PixelFormat::RGBA, TextureType::D2, 0);
        ASSERT_TRUE(renderer.InitializeTexture(texture, static_cast<uint32_t>(pixels.size()), pixels.data(), false));
        textures.push_back(renderer.GetTextureManager()->AddNamed(texture, name, nullptr));
    }
    // Every pixel whose centre lies clearly inside a rectangle is the white background half
    // darkened; every one clearly outside stays white. Pixels within a fifth of a unit of an edge
    // may go either way.
    void ExpectDarkenedExactly(const std::vector<Rect>& rects) {
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        gGL.ReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        int dark = 0, checked = 0;
        for (int row = 0; row < kSize; ++row)
            for (int column = 0; column < kSize; ++column) {
                const float x = ((column + 0.5f) / kSize * 2.0f - 1.0f) * kExtent;
                const float z = ((row + 0.5f) / kSize * 2.0f - 1.0f) * kExtent;
                float outside = 1e9f;
                for (const Rect& r : rects) outside = std::min(outside, r.Outside(x, z));
                if (std::fabs(outside) < 0.2f) continue;
                const int want = outside < 0.0f ? 128 : 255;
                const uint8_t* p = &pixels[(row * kSize + column) * 4];
                const int worst = std::max({std::abs(p[0] - want), std::abs(p[1] - want), std::abs(p[2] - want)});
                ++checked;
                dark += outside < 0.0f ? 1 : 0;
                EXPECT_LE(worst, 1) << "pixel " << column << "," << row << " at " << x << "," << z;
                if (worst > 1) return;
            }
        EXPECT_GT(dark, 100);
        EXPECT_GT(checked, kSize * kSize * 3 / 4);
    }

    testsupport::EGLPbuffer context{kSize, kSize};
    GameRenderer renderer{std::make_unique<GLES2RenderDevice>()};
    std::vector<ResourceHandle> textures;
};

TEST_F(PixelDrawTest, BlobShadowsDarkenTheirTurnedQuads) {
    CreateFrameScratchArena();
    server.game.SetRenderer(&renderer);
    server.manager().GetFactory().RegisterPool<ShadowManagerComponent>(1);
    server.manager().GetFactory().RegisterPool<DynamicShadowComponent>(4);
    // Heading 45: the quads turn by 135 degrees.
    auto* camera = new CameraController();
    camera->GetCamera()->SetDirection({-1.0f, 0.0f, -1.0f});
    server.sim->SetCameraController(camera);
    ASSERT_NEAR(camera->GetCamera()->GetHeading(), 45.0f, 1e-4f);
    auto* manager = server.manager().AddComponent<ShadowManagerComponent>(server.Make(false));
    manager->SetTexture("blob");
    struct Blob {
        float x, z, width, height;
    } blobs[] = {{-4.0f, -4.0f, 2.0f, 2.0f}, {3.0f, -3.0f, 3.0f, 1.0f}, {-1.0f, 4.0f, 2.0f, 4.0f}};
    const float c = std::cos(135.0f * 0.017453292f), s = std::sin(135.0f * 0.017453292f);
    std::vector<Rect> rects;
    for (const Blob& blob : blobs) {
        Entity* e = server.Make(false);
        Side::T(e).SetPosition({blob.x, 0.0f, blob.z});
        e->SetCanSleep(false);
        server.manager().AddComponent<DynamicShadowComponent>(e)->SetSize(blob.width, blob.height);
        rects.push_back(Rect{blob.x, blob.z, blob.width / 2, blob.height / 2, c, s, -s, c});
    }
    server.manager().PostUpdate();

    std::vector<RenderJob*> jobs;
    manager->GetNode()->CacheRenderJob(Matrix4::Identity, jobs);
    ASSERT_EQ(jobs.size(), 1u);
    jobs[0]->Execute(renderer, ViewData{}, nullptr);
    ExpectDarkenedExactly(rects);
    jobs[0]->~RenderJob();
    GetFrameScratchArena()->Reset();
}

TEST_F(PixelDrawTest, AShadeDarkensItsTurnedSquare) {
    ShadeRenderer shades;
    shades.InitRenderResources(&renderer);
    const uint32_t type = shades.CreateShadeType();
    shades.FindType(type)->strength = 0.5f;
    shades.SetShadeTexture(type, "canopy");
    shades.SpawnShade(type, 2.0f, -1.0f, 30.0f, 3.0f);
    ShadeRenderData data;
    shades.CollectShades(data, 255, 255, 255, Frustum());
    shades.Render(data);
    // RotationY(30) turns local x towards -z: the square's axes in the world.
    const float c = std::cos(30.0f * 0.017453292f), s = std::sin(30.0f * 0.017453292f);
    ExpectDarkenedExactly({Rect{2.0f, -1.0f, 3.0f, 3.0f, c, -s, s, c}});
    shades.ReleaseRenderResources();
}

}  // namespace
}  // namespace componenttest

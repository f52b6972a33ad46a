// The light buffer: the ground footprint and its extents, which lights get a record, the map
// component rule, and a frame's target, constants and draws.
#include "game/render/lightbufferrenderer.h"

#include <gtest/gtest.h>

#include "light_sides.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/shaderconstantset.h"
#include "renderlib/texturemanager.h"
#include "simlib/camera.h"
#include "simlib/entitymanager.h"
#include "support/draw_log_device.h"
#include "util/event.h"

namespace componenttest {
namespace {

using testsupport::DrawLogDevice;

class LightBufferTest : public LightSidesTest {
protected:
    // The light buffer renderer is built after the renderer's InitializeOffMainThread, and the
    // camera's viewport has the window's size, so footprint and target share the 2:1 shape.
    void SetUp() override {
        LightSidesTest::SetUp();
        renderer.mWindowWidth = 200;
        renderer.mWindowHeight = 100;
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        lights = std::make_unique<LightBufferRenderer>(renderer, &events);
        // Looking straight down from 20 above (5, 0, 5).
        camera.Init(Vector3(5, 20, 5), Vector3(0, -1, 0), Vector3(0, 0, 1), 1.0f, 100.0f);
        camera.SetViewport(200, 100);
    }
    void TearDown() override {
        // Released while the renderer and the event dispatcher it was built with still exist, and
        // before the base class takes the two sides down.
        lights.reset();
        LightSidesTest::TearDown();
    }

    // The renderer below takes ownership of this device through its unique_ptr; the reference only
    // lets tests read the draw log. It must stay declared before the renderer, because members are
    // initialised in order of declaration.
    DrawLogDevice& device = *new DrawLogDevice;
    GameRenderer renderer{std::unique_ptr<RenderDevice>(&device)};
    cEventDispatcher events;
    std::unique_ptr<LightBufferRenderer> lights;
    Camera camera;
};

TEST_F(LightBufferTest, ExtentsMapTheFootprintToZeroAndOne) {
    // The footprint depends on the camera alone, so no list of lights is needed.
    lights->CacheLights(nullptr, 0xFF202020u, camera, nullptr);
    const AABB& footprint = lights->GetFootprint();
    ASSERT_TRUE(footprint.IsValid());
    EXPECT_NEAR(footprint.min.y, 0.0f, 1e-4f);
    EXPECT_NEAR((footprint.min.x + footprint.max.x) / 2, 5.0f, 1e-3f);
    EXPECT_NEAR((footprint.min.z + footprint.max.z) / 2, 5.0f, 1e-3f);
    const float* e = lights->GetData().extents;
    // The extents hold the minimum x and z, then the scales. The minimum corner gives (min - min)
    // x scale = 0 and the maximum corner size x scale = 1, so the centre at x = 5 would land on
    // 0.5.
    for (const Vector3& corner : {footprint.min, footprint.max}) {
        const float u = (corner.x - e[0]) * e[2], v = (corner.z - e[1]) * e[3];
        EXPECT_NEAR(u, corner.x == footprint.min.x ? 0.0f : 1.0f, 1e-5f);
        EXPECT_NEAR(v, corner.z == footprint.min.z ? 0.0f : 1.0f, 1e-5f);
    }
    EXPECT_EQ(lights->GetData().baseColour, 0xFF202020u);

    // Looking at the horizon: the upper corners' rays never meet the ground and add nothing.
    camera.Init(Vector3(0, 10, 0), Vector3(0, 0, 1), Vector3(0, 1, 0), 1.0f, 100.0f);
    lights->CacheLights(nullptr, 0xFF202020u, camera, nullptr);
    EXPECT_TRUE(lights->GetFootprint().IsValid());
    // A footprint without width would make this scale infinite.
    EXPECT_TRUE(std::isfinite(lights->GetData().extents[2]));
    // The camera stands at z = 0 and looks along +z, so the ground it sees starts in front of it.
    // A ray wrongly extended backwards would give a negative z.
    EXPECT_GT(lights->GetFootprint().min.z, 0.0f);
}

TEST_F(LightBufferTest, RecordsForEnabledLightsInTheFrustum) {
    LightComponent* seen = Lamp(server, 5, 5, 2.0f, 128);
    Lamp(server, 500, 500, 2.0f);  // far outside the view
    // It stands just one unit from the seen light in x and z, so being disabled, not its place, is
    // what leaves it out.
    LightComponent* off = Lamp(server, 6, 6, 2.0f);
    off->Enable(false);
    lights->CacheLights(Lights(), 0xFF000000u, camera, nullptr);
    ASSERT_EQ(lights->GetData().lights.size(), 1u);
    const LightRecord& r = lights->GetData().lights[0];
    EXPECT_FLOAT_EQ(r.position[0], 5.0f);
    EXPECT_FLOAT_EQ(r.position[2], 5.0f);
    EXPECT_FLOAT_EQ(r.colour[0], 128 / 255.0f);
    EXPECT_FLOAT_EQ(r.intensity, seen->GetIntensity());
    EXPECT_FLOAT_EQ(r.radius, 2.0f);
    EXPECT_FLOAT_EQ(r.calculatedRadius, 2.0f);
    // Elements 0, 5 and 10 are the matrix's diagonal: the radius 2 stretches x and z while y keeps
    // 1, so the quad grows only along the ground.
    EXPECT_FLOAT_EQ(r.scale[0], 2.0f);
    EXPECT_FLOAT_EQ(r.scale[5], 1.0f);
    EXPECT_FLOAT_EQ(r.scale[10], 2.0f);
    EXPECT_EQ(r.zero, 0.0f);
}

TEST_F(LightBufferTest, TheMapComponentMustBeTheOnlyOneAndIsLookedForUntilThereIsOne) {
    // Looking for the map without finding one raises an assertion, which is counted here and
    // expected exactly once.
    testsupport::AssertCounter asserts;
    lights->EnableLightMapComponent();
    lights->CacheLights(Lights(), 0, camera, nullptr);
    EXPECT_TRUE(lights->IsUsingMapComponent());
    EXPECT_EQ(lights->GetData().mapComponent, nullptr);
    EXPECT_EQ(asserts.Count(), 1u);
    cComponent* map = Lamp(server, 0, 0, 1.0f);  // any component stands for the map here
    const std::vector<cComponent*> maps{map};
    lights->CacheLights(Lights(), 0, camera, &maps);
    // This is true only while the map is still being looked for: finding it ends the search, and
    // the component itself stays in the data.
    EXPECT_FALSE(lights->IsUsingMapComponent());
    EXPECT_EQ(lights->GetData().mapComponent, map);
    // After this, a map that is still offered is no longer taken up, and the one found before is
    // dropped.
    lights->DisableLightMapComponent();
    lights->CacheLights(Lights(), 0, camera, &maps);
    EXPECT_EQ(lights->GetData().mapComponent, nullptr);
}

TEST_F(LightBufferTest, AFrameDrawsOneQuadPerLightIntoAHalfSizeTargetAndLeavesTheExtentsPushed) {
    Lamp(server, 5, 5, 2.0f);
    Lamp(server, 4, 4, 1.0f);
    lights->CacheLights(Lights(), 0xFF102030u, camera, nullptr);
    renderer.BeginFrame();
    // Clears what BeginFrame may have logged, so that the two draws counted below are those of
    // Render alone.
    device.Clear();
    lights->Render();
    const HWTexture* texture = renderer.GetTextureManager()->GetResource(lights->GetTexture());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Width(), 100u);
    EXPECT_EQ(texture->GetName(), "light_buffer");
    EXPECT_EQ(texture->Height(), 50u);
    EXPECT_EQ(device.draws.size(), 2u);
    ShaderConstantSet& constants = *renderer.GetShaderConstants();
    // Render leaves the extents in place for draws that follow in the frame; EndFrame pops them,
    // so each Render needs its EndFrame.
    ASSERT_NE(constants.GetTop(LightBufferRenderer::kWorldExtents), nullptr);
    EXPECT_EQ(constants.GetTop(LightBufferRenderer::kLightPos), nullptr);  // pushed per light, popped
    lights->EndFrame();
    EXPECT_EQ(constants.GetTop(LightBufferRenderer::kWorldExtents), nullptr);
    renderer.EndFrame();

    // After a resize the target follows at half the new size.
    renderer.mWindowWidth = 300;
    // The order matters: mark dirty, cache, then render. The texture is looked up again at the
    // end, because the pointer from the first frame may no longer be the current target; 300 / 2
    // gives the width 150.
    lights->MarkDirty();
    lights->CacheLights(Lights(), 0xFF102030u, camera, nullptr);
    renderer.BeginFrame();
    lights->Render();
    lights->EndFrame();
    renderer.EndFrame();
    EXPECT_EQ(renderer.GetTextureManager()->GetResource(lights->GetTexture())->Width(), 150u);
}

}  // namespace
}  // namespace componenttest

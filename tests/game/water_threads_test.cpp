// The waterfalls, the waves and the roads between two threads as the frame loop runs them: the
// simulation thread caches the frame under the simulation lock, hands it over and then runs the
// updates, the camera and the scripts' settings under the lock while the render thread draws the
// cached frame (the roads both in the world and in the minimap). ThreadSanitizer runs this too:
// a draw that read what the simulation writes would be reported, however the threads happen to
// interleave.
#include <gtest/gtest.h>

#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "game/components/roadmanagercomponent.h"
#include "game/components/wavecomponent.h"
#include "game/level/waterfallrenderer.h"
#include "mathlib/frustum.h"
#include "minimap_world.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "simlib/camera.h"
#include "simlib/cameracontroller.h"

namespace waterthreadstest {
namespace {

constexpr int kFrames = 60;

// The ground from straight above over world x in [40, 160] and z in [-60, 60].
ViewData Above() {
    Matrix4 projection, view;
    projection.MakeOrthographic(-60.0f, 60.0f, -60.0f, 60.0f, 1.0f, 100.0f);
    Vector3 forward(0, -1, 0), up(0, 0, 1);
    view.MakeLookAt(Vector3(100.0f, 50.0f, 0.0f), forward, up);
    return ViewData{view, projection, Frustum(projection * view)};
}

Vector3 CameraAt(int frame) { return Vector3(static_cast<float>(frame + 1), 30.0f, -static_cast<float>(frame + 1)); }

TEST(WaterThreads, TheRenderThreadDrawsTheCachedFrameWhileTheSimulationChangesIt) {
    minimaptest::MiniMapWorld world(false);
    rendertest::LoggingGameRenderer& renderer = world.renderer;
    world.sim->SetCameraController(new CameraController(world.sim.get()));
    Camera& camera = *world.sim->GetMainCamera();
    camera.Init(CameraAt(0), Vector3(0.6f, -0.64f, 0.48f), Vector3(0, 1, 0), 1.0f, 200.0f);
    TextureManager& textures = *renderer.GetTextureManager();
    for (const char* name :
         {WaterfallRenderer::kNoiseTexture1, WaterfallRenderer::kNoiseTexture2, WaterfallRenderer::kMaskTexture})
        textures.AddNamed(new HWTexture(&renderer, 4, 4, PixelFormat::RGBA, TextureType::D2, 0), name, nullptr);
    textures.AddNamed(new HWTexture(&renderer, 4, 4, PixelFormat::RGBA, TextureType::D2, 0), "images/waves.tex",
                      nullptr);
    renderer.PutEffect("shaders/waves.qsh");
    renderer.PutEffect("shaders/waterfall2.qsh");
    WaterfallRenderer falls(&renderer, "shaders/waterfall2.qsh", nullptr);

    WaveComponent& waves = world.AddWaves(3);

    // Two roads in view, built before the threads start.
    RoadManagerComponent roads;
    roads.SetRenderer(&renderer);
    for (float z : {-20.0f, 20.0f}) {
        roads.BeginRoad();
        for (const Vector2 p : {Vector2(60, z), Vector2(90, z + 5), Vector2(120, z), Vector2(140, z + 5)})
            roads.AddControlPoint(p);
        roads.GenerateVB(4, RoadWidths{3.0f, 4.0f, 1.0f, 2.0f}, false);
    }
    renderer.Take();

    std::mutex simulationLock;
    WaterfallConstants fallsCached;
    WaveDraw wavesCached;
    std::counting_semaphore<kFrames> cached{0}, drawn{0};
    std::vector<std::string> waveDraws;
    std::vector<int> roadDraws;
    std::thread render([&] {
        const ViewData view = Above();
        for (int frame = 0; frame < kFrames; ++frame) {
            cached.acquire();
            falls.Render(view, fallsCached);
            waves.Render(renderer, Matrix4::Identity, view, wavesCached);
            for (const std::string& line : renderer.Take())
                if (line.rfind("Draw ", 0) == 0) waveDraws.push_back(line.substr(line.find(" at=")));
            roads.Render(renderer, view, INVALID_RESOURCE_HANDLE, false);
            roads.Render(renderer, view, 55, true);
            int draws = 0;
            for (const std::string& line : renderer.Take()) draws += line.rfind("Draw ", 0) == 0;
            roadDraws.push_back(draws);
            drawn.release();
        }
    });
    for (int frame = 0; frame < kFrames; ++frame) {
        {
            std::lock_guard lock(simulationLock);
            fallsCached = falls.CacheConstants();
            wavesCached = waves.CacheForRender();
        }
        cached.release();
        {
            std::lock_guard lock(simulationLock);
            const float f = static_cast<float>(frame);
            falls.SetNoiseParameters(frame % 2, f, 2.0f, 0.5f, 0.25f);
            falls.SetFadeParameters(f, 1.0f, 0.0f, 1.0f);
            falls.Update(0.03f);
            waves.SetWaveParams(4.0f + f, 10.0f, -1.0f);
            WaveComponent::Motion() = {3.0f + f, 0.5f, 0.25f};
            waves.Update(0.03f);
            camera.SetPosition(CameraAt(frame + 1));
            // A road more (not drawn before its vertices are made) moves the strips' storage.
            roads.BeginRoad();
            roads.SetStripWrapMode(SplineVB::Center, frame % 2, 0);
            roads.SetStripUVAnimStep(SplineVB::Edges, f, 1.0f);
            roads.Update(0.03f);
        }
        drawn.acquire();
    }
    render.join();
    WaveComponent::Motion() = WaveMotion{};

    // Every frame drew the waves under the camera of its own caching, and the two roads in view in
    // both forms, as a draw on this thread now does.
    const ViewData view = Above();
    roads.Render(renderer, view, INVALID_RESOURCE_HANDLE, false);
    roads.Render(renderer, view, 55, true);
    int roadDrawsNow = 0;
    for (const std::string& line : renderer.Take()) roadDrawsNow += line.rfind("Draw ", 0) == 0;
    EXPECT_GE(roadDrawsNow, 2 * 2 * 2) << "each road's edges and centre at least";
    ASSERT_EQ(waveDraws.size(), static_cast<size_t>(kFrames));
    for (int frame = 0; frame < kFrames; ++frame) {
        const Vector3 p = CameraAt(frame);
        EXPECT_EQ(waveDraws[frame], " at=" + rendertest::ShadeLogDevice::Number(p.x) + "," +
                                        rendertest::ShadeLogDevice::Number(p.z))
            << frame;
        EXPECT_EQ(roadDraws[frame], roadDrawsNow) << frame;
    }
    EXPECT_EQ(roads.GetRenderData().size(), 2u + kFrames);
}

}  // namespace
}  // namespace waterthreadstest

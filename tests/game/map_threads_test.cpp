// The ground's layers and walls between two threads as the frame loop runs them: the simulation
// thread caches the map's frame under the simulation lock, hands it over and then runs its update
// (a client's last network tile region, the scripts releasing a layer) while the render thread
// draws the cached frame and ends it. ThreadSanitizer runs this too: an update that changed what
// the draw reads, or freed it, would be reported however the threads happen to interleave.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "game/components/roadmanagercomponent.h"
#include "game/level/maprenderjob.h"
#include "game/level/underground.h"
#include "minimap_world.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"

namespace mapthreadstest {
namespace {

constexpr int kFrames = 8;
constexpr Tile kLand = 1, kMeadow = 2, kHole = 0, kWallType = 50;

// Every shape list holds one rectangle.
std::string FullAtlas() {
    std::string xml = "<Atlas><Texture filename=\"mask.tex\"/><Elements>";
    for (int n = 1; n <= 48; ++n)
        if (n != 17) xml += "<Element name=\"" + std::to_string(n) + "\" u1=\"0\" v1=\"0\" u2=\"1\" v2=\"1\"/>";
    return xml + "</Elements></Atlas>";
}

class MapThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"shaders/ground.qsh", "shaders/ground_overlay.qsh", "shaders/ground_underground.qsh"})
            renderer.PutEffect(name);
        for (const char* name : {"mask.tex", "noise.tex"})
            renderer.GetTextureManager()->AddNamed(new HWTexture(&renderer, 4, 4, PixelFormat::RGBA, TextureType::D2, 0),
                                                   name, nullptr);
        TileGroupManager& groups = world.application.tileGroups;
        land = groups.AddTileGroup(0);
        groups.SetValidTileRange(land, 1, 9);
        holes = groups.AddTileGroup(0);
        groups.SetValidTileRange(holes, 0, 0);

        world.MakeWorld(48, 48);
        world.manager().AddComponent<RoadManagerComponent>(world.world);
        for (Tile type : {kLand, kMeadow}) ground.push_back(Layer(type));
        for (uint32_t layer : ground) world.map->AddRenderLayer(layer);
        world.map->AddFalloffTexture(Layer(kWallType), land, true, holes, true);
        // The right half is meadow.
        for (int y = 0; y < 48; ++y)
            for (int x = 24; x < 48; ++x) world.map->GetTileGrid().At(x, y) = kMeadow;
        world.manager().PostUpdate();
        world.map->Finalize();
        renderer.Take();
    }

    uint32_t Layer(Tile type) {
        const ResourceHandle handle = world.layers->CreateRenderLayer(type, "atlas.xml", "mask.tex", "noise.tex");
        world.layers->GetLayer(handle)->LoadAtlas(FullAtlas().c_str());
        return handle;
    }

    // Runs the frames: `update` runs on this thread after frame n was cached and handed over,
    // while the render thread draws it.
    void RunFrames(const std::function<void(int)>& update) {
        std::mutex simulationLock;
        std::vector<RenderJob*> jobs;
        std::counting_semaphore<kFrames> cached{0}, drawn{0};
        std::thread render([&] {
            for (int frame = 0; frame < kFrames; ++frame) {
                cached.acquire();
                renderer.BeginFrame();
                for (int pass : {GameRenderer::kPassZPrepass, GameRenderer::kPassNormal}) {
                    renderer.SetCurrentPass(pass);
                    for (RenderJob* job : jobs)
                        job->mNode->Render(renderer, job, ViewData(), nullptr, pass == GameRenderer::kPassNormal);
                }
                renderer.EndFrame();
                renderer.Take();
                drawn.release();
            }
        });
        for (int frame = 0; frame < kFrames; ++frame) {
            {
                std::lock_guard lock(simulationLock);
                GetFrameScratchArena()->Reset();
                jobs.clear();
                for (int kind : {MapRenderJob::kUnderGround, MapRenderJob::kGround, MapRenderJob::kOverlay})
                    world.map->GetSceneNode(kind)->CacheRenderJob(Matrix4(), jobs);
            }
            cached.release();
            {
                std::lock_guard lock(simulationLock);
                update(frame);
            }
            drawn.acquire();
        }
        render.join();
    }

    // The wall regions of the builder that hold a buffer.
    std::vector<size_t> WallRegions() const {
        const Underground& builder = *world.map->GetFalloffBuilders().front();
        std::vector<size_t> with;
        for (size_t r = 0; r < builder.GetWallRegions().size(); ++r)
            if (!builder.GetWallRegions()[r].buffers.empty()) with.push_back(r);
        return with;
    }

    minimaptest::MiniMapWorld world{false};
    rendertest::LoggingGameRenderer& renderer = world.renderer;
    uint32_t land = 0, holes = 0;
    std::vector<uint32_t> ground;
};

// A client's map arrives region by region after Finalize built it empty of walls; the last region
// rebuilds the walls, which the render thread draws meanwhile.
TEST_F(MapThreadsTest, TheLastNetworkRegionRebuildsTheWallsBesideTheDraw) {
    EXPECT_TRUE(WallRegions().empty());
    RunFrames([&](int frame) {
        if (frame != 2) return;
        // What the regions' tiles bring: a hole in region (1, 1), then the last region.
        world.map->GetTileGrid().At(20, 20) = kHole;
        for (int i = 0; i < 9; ++i) world.map->OnRegionDeserialized();
    });
    EXPECT_EQ(WallRegions(), std::vector<size_t>{1 + 1 * 3});
}

// The scripts release a ground layer in the frame's first tick, while the render thread still
// draws the frame that lists it: the layer lives until no frame can draw it.
TEST_F(MapThreadsTest, ALayerReleasedWhileTheFrameIsDrawnOutlivesTheDraw) {
    RunFrames([&](int frame) {
        if (frame == 2) world.layers->ReleaseRenderLayer(ground[1]);
    });
    EXPECT_EQ(world.map->GetRenderLayers(), std::vector<uint32_t>{ground[0]});
    EXPECT_EQ(world.layers->GetLayer(ground[1]), nullptr);
    EXPECT_EQ(world.layers->GetLayerManager().GetResource(ground[1]), nullptr)
        << "destroyed once the frames that could draw it ended";
}

}  // namespace
}  // namespace mapthreadstest

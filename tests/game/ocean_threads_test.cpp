// The ocean between two threads as the frame loop runs it: tile changes, background steps with
// their uploads and the scripts' settings on the simulation thread while the render thread runs
// the queued uploads and draws the ocean's passes. Every upload must reach the device with the
// texels of its step, though the builders rewrite their buffers meanwhile (ThreadSanitizer runs
// this too).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "game/level/maplayerrenderdata.h"
#include "game/level/oceanrenderer.h"
#include "maplib/tilegrid.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "support/file_layer_fixture.h"
#include "support/object_device.h"
#include "support/tile_groups.h"

namespace oceanthreadstest {
namespace {

constexpr int kFrames = 120;
constexpr Tile kSea = 10, kClear = 11, kRock = 20;

// Keeps what each texture was last made from.
class TexelDevice : public testsupport::ObjectDevice {
public:
    bool CreateTextureFromPixels(HWTexture& texture, const void* pixels) override {
        std::lock_guard lock(mutex);
        const auto* bytes = static_cast<const uint8_t*>(pixels);
        made[&texture].assign(bytes, bytes + size_t(texture.Width()) * texture.Height() * 4);
        return ObjectDevice::CreateTextureFromPixels(texture, pixels);
    }

    std::mutex mutex;
    std::map<const HWTexture*, std::vector<uint8_t>> made;
};

class OceanThreadsTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        for (const char* name : {OceanRenderer::kBlendEffect, OceanRenderer::kOceanEffect,
                                 OceanRenderer::kCombinedEffect, OceanRenderer::kMinimapEffect})
            WriteData(name, "fx");
        groups.AddRole(TileRole::Ocean, 10, 12);
        groups.AddRole(TileRole::TransparentOcean, 11, 12);
        groups.AddRole(TileRole::Impassable, 20, 29);
        for (Tile t : {kSea, kClear, kRock})
            for (int slot = 0; slot < OceanRenderer::kTextureCount; ++slot) {
                auto& layer = layers[t];
                if (!layer)
                    layer = std::make_unique<MapLayerRenderData>(nullptr, nullptr, t, 0, nullptr, nullptr, nullptr);
                layer->SetColor(slot, 0.1f * static_cast<float>(t - 9), 0.2f * slot, 0.5f, 1.0f);
            }
        renderer.mWindowWidth = 64;
        renderer.mWindowHeight = 32;
        ASSERT_TRUE(renderer.InitializeOffMainThread());
        ocean = std::make_unique<OceanRenderer>(&renderer, nullptr);
        ocean->SetLayerLookup([this](Tile t) -> const MapLayerRenderData* { return layers.at(t).get(); });
        for (int i = 0; i < OceanRenderer::kTextureCount; ++i) ocean->SetBlur(i, {2, 1, 3, 1});
    }
    void TearDown() override {
        ocean.reset();
        FileLayerTest::TearDown();
    }

    TexelDevice& device = *new TexelDevice;
    GameRenderer renderer{std::unique_ptr<RenderDevice>(&device)};
    testsupport::InstalledTileGroups groups;
    std::map<Tile, std::unique_ptr<MapLayerRenderData>> layers;
    std::unique_ptr<OceanRenderer> ocean;
};

TEST_F(OceanThreadsTest, UploadsAndSettingsHandOverWhileTheRenderThreadDraws) {
    // Two blocks across, so that a change takes several steps before its upload.
    TileGrid grid(300, 24);
    for (int i = 0; i < grid.Width() * grid.Height(); ++i) grid.Tiles()[i] = i % 7 == 0 ? kClear : kSea;
    ocean->Initialize(grid);

    std::counting_semaphore<kFrames> frameStarted{0}, frameDone{0};
    std::thread render([&] {
        device.renderThread = std::this_thread::get_id();
        for (int frame = 0; frame < kFrames; ++frame) {
            renderer.BeginFrame();  // runs the uploads queued so far
            frameStarted.release();
            ocean->RenderTextures(renderer);
            ocean->RenderMinimapOcean(renderer);
            renderer.EndFrame();
            frameDone.acquire();
        }
    });
    int uploadsBefore = ocean->GetBuilder(0)->GetUploads();
    for (int frame = 0; frame < kFrames; ++frame) {
        frameStarted.acquire();
        const int x = (frame * 37) % grid.Width(), y = frame % grid.Height();
        const Tile old = grid.At(x, y), changed = frame % 3 == 0 ? kRock : frame % 3 == 1 ? kClear : kSea;
        grid.At(x, y) = changed;
        ocean->OnTileChanged(x, y, y * grid.Width() + x, old, changed);
        ocean->SetTextureBlendAmount(static_cast<float>(frame % 4) * 0.25f);
        ocean->SetNoiseParameters(frame % 3, static_cast<float>(frame), 1.0f, 0.5f, 0.25f);
        const float edge[4] = {0.5f, 0.25f, static_cast<float>(frame), 1.0f};
        ocean->SetMinimapEdge(OceanRenderer::kEdgeShadowParams, edge, 4);
        for (int step = 0; step < 4; ++step) ocean->Update(0.03f);
        frameDone.release();
    }
    render.join();
    EXPECT_GT(ocean->GetBuilder(0)->GetUploads(), uploadsBefore);

    // The last uploads still queued run with the next frame start; then every texture on the
    // device holds what its builder last uploaded.
    device.renderThread = std::this_thread::get_id();
    while (true) {
        bool dirty = false;
        for (int i = 0; i < OceanRenderer::kTextureCount; ++i) dirty = dirty || ocean->IsDirty(i);
        if (!dirty) break;
        ocean->Update(0.0f);
    }
    renderer.BeginFrame();
    renderer.EndFrame();
    for (int i = 0; i < OceanRenderer::kTextureCount; ++i) {
        const OceanTextureBuilder& builder = *ocean->GetBuilder(i);
        ASSERT_NE(builder.GetLastUpload(), nullptr) << i;
        const HWTexture* texture = renderer.GetTextureManager()->GetTexture(builder.GetTexture(), true);
        EXPECT_TRUE(device.made[texture] == *builder.GetLastUpload()) << "texture " << i;
    }
}

}  // namespace
}  // namespace oceanthreadstest

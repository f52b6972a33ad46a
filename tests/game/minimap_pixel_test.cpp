// The minimap drawn for real on an off-screen EGL context (Mesa's llvmpipe) with the data
// folder's minimap effect and reveal brush, one texel per world unit: what the player reveals
// lands in "MinimapFG" where the player stands, and "MinimapBG" shows the map's ground layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "game/components/roadmanagercomponent.h"
#include "minimap_world.h"
#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/atlas.h"
#include "renderlib/atlasmanager.h"
#include "renderlib/effectmanager.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "support/file_layer_fixture.h"
#include "support/gl/egl_pbuffer.h"
#include "support/gl/texture_readback.h"
#include "systemlib/fileutil.h"
#include "whole_mask_atlas.h"

namespace minimappixeltest {
namespace {

constexpr int kSize = 32;
constexpr int kTiles = 32;  // 128 x 128 world units
constexpr int kLayerSize = kTiles * 4;

class PixelRenderer : public GameRenderer {
public:
    PixelRenderer() : GameRenderer(std::make_unique<GLES2RenderDevice>()) {
        mWindowWidth = mWindowHeight = kSize;
        InitializeOffMainThread();
        Initialize();
    }
};

using PixelWorld = minimaptest::BasicMiniMapWorld<PixelRenderer>;

class MiniMapPixelTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        ASSERT_EQ(context.Error(), "");
        // As the game loads them: the data folder's files.
        for (const char* file : {"shaders/minimap.qsh", "shaders/minimapblend.qsh", "images/visited.tex"}) {
            std::vector<uint8_t> bytes;
            const std::string shipped = std::string(GLR_TEST_DATA_DIR) + "/../../data/" + file;
            ASSERT_TRUE(FileUtil::ReadWholeFile(shipped, bytes)) << shipped;
            WriteData(file, std::string(bytes.begin(), bytes.end()));
        }
        world = std::make_unique<PixelWorld>(true);
        world->game.GetAtlasManager()->AddNamed(new Atlas("icons.xml"), "icons.xml");
        world->MakeWorld(kTiles, kTiles);
        world->renderer.BeginFrame();
    }
    void TearDown() override {
        if (world) {
            world->renderer.EndFrame();
            if (effect != INVALID_RESOURCE_HANDLE) world->renderer.GetEffectManager()->Release(effect);
        }
        world.reset();
        FileLayerTest::TearDown();
    }

    // A 1 x 1 texture (complete at any filtering), registered under the name.
    void Texture(const char* name, std::array<uint8_t, 4> rgba) {
        GameRenderer& renderer = world->renderer;
        auto* texture = new HWTexture(&renderer, 1, 1, PixelFormat::RGBA, TextureType::D2, 0);
        ASSERT_TRUE(renderer.InitializeTexture(texture, 4, rgba.data(), false));
        renderer.GetTextureManager()->AddNamed(texture, name, nullptr);
    }

    testsupport::EGLPbuffer context{kSize, kSize};
    std::unique_ptr<PixelWorld> world;
    ResourceHandle effect = INVALID_RESOURCE_HANDLE;
};

TEST_F(MiniMapPixelTest, ThePlayersRevealIsOpaqueWithinTheBrushAndClearOutside) {
    MiniMapComponent& minimap = *world->AddMiniMap(false);
    minimap.AddAtlas("icons.xml");
    MiniMapRenderer& map = *minimap.GetRenderer();
    effect = world->renderer.GetEffectManager()->Load("shaders/minimap.qsh", true, false);
    ASSERT_NE(effect, INVALID_RESOURCE_HANDLE);
    map.SetEffect(effect);
    ASSERT_TRUE(minimap.GenerateMap(minimap.GetRenderLayers()));
    ASSERT_EQ(map.GetLayerWidth(), kLayerSize);
    // Off the centre on both axes, so that a mirrored picture shows.
    constexpr float kX = 10.0f, kZ = -20.0f;
    PixelWorld::ExplorerOf(world->AddPlayer(Vector3(kX, 0.0f, kZ)))->ActivateLocalMiniMap();
    // The targets are made with the frame's start.
    world->renderer.EndFrame();
    world->renderer.BeginFrame();
    CreateFrameScratchArena().Reset();
    map.ExecuteCommands(map.BuildCommands());

    // Texel (column, row) covers world x = column - 64 .. column - 63 and z likewise by row. The
    // brush reaches 0.85 x 30 = 25.5 units from the player; a texel either side of that may go
    // either way.
    const std::vector<uint8_t> fg =
        testsupport::ReadTexture(world->renderer, map.GetFGTexture(), kLayerSize, kLayerSize);
    std::ostringstream report;
    int wrong = 0, revealed = 0;
    for (int row = 0; row < kLayerSize; ++row)
        for (int column = 0; column < kLayerSize; ++column) {
            const float x = column + 0.5f - kLayerSize / 2, z = row + 0.5f - kLayerSize / 2;
            const float d = std::hypot(x - kX, z - kZ);
            if (std::fabs(d - 25.5f) < 1.5f) continue;
            const int want = d < 25.5f ? 255 : 0;
            const int alpha = fg[(static_cast<size_t>(row) * kLayerSize + column) * 4 + 3];
            revealed += want == 255;
            if (std::abs(alpha - want) <= 1) continue;
            if (++wrong <= 8)
                report << "(" << column << ", " << row << "): alpha " << alpha << ", want " << want << "\n";
        }
    EXPECT_EQ(wrong, 0) << report.str();
    EXPECT_GT(revealed, 1500);
}

TEST_F(MiniMapPixelTest, TheGroundPictureShowsTheLayersWholeTilesThenTheirEdges) {
    // Red ground with a block of blue over tiles x 16..23, y 8..19 (off the centre, across region
    // borders), both masks half transparent.
    constexpr Tile kRed = 1, kBlue = 2;
    auto blue = [](int x, int y) { return x >= 16 && x < 24 && y >= 8 && y < 20; };
    Texture("red.tex", {255, 0, 0, 128});
    Texture("blue.tex", {0, 0, 255, 128});
    Texture("noise.tex", {0, 0, 0, 0});
    MapLayerManagerComponent& layers = *world->layers;
    std::vector<uint32_t> order;
    for (auto [tile, mask] : {std::pair{kRed, "red.tex"}, std::pair{kBlue, "blue.tex"}}) {
        const ResourceHandle handle = layers.CreateRenderLayer(tile, "atlas.xml", mask, "noise.tex");
        layers.GetLayer(handle)->LoadAtlas(WholeMaskAtlas().c_str());
        world->map->AddRenderLayer(static_cast<uint32_t>(handle));
        order.push_back(static_cast<uint32_t>(handle));
    }
    TileGrid& tiles = world->map->GetTileGrid();
    for (int y = 0; y < kTiles; ++y)
        for (int x = 0; x < kTiles; ++x) tiles.At(x, y) = blue(x, y) ? kBlue : kRed;
    world->manager().AddComponent<RoadManagerComponent>(world->world);
    world->map->Finalize();

    // The minimap with both layers, as a script sets it up: its "GenerateMap" jobs build the
    // layers' meshes and the textures with the next frame's start, whose objects are made with the
    // one after.
    Entity* entity = world->manager().CreateEntity();
    auto& minimap = *world->manager().AddComponent<MiniMapComponent>(entity);
    for (uint32_t handle : order) minimap.AddRenderLayer(handle);
    entity->CallPrefabConstructionComplete();
    world->manager().PostUpdate();
    world->minimap = &minimap;
    world->map->RefreshRenderCopies();
    for (int frame = 0; frame < 2; ++frame) {
        world->renderer.EndFrame();
        world->renderer.BeginFrame();
    }
    MiniMapRenderer& map = *minimap.GetRenderer();
    ASSERT_EQ(map.GetLayerWidth(), kLayerSize);
    // The first visible frame draws the ground, under the frame's premultiplied blend.
    map.ToggleVisibility();
    minimap.MarkGroundChanged();
    world->renderer.SetBlendMode(BlendMode::Premultiplied);
    CreateFrameScratchArena().Reset();
    map.ExecuteCommands(map.BuildCommands());

    // Tile i covers world -66 + 4i .. -62 + 4i, so texel column c (world c - 63.5) lies on tile
    // (c + 2.5) / 4 and the last two columns and rows on none. Whole tiles blend half their mask
    // over the clear colour (21, 24, 31); a red tile next to blue gets a half blue edge piece over it.
    const auto over = [](std::array<double, 3> under, std::array<double, 3> colour) {
        const double a = 128.0 / 255.0;
        return std::array<double, 3>{std::min(255.0, colour[0] + under[0] * (1 - a)),
                                     std::min(255.0, colour[1] + under[1] * (1 - a)),
                                     std::min(255.0, colour[2] + under[2] * (1 - a))};
    };
    const std::array<double, 3> clear = {21, 24, 31}, redMask = {255, 0, 0}, blueMask = {0, 0, 255};
    auto expected = [&](int column, int row) -> std::array<double, 3> {
        const int tx = (column + 2) / 4, ty = (row + 2) / 4;
        if (tx >= kTiles || ty >= kTiles) return clear;
        if (blue(tx, ty)) return over(clear, blueMask);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (tiles.IsInside(tx + dx, ty + dy) && blue(tx + dx, ty + dy))
                    return over(over(clear, redMask), blueMask);
        return over(clear, redMask);
    };
    const std::vector<uint8_t> bg =
        testsupport::ReadTexture(world->renderer, map.GetBGTexture(), kLayerSize, kLayerSize);
    std::ostringstream report;
    int wrong = 0;
    for (int row = 0; row < kLayerSize; ++row)
        for (int column = 0; column < kLayerSize; ++column) {
            const std::array<double, 3> want = expected(column, row);
            const uint8_t* p = &bg[(static_cast<size_t>(row) * kLayerSize + column) * 4];
            bool near = true;
            for (int c = 0; c < 3; ++c) near = near && std::abs(p[c] - static_cast<int>(std::lround(want[c]))) <= 1;
            if (near) continue;
            if (++wrong <= 8)
                report << "(" << column << ", " << row << "): got " << int(p[0]) << " " << int(p[1]) << " " << int(p[2])
                       << ", want " << want[0] << " " << want[1] << " " << want[2] << "\n";
        }
    EXPECT_EQ(wrong, 0) << report.str();
}

}  // namespace
}  // namespace minimappixeltest

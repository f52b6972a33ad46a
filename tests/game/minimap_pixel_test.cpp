// The minimap drawn for real on an off-screen EGL context (Mesa's llvmpipe) with the data
// folder's minimap effect and reveal brush, one texel per world unit: what the player reveals
// lands in "MinimapFG" where the player stands, "MinimapBG" shows the map's ground layers, and the
// merged minimap around the player shows the ground under its fog and the icons under and over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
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
#include "tools/animarchive/animarchive.h"
#include "whole_mask_atlas.h"

namespace minimappixeltest {
namespace {

constexpr int kSize = 64;  // the window, and so the merged texture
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

    // The minimap of an entity of its own over one layer a tile type (with its mask texture), made as
    // a script sets it up once the map's tiles are in place: its "GenerateMap" jobs build the
    // layers' meshes and the textures with the next frame's start, whose objects are made with the
    // one after.
    MiniMapComponent& LayeredMiniMap(const std::vector<std::pair<Tile, const char*>>& layerMasks) {
        // The merged texture is made at the window's size.
        world->renderer.mWindowWidth = world->renderer.mWindowHeight = kSize;
        Texture("noise.tex", {0, 0, 0, 0});
        MapLayerManagerComponent& layers = *world->layers;
        std::vector<uint32_t> order;
        for (auto [tile, mask] : layerMasks) {
            const ResourceHandle handle = layers.CreateRenderLayer(tile, "atlas.xml", mask, "noise.tex");
            layers.GetLayer(handle)->LoadAtlas(WholeMaskAtlas().c_str());
            world->map->AddRenderLayer(static_cast<uint32_t>(handle));
            order.push_back(static_cast<uint32_t>(handle));
        }
        world->manager().AddComponent<RoadManagerComponent>(world->world);
        world->map->Finalize();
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
        return minimap;
    }
    // The local player at (x, z) with its explorer, which takes the minimap.
    MapExplorerComponent& LocalPlayer(float x, float z) {
        Entity* player = world->AddPlayer(Vector3(x, 0.0f, z));
        world->game.network.localPlayer = player;
        MapExplorerComponent& explorer = *PixelWorld::ExplorerOf(player);
        explorer.ActivateLocalMiniMap();
        return explorer;
    }
    // The data folder's minimap effect as the minimap's own, as a script sets it.
    void UseMinimapEffect(MiniMapRenderer& map) {
        if (effect == INVALID_RESOURCE_HANDLE)
            effect = world->renderer.GetEffectManager()->Load("shaders/minimap.qsh", true, false);
        ASSERT_NE(effect, INVALID_RESOURCE_HANDLE);
        map.SetEffect(effect);
    }
    // The minimap's caching and pass of a frame, with the state the game's frame sets before the
    // pass (a new frame starts culling back faces, which the minimap's quads are, seen from above).
    void RunMinimapPass(MiniMapRenderer& map) {
        world->map->RefreshRenderCopies();
        GameRenderer& renderer = world->renderer;
        renderer.SetColourWrite(true);
        renderer.SetStencilWrite(false);
        renderer.SetCullMode(CullMode::None);
        renderer.SetBlendMode(BlendMode::Premultiplied);
        CreateFrameScratchArena().Reset();
        map.ExecuteCommands(map.BuildCommands());
    }
    // The visible minimap's frame in a frame of its own, its ground drawn first; then the merged
    // texture read back (row 0 at the bottom).
    std::vector<uint8_t> DrawMerged(MiniMapComponent& minimap) {
        MiniMapRenderer& map = *minimap.GetRenderer();
        if (!map.IsVisible()) map.ToggleVisibility();
        minimap.MarkGroundChanged();
        world->renderer.EndFrame();
        world->renderer.BeginFrame();
        RunMinimapPass(map);
        return testsupport::ReadTexture(world->renderer, map.GetMergedTexture(), kSize, kSize);
    }
    // The merged texel showing the world point (x, z), through the minimap's own transform.
    static std::array<int, 3> MergedAt(const std::vector<uint8_t>& merged, const MiniMapRenderer& map, float x,
                                       float z) {
        const Vector3 ndc = map.WorldPosToMapPos(Vector3(x, z, 0.0f));
        const int column = std::clamp(static_cast<int>((ndc.x + 1.0f) * 0.5f * kSize), 0, kSize - 1);
        const int row = std::clamp(static_cast<int>((ndc.y + 1.0f) * 0.5f * kSize), 0, kSize - 1);
        const uint8_t* p = &merged[(static_cast<size_t>(row) * kSize + column) * 4];
        return {p[0], p[1], p[2]};
    }
    static bool Near(std::array<int, 3> got, std::array<double, 3> want, int tolerance = 2) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(got[c] - static_cast<int>(std::lround(want[c]))) > tolerance) return false;
        return true;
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
    LocalPlayer(kX, kZ);
    // The targets are made with the frame's start.
    world->renderer.EndFrame();
    world->renderer.BeginFrame();
    RunMinimapPass(map);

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
    TileGrid& tiles = world->map->GetTileGrid();
    for (int y = 0; y < kTiles; ++y)
        for (int x = 0; x < kTiles; ++x) tiles.At(x, y) = blue(x, y) ? kBlue : kRed;
    MiniMapComponent& minimap = LayeredMiniMap({{kRed, "red.tex"}, {kBlue, "blue.tex"}});
    MiniMapRenderer& map = *minimap.GetRenderer();
    ASSERT_EQ(map.GetLayerWidth(), kLayerSize);
    // The first visible frame draws the ground.
    map.ToggleVisibility();
    minimap.MarkGroundChanged();
    RunMinimapPass(map);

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

// The player at (-20, 8) reveals 25.5 units around it; the script showed an area of radius 20 at
// (30, -30) before. The merged minimap over white ground shows the ground where revealed, black
// elsewhere; with the forgotten fog, the shown area's ground through half the fog and the fog's
// colour elsewhere.
TEST_F(MiniMapPixelTest, TheFogCoversWhatIsNotRevealedAndForgottenGroundShowsThroughHalfOfIt) {
    Texture("white.tex", {255, 255, 255, 255});
    MiniMapComponent& minimap = LayeredMiniMap({{PixelWorld::kLand, "white.tex"}});
    minimap.AddAtlas("icons.xml");
    MiniMapRenderer& map = *minimap.GetRenderer();
    UseMinimapEffect(map);
    constexpr float kPlayerX = -20.0f, kPlayerZ = 8.0f, kShownX = 30.0f, kShownZ = -30.0f;
    LocalPlayer(kPlayerX, kPlayerZ);
    map.Zoom(5.5f);  // about 1.9 world units a texel: the view reaches 60 units from the player

    const std::array<double, 3> white = {255, 255, 255}, black = {0, 0, 0};
    const std::array<double, 3> fog = {0.09 * 255, 0.08 * 255, 0.07 * 255};
    std::array<double, 3> halfFog;
    for (int c = 0; c < 3; ++c) halfFog[c] = 0.5 * fog[c] + 0.5 * white[c];
    // Points well inside or outside the reveal (distance 25.5) and the shown area (radius 17).
    struct Point {
        float x, z;
        std::array<double, 3> plain, forgotten;
    };
    const Point points[] = {
        {kPlayerX, kPlayerZ, white, white},
        {kPlayerX + 20.0f, kPlayerZ - 10.0f, white, white},
        {kShownX, kShownZ, black, halfFog},
        {kShownX + 10.0f, kShownZ + 6.0f, black, halfFog},
        {kShownX - 10.0f, kShownZ + 35.0f, black, fog},   // mirrored across z, it would be shown
        {kPlayerX - 30.0f, kPlayerZ - 5.0f, black, fog},
    };

    const std::vector<uint8_t> plain = DrawMerged(minimap);
    map.SetDrawForgottenFogOfWar(true);
    map.ShowArea(kShownX, kShownZ, 20.0f);
    const std::vector<uint8_t> forgotten = DrawMerged(minimap);
    for (const Point& p : points) {
        const std::array<int, 3> a = MergedAt(plain, map, p.x, p.z), b = MergedAt(forgotten, map, p.x, p.z);
        EXPECT_TRUE(Near(a, p.plain)) << p.x << ", " << p.z << ": " << a[0] << " " << a[1] << " " << a[2];
        EXPECT_TRUE(Near(b, p.forgotten)) << p.x << ", " << p.z << ": " << b[0] << " " << b[1] << " " << b[2];
    }
}

// Three green icons 10 units wide: one inside the reveal, and two 28.5 units from the player, just
// outside it (but near enough to be collected), one drawn over the fog, one under it.
TEST_F(MiniMapPixelTest, IconsUnderTheFogShowOnlyWhereRevealedAndIconsOverItEverywhere) {
    std::string xml =
        "<Atlas><Texture filename=\"icons.tex\"/><Elements>"
        "<Element name=\"dot\" u1=\"0\" v1=\"0\" u2=\"1\" v2=\"1\"/></Elements></Atlas>";
    const std::vector<uint8_t> green = animarchive::EncodeRgbaTexture(64, 64, 0x00FF00FFu);
    WriteData("icons.tex", std::string(green.begin(), green.end()));
    AtlasManager& atlases = *world->game.GetAtlasManager();
    Atlas* atlas = atlases.GetResource(atlases.FindHandle(HashStringNoCase("icons.xml")));
    ASSERT_TRUE(atlas->LoadXMLData(xml.data(), world->renderer.GetTextureManager(), true, true));
    Texture("white.tex", {255, 255, 255, 255});
    MiniMapComponent& minimap = LayeredMiniMap({{PixelWorld::kLand, "white.tex"}});
    minimap.AddAtlas("icons.xml");
    MiniMapRenderer& map = *minimap.GetRenderer();
    UseMinimapEffect(map);
    constexpr float kPlayerX = -18.0f, kPlayerZ = 10.0f;  // a tile centre: the icons' nearness is from there
    MapExplorerComponent& explorer = LocalPlayer(kPlayerX, kPlayerZ);
    const struct {
        float dx, dz;
        bool overFog;
        std::array<double, 3> want;
    } icons[] = {
        {10.0f, 0.0f, false, {0, 255, 0}},
        {0.0f, 28.5f, true, {0, 255, 0}},
        {0.0f, -28.5f, false, {0, 0, 0}},
    };
    for (const auto& icon : icons) {
        MiniMapEntityComponent* marker = world->AddMarker(Vector3(kPlayerX + icon.dx, 0.0f, kPlayerZ + icon.dz), "dot");
        marker->SetCanUseCache(false);
        marker->SetDrawOverFogOfWar(icon.overFog);
    }
    explorer.WallUpdate(0.0f);
    ASSERT_EQ(explorer.GetUnderFogIcons().size(), 2u);
    ASSERT_EQ(explorer.GetOverFogIcons().size(), 1u);
    map.Zoom(5.5f);

    const std::vector<uint8_t> merged = DrawMerged(minimap);
    for (const auto& icon : icons) {
        const std::array<int, 3> got = MergedAt(merged, map, kPlayerX + icon.dx, kPlayerZ + icon.dz);
        EXPECT_TRUE(Near(got, icon.want)) << icon.dx << ", " << icon.dz << ": " << got[0] << " " << got[1] << " "
                                          << got[2];
    }
    // Beside the revealed icon, 8 units off: the ground.
    const std::array<int, 3> ground = MergedAt(merged, map, kPlayerX + 10.0f, kPlayerZ + 8.0f);
    EXPECT_TRUE(Near(ground, {255, 255, 255})) << ground[0] << " " << ground[1] << " " << ground[2];
}

}  // namespace
}  // namespace minimappixeltest

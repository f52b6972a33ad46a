// The world map's objects on the dedicated server's null device beside a client's device with
// objects: finalizing a map reads the waterfall models but opens no ocean noise texture, the
// minimap's set-up commands never run, and waterfall, ocean and wave quads, road strips and layer
// meshes are computed as on the client and kept with invalid buffers, with no report of the
// textures and buffers a device without objects never gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/components/mapcomponent.h"
#include "game/components/maplayermanagercomponent.h"
#include "game/components/minimapcomponent.h"
#include "game/components/minimaprenderer.h"
#include "game/components/roadmanagercomponent.h"
#include "game/components/transformcomponent.h"
#include "game/components/wavecomponent.h"
#include "game/level/oceanrenderer.h"
#include "gamelib/framescratch.h"
#include "gamelib/textfilemanager.h"
#include "playing_game.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/texturemanager.h"
#include "script_fixture.h"
#include "support/file_layer_fixture.h"
#include "support/flavour_scope.h"
#include "support/object_device.h"
#include "systemlib/filesystem/filehandle.h"

namespace {

// Each test builds the same world twice, first as the client and then as the server, and holds the
// two against each other. A World bundles one flavour, device, renderer and simulation;
// MakeWorld() builds the map entity, after which the test calls Finalize() and adds a minimap or
// roads as it needs. Since the server's buffers get no valid handle, KeepingRenderer keeps the
// bytes each one was to hold, and those are compared instead. AskedFiles keeps the paths looked
// up, which tells a file that was never asked for from one that is merely absent.
constexpr Tile kLand = 1, kOcean = 10, kCliff = 13;

// Every path the file layer asks this file system about, opened or only looked for.
class AskedFiles : public WorkshopFileSystem {
public:
    bool Exists(FileHandle* handle) override { return Note(handle) && WorkshopFileSystem::Exists(handle); }
    bool Open(FileHandle* handle) override { return Note(handle) && WorkshopFileSystem::Open(handle); }
    bool OpenStream(FileHandle* handle) override { return Note(handle) && WorkshopFileSystem::OpenStream(handle); }
    bool Asked(const std::string& path) const { return std::find(paths.begin(), paths.end(), path) != paths.end(); }
    std::vector<std::string> paths;

private:
    // Always true, so that it can stand before && and record the path first without changing the
    // base class's answer.
    bool Note(FileHandle* handle) {
        paths.emplace_back(handle->mPath);
        return true;
    }
};

// A game renderer over the given device that keeps what every vertex buffer was made from and
// the handle the device gave for it.
class KeepingRenderer : public GameRenderer {
public:
    struct Made {
        uint32_t count, stride;
        std::vector<uint8_t> bytes;
        bool operator==(const Made&) const = default;
    };
    // Initialization may make buffers of its own, and inside this body such calls already reach
    // the override below. Clearing both lists leaves only what the test's world asks for.
    explicit KeepingRenderer(std::unique_ptr<RenderDevice> device) : GameRenderer(std::move(device)) {
        InitializeOffMainThread();
        made.clear();
        handles.clear();
    }
    // The data is copied whatever handle the device gives, since on the server the handle is
    // invalid and the bytes are all there is to compare. data must point at count * stride
    // readable bytes; the count is widened first so that the product is not cut to 32 bits.
    ResourceHandle CreateVertexBuffer(BufferUsage usage, uint32_t count, uint32_t stride, const void* data) override {
        const ResourceHandle handle = GameRenderer::CreateVertexBuffer(usage, count, stride, data);
        const auto* bytes = static_cast<const uint8_t*>(data);
        made.push_back({count, stride, std::vector<uint8_t>(bytes, bytes + static_cast<size_t>(count) * stride)});
        handles.push_back(handle);
        return handle;
    }
    std::vector<Made> made;
    std::vector<ResourceHandle> handles;
};

// Whether a live texture carries the name: render-target textures are named on the texture only.
bool HasTextureNamed(TextureManager& textures, const std::string& name) {
    // Only handles 0 to 1023 are tried; one without a texture gives null and is passed over.
    for (ResourceHandle handle = 0; handle < 1024; ++handle)
        if (const HWTexture* texture = textures.GetResource(handle); texture && texture->GetName() == name) return true;
    return false;
}

// Every shape list of the layer atlas holds one rectangle.
std::string FullAtlas() {
    std::string xml = "<Atlas><Texture filename=\"mask.tex\"/><Elements>";
    // Numbers 1 to 48 without 17 give 47 elements, each covering the whole texture.
    for (int n = 1; n <= 48; ++n)
        if (n != 17) xml += "<Element name=\"" + std::to_string(n) + "\" u1=\"0\" v1=\"0\" u2=\"1\" v2=\"1\"/>";
    return xml + "</Elements></Atlas>";
}

// waterfalls.bin with meshes of these vertex counts (20 bytes a vertex, numbered floats).
std::string WaterfallModels(std::vector<uint32_t> counts) {
    // A 16-byte header (mesh count, offset of the table) is followed by a 16-byte entry for each
    // mesh and then the vertices. For counts {3, 6} the header and table take 48 bytes; the first
    // mesh's 60 bytes start at 48, the second's 120 at 108, and the file ends at 228.
    std::vector<uint8_t> b(16 + counts.size() * 16);
    const int64_t count = static_cast<int64_t>(counts.size()), table = 16;
    std::memcpy(&b[0], &count, 8);
    std::memcpy(&b[8], &table, 8);
    for (size_t i = 0; i < counts.size(); ++i) {
        // Read before this mesh's floats are appended, so the current size is the offset where
        // they will start.
        const int64_t data = static_cast<int64_t>(b.size());
        std::memcpy(&b[16 + i * 16], &counts[i], 4);
        std::memcpy(&b[16 + i * 16 + 8], &data, 8);
        for (uint32_t f = 0; f < counts[i] * 5; ++f) {
            // Five floats make a 20-byte vertex. With {3, 6} the first mesh holds 0 to 14 and the
            // second 100 to 129; meshes share no value as long as each has at most 20 vertices.
            const float value = static_cast<float>(i * 100 + f);
            b.resize(b.size() + 4);
            std::memcpy(&b[b.size() - 4], &value, 4);
        }
    }
    return std::string(b.begin(), b.end());
}

// One program's world: a 32 x 32 map loaded from a saved grid, with its layer manager, roads and
// waves, in a game simulation over that program's device and flavour.
class World {
public:
    explicit World(bool server)
        : flavour(server ? ProcessFlavour::DedicatedServer : ProcessFlavour::Client),
          renderer(server ? std::unique_ptr<RenderDevice>(std::make_unique<NullRenderDevice>())
                          : std::make_unique<testsupport::ObjectDevice>()) {
        application.HandTo(game);
        // The three roles cover the tile constants above: kLand 1 lies in 1 to 9, kOcean 10 in 10
        // to 12, and kCliff 13 is impassable.
        application.tileGroups.AddRole(TileRole::Land, 1, 9);
        application.tileGroups.AddRole(TileRole::Ocean, 10, 12);
        application.tileGroups.AddRole(TileRole::Impassable, 13, 13);
        game.SetRenderer(&renderer);
        game.SetWindowSize(800, 600);
        renderer.mWindowWidth = 800;
        renderer.mWindowHeight = 600;
        CreateFrameScratchArena();
        auto* atlas = new TextFile;
        const std::string xml = FullAtlas();
        atlas->bytes.assign(xml.begin(), xml.end());
        atlas->bytes.push_back(0);
        // The same name MakeWorld() gives to CreateRenderLayer(), so the atlas has to be in place
        // before the layers are made.
        game.GetTextFileManager().AddNamed(atlas, "levels/tiles/ground.xml");
        sim = std::make_unique<scripttest::ScriptSimulation>(&game);
        sim->CreateLuaState();
    }
    ~World() {
        // The simulation goes while the game still has its renderer, as components may release
        // what they hold there. The pointer is then cleared because renderer is declared after
        // game and so dies before it.
        sim.reset();
        game.SetRenderer(nullptr);
    }
    cEntityManager& manager() { return *sim->GetEntityManager(); }

    // Meant for one call per World: the members keep only the last call's entity and components.
    // Finalize() is left to the test, which may set up the waves before it.
    void MakeWorld(const std::string& savedGrid) {
        world = manager().CreateEntity();
        world->SetCanSleep(false);
        manager().AddComponent<TransformComponent>(world);
        map = manager().AddComponent<MapComponent>(world);
        layers = manager().AddComponent<MapLayerManagerComponent>(world);
        roads = manager().AddComponent<RoadManagerComponent>(world);
        waves = manager().AddComponent<WaveComponent>(world);
        map->SetSize(32, 32);
        loaded = map->GetTileGrid().SetFromString(savedGrid);
        for (Tile type : {kLand, kOcean})
            map->AddRenderLayer(layers->CreateRenderLayer(
                type, "levels/tiles/ground.xml", "levels/tiles/ground_mask.tex", "levels/tiles/ground_noise.tex"));
        world->CallPrefabConstructionComplete();
        manager().PostUpdate();
    }
    // Needs MakeWorld() first, as it reads the map's render layers; they are handed over before
    // construction is declared complete.
    MiniMapComponent* AddMiniMap() {
        Entity* entity = manager().CreateEntity();
        entity->SetCanSleep(false);
        auto* minimap = manager().AddComponent<MiniMapComponent>(entity);
        for (uint32_t layer : map->GetRenderLayers()) minimap->AddRenderLayer(layer);
        entity->CallPrefabConstructionComplete();
        manager().PostUpdate();
        return minimap;
    }

    // Declared first, so the flavour is in force before the renderer, game and simulation are
    // built and ends only after they are gone.
    testsupport::FlavourScope flavour;
    testsupport::AssertCounter asserts;
    ApplicationObjects application;
    PlayingGame game;
    KeepingRenderer renderer;
    std::unique_ptr<scripttest::ScriptSimulation> sim;
    Entity* world = nullptr;
    MapComponent* map = nullptr;
    MapLayerManagerComponent* layers = nullptr;
    RoadManagerComponent* roads = nullptr;
    WaveComponent* waves = nullptr;
    bool loaded = false;
};

class ServerWorldTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        // The switch is static and outlives the test, so its old value is kept for TearDown() to
        // put back.
        streaming = TextureManager::IsStreamingEnabled();
        TextureManager::SetStreamingEnabled(false);
        asked = new AskedFiles;
        ASSERT_EQ(OrvuFile::Mount(asked, "DEV", true), asked);
        WriteData(MapComponent::kWaterfallMeshFile, WaterfallModels({3, 6}));
        // Land with an ocean bay behind a cliff line: waterfall spots, ocean texels, two layers.
        TileGrid saved(32, 32);
        // In every row, columns 0 to 18 are land, 19 is cliff and 20 to 31 are ocean.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) saved.At(x, y) = x >= 20 ? kOcean : x == 19 ? kCliff : kLand;
        savedGrid = saved.GetStringEncode();
    }
    void TearDown() override {
        TextureManager::SetStreamingEnabled(streaming);
        FileLayerTest::TearDown();
    }

    AskedFiles* asked = nullptr;
    std::string savedGrid;
    bool streaming = false;
};

TEST_F(ServerWorldTest, FinalizingReadsTheWaterfallModelsButNoOceanNoiseAndMakesTheOceanPassesWithoutBuffers) {
    std::vector<Tile> tiles[2];
    // The bool doubles as an index: tiles[0] is the client's and tiles[1] the server's. Each World
    // ends with its pass, so the two flavours do not overlap and the tiles have to be copied out.
    for (bool server : {false, true}) {
        SCOPED_TRACE(server ? "server" : "client");
        // The file system is shared by both passes, so the client's paths must go before the
        // server's are judged.
        asked->paths.clear();
        World side(server);
        side.MakeWorld(savedGrid);
        ASSERT_TRUE(side.loaded);
        tiles[server].assign(side.map->GetTileGrid().Tiles(), side.map->GetTileGrid().Tiles() + 32 * 32);
        side.map->Finalize();
        EXPECT_TRUE(asked->Asked(MapComponent::kWaterfallMeshFile));
        EXPECT_EQ(asked->Asked(OceanRenderer::kNoiseTexture), !server);
        // The count follows the two models in the file even where the handles are invalid. The
        // second model also has 6 vertices, at 20 bytes each, so the check below needs the stride
        // to single out the ocean's quad.
        EXPECT_EQ(side.layers->GetWaterfallMeshBuffers().size(), 2u);
        // The ocean's ground quad: 6 vertices of 12 bytes, whatever the device answers.
        EXPECT_EQ(std::count_if(side.renderer.made.begin(), side.renderer.made.end(),
                                [](const KeepingRenderer::Made& m) { return m.count == 6 && m.stride == 12; }),
                  1);
        EXPECT_TRUE(side.map->GetOceanRenderer()->IsInitialized());
        if (!server) continue;
        // The server's effects exist without their files; the client's fail to load without them.
        EffectManager& effects = *side.renderer.GetEffectManager();
        for (const char* effect :
             {OceanRenderer::kOceanEffect, OceanRenderer::kCombinedEffect, OceanRenderer::kMinimapEffect})
            EXPECT_NE(effects.FindHandle(HashStringNoCase(effect)), INVALID_RESOURCE_HANDLE) << effect;
        // This loop is not empty: the ground quad counted above was recorded together with its
        // handle.
        for (ResourceHandle handle : side.renderer.handles) EXPECT_EQ(handle, INVALID_RESOURCE_HANDLE);
        for (ResourceHandle handle : side.layers->GetWaterfallMeshBuffers()) EXPECT_EQ(handle, INVALID_RESOURCE_HANDLE);
        EXPECT_EQ(side.renderer.GetTextureManager()->FindHandle(HashStringNoCase(OceanRenderer::kNoiseTexture)),
                  INVALID_RESOURCE_HANDLE);
        EXPECT_EQ(side.asserts.Count(), 0u) << "no report of the layers' textures nor of any buffer";
    }
    EXPECT_EQ(tiles[1], tiles[0]) << "the saved grid decodes alike";
}

TEST_F(ServerWorldTest, TheMinimapsSetUpCommandsNeverRunOnTheServer) {
    for (bool server : {false, true}) {
        SCOPED_TRACE(server ? "server" : "client");
        asked->paths.clear();
        World side(server);
        side.MakeWorld(savedGrid);
        side.map->Finalize();
        MiniMapComponent* minimap = side.AddMiniMap();
        // The client runs the two queued commands at its next frames; the server queued none.
        for (int frame = 0; frame < 2; ++frame) {
            side.renderer.BeginFrame();
            side.renderer.EndFrame();
        }
        const MiniMapRenderer& renderer = *minimap->GetRenderer();
        const ResourceHandle made[] = {renderer.GetBGTexture(),     renderer.GetMGTexture(), renderer.GetFGTexture(),
                                       renderer.GetMergedTexture(), renderer.GetMGTarget(),  renderer.GetFGTarget(),
                                       renderer.GetMergedTarget()};
        // One comparison serves both sides: on the client all seven handles must be valid, on the
        // server none.
        for (ResourceHandle handle : made) EXPECT_EQ(handle == INVALID_RESOURCE_HANDLE, server);
        for (const char* name : {"MinimapBG", "MinimapMerged"})
            EXPECT_EQ(HasTextureNamed(*side.renderer.GetTextureManager(), name), !server) << name;
        EXPECT_EQ(asked->Asked("images/visited.tex"), !server);
        if (!server) continue;
        // What the constructor does itself: the server's effects exist without their files.
        EffectManager& effects = *side.renderer.GetEffectManager();
        for (const char* effect : {"shaders/minimap.qsh", "shaders/minimapblend.qsh"})
            EXPECT_NE(effects.FindHandle(HashStringNoCase(effect)), INVALID_RESOURCE_HANDLE) << effect;
        EXPECT_EQ(side.asserts.Count(), 0u);
    }
}

TEST_F(ServerWorldTest, RoadStripsLayerMeshesAndWaveQuadsAreTheClientsWithInvalidBuffers) {
    std::vector<KeepingRenderer::Made> made[2];
    for (bool server : {false, true}) {
        SCOPED_TRACE(server ? "server" : "client");
        World side(server);
        side.MakeWorld(savedGrid);
        side.waves->SetWaveSize(30.0f, 2.0f);
        side.waves->SetWaveTexture("images/wave.tex");
        side.map->Finalize();

        RoadManagerComponent& roads = *side.roads;
        // BeginRoad() opens the one road that the points, textures and GenerateVB() then apply to,
        // which is why the render data below has a single entry.
        roads.BeginRoad();
        for (const Vector2 p : {Vector2(-40, -30), Vector2(-10, 0), Vector2(20, 10), Vector2(40, 40)})
            roads.AddControlPoint(p);
        for (int strip = 0; strip < SplineVB::kStripCount; ++strip)
            roads.SetStripTextures(strip, "images/road_shape.tex", "images/road_detail.tex", "images/road_minimap.tex");
        roads.GenerateVB(4, RoadWidths{3.0f, 4.0f, 1.0f, 2.0f}, true);

        side.layers->RebuildAllLayers(&side.renderer, side.map->GetTileGrid(), nullptr, side.map->GetRenderLayers(),
                                      &side.map->GetTileLayerOrder());
        // Copied after the last build, because the renderer dies with this pass; the list holds
        // every vertex buffer asked for since the renderer was set up.
        made[server] = side.renderer.made;
        if (!server) continue;
        EXPECT_EQ(side.asserts.Count(), 0u);
        for (ResourceHandle handle : side.renderer.handles) EXPECT_EQ(handle, INVALID_RESOURCE_HANDLE);
        EXPECT_EQ(side.waves->GetVertexBuffer(), INVALID_RESOURCE_HANDLE);
        ASSERT_EQ(roads.GetRenderData().size(), 1u);
        for (const RoadStripRenderData& strip : roads.GetRenderData()[0])
            EXPECT_EQ(strip.vertexBuffer, INVALID_RESOURCE_HANDLE);
        // The strip's vertices must exist on the server although no buffer took them.
        EXPECT_FALSE(roads.GetRoadRawData()[0][SplineVB::Center].mVertices.empty());
        size_t regions = 0;
        for (uint32_t handle : side.map->GetRenderLayers()) {
            const MapLayerRenderData* layer = side.layers->GetLayer(static_cast<ResourceHandle>(handle));
            ASSERT_NE(layer, nullptr);
            for (const auto& [key, region] : layer->GetRegions()) {
                ++regions;
                EXPECT_EQ(region.mVBHandle, INVALID_RESOURCE_HANDLE);
                EXPECT_EQ(region.mAlphaVBHandle, INVALID_RESOURCE_HANDLE);
            }
        }
        // Without a single region the handle checks above would pass without testing anything.
        EXPECT_GT(regions, 0u);
    }
    // Two empty lists would compare equal, so the client's must hold something first. The
    // comparison then covers count, stride and every byte, and buffers made in a different order
    // fail it too.
    ASSERT_FALSE(made[0].empty());
    EXPECT_TRUE(made[1] == made[0]) << "every buffer's vertices, in order, as the client computed them";
}

}  // namespace

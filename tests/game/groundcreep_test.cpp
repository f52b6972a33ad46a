// Ground creep: neighbour counts, the regions near players, the creep step (spread, recession,
// fast steps, seeds, inactive regions), the saved text, spawner triggers, the spawner's radius
// channel, the layer rebuilt while the render state is cached and the draw, and the script classes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "creep_world.h"
#include "game/components/groundcreepluaproxies.h"
#include "game/level/maprenderer.h"
#include "game/level/maprenderjob.h"
#include "logging_game_renderer.h"
#include "gamelib/framescratch.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/shaderconstantset.h"
#include "transport/bitstream.h"
#include "util/compressedstring.h"
#include "mathlib/matrix.h"

namespace {

using creeptest::CreepWorld;

// World cells are 4 units wide, and cell (width / 2, height / 2) is centred on the origin: in a 16
// x 16 world cell (8, 8) lies at 0, in a 32 x 16 world cell (4, 8) lies at x = (4 - 16) * 4 = -48.
// The positions in the tests follow from this.
class GroundCreepTest : public CreepWorld {
protected:
    // The cells of rows y0..y1 and columns x0..x1 as '#' (creep) and '.', rows joined by '/'.
    std::string Picture(int x0, int y0, int x1, int y1) const {
        std::string out;
        for (int y = y0; y <= y1; ++y) {
            if (y > y0) out += '/';
            for (int x = x0; x <= x1; ++x) out += (creep->GetGrid()->At(x, y) & 0xFF) ? '#' : '.';
        }
        return out;
    }
    // A 16 x 16 world (one region) with a player at its middle, so that the region is active.
    void MakeActiveWorld() {
        MakeWorld(16, 16);
        AddPlayer(Vector3(0.0f, 0.0f, 0.0f));
    }
};

TEST_F(GroundCreepTest, NeighboursAreCountedInsideTheGridOnly) {
    TileGrid grid(4, 3);
    std::fill_n(grid.Tiles(), grid.CellCount(), Tile{1});
    grid.At(1, 1) = 0x0100;  // only the low byte counts: this is 0
    const struct {
        int x, y;
        uint8_t value;
        int count;
    } cases[] = {{0, 0, 1, 2}, {1, 0, 1, 4}, {2, 1, 1, 7}, {3, 2, 1, 3}, {0, 1, 0, 1}, {1, 1, 0, 0}, {3, 0, 0, 0}};
    // Corner (0, 0) has three neighbours, but (1, 1) counts as 0, which leaves 2; (2, 1) has eight
    // and so gets 7. The cell itself is not counted: (1, 1) asked for value 0 finds none.
    for (const auto& c : cases)
        EXPECT_EQ(GroundCreepComponent::CountNeighbours(grid, c.x, c.y, c.value), c.count) << c.x << "," << c.y;
}

TEST_F(GroundCreepTest, PlayersWakeTheRegionsWhoseMiddlesLieWithin80Units) {
    MakeWorld(64, 64);  // 4 x 4 regions; region middles at x, z = -96, -32, 32, 96
    const struct {
        Vector3 player;
        std::vector<int> active;  // region indices, row-major
    } cases[] = {
        {Vector3(0, 0, 0), {5, 6, 9, 10}},
        {Vector3(-100, 0, -100), {0, 1, 4}},
        {Vector3(96, 0, 96), {11, 14, 15}},  // (2, 2) lies 90 units off
        {Vector3(1000, 0, 0), {}},
    };
    // Distances run to a region's middle: from the origin (32, 32) is 45 units off and (96, 32) is
    // 101, so the inner four wake. From (-100, -100) the middle at (-32, -96) is 68 off, but (-32,
    // -32) is 96.
    for (const auto& c : cases) {
        std::fill(creep->GetRegionFlags().begin(), creep->GetRegionFlags().end(), uint8_t{0});
        creep->MarkRegionsNearPlayer(c.player);
        std::vector<int> active;
        for (size_t i = 0; i < creep->GetRegionFlags().size(); ++i)
            if (creep->GetRegionFlags()[i]) active.push_back(static_cast<int>(i));
        EXPECT_EQ(active, c.active) << c.player.x << "," << c.player.z;
    }
}

TEST_F(GroundCreepTest, CreepGrowsAndRecedesOneRingAStepAndAFastStepGoesAllTheWay) {
    MakeActiveWorld();
    SetTile(10, 8, kOcean);
    // In cells the reach is 8.5 / 4 = 2.125: the cell itself, the eight around it (diagonals at
    // 5.7 units) and the four two cells away (8 units) make 13, while an offset of (2, 1) is 8.9
    // units. The water at (10, 8) takes one, so the full picture holds 12.
    Entity* source = AddSpawner(Vector3(0.0f, 0.0f, 0.0f), 8.5f);  // cell (8, 8); reach: 13 cells
    auto* spawner = source->GetComponent<GroundCreepEntityComponent>();
    // Each row goes on from the grid the row before left, so their order matters. In the receding
    // step cells with 5 creep neighbours go and those with 6 or more stay: (9, 8) beside the water
    // had 5, (7, 8) had 6. The counts must come from the grid before the step; otherwise losing
    // (8, 6) would leave (8, 7) with 5 and take it too.
    const struct {
        const char* what;
        float radius;  // set before the step when not NAN
        bool fast;
        const char* picture;  // columns 4-12, rows 6-10
    } steps[] = {
        {"the seed", NAN, false, "........./........./....#..../........./........."},
        {"one ring", NAN, false, "........./...###.../...###.../...###.../........."},
        {"the next ring, not into water", NAN, false, "....#..../...###.../..####.../...###.../....#...."},
        {"all the reach holds", NAN, false, "....#..../...###.../..####.../...###.../....#...."},
        {"out of reach: the open edge recedes", -1.0f, false, "........./....#..../...##..../....#..../........."},
        {"a fast step clears it at once", NAN, true, "........./........./........./........./........."},
        {"a fast step fills the reach at once", 8.5f, true, "....#..../...###.../..####.../...###.../....#...."},
    };
    for (const auto& step : steps) {
        // NAN equals nothing, itself included, hence isnan. The radius is set only where the table
        // asks, since setting it, even to the same value, asks for a new seed.
        if (!std::isnan(step.radius)) spawner->SetRadius(step.radius);
        creep->Step(step.fast);
        EXPECT_EQ(Picture(4, 6, 12, 10), step.picture) << step.what;
    }
    EXPECT_TRUE(creep->NeedsRebuild());
}

TEST_F(GroundCreepTest, SeedsArePlantedAnywhereButOnlyActiveRegionsChange) {
    MakeWorld(32, 16);                      // two regions; the player wakes only the left one
    AddPlayer(Vector3(-60.0f, 0.0f, 0.0f));
    SetTile(4, 8, kOcean);
    AddSpawner(Vector3(-48.0f + 1.9f, 0.0f, 0.0f), 1.0f);  // cell (4, 8), its centre out of reach
    AddSpawner(Vector3(32.0f, 0.0f, 0.0f), 8.0f);          // cell (24, 8), in the sleeping region
    creep->Step(false);
    EXPECT_EQ(creep->GetRegionFlags(), (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(Picture(3, 8, 5, 8), ".#.") << "a seed even on water";
    EXPECT_EQ(Picture(23, 7, 25, 9), ".../.#./...");
    // The right spawner's radius of 8 would let its seed spread, so it stands still only because
    // its region sleeps.
    creep->Step(false);
    EXPECT_EQ(Picture(3, 8, 5, 8), "...") << "a lone seed out of reach recedes";
    EXPECT_EQ(Picture(23, 7, 25, 9), ".../.#./...") << "nothing changes in a sleeping region";
}

TEST_F(GroundCreepTest, TheIntervalDecidesWhenAStepComesAndFastForwardMakesItFast) {
    MakeActiveWorld();
    AddSpawner(Vector3(0.0f, 0.0f, 0.0f), 8.5f);
    creep->SetUpdateInterval(0.05f);
    Tick();
    EXPECT_EQ(Picture(8, 8, 8, 8), ".") << "one tick is not past the interval";
    Tick();
    EXPECT_EQ(Picture(8, 8, 8, 8), "#") << "two are";
    EXPECT_EQ(creep->GetElapsed(), 0.0f) << "the surplus is dropped";
    // Elapsed time is 0 here and one tick alone is not past the interval, so the step after
    // FastForward does not wait for it. All 13 cells of the reach fill at once, as no water is in
    // the way.
    creep->FastForward();
    Tick();
    EXPECT_EQ(Picture(4, 6, 12, 10), "....#..../...###.../..#####../...###.../....#....");
}

TEST_F(GroundCreepTest, TwentyStepsNearAPlayerGiveTheSavedText) {
    MakeWorld(20, 20);
    AddPlayer(Vector3(0.0f, 0.0f, 0.0f));
    // The radius of 30 units is 7.5 cells, so from (5, 5) the reach ends at row 12. The band
    // therefore shuts column 9 over the whole height of the reach and creep cannot go around its
    // end: cells such as (10, 5), only 20 units off, stay empty.
    for (int y = 0; y < 13; ++y) SetTile(9, y, kOcean);
    AddSpawner(Vector3(-20.0f, 0.0f, -20.0f), 30.0f);  // cell (5, 5); the band stops it at column 9
    creep->SetUpdateInterval(0.0f);
    // With interval 0 each tick is a step. The seed and the seven rings down to row 12 take eight,
    // so the remaining steps also show that the finished shape holds still.
    for (int i = 0; i < 20; ++i) Tick();
    const char* golden =
        "#########.........../#########.........../#########.........../#########.........../"
        "#########.........../#########.........../#########.........../#########.........../"
        "#########.........../#########.........../#########.........../.########.........../"
        "...#####............/..................../..................../..................../"
        "..................../..................../..................../....................";
    EXPECT_EQ(Picture(0, 0, 19, 19), golden);
    std::vector<uint8_t> bytes;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            bytes.push_back(static_cast<uint8_t>(creep->GetGrid()->At(x, y)));
            bytes.push_back(0);
        }
    EXPECT_EQ(creep->GetAsString(), Base64Encode(bytes.data(), bytes.size()));
}

TEST_F(GroundCreepTest, TheSavedTextRoundTripsAndShortTextChangesNothing) {
    MakeWorld(4, 2);
    EXPECT_EQ(creep->GetAsString(), Base64Encode(std::vector<uint8_t>(16, 0).data(), 16)) << "fresh: all zero";
    creep->GetGrid()->At(1, 0) = 1;
    creep->GetGrid()->At(3, 1) = 1;
    const std::string text = creep->GetAsString();
    const std::vector<uint8_t> bytes = Base64Decode(text);
    ASSERT_EQ(bytes.size(), 16u);
    // The byte offset is 2 * (y * 4 + x): 2 for cell (1, 0) and 2 * 7 = 14 for cell (3, 1).
    EXPECT_EQ(bytes[2], 1) << "cell (1, 0), low byte first";
    EXPECT_EQ(bytes[14], 1) << "cell (3, 1)";
    creep->GetGrid()->At(1, 0) = 0;
    creep->SetFromString(text);
    EXPECT_EQ(creep->GetAsString(), text);

    const uint64_t reports = asserts.Count();
    // Seven of the eight cells: too short, so it is refused as a whole, where the longer text
    // further down is reported but still read.
    creep->SetFromString(Base64Encode(bytes.data(), 14));
    EXPECT_EQ(asserts.Count(), reports + 1) << "decoded_string.length() == data_size";
    EXPECT_EQ(creep->GetAsString(), text) << "a short text leaves the grid";

    std::vector<uint8_t> big(18, 0);
    // The whole 16-bit value counts when reading: 0x0200 has a low byte of 0 and still becomes 1.
    // The ninth cell has no place in the grid.
    big[0] = 7;
    big[3] = 2;  // cell 1 = 0x0200
    creep->SetFromString(Base64Encode(big.data(), big.size()));
    EXPECT_EQ(asserts.Count(), reports + 2) << "a long one is reported and read";
    EXPECT_EQ(creep->GetGrid()->At(0, 0), 1);
    EXPECT_EQ(creep->GetGrid()->At(1, 0), 1) << "values above 1 become 1";
}

TEST_F(GroundCreepTest, TextBeforeTheGridsWaitsAndWithoutAMapThereIsNoGrid) {
    std::vector<uint8_t> bytes(8, 0);
    // Byte 6 is the low byte of cell 3, which is (1, 1) in a 2 x 2 grid.
    bytes[6] = 1;
    Entity* entity = manager().CreateEntity();
    entity->SetCanSleep(false);
    auto* lonely = manager().AddComponent<GroundCreepComponent>(entity);
    lonely->SetFromString(Base64Encode(bytes.data(), bytes.size()));
    manager().PostUpdate();  // no map in the world: reported, no grid
    EXPECT_EQ(lonely->GetAsString(), "");
    EXPECT_FALSE(lonely->IsOnCreep(Vector3()));
    lonely->Step(true);
    lonely->Update(kTickLength);

    world = manager().CreateEntity();
    manager().AddComponent<TransformComponent>(world);
    map = manager().AddComponent<MapComponent>(world);
    map->SetSize(2, 2);
    manager().AddComponent<MapLayerManagerComponent>(world)->SetServices(&renderer, nullptr);
    creep = manager().AddComponent<GroundCreepComponent>(world);
    creep->SetFromString(Base64Encode(bytes.data(), bytes.size()));
    manager().PostUpdate();
    EXPECT_EQ(Picture(0, 0, 1, 1), "../.#") << "decoded once the grids exist";
    EXPECT_TRUE(creep->IsOnCreep(Vector3(0.0f, 0.0f, 0.0f)));
    EXPECT_FALSE(creep->IsOnCreep(Vector3(6.1f, 0.0f, 0.0f))) << "just outside the grid";
    // Converting NaN to an integer is undefined in C++, so such a position must be refused before
    // it becomes a cell index.
    EXPECT_FALSE(creep->IsOnCreep(Vector3(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f)));
}

TEST_F(GroundCreepTest, SpawnersWithinTheirRadiusPlusTwoAreTriggered) {
    MakeWorld(8, 8);
    // The distance includes height and the limit itself still counts: sqrt(3 * 3 + 4 * 4) = 5
    // equals 3 + 2, while 5.5 straight up is too far.
    Entity* exact = AddSpawner(Vector3(3.0f, 4.0f, 0.0f), 3.0f);   // 5 away, reach 5
    Entity* above = AddSpawner(Vector3(0.0f, 5.5f, 0.0f), 3.0f);   // 5.5 away, in height only
    Entity* wide = AddSpawner(Vector3(-20.0f, 0.0f, 0.0f), 18.5f);  // 20 away, reach 20.5
    std::vector<Entity*> found;
    creep->CollectTriggeredSpawners(Vector3(), found);
    EXPECT_EQ(found, (std::vector<Entity*>{exact, wide}));
    (void)above;

    LuaBinder<GroundCreepLuaProxy>::Push(L(), new GroundCreepLuaProxy(creep));
    lua_setglobal(L(), "creep");
    EXPECT_EQ(Run(R"(
        eq(#creep:GetTriggeredCreepSpawners(100, 0, 100), 0, "nobody near")
        eq(type(creep:GetTriggeredCreepSpawners(0, 0, 0)), "table", "a table")
        creep:TriggerCreepSpawners(0, 0, 0)
    )"),
              "");
}

TEST_F(GroundCreepTest, TheRadiusChannelCarriesChangesAndRefusesNonsense) {
    MakeWorld(8, 8);
    auto* spawner = AddSpawner(Vector3(), 4.0f)->GetComponent<GroundCreepEntityComponent>();
    // Measures what Serialize writes: 32 bits for the float radius or nothing. A partial write
    // looks at changes since ClearDirty, a full one at changes since SetPristine.
    auto bits = [&](bool full) {
        RakNet::BitStream out;
        spawner->Serialize(out, full);
        return out.GetNumberOfBitsUsed();
    };
    // Bit 1 is the seed waiting to be planted; the other two bits, together 6, are the ones
    // ClearDirty and SetPristine take away, as the 1 left further down shows.
    EXPECT_EQ(spawner->GetFlags(), 7);
    EXPECT_EQ(bits(false), 32u);
    spawner->ClearDirty();
    EXPECT_EQ(bits(false), 0u) << "sent already";
    EXPECT_EQ(bits(true), 32u) << "set since the pristine mark";
    spawner->SetPristine();
    EXPECT_EQ(bits(true), 0u);
    EXPECT_EQ(spawner->GetFlags(), 1) << "the seed stays";
    EXPECT_TRUE(spawner->TakeSeed());

    auto receive = [&](float value) {
        RakNet::BitStream in;
        in.Write(value);
        return spawner->Deserialize(in);
    };
    // TakeSeed has used up the seed bit, so a 0 afterwards proves that receiving an unchanged
    // radius sets none. A changed one sets the seed bit only, not the marks that make Serialize
    // write.
    EXPECT_TRUE(receive(4.0f));
    EXPECT_EQ(spawner->GetFlags(), 0) << "the same radius seeds nothing";
    EXPECT_TRUE(receive(6.0f));
    EXPECT_EQ(spawner->GetRadius(), 6.0f);
    EXPECT_EQ(spawner->GetFlags(), 1);
    // The channel refuses a negative radius although SetRadius takes one locally, as the receding
    // step does. A refused value leaves the old radius in place.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0f}) {
        log.Clear();
        EXPECT_FALSE(receive(bad));
        EXPECT_TRUE(log.Contains("Error deserializing radius")) << bad;
        EXPECT_EQ(spawner->GetRadius(), 6.0f);
    }
    RakNet::BitStream empty;
    // An unchanged radius is written as no bits at all, so an empty stream is a valid message; 8
    // bits are too few for a float and fail.
    EXPECT_TRUE(spawner->Deserialize(empty));
    RakNet::BitStream shortStream;
    shortStream.Write(uint8_t{1});
    EXPECT_FALSE(spawner->Deserialize(shortStream));
}

TEST_F(GroundCreepTest, CachingRebuildsTheChangedRegionsAndTheDrawUsesOnlyHandles) {
    MakeWorld(32, 16);
    AddPlayer(Vector3(-60.0f, 0.0f, 0.0f));  // wakes the left region only
    MapLayerRenderData* data = layers->GetLayer(layer);
    std::string atlas = "<Atlas><Texture filename=\"mask.tex\"/><Elements>";
    for (int n = 1; n <= 48; ++n) atlas += "<Element name=\"" + std::to_string(n) + "\" u1=\"0\" v1=\"0\" u2=\"1\" v2=\"1\"/>";
    data->LoadAtlas((atlas + "</Elements></Atlas>").c_str());
    AddSpawner(Vector3(-32.0f, 0.0f, 0.0f), 8.0f);

    creep->Step(false);
    ASSERT_TRUE(creep->NeedsRebuild());
    CreateFrameScratchArena();
    const GroundCreepDraw draw = creep->CacheRender();
    EXPECT_FALSE(creep->NeedsRebuild());
    EXPECT_EQ(data->GetRegions().size(), 1u) << "region 0 rebuilt from the creep grid";
    EXPECT_EQ(data->GetRegions().count(0), 1u);
    EXPECT_EQ(std::vector<uint32_t>(draw.layers.begin(), draw.layers.end()), std::vector<uint32_t>{layer});
    ASSERT_EQ(draw.renderer, creep->GetTileRenderer().get());
    const size_t buffers = renderer.buffers.size();
    creep->CacheRender();
    EXPECT_EQ(renderer.buffers.size(), buffers) << "nothing to rebuild without a new step";

    // The draw: the normal pass only, the layer's region in the opaque and the alpha pass.
    rendertest::LoggingGameRenderer game;
    int draws = 0;
    game.device->onDraw = [&] { ++draws; };
    for (const int pass : {GameRenderer::kPassZPrepass, GameRenderer::kPassBloom, GameRenderer::kPassNormal}) {
        game.SetCurrentPass(pass);
        GroundCreepComponent::Draw(game, Matrix4(), ViewData(), draw);
        if (pass != GameRenderer::kPassNormal) {
            EXPECT_EQ(draws, 0);
        }
    }
    const RegionRenderInfo& region = data->GetRegions().at(0);
    // Each buffer that exists adds one draw, so the sum is 0 to 2; the check for more than 0 rules
    // out that both are missing and nothing was drawn.
    EXPECT_EQ(draws, (region.mVBHandle != INVALID_RESOURCE_HANDLE) + (region.mAlphaVBHandle != INVALID_RESOURCE_HANDLE));
    EXPECT_GT(draws, 0);

    // The map's overlay job takes the same at caching.
    Run("");
    creep->Step(false);
    map->Finalize();
    std::vector<RenderJob*> jobs;
    map->GetSceneNode(MapRenderJob::kOverlay)->CacheRenderJob(Matrix4(), jobs);
    ASSERT_EQ(jobs.size(), 1u);
    auto* job = static_cast<MapRenderJob*>(jobs[0]);
    EXPECT_FALSE(creep->NeedsRebuild()) << "rebuilt while caching";
    EXPECT_EQ(std::vector<uint32_t>(job->mCreep.layers.begin(), job->mCreep.layers.end()),
              std::vector<uint32_t>{layer});
    EXPECT_EQ(job->mCreep.renderer, creep->GetTileRenderer().get());
}

TEST_F(GroundCreepTest, TheScriptClassesSeedSaveAndRefuseStaleHandles) {
    MakeActiveWorld();
    Entity* source = AddSpawner(Vector3(), 8.5f);
    LuaBinder<GroundCreepLuaProxy>::Push(L(), new GroundCreepLuaProxy(creep));
    lua_setglobal(L(), "creep");
    LuaBinder<GroundCreepEntityLuaProxy>::Push(L(), new GroundCreepEntityLuaProxy(source->GetComponent<GroundCreepEntityComponent>()));
    lua_setglobal(L(), "spawner");
    creep->Step(false);
    // FastForward only asks for a fast step, and no tick runs inside the script, so the saved text
    // stays equal throughout.
    EXPECT_EQ(Run(R"(
        eq(creep:OnCreep(0, 0, 0), true, "the seed")
        local saved = creep:GetAsString()
        creep:FastForward()
        creep:SetMaxRadius(3)
        creep:SetUpdateInterval(5)
        creep:SetFromString(saved)
        eq(creep:GetAsString(), saved, "unchanged")
        eq(pcall(creep.SetFromString, creep, {}), false, "not text")
        creep:SetFromString(12)  -- a number is taken as its text (too short: reported, unchanged)
        eq(creep:GetAsString(), saved, "still")
        spawner:SetRadius(8.5)
    )"), "");
    EXPECT_EQ(creep->GetMaxRadius(), 3.0f);
    // A local SetRadius raises all three flags even for the same value, unlike a received radius,
    // which seeds only when it differs.
    EXPECT_EQ(source->GetComponent<GroundCreepEntityComponent>()->GetFlags(), 7) << "the same radius seeds again";

    // Stale handles: the call does nothing.
    source->Retire();
    manager().PostUpdate();
    log.Clear();
    // The Lua globals outlive the components. A call through one is logged and does nothing, and
    // the OnCreep query below returns nil, not false, so a script can tell a missing creep from
    // bare ground.
    EXPECT_EQ(Run("spawner:SetRadius(1)"), "");
    EXPECT_TRUE(log.Contains("Stale Component Reference"));
    world->Retire();
    manager().PostUpdate();
    EXPECT_EQ(Run("creep:AddRenderLayer(5) eq(creep:OnCreep(0, 0, 0), nil, 'stale')"), "");
}

TEST_F(GroundCreepTest, ADyingCreepGivesItsLayersBackToALivingManager) {
    // The manager sits on an entity of its own, so retiring the world destroys the creep while the
    // manager is still there to be asked about the layer.
    Entity* keeper = manager().CreateEntity();
    layers = manager().AddComponent<MapLayerManagerComponent>(keeper);
    layers->SetServices(&renderer, nullptr);
    world = manager().CreateEntity();
    manager().AddComponent<TransformComponent>(world);
    map = manager().AddComponent<MapComponent>(world);
    map->SetSize(4, 4);
    creep = manager().AddComponent<GroundCreepComponent>(world);
    manager().PostUpdate();
    const uint32_t handle = layers->CreateRenderLayer(1, "a.xml", "b.tex", "c.tex");
    // AddRenderLayer takes over the reference from CreateRenderLayer: the test must not release
    // it, and the layer goes when the creep does.
    creep->AddRenderLayer(handle);
    ASSERT_NE(layers->GetLayer(handle), nullptr);
    world->Retire();
    manager().PostUpdate();
    EXPECT_EQ(layers->GetLayer(handle), nullptr) << "the creep held the last reference the scripts passed";
}

}  // namespace

// The map component: coordinates and queries, the layer regions queued by tile changes, what a
// tile change tells its partners before and after Finalize, the network regions, and a script
// that sizes, loads, finalises and reads a map.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "game/components/groundcreepcomponent.h"
#include "game/components/mapcomponent.h"
#include "game/components/maplayermanagercomponent.h"
#include "game/components/minimapcomponent.h"
#include "game/components/transformcomponent.h"
#include "game/components/roadmanagercomponent.h"
#include "game/components/wavecomponent.h"
#include "game/level/maprenderer.h"
#include "game/level/maprenderjob.h"
#include "game/level/oceanrenderer.h"
#include "game/level/underground.h"
#include "game/level/waterfallrenderer.h"
#include "game/render/scene.h"
#include "gamelib/framescratch.h"
#include "gamelib/textfilemanager.h"
#include "maplib/tilegroupmanager.h"
#include "networklib/replication/networktileregion.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/shaderconstantset.h"
#include "script_fixture.h"
#include "simlib/physicsworld.h"
#include "logging_game_renderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "support/recording_renderer.h"
#include "support/test_support.h"

namespace {

// Every shape list holds one rectangle.
std::string FullAtlas() {
    // The names run from 1 to 48 without 17, which makes 47 elements, each covering the full 0 to
    // 1 range of the texture in both directions.
    std::string xml = "<Atlas><Texture filename=\"mask.tex\"/><Elements>";
    for (int n = 1; n <= 48; ++n)
        if (n != 17)
            xml += "<Element name=\"" + std::to_string(n) + "\" u1=\"0\" v1=\"0\" u2=\"1\" v2=\"1\"/>";
    return xml + "</Elements></Atlas>";
}

// Turns each overridden call into a line of text instead of passing it to the base class, so no
// collision is built from the map. The lines keep the order of the calls, which lets a test
// compare the whole vector and so check order, number and arguments at once. Tests clear the
// vector after their set-up to see the calls of one step.
class RecordingPhysics : public PhysicsWorld {
public:
    using PhysicsWorld::PhysicsWorld;
    void SetCollisionMap(const TileGrid*, Entity*) override { calls.push_back("SetCollisionMap"); }
    // Only the coordinates are written down. The old and new tile types are dropped, so a test
    // that cares about them has to look elsewhere.
    void OnTileChanged(int tx, int ty, uint16_t, uint16_t) override {
        calls.push_back("OnTileChanged " + std::to_string(tx) + " " + std::to_string(ty));
    }
    void RebuildDirtyCollision() override { calls.push_back("RebuildDirtyCollision"); }
    void RebuildCollision() override { calls.push_back("RebuildCollision"); }
    void AddTileCollisionSet(uint16_t group, uint32_t hasGroup, bool hasExpected, uint32_t collidingGroup,
                             bool collidingExpected, float wallDistance, uint16_t chunkSize) override {
        // The expected flags print as 0 or 1 and the distance with two decimals, so 0.5 appears as
        // 0.50. ScriptCollisionSetsClampTheWallDistance compares these lines in full and has to
        // follow a change of the format.
        char line[96];
        std::snprintf(line, sizeof line, "AddTileCollisionSet %u %u %d %u %d %.2f %u", group, hasGroup, hasExpected,
                      collidingGroup, collidingExpected, wallDistance, chunkSize);
        calls.push_back(line);
    }
    // Counts entries equal to the whole text, arguments included, so a call for another tile does
    // not match.
    size_t Count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
    std::vector<std::string> calls;
};

class MapSimulation : public scripttest::ScriptSimulation {
public:
    using ScriptSimulation::ScriptSimulation;
    // The reference is taken before the move because the simulation owns the object afterwards.
    // The object keeps its address, so the reference holds until the physics world is replaced or
    // the simulation ends.
    RecordingPhysics& InstallPhysics() {
        auto physics = std::make_unique<RecordingPhysics>(this);
        RecordingPhysics& ref = *physics;
        SetPhysicsWorld(std::move(physics));
        return ref;
    }
    // Replacing the physics world destroys a recorder put in earlier, so whoever keeps a pointer
    // to it has to clear that pointer.
    void UseBulletPhysics() { SetPhysicsWorld(std::make_unique<PhysicsWorld>(this)); }
};

class MapTest : public scripttest::ScriptFixture {
protected:
    // Replaces the base fixture's simulation with one that has the recorder in place before any
    // map exists. The old simulation goes first, so two never stand on the same game at once, and
    // the new one needs its own Lua state with the prelude run in it. The tile types in the tests
    // follow from the groups made here: 1 to 9 are land, 10 to 12 are ocean and 0 is invalid.
    MapTest() {
        sim.reset();
        auto mapSim = std::make_unique<MapSimulation>(&game);
        physics = &mapSim->InstallPhysics();
        sim = std::move(mapSim);
        sim->CreateLuaState();
        EXPECT_EQ(Run(scripttest::kPrelude), "");

        land = groups.AddTileGroup(0);
        groups.SetValidTileRange(land, 1, 9);
        groups.SetRoleGroup(TileRole::Land, land);
        ocean = groups.AddTileGroup(0);
        groups.SetValidTileRange(ocean, 10, 12);
        groups.SetRoleGroup(TileRole::Ocean, ocean);
        invalid = groups.AddTileGroup(0);
        groups.SetValidTileRange(invalid, 0, 0);
        groups.SetRoleGroup(TileRole::Invalid, invalid);
        groups.SetInvalidTile(0);
        // The installed manager stays reachable from outside the fixture, so the destructor has to
        // take it out before groups is destroyed.
        InstallTileGroupManager(&groups);
    }
    // The world goes before this test's renderer and tile groups, as the game takes its
    // simulation down before the renderer.
    ~MapTest() override {
        sim.reset();
        InstallTileGroupManager(nullptr);
    }

    // The world entity with its map, layer manager and road manager.
    void MakeWorld() {
        // The map is handed no pointer to either manager; it has found both by the time Finalize
        // returns. The world gets no transform and is not flushed here, so a test that needs
        // either does it for itself.
        world = manager().CreateEntity();
        map = manager().AddComponent<MapComponent>(world);
        map->SetRenderer(&renderer);
        layers = manager().AddComponent<MapLayerManagerComponent>(world);
        layers->SetServices(&renderer, nullptr);
        manager().AddComponent<RoadManagerComponent>(world);
    }

    // A layer of the tile type, registered with the map.
    uint32_t AddLayer(Tile type) {
        // No atlas text is loaded into the layer, which is enough for tests of queues and handles;
        // AddDrawnLayer adds one for drawing. The creator and the map each hold a reference, so it
        // takes two calls of ReleaseRenderLayer to let the layer go.
        const ResourceHandle handle = layers->CreateRenderLayer(type, "atlas.xml", "mask.tex", "noise.tex");
        map->AddRenderLayer(handle);
        return handle;
    }

    // Members of this class are destroyed before the base fixture's simulation, whose components
    // point at the renderer. That is why the destructor resets the simulation in its own body,
    // where these members are still alive.
    testsupport::RecordingRenderer renderer;
    TileGroupManager groups;
    uint32_t land = 0, ocean = 0, invalid = 0;
    RecordingPhysics* physics = nullptr;
    Entity* world = nullptr;
    MapComponent* map = nullptr;
    MapLayerManagerComponent* layers = nullptr;
};

// Tiles are 4 units wide and the grid is centred on the origin, so with four columns the centre of
// column tx lies at 4 * (tx - 2): -8, -4, 0 and 4. The way back is x / 4 + 2.5, cut to a whole
// number. For x = -8 that is 0.5, column 0; for x = -13.5 it is -0.875, which also cuts to 0.
TEST_F(MapTest, PointsMapToTilesAroundTheOrigin) {
    MakeWorld();
    map->SetSize(4, 4);
    int tx, ty;
    map->GetTileXYAtPoint(-8, -8, tx, ty);
    EXPECT_EQ((std::pair{tx, ty}), (std::pair{0, 0}));
    map->GetTileXYAtPoint(0, 0, tx, ty);
    EXPECT_EQ((std::pair{tx, ty}), (std::pair{2, 2}));
    // Up to 4 units beyond the low edge still truncates to column 0.
    map->GetTileXYAtPoint(-13.5f, 0, tx, ty);
    EXPECT_EQ(tx, 0);
    float cx, cz;
    ASSERT_TRUE(map->GetTileCenterPoint(0, 0, cx, cz));
    EXPECT_EQ((std::pair{cx, cz}), (std::pair{-8.0f, -8.0f}));
    EXPECT_FALSE(map->GetTileCenterPoint(4, 0, cx, cz));

    map->GetTileGrid().At(2, 2) = 7;
    EXPECT_EQ(map->GetTileAtPoint(0.5f, 1.5f), 7);
    groups.SetInvalidTile(5);
    EXPECT_EQ(map->GetTile(-1, 0), 5) << "the tile groups' invalid tile, not 0xFFFF";
    // A number this large, like the NaN below, fits no int, and C++ leaves its conversion
    // undefined. Both have to be answered with the invalid tile before an index is formed.
    EXPECT_EQ(map->GetTileAtPoint(1e30f, 0), 5);
    EXPECT_EQ(map->GetTileAtPoint(std::numeric_limits<float>::quiet_NaN(), 0), 5);
}

// The square reaches radius / 4 tiles to each side, in whole numbers and at least 1. Radius 7
// gives 1 and a side of 3, radius 8 gives 2 and a side of 5, radius 12 gives 3 and a side of 7. A
// negative radius falls to the same minimum. For radius 8 the land share is then 1 / 25 and the
// ocean share 24 / 25.
TEST_F(MapTest, PercentRadiiLookAtGrowingSquares) {
    MakeWorld();
    map->SetSize(16, 16);
    std::fill_n(map->GetTileGrid().Tiles(), 16 * 16, Tile{10});
    // One land tile at the centre: its share tells the square's size.
    map->GetTileGrid().At(8, 8) = 1;
    const struct {
        int radius;
        float side;
    } cases[] = {{-5, 3}, {0, 3}, {7, 3}, {8, 5}, {11, 5}, {12, 7}, {15, 7}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(map->CalcPercentLandTilesAtPoint(0, 0, c.radius), 1.0f / (c.side * c.side)) << c.radius;
        EXPECT_FLOAT_EQ(map->CalcPercentOceanTilesAtPoint(0, 0, c.radius), 1.0f - 1.0f / (c.side * c.side));
    }
    // Outside the grid tiles count as the invalid tile.
    EXPECT_FLOAT_EQ(map->CalcPercentOceanTilesAtPoint(-32, -32, 0), 4.0f / 9.0f);
    // A square far beyond the grid is clipped before the loop (unclipped, the largest would
    // visit 2^60 cells): the outside counts all at once, as the invalid tile.
    for (const int radius : {1000000000, std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(radius);
        // For a radius of 1000000000 the side is 2 * 250000000 + 1 = 500000001. The grid adds its
        // one land tile and 255 ocean tiles, while the invalid tile around it belongs to neither
        // group at this point.
        const float side = static_cast<float>(2 * int64_t{radius / 4} + 1);
        EXPECT_FLOAT_EQ(map->CalcPercentLandTilesAtPoint(0, 0, radius), 1.0f / (side * side));
        EXPECT_FLOAT_EQ(map->CalcPercentOceanTilesAtPoint(0, 0, radius), 255.0f / (side * side));
        groups.SetInvalidTile(10);  // an ocean tile: everything outside counts as ocean
        EXPECT_FLOAT_EQ(map->CalcPercentOceanTilesAtPoint(0, 0, radius), (side * side - 1.0f) / (side * side));
        // Takes the ocean type out of this role again. Without it the next radius would count the
        // whole outside as ocean and miss the expected 255 cells.
        groups.SetInvalidTile(0xFFFF);
    }
}

TEST_F(MapTest, PointsNearLandSidesCountAsGround) {
    MakeWorld();
    map->SetSize(4, 4);
    std::fill_n(map->GetTileGrid().Tiles(), 16, Tile{10});
    map->GetTileGrid().At(1, 0) = 1;  // the W neighbour of tile (1, 1)
    // Tile (1, 1) spans x -6 to -2 and z -6 to -2: fx = 0.5 at x = -4; fy = 0.25 at z = -5.
    EXPECT_TRUE(map->IsVisualGroundAtPoint(-4, -5));
    // Here fy is (-4.96 + 6) / 4 = 0.26. The strip that counts as ground beside a land tile ends
    // at a quarter of a tile, with 0.25 itself still inside, so this point just misses it.
    EXPECT_FALSE(map->IsVisualGroundAtPoint(-4, -4.96f));
    EXPECT_TRUE(map->IsVisualGroundAtPoint(-4, -9)) << "on the land tile itself";
    EXPECT_FALSE(map->IsVisualGroundAtPoint(-40, 0)) << "outside the grid";

    // Invalid ground: every point outside, no point on a valid tile.
    map->GetTileGrid().At(2, 2) = 0;
    EXPECT_TRUE(map->IsNotValidGroundAtPoint(-40, 0));
    EXPECT_TRUE(map->IsNotValidGroundAtPoint(1e30f, 0));
    EXPECT_FALSE(map->IsNotValidGroundAtPoint(-4, -4));
    // On the invalid tile (2, 2): its strip along a valid side is valid ground, its centre is not.
    EXPECT_FALSE(map->IsNotValidGroundAtPoint(0, -1.6f));
    // Ocean counts as valid in this query, unlike in IsVisualGroundAtPoint. The point (0, -1.6)
    // above lies in tile (2, 2), which spans -2 to 2, at fy = 0.1 beside the ocean tile (2, 1),
    // and so it passes. The centre is half a tile from every side and does not.
    EXPECT_TRUE(map->IsNotValidGroundAtPoint(0, 0));
}

TEST_F(MapTest, VisitedBitsAndNodeIds) {
    MakeWorld();
    map->SetSize(4, 4);
    // The cell has to start with its visited bit clear for the value after ResetVisited to equal
    // this one. The other bits mix ones and zeros, so a reset that wrote the whole cell would
    // show.
    map->GetTileDataGrid().At(1, 1) = 0xA3FF;
    map->VisitTile(1, 1);
    EXPECT_TRUE(map->TileVisited(1, 1));
    map->ResetVisited();
    EXPECT_EQ(map->GetTileDataGrid().At(1, 1), 0xA3FF) << "every bit but the visited one kept";
    // VisitTile and TileVisited each report a tile outside the grid, which makes the two asserts
    // counted below.
    const uint64_t before = asserts.Count();
    map->VisitTile(4, 0);
    EXPECT_FALSE(map->TileVisited(-1, 0));
    EXPECT_EQ(asserts.Count() - before, 2u);

    EXPECT_EQ(map->GetNodeIdAtPoint(0, 0), 0);
    map->SetTileNodeId(2, 2, 42);
    // Lies outside the 4 by 4 grid and must write nothing. The id read next is that of tile (2,
    // 2), the one at the origin.
    map->SetTileNodeId(9, 9, 42);
    EXPECT_EQ(map->GetNodeIdAtPoint(0, 0), 42);
}

// Regions are 16 tiles wide. Column 16 is the first of region column 1 and row 31 the last of
// region row 1, so the change concerns region columns 0 and 1 and region rows 1 and 2. Those four
// regions, once for the old type's layer and once for the new type's, make the 8 entries, with the
// old type's four in front.
TEST_F(MapTest, OneTileChangeQueuesEachRegionAndLayerOnce) {
    MakeWorld();
    map->SetSize(64, 64);
    map->Fill(1);
    AddLayer(1);
    AddLayer(2);
    map->Finalize();
    CreateFrameScratchArena();
    // Empties the queue, so that what is counted below comes from the one tile change.
    map->TakePendingLayerUpdates();

    // Tile (16, 31) borders four regions; its old type 1 and new type 2 have layers and its
    // neighbours (type 1 or the new 2) add nothing new.
    map->SetTile(16, 31, 2);
    const auto& queued = map->GetPendingLayerUpdates();
    ASSERT_EQ(queued.size(), 8u);
    EXPECT_EQ(queued[0].tileType, 1);
    EXPECT_EQ(queued[0].layer, map->GetTileLayers().at(1));
    EXPECT_EQ((std::pair{queued[1].rx, queued[1].ry}), (std::pair{1, 2}));
    EXPECT_EQ(queued[4].tileType, 2);
    EXPECT_EQ(queued[0].renderer, &renderer);
    map->SetTile(16, 31, 2);
    EXPECT_EQ(map->GetPendingLayerUpdates().size(), 8u) << "duplicates are skipped";

    // Taken, the regions may queue again; a tile type without a layer queues nothing.
    EXPECT_EQ(map->TakePendingLayerUpdates().size(), 8u);
    EXPECT_TRUE(map->GetPendingLayerUpdates().empty());
    // Tile (5, 5) and its neighbours lie well inside region (0, 0), so one region is concerned.
    // Type 9 is land but has no layer, which leaves the entry for type 1.
    map->SetTile(5, 5, 9);
    EXPECT_EQ(map->GetPendingLayerUpdates().size(), 1u) << "only the old type's layer";
}

TEST_F(MapTest, FillBeforeFinalizeTellsNobody) {
    MakeWorld();
    map->SetSize(40, 40);
    AddLayer(1);
    map->Fill(1);
    // Together with the fill this changes all 1600 tiles twice. A layer of type 1 is registered,
    // and still nothing is queued and physics hears nothing. The last cell, (39, 39), shows that
    // the replacement reached the end of the grid.
    map->Replace(1, 2);
    EXPECT_TRUE(map->GetPendingLayerUpdates().empty());
    EXPECT_TRUE(physics->calls.empty());
    EXPECT_TRUE(map->GetNetworkRegions().empty());
    EXPECT_EQ(map->GetTile(39, 39), 2);
}

TEST_F(MapTest, FinalizeOrdersLayersAndMakesTheRegions) {
    MakeWorld();
    WaveComponent* waves = manager().AddComponent<WaveComponent>(world);
    map->SetSize(40, 40);
    const uint32_t first = AddLayer(3);
    map->AddRenderLayer(INVALID_RESOURCE_HANDLE);
    AddLayer(4);
    const uint32_t again = AddLayer(3);
    map->Finalize();

    EXPECT_EQ(map->GetLayerManager(), layers);
    EXPECT_EQ(map->GetTileLayers().at(3), again) << "the later of two layers of one type";
    EXPECT_NE(first, again);
    // Each layer takes the number of types known so far plus one. Type 3 gets 0 + 1 = 1, the
    // invalid handle is passed over, type 4 gets 1 + 1 = 2, and the second layer of type 3 gets 2
    // + 1 = 3 in place of its 1.
    EXPECT_EQ(map->GetTileLayerOrder().at(4), 2);
    EXPECT_EQ(map->GetTileLayerOrder().at(3), 3) << "the map's size plus one";
    EXPECT_EQ(physics->calls, std::vector<std::string>{"SetCollisionMap"});
    EXPECT_TRUE(map->GetOceanRenderer()->IsInitialized());
    EXPECT_TRUE(waves->IsBuilt());

    // 40 x 40 tiles: 3 x 3 regions, index rx + ry * 3.
    const auto& regions = map->GetNetworkRegions();
    // 40 tiles need three regions of 16 in each direction, the last of them only 8 tiles wide.
    // Index 5 is 2 + 1 * 3, hence column 2 and row 1.
    ASSERT_EQ(regions.size(), 9u);
    EXPECT_EQ(regions[5]->GetColumn(), 2);
    EXPECT_EQ(regions[5]->GetRow(), 1);
    EXPECT_EQ(map->GetNetworkRegion(2, 1), regions[5].get());
    EXPECT_EQ(map->GetNetworkRegion(3, 0), nullptr);
    // What a region may bring: the empty cell and the types the layers draw.
    EXPECT_TRUE(map->IsRegionTileType(kNoTile));
    EXPECT_TRUE(map->IsRegionTileType(4));
    EXPECT_FALSE(map->IsRegionTileType(977));

    // The first under-ground job rebuilds every layer once. Each keeps the waterfalls' and the
    // waves' settings of its own caching.
    CreateFrameScratchArena();
    std::vector<RenderJob*> jobs;
    // The frame scratch arena is not reset between the two rounds, so both jobs can be read
    // afterwards. The settings change each round, the noise from 1 to 2 and the spacing from 10 to
    // 11; a job that merely pointed at the live settings would show the later numbers in both.
    for (int frame = 0; frame < 2; ++frame) {
        map->GetWaterfallRenderer()->SetNoiseParameters(0, 0.0f, 1.0f + frame, 0.0f, 0.0f);
        waves->SetWaveParams(4.0f, 10.0f + frame, -1.0f);
        map->GetSceneNode(MapRenderJob::kUnderGround)->CacheRenderJob(Matrix4(), jobs);
    }
    ASSERT_EQ(jobs.size(), 2u);
    const auto* earlier = static_cast<MapRenderJob*>(jobs[0]);
    const auto* later = static_cast<MapRenderJob*>(jobs[1]);
    EXPECT_TRUE(earlier->mRebuildAllLayers);
    EXPECT_FALSE(later->mRebuildAllLayers);
    EXPECT_EQ(earlier->mWaterfallConstants.noise[0][1], 1.0f);
    EXPECT_EQ(later->mWaterfallConstants.noise[0][1], 2.0f);
    EXPECT_EQ(earlier->mWaveDraw.spacing, 10.0f);
    EXPECT_EQ(later->mWaveDraw.spacing, 11.0f);
    EXPECT_TRUE(later->mWaveDraw.built);
}

// The map is one region column wider than the ids can tell apart. Finalize reports this once,
// makes no network regions and still completes, so a tile change has to cope with finding no
// region.
TEST_F(MapTest, AMapTooWideForUniqueRegionIdsGetsNoRegions) {
    MakeWorld();
    map->SetSize((NetworkTileRegion::kMaxColumns + 1) * TileGrid::kRegionSize, TileGrid::kRegionSize);
    // This counter hides the fixture's own and starts here, so the test can expect exactly 1
    // without taking a difference.
    testsupport::AssertCounter asserts;
    map->Finalize();
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(map->GetNetworkRegions().empty());
    EXPECT_TRUE(map->IsFinalizeComplete());
    map->SetTile(5, 5, 2);  // no region to mark
}

TEST_F(MapTest, TileChangesAfterFinalizeReachEveryPartner) {
    MakeWorld();
    MiniMapComponent* minimap = manager().AddComponent<MiniMapComponent>(world);
    Flush();
    map->SetSize(40, 40);
    map->SetNavSize(40, 40);
    map->Fill(1);
    // Clears any mark the fill has left, so that the check below sees the mark made by SetTile
    // itself.
    minimap->TakeGroundChanged();
    map->SetTile(3, 4, 0);  // before Finalize: layer queue, minimap and navigation only
    EXPECT_TRUE(physics->calls.empty());
    EXPECT_TRUE(minimap->IsGroundChanged());
    EXPECT_EQ(map->GetNavGrid()->At(3, 4), 0x7FFF) << "now invalid: bit 15 cleared";
    map->Finalize();
    physics->calls.clear();

    map->SetTile(20, 17, 1);  // the tile it holds: still told, its region marked
    // Tile (20, 17) lies in region column 20 / 16 = 1 and region row 17 / 16 = 1, which is index
    // 4. Writing the type it already has still marks its region, while region 0 stays as sent.
    EXPECT_EQ(map->GetNetworkRegions()[1 + 1 * 3]->GetState(), NetworkTileRegion::kChanged);
    EXPECT_EQ(map->GetNetworkRegions()[0]->GetState(), NetworkTileRegion::kSent);
    EXPECT_EQ(physics->calls, (std::vector<std::string>{"OnTileChanged 20 17", "RebuildDirtyCollision"}));
    map->SetTile(40, 0, 2);  // outside: nobody is told
    map->SetTile(-1, 0, 2);
    EXPECT_EQ(physics->calls.size(), 2u);

    // Fill rebuilds the dirty collision once, also with instant rebuilds off, and keeps the flag.
    for (bool instant : {true, false}) {
        map->SetInstantPhysicsRebuild(instant);
        // Cleared after the flag is set, because setting it can rebuild the collision by itself
        // and would spoil the count for the fill.
        physics->calls.clear();
        map->Fill(2);
        EXPECT_EQ(physics->Count("OnTileChanged 39 39"), 1u);
        EXPECT_EQ(physics->Count("RebuildDirtyCollision"), 1u);
        EXPECT_EQ(physics->calls.back(), "RebuildDirtyCollision");
        EXPECT_EQ(map->GetInstantPhysicsRebuild(), instant);
    }
    // Replace visits column by column.
    physics->calls.clear();
    // Written straight into the grid, so no partner hears of these two tiles until Replace finds
    // them. Going down the columns it meets (0, 1) before (1, 0); along the rows it would be the
    // other way round. Instant rebuilds are still off from the loop above, and the one rebuild at
    // the end comes all the same.
    map->GetTileGrid().At(0, 1) = 5;
    map->GetTileGrid().At(1, 0) = 5;
    map->Replace(5, 6);
    EXPECT_EQ(physics->calls,
              (std::vector<std::string>{"OnTileChanged 0 1", "OnTileChanged 1 0", "RebuildDirtyCollision"}));
    // Turning instant rebuilds on rebuilds at once; when already on it does not.
    physics->calls.clear();
    // The loop above left the flag off, so the first call is a real change and rebuilds. The
    // second finds it on and does nothing.
    map->SetInstantPhysicsRebuild(true);
    map->SetInstantPhysicsRebuild(true);
    EXPECT_EQ(physics->calls, std::vector<std::string>{"RebuildDirtyCollision"});
}

// A world drawn frame by frame on the logging renderer, with the ground effects and textures.
class MapFrameTest : public MapTest {
protected:
    // Effects and textures are registered by name first, because the map's renderers and layers
    // look them up by those names. MakeWorld hands out the recording renderer of MapTest, so the
    // map and the layer manager are pointed at the logging one straight after, before a size is
    // set or a layer is made.
    void SetUp() override {
        game.SetRenderer(&draw);
        groundFx = draw.PutEffect("shaders/ground.qsh");
        overlayFx = draw.PutEffect("shaders/ground_overlay.qsh");
        wallFx = draw.PutEffect("shaders/ground_underground.qsh");
        for (const char* name : {"mask.tex", "noise.tex", "overlay.tex"})
            draw.GetTextureManager()->AddNamed(new HWTexture(&draw, name), name, nullptr);
        MakeWorld();
        map->SetRenderer(&draw);
        layers->SetServices(&draw, nullptr);
        manager().AddComponent<WaveComponent>(world);
        manager().AddComponent<GroundCreepComponent>(world);
    }
    // The logging renderer is a member of this class and is gone by the time the base destructor
    // resets the simulation. The world therefore has to be retired and flushed here, while the
    // renderer still exists.
    void TearDown() override {
        // The map's renderers and layers give their resources back to this test's renderer.
        world->Retire();
        Flush();
    }
    // A render layer of the tile type whose atlas has every shape.
    uint32_t AddDrawnLayer(Tile type, bool ground = true) {
        // With ground false the layer is not registered with the map, so it takes no part in
        // drawing the ground. Such a layer serves as the wall texture given to AddFalloffTexture.
        const uint32_t handle =
            ground ? AddLayer(type) : layers->CreateRenderLayer(type, "atlas.xml", "mask.tex", "noise.tex");
        layers->GetLayer(handle)->LoadAtlas(FullAtlas().c_str());
        return handle;
    }
    // The jobs of the map's three nodes, as a frame caches them.
    std::vector<RenderJob*> Frame() {
        // The order is fixed: element 0 is the under-ground job, which carries the layer and wall
        // updates, then come the ground and the overlay. Caching takes the waiting updates from
        // the map, so a second call without a change in between finds none.
        std::vector<RenderJob*> jobs;
        for (int kind : {MapRenderJob::kUnderGround, MapRenderJob::kGround, MapRenderJob::kOverlay})
            map->GetSceneNode(kind)->CacheRenderJob(Matrix4(), jobs);
        return jobs;
    }
    // Drawn as the frame draws: every pass over the same jobs, destroyed after the last. The log
    // of each pass.
    std::vector<std::vector<std::string>> DrawPasses(const std::vector<RenderJob*>& jobs) {
        // Take empties the log after each pass, so index 0 holds the depth pre-pass, 1 the bloom
        // pass and 2 the normal pass. The last argument is true on the final pass only, after
        // which the jobs are gone; callers read what they need from a job before calling this.
        std::vector<std::vector<std::string>> logs;
        for (int pass : {GameRenderer::kPassZPrepass, GameRenderer::kPassBloom, GameRenderer::kPassNormal}) {
            draw.SetCurrentPass(pass);
            for (RenderJob* job : jobs) job->mNode->Render(draw, job, ViewData(), nullptr, pass == 2);
            logs.push_back(draw.Take());
        }
        return logs;
    }
    static long Count(const std::vector<std::string>& log, const std::string& start) {
        // rfind with position 0 can match only at the beginning of the text, so this counts the
        // lines that begin with start.
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }
    // Builds the line the logging device writes for a draw of a whole buffer: first vertex 0, the
    // largest 32-bit number as the count, and a world translation of zero. The device cuts the
    // stencil part from its lines, so it does not appear here either.
    static std::string DrawLine(ResourceHandle vb, ResourceHandle fx) {
        return "Draw vb=" + std::to_string(vb) + " 0+4294967295 fx=" + std::to_string(fx) + " at=0,0";
    }

    rendertest::LoggingGameRenderer draw;
    ResourceHandle groundFx = INVALID_RESOURCE_HANDLE, overlayFx = INVALID_RESOURCE_HANDLE,
                   wallFx = INVALID_RESOURCE_HANDLE;
};

// A map of 32 by 32 tiles has 2 by 2 regions, with index rx + ry * 2. The hole at (20, 20) lies in
// region (1, 1), so region 3 is the one with walls and with edge quads, while all four regions
// have whole quads. The expected log is put together from these facts and the handles the layers
// really hold.
TEST_F(MapFrameTest, TheThreeNodesCacheAJobEachFrameAndDrawInTheDepthAndNormalPasses) {
    map->SetSize(32, 32);
    const uint32_t layer = AddDrawnLayer(3);
    const uint32_t walls = AddDrawnLayer(50, false);
    map->AddFalloffTexture(walls, land, true, invalid, true);
    map->Fill(3);
    map->GetTileGrid().At(20, 20) = 0;  // a hole in region (1, 1): four walls around it
    map->SetOverlayTexture("overlay.tex");
    map->SetOverlayLerp(1.5f);
    map->Finalize();
    CreateFrameScratchArena();
    EXPECT_EQ(map->GetSceneNode(MapRenderJob::kUnderGround)->mLayer, 2);
    EXPECT_EQ(map->GetSceneNode(MapRenderJob::kGround)->mLayer, 3);
    EXPECT_EQ(map->GetSceneNode(MapRenderJob::kOverlay)->mLayer, 4);
    EXPECT_EQ(map->GetSceneNode(MapRenderJob::kGround)->GetBounds(Matrix4(), Matrix4()).max.x, 10000.0f)
        << "never culled";
    std::vector<RenderJob*> jobs = Frame();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_TRUE(static_cast<MapRenderJob*>(jobs[0])->mRebuildAllLayers);
    draw.Take();
    std::vector<std::vector<std::string>> logs = DrawPasses(jobs);
    EXPECT_TRUE(logs[1].empty()) << "nothing in the bloom pass";
    std::vector<std::string> built;
    std::copy_if(logs[0].begin(), logs[0].end(), std::back_inserter(built),
                 [](const std::string& l) { return l.rfind("Create", 0) != 0; });
    EXPECT_EQ(built, logs[2]) << "the same in the depth pre-pass and the normal pass, the layers built first";
    const auto& regions = layers->GetLayer(layer)->GetRegions();
    const ResourceHandle wallBuffer =
        map->GetFalloffBuilders()[0]->GetWallRegions()[3].buffers.at(static_cast<uint16_t>(walls));
    const std::string mask = std::to_string(draw.GetTextureManager()->FindHandle(HashStringNoCase("mask.tex")));
    const std::string noise = std::to_string(draw.GetTextureManager()->FindHandle(HashStringNoCase("noise.tex")));
    const std::string overlay = std::to_string(draw.GetTextureManager()->FindHandle(HashStringNoCase("overlay.tex")));
    // The last argument is not used: draw lines carry no stencil text, and the stencil states are
    // compared separately further down.
    auto drawLine = [](ResourceHandle vb, ResourceHandle fx, const char*) { return DrawLine(vb, fx); };
    // Walls come first because the under-ground job is drawn first. The ground follows with its
    // textures and four whole regions, then the edges of region 3, and the overlay repeats both
    // kinds of quad with its own effect and texture.
    std::vector<std::string> expected = {"Blend 3", "Texture 0 " + mask, "Texture 1 " + noise, "Address 1 0 0",
                                         drawLine(wallBuffer, wallFx, "8/0"), "Blend 3", "Blend 3", "Blend 3",
                                         "Blend 3", "Blend 3"};
    const std::vector<std::string> binds = {"Texture 0 " + mask, "Filter 0 1 1 2", "Texture 1 " + noise,
                                            "Filter 1 1 1 2", "Address 1 0 0"};
    expected.insert(expected.end(), binds.begin(), binds.end());
    for (uint32_t r = 0; r < 4; ++r) expected.push_back(drawLine(regions.at(r).mVBHandle, groundFx, "8/0"));
    // The alpha pass: the edges around the hole, in region 3.
    const std::string edges = drawLine(regions.at(3).mAlphaVBHandle, groundFx, "8/0");
    expected.insert(expected.end(), binds.begin(), binds.end());
    expected.push_back(edges);
    const std::vector<std::string> overlayBinds = {"Texture 0 " + mask, "Filter 0 1 1 2", "Texture 1 " + overlay,
                                                   "Address 1 0 0"};
    expected.insert(expected.end(), {"Blend 3", "Blend 3"});
    expected.insert(expected.end(), overlayBinds.begin(), overlayBinds.end());
    for (uint32_t r = 0; r < 4; ++r) expected.push_back(drawLine(regions.at(r).mVBHandle, overlayFx, "7/2"));
    // The edges are drawn twice in the overlay, with equal log lines. The two draws differ only in
    // their stencil, as the last two entries of the list below show.
    for (int i = 0; i < 2; ++i) {
        expected.insert(expected.end(), overlayBinds.begin(), overlayBinds.end());
        expected.push_back(drawLine(regions.at(3).mAlphaVBHandle, overlayFx, ""));
    }
    EXPECT_EQ(logs[2], expected);
    // The overlay's stencil: marks with 2 (always, replace), then draws where 2 is not, then on top
    // without writing.
    std::vector<std::string> stencils;
    // The overlay makes the last six draws, four whole regions and two rounds of the edges in
    // region 3, so taking six from the end leaves out the walls and the ground.
    for (const auto& d : std::vector(draw.device->draws.end() - 6, draw.device->draws.end()))
        stencils.push_back(std::to_string(static_cast<int>(d.stencilFunction)) + "/" +
                           std::to_string(d.stencilReference) + (d.stencilWrite ? " write" : ""));
    EXPECT_EQ(stencils, (std::vector<std::string>{"7/2 write", "7/2 write", "7/2 write", "7/2 write", "5/2 write",
                                                  "5/2"}));
    // The renderer is shared with whatever is drawn next, so the jobs have to switch the stencil
    // off again and pop each constant they pushed.
    EXPECT_EQ(draw.GetRenderState().mPendingStencil.mFunction, CompareFunction::TestOff);
    EXPECT_EQ(draw.GetShaderConstants()->GetTop(MapRenderJob::kTileScaleConstant), nullptr) << "popped again";

    // The next frame carries only what changed since: one tile's layer regions and wall region.
    map->SetTile(20, 17, 0);
    // The first frame already took the request to rebuild every layer, so this one lists single
    // regions. Tile (20, 17) is in region (1, 1). Its walls concern that region alone, while its
    // layer updates also reach across row 16 into region (1, 0).
    jobs = Frame();
    auto* under = static_cast<MapRenderJob*>(jobs[0]);
    EXPECT_FALSE(under->mRebuildAllLayers);
    EXPECT_EQ(under->mLayerUpdates.size(), 2u) << "(1, 1), and (1, 0) through the neighbour in row 16";
    ASSERT_EQ(under->mFalloffCommands.size(), 1u);
    EXPECT_EQ((std::pair{under->mFalloffCommands[0].rx, under->mFalloffCommands[0].ry}), (std::pair{1, 1}));
    logs = DrawPasses(jobs);
    EXPECT_EQ(Count(logs[0], "Create"), 4)
        << "layer region (1, 1) whole and edges, (1, 0) whole, the wall region: before the depth pass draws";
    EXPECT_EQ(Count(logs[2], "Create"), 0) << "built once a frame";
    EXPECT_TRUE(static_cast<MapRenderJob*>(Frame()[0])->mFalloffCommands.empty());

    // The light buffer gets the ground layers through the lights renderer, without the overlay:
    // four regions whole, the edges around the holes.
    map->RenderGroundLights(draw, Matrix4(), ViewData());
    const std::vector<std::string> lights = draw.Take();
    EXPECT_EQ(Count(lights, "Draw"), 5);
}

// Four ground layers, one to each quarter of the map, and two wall builders (land against the
// empty tile, land against the ocean) over frames: each layer's whole quads only in its quarter,
// each builder's walls only around its hole, both drawn; one tile's change rebuilds only its
// layer's region and the walls of its region, once, in the next frame.
TEST_F(MapFrameTest, FourLayersAndTwoWallBuildersDrawAndRebuildOnlyWhatChanged) {
    map->SetSize(32, 32);
    std::vector<uint32_t> ground;
    for (Tile type : {1, 2, 3, 4}) ground.push_back(AddDrawnLayer(type));
    const uint32_t emptyWalls = AddDrawnLayer(50, false), oceanWalls = AddDrawnLayer(51, false);
    map->AddFalloffTexture(emptyWalls, land, true, invalid, true);
    map->AddFalloffTexture(oceanWalls, land, true, ocean, true);
    // Quarter rx + 2 ry is of type 1 + rx + 2 ry.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) map->GetTileGrid().At(x, y) = static_cast<Tile>(1 + (x >= 16) + 2 * (y >= 16));
    // By the formula above, tile (20, 20) was of type 1 + 1 + 2 = 4 and tile (8, 8) of type 1.
    // Both holes are written into the grid before Finalize, so they are part of the first full
    // build and not changes to it.
    map->GetTileGrid().At(20, 20) = 0;  // an empty hole in quarter 3
    map->GetTileGrid().At(8, 8) = 10;   // an ocean hole in quarter 0
    map->Finalize();
    CreateFrameScratchArena();
    ASSERT_EQ(map->GetFalloffBuilders().size(), 2u);
    const Underground& emptyBuilder = *map->GetFalloffBuilders()[0];
    const Underground& oceanBuilder = *map->GetFalloffBuilders()[1];

    std::vector<RenderJob*> jobs = Frame();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_TRUE(static_cast<MapRenderJob*>(jobs[0])->mRebuildAllLayers);
    draw.Take();
    std::vector<std::vector<std::string>> logs = DrawPasses(jobs);
    EXPECT_TRUE(logs[1].empty()) << "nothing in the bloom pass";
    for (size_t i = 0; i < ground.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint32_t> whole;
        // Regions are keyed by rx + ry * 2, the number of the quarter, so the layer at place i may
        // hold a whole buffer under key i and under no other.
        for (const auto& [key, region] : layers->GetLayer(ground[i])->GetRegions())
            if (region.mVBHandle != INVALID_RESOURCE_HANDLE) whole.push_back(key);
        ASSERT_EQ(whole, std::vector<uint32_t>{static_cast<uint32_t>(i)});
        const ResourceHandle vb = layers->GetLayer(ground[i])->GetRegions().at(static_cast<uint32_t>(i)).mVBHandle;
        EXPECT_EQ(std::count(logs[2].begin(), logs[2].end(), DrawLine(vb, groundFx)), 1) << "drawn once a pass";
    }
    // Walls: each builder's only in its hole's region, in its own layer.
    auto wallRegions = [](const Underground& builder, uint32_t layer) {
        // A builder keeps a wall region for each part of the map, and the buffers inside are keyed
        // by the 16-bit layer number, hence the cast. Only a region that really has walls in the
        // given layer is listed.
        std::vector<size_t> with;
        for (size_t r = 0; r < builder.GetWallRegions().size(); ++r)
            if (builder.GetWallRegions()[r].buffers.count(static_cast<uint16_t>(layer))) with.push_back(r);
        return with;
    };
    EXPECT_EQ(wallRegions(emptyBuilder, emptyWalls), std::vector<size_t>{3});
    EXPECT_EQ(wallRegions(oceanBuilder, oceanWalls), std::vector<size_t>{0});
    std::vector<std::string> wallDraws;
    // The space after the number matters: without it effect 1 would also match a line that names
    // effect 12.
    std::copy_if(logs[2].begin(), logs[2].end(), std::back_inserter(wallDraws), [&](const std::string& l) {
        return l.find(" fx=" + std::to_string(wallFx) + " ") != std::string::npos;
    });
    EXPECT_EQ(wallDraws,
              (std::vector<std::string>{
                  DrawLine(emptyBuilder.GetWallRegions()[3].buffers.at(static_cast<uint16_t>(emptyWalls)), wallFx),
                  DrawLine(oceanBuilder.GetWallRegions()[0].buffers.at(static_cast<uint16_t>(oceanWalls)), wallFx)}));
    std::vector<std::string> drawn;
    std::copy_if(logs[0].begin(), logs[0].end(), std::back_inserter(drawn),
                 [](const std::string& l) { return l.rfind("Create", 0) != 0; });
    EXPECT_EQ(drawn, logs[2]) << "the same in the depth pre-pass and the normal pass";

    // An empty tile inside quarter 3: the next frame rebuilds layer 4's region there and both
    // builders' wall region there (the tile left their land), nothing else.
    map->SetTile(24, 24, 0);
    jobs = Frame();
    ASSERT_EQ(jobs.size(), 3u);
    auto* under = static_cast<MapRenderJob*>(jobs[0]);
    EXPECT_FALSE(under->mRebuildAllLayers);
    // Tile (24, 24) is 8 tiles away from the borders of region (1, 1) with its neighbour regions,
    // so no other region is drawn into the change. Its old type 4 has the fourth layer, ground[3],
    // and its new type 0 has none, which leaves a single entry.
    ASSERT_EQ(under->mLayerUpdates.size(), 1u);
    EXPECT_EQ(under->mLayerUpdates[0].layer, ground[3]);
    EXPECT_EQ((std::pair{under->mLayerUpdates[0].rx, under->mLayerUpdates[0].ry}), (std::pair{1, 1}));
    std::vector<std::tuple<const Underground*, int, int>> commands;
    // The builders' addresses are part of the comparison, because both commands name the same
    // region and could not be told apart otherwise.
    for (const FalloffCommand& c : under->mFalloffCommands) commands.emplace_back(c.builder, c.rx, c.ry);
    EXPECT_EQ(commands,
              (std::vector<std::tuple<const Underground*, int, int>>{{&emptyBuilder, 1, 1}, {&oceanBuilder, 1, 1}}));
    logs = DrawPasses(jobs);
    EXPECT_EQ(Count(logs[0], "Create"), 3)
        << "layer 4's region (1, 1) whole and edges, the empty builder's walls there; no ocean walls there";
    EXPECT_EQ(Count(logs[2], "Create"), 0) << "built once a frame";
    // The ocean builder was told to rebuild region (1, 1) as well, but finds no ocean there. Its
    // only walls are still those around the hole in region 0.
    EXPECT_EQ(wallRegions(oceanBuilder, oceanWalls), std::vector<size_t>{0});

    jobs = Frame();
    ASSERT_EQ(jobs.size(), 3u);
    under = static_cast<MapRenderJob*>(jobs[0]);
    EXPECT_TRUE(under->mLayerUpdates.empty() && under->mFalloffCommands.empty()) << "nothing changed since";
    DrawPasses(jobs);
}

// Goes through the scene instead of asking the map for its nodes, so it needs what the other tests
// leave out: a scene installed before the world is made and a transform on the entity. The view is
// a box 100 units wide around the origin.
TEST_F(MapTest, TheWorldRootCollectsTheMapsThreeNodes) {
    Scene scene;
    sim->SetScene(&scene);
    world = manager().CreateEntity();
    manager().AddComponent<TransformComponent>(world);
    map = manager().AddComponent<MapComponent>(world);
    layers = manager().AddComponent<MapLayerManagerComponent>(world);
    manager().AddComponent<RoadManagerComponent>(world);
    map->SetSize(16, 16);
    map->Finalize();
    Flush();
    CreateFrameScratchArena();
    std::vector<CollectedNode> collected;
    ViewData view;
    view.mProjection.MakeOrthographic(-50, 50, -50, 50, 1, 100);
    view.mFrustum = Frustum(view.mProjection * view.mView);
    scene.GetWorldRoot()->Collect(view, Matrix4(), collected, 0);
    std::vector<RenderJob*> jobs;
    // Nodes of other components may be collected too, so all of them cache their jobs and the cast
    // below picks out the map's.
    for (const CollectedNode& entry : collected) entry.mNode->CacheRenderJob(entry.mWorld, jobs);
    std::vector<int> kinds;
    for (RenderJob* job : jobs)
        if (auto* mapJob = dynamic_cast<MapRenderJob*>(job)) kinds.push_back(mapJob->mKind);
    // The order of collection is not what is tested, so the kinds are sorted before they are
    // compared.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<int>{0, 1, 2}));
    // The scene is a local object and ends with this function, before the simulation does. The
    // world has to leave it first, and then the simulation must forget it.
    world->Retire();
    Flush();
    sim->SetScene(nullptr);
}

TEST_F(MapTest, AReleasedLayerIsForgottenWhileQueuedAndItsHandleReusedSafely) {
    MakeWorld();
    map->SetSize(40, 40);
    const uint32_t grass = AddLayer(1);
    map->Fill(1);
    map->Finalize();
    CreateFrameScratchArena();
    std::vector<RenderJob*> jobs;
    // Uses up the full rebuild that Finalize asked for, so that the tile changes below appear as
    // single updates.
    map->GetSceneNode(MapRenderJob::kUnderGround)->CacheRenderJob(Matrix4(), jobs);

    map->SetTile(5, 5, 1);
    ASSERT_EQ(map->GetPendingLayerUpdates().size(), 1u);
    jobs.clear();
    map->GetSceneNode(MapRenderJob::kUnderGround)->CacheRenderJob(Matrix4(), jobs);
    // After this call one update for the layer is held by a cached job and another waits in the
    // map's queue. The release has to deal with both.
    map->SetTile(6, 6, 1);
    // The scripts let the layer go twice (theirs and the map's): it is destroyed while queued and
    // while a cached job still names it.
    layers->ReleaseRenderLayer(grass);
    // The second release drops the last reference. From here on the map must not name the layer in
    // its queue, its layer list or its table by tile type.
    layers->ReleaseRenderLayer(grass);
    EXPECT_EQ(layers->GetLayer(grass), nullptr);
    EXPECT_TRUE(map->GetPendingLayerUpdates().empty());
    EXPECT_TRUE(map->GetRenderLayers().empty());
    EXPECT_TRUE(map->GetTileLayers().empty());
    // The frames that could still draw it end; then it is destroyed and its handle free.
    EXPECT_NE(layers->GetLayerManager().GetResource(grass), nullptr);
    // The layer object is kept through the frames that may still draw it. Only after the second
    // end of a frame is it destroyed and its handle given back.
    renderer.EndFrame();
    renderer.EndFrame();
    EXPECT_EQ(layers->GetLayerManager().GetResource(grass), nullptr);
    const uint32_t sand = layers->CreateRenderLayer(2, "atlas.xml", "mask.tex", "noise.tex");
    EXPECT_EQ(sand, grass) << "the handle is reused";
    // Type 1 has no layer any more. The new layer has the old handle but belongs to type 2 and was
    // never added to the map, so nothing may be queued for it.
    map->SetTile(7, 7, 1);
    EXPECT_TRUE(map->GetPendingLayerUpdates().empty());
    // The job was cached before the release and still carries the old handle, which now names a
    // different layer, so drawing it has to cope with that.
    for (RenderJob* job : jobs) job->mNode->Render(renderer, job, ViewData(), nullptr, true);
    // A cached frame that is never drawn holds nothing that needs freeing.
    jobs.clear();
    for (int kind : {MapRenderJob::kUnderGround, MapRenderJob::kGround, MapRenderJob::kOverlay})
        map->GetSceneNode(kind)->CacheRenderJob(Matrix4(), jobs);
    GetFrameScratchArena()->Reset();
    world->Retire();
    Flush();
}

// The two managers sit on an entity of their own, so that they can be retired while the map lives
// on. The map, its ground renderer and the queue must then hold nothing that leads back to them.
TEST_F(MapTest, TheLayerAndRoadManagersMayGoBeforeTheMap) {
    world = manager().CreateEntity();
    map = manager().AddComponent<MapComponent>(world);
    map->SetRenderer(&renderer);
    Entity* keeper = manager().CreateEntity();
    layers = manager().AddComponent<MapLayerManagerComponent>(keeper);
    layers->SetServices(&renderer, nullptr);
    manager().AddComponent<RoadManagerComponent>(keeper);
    map->SetSize(40, 40);
    AddLayer(1);
    const uint32_t walls = layers->CreateRenderLayer(5, "atlas.xml", "mask.tex", "noise.tex");
    map->AddFalloffTexture(walls, land, true, invalid, true);
    map->Fill(1);
    map->Finalize();
    ASSERT_EQ(map->GetLayerManager(), layers);
    ASSERT_NE(map->GetRoads(), nullptr);
    // Leaves an update in the queue for the managers' end to clear away.
    map->SetTile(5, 5, 0);

    keeper->Retire();
    Flush();
    EXPECT_EQ(map->GetLayerManager(), nullptr);
    EXPECT_EQ(map->GetRoads(), nullptr);
    EXPECT_EQ(map->GetGroundRenderer()->GetLayerManager(), nullptr);
    EXPECT_TRUE(map->GetPendingLayerUpdates().empty());
    // Tile changes, caching and drawing all have to go on without a layer or road manager, so each
    // is tried once after both are gone.
    map->SetTile(6, 6, 0);
    CreateFrameScratchArena();
    std::vector<RenderJob*> jobs;
    for (int kind : {MapRenderJob::kUnderGround, MapRenderJob::kGround, MapRenderJob::kOverlay})
        map->GetSceneNode(kind)->CacheRenderJob(Matrix4(), jobs);
    for (RenderJob* job : jobs) job->mNode->Render(renderer, job, ViewData(), nullptr, true);
    world->Retire();
    Flush();
}

// Loaded files by name, for the waterfall meshes.
class MemoryFiles : public ResourceManager<TextFile> {
public:
    std::map<std::string, std::vector<uint8_t>> files;

protected:
    // Returning null for an unknown name stands for a file that cannot be loaded. The zero byte
    // added to a found file ends its text, and the new object goes to the resource manager that
    // called.
    TextFile* DoLoad(const char* name, bool, bool) override {
        auto found = files.find(name);
        if (found == files.end()) return nullptr;
        auto* file = new TextFile;
        file->bytes = found->second;
        file->bytes.push_back(0);
        return file;
    }
};

TEST_F(MapTest, FinalizeBuildsTheWaterfallMeshBuffersFromAGoodBlockOnly) {
    // Builds a mesh file in memory: a count and the table's offset in 16 bytes, then 16 bytes for
    // each mesh with its vertex count at 0 and its data offset at 8, then 20 bytes for each
    // vertex. For the counts 3 and 6 the data starts at 48 and 108, and the whole is 228 bytes
    // long.
    auto block = [](std::vector<uint32_t> counts) {
        std::vector<uint8_t> b(16 + counts.size() * 16);
        const int64_t count = static_cast<int64_t>(counts.size()), table = 16;
        std::memcpy(&b[0], &count, 8);
        std::memcpy(&b[8], &table, 8);
        for (size_t i = 0; i < counts.size(); ++i) {
            const int64_t data = static_cast<int64_t>(b.size());
            std::memcpy(&b[16 + i * 16], &counts[i], 4);
            std::memcpy(&b[16 + i * 16 + 8], &data, 8);
            b.resize(b.size() + counts[i] * 20);
        }
        return b;
    };
    std::vector<uint8_t> truncated = block({6});
    // A block with 6 vertices is 32 + 120 = 152 bytes long. Cut to 148 it ends inside the last
    // vertex, so its count promises more than there is and no buffer may be made.
    truncated.resize(truncated.size() - 4);
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        bool present;
        size_t buffers;
    } cases[] = {
        {"two meshes", block({3, 6}), true, 2},
        {"one mesh", block({6}), true, 1},
        {"missing", {}, false, 0},
        {"truncated", truncated, true, 0},
    };
    for (const auto& c : cases) {
        MakeWorld();
        // The map keeps using this manager, so the world is retired and flushed at the end of each
        // round, before files goes out of scope.
        MemoryFiles files;
        if (c.present) files.files[MapComponent::kWaterfallMeshFile] = c.file;
        map->SetFileManager(&files);
        map->SetSize(16, 16);
        map->Finalize();
        EXPECT_EQ(layers->GetWaterfallMeshBuffers().size(), c.buffers) << c.name;
        if (c.buffers == 2) {
            // The second mesh is checked because its data does not start right behind the table,
            // so a wrong offset or count would show there.
            const auto& made = renderer.buffers.at(layers->GetWaterfallMeshBuffers()[1]);
            EXPECT_EQ(made.count, 6u);
            EXPECT_EQ(made.stride, 20u);
            EXPECT_EQ(made.kind, static_cast<int>(BufferUsage::Static));
        }
        EXPECT_EQ(files.FindHandle(HashStringNoCase(MapComponent::kWaterfallMeshFile)), INVALID_RESOURCE_HANDLE)
            << "released after use";
        world->Retire();
        Flush();
    }
}

TEST_F(MapTest, TheLastNetworkRegionRebuildsOnceAndExtraRegionsAreIgnored) {
    MakeWorld();
    MiniMapComponent* minimap = manager().AddComponent<MiniMapComponent>(world);
    map->SetSize(40, 40);
    map->Finalize();
    CreateFrameScratchArena();
    // Asking has an effect: caching the job takes the request for a full rebuild with it. The
    // first call below throws away the request left by Finalize, so a later true must come from
    // the network regions.
    auto rebuildsAll = [this] {
        std::vector<RenderJob*> jobs;
        map->GetSceneNode(MapRenderJob::kUnderGround)->CacheRenderJob(Matrix4(), jobs);
        return static_cast<MapRenderJob*>(jobs.at(0))->mRebuildAllLayers;
    };
    rebuildsAll();
    // The map has 3 by 3 regions. Eight of them must not start the rebuild; the ninth does, at
    // once for the collision, the ocean and the minimap and with the next cached job for the
    // layers.
    for (int i = 0; i < 8; ++i) map->OnRegionDeserialized();
    EXPECT_FALSE(rebuildsAll());
    const int uploads = map->GetOceanRenderer()->GetBuilder(0)->GetUploads();
    map->OnRegionDeserialized();
    EXPECT_TRUE(minimap->mGenerateLayers);
    EXPECT_EQ(physics->Count("RebuildCollision"), 1u);
    EXPECT_EQ(map->GetOceanRenderer()->GetBuilder(0)->GetUploads(), uploads + 1) << "the ocean rebuilt at once";
    EXPECT_TRUE(rebuildsAll());

    // A peer sending more regions than the map has: reported, nothing rebuilt, no overflow.
    const uint64_t before = asserts.Count();
    // 33000 is more than a signed 16-bit counter can hold. Each extra region is reported, and the
    // count stays at 9.
    for (int i = 0; i < 33000; ++i) map->OnRegionDeserialized();
    EXPECT_EQ(asserts.Count() - before, 33000u);
    EXPECT_EQ(map->GetNumRegionsDeserialized(), 9);
    EXPECT_EQ(physics->Count("RebuildCollision"), 1u);
}

// Sizing a finalised map again replaces its grids: the ocean lets go of the old one and ignores
// tile changes and the last network region's rebuild until the map is finalised again, which
// builds it at the new size.
TEST_F(MapTest, ResizingAFinalizedMapLeavesTheOceanNothingStale) {
    MakeWorld();
    layers->SetColor(AddLayer(1), 0, 0.5f, 0.25f, 1.0f, 1.0f);
    map->SetSize(8, 8);
    map->Fill(1);
    map->Finalize();
    OceanRenderer& ocean = *map->GetOceanRenderer();
    ASSERT_TRUE(ocean.IsInitialized());
    const int uploads = ocean.GetBuilder(0)->GetUploads();

    // The old grid is replaced here, so the ocean must drop whatever it read from it. Until the
    // next Finalize, the tile changes and the nine regions that follow must neither upload
    // anything nor mark the ocean dirty.
    map->SetSize(40, 40);
    EXPECT_FALSE(ocean.IsInitialized());
    map->SetTile(1, 0, 2);
    map->SetTile(39, 39, 2);
    for (int i = 0; i < 9; ++i) map->OnRegionDeserialized();
    EXPECT_EQ(ocean.GetBuilder(0)->GetUploads(), uploads);
    EXPECT_FALSE(ocean.IsDirty(0));

    map->Fill(1);
    map->Finalize();
    ASSERT_TRUE(ocean.IsInitialized());
    EXPECT_EQ(ocean.GetShared()->width, 40);
    // The source has four entries for each tile of the new 40 by 40 grid, which shows that it was
    // built again and not kept from the 8 by 8 map.
    EXPECT_EQ(ocean.GetBuilder(0)->GetSource().size(), 40u * 40u * 4u);
    map->SetTile(39, 39, 2);
    EXPECT_TRUE(ocean.IsDirty(0)) << "tile changes reach it again";
}

TEST_F(MapTest, NavigationGridFollowsValidity) {
    MakeWorld();
    map->SetSize(2, 1);
    map->SetNavSize(2, 1);
    // Neither tile is set in this test, so the two results differ because of the cells themselves:
    // 0x0001 gains bit 15 and becomes 0x8001, while an empty cell is left alone.
    map->GetNavGrid()->At(0, 0) = 0x0001;
    map->GetNavGrid()->At(1, 0) = 0x0000;
    map->RetrofitNavGrid();
    EXPECT_EQ(map->GetNavGrid()->At(0, 0), 0x8001);
    EXPECT_EQ(map->GetNavGrid()->At(1, 0), 0x0000) << "an invalid cell stays clear";
    // The old type 0 is invalid and the new type 3 is land, so the cell becomes valid and gains
    // bit 15. A change between two valid types leaves it as it is.
    map->UpdateNavForTileChange(1, 0, 0, 3);
    EXPECT_EQ(map->GetNavGrid()->At(1, 0), 0x8000);
    map->UpdateNavForTileChange(1, 0, 3, 4);  // both valid: unchanged
    EXPECT_EQ(map->GetNavGrid()->At(1, 0), 0x8000);
}

TEST_F(MapTest, LayerManagerHandlesAndSampleStyle) {
    MakeWorld();
    const ResourceHandle edge = layers->CreateRenderLayer(1, "a", "b", "c");
    // The style applies to layers made from now on. The one made before keeps style 0.
    layers->SetSampleStyle(1);
    const ResourceHandle corner = layers->CreateRenderLayer(2, "a", "b", "c");
    EXPECT_EQ(layers->GetLayer(edge)->GetSampleStyle(), 0);
    EXPECT_EQ(layers->GetLayer(corner)->GetSampleStyle(), 1);
    layers->SetColor(corner, 3, 0.25f, 0.5f, 0.75f, 1.0f);
    layers->SetColor(999, 3, 0, 0, 0, 0);  // names no layer: nothing
    // A colour is set in one numbered place. Place 3 has the new values, while place 0 still holds
    // 1.0.
    EXPECT_EQ(layers->GetLayer(corner)->GetColor(3)[1], 0.5f);
    EXPECT_EQ(layers->GetLayer(corner)->GetColor(0)[1], 1.0f);
    // This layer was never added to the map, so a single release is enough, where a layer from
    // AddLayer needs two.
    layers->ReleaseRenderLayer(edge);
    EXPECT_EQ(layers->GetLayer(edge), nullptr) << "one release leaves only the manager's reference";
    layers->ReleaseRenderLayer(edge);  // already gone: nothing
}

TEST_F(MapTest, ScriptLoadsAMapFromTextAndReadsItBack) {
    // The grids' text comes from a native map of the same size, as world generation hands it.
    TileGrid tiles(3, 2), data(3, 2);
    // The cells are numbered row by row, so tile (2, 1) has index 2 + 1 * 3 = 5 and type 6. The
    // data grid gets other values, so that a mix-up of the two texts would show.
    for (int i = 0; i < 6; ++i) {
        tiles.Tiles()[i] = static_cast<Tile>(1 + i);
        data.Tiles()[i] = static_cast<Tile>(0x0100 * i);
    }
    lua_pushstring(L(), tiles.GetStringEncode().c_str());
    lua_setglobal(L(), "tiles_text");
    lua_pushstring(L(), data.GetStringEncode().c_str());
    lua_setglobal(L(), "data_text");
    // On a map 3 tiles wide and 2 high, the centre of tile (0, 0) is at (-6, -4) and the tile
    // spans -8 to -4 in x. The point (-5, -4) therefore lies in it and reads type 1. The last two
    // lines check that a text without a grid header leaves the loaded tiles alone.
    const std::string script = R"lua(
        local world = RurIze:CreateEntity()
        local layers = world:AddMapLayerManager()
        world:AddRoadManager()
        world:AddTransform()
        local map = world:AddMap()
        map:SetSize(3, 2)
        local w, h = map:GetSize()
        eq(w * 10 + h, 32, "size")
        map:SetFromString(tiles_text)
        map:SetMapDataFromString(data_text)
        map:AddRenderLayer(layers:CreateRenderLayer(1, "atlas.xml", "mask.tex", "noise.tex"))
        map:Finalize()
        eq(map:GetTile(2, 1), 6, "tile (2, 1)")
        eq(map:GetTileAtPoint(-5, 0, -4), 1, "tile at a point")
        eq(map:GetDataStringEncode(), data_text, "data round trip")
        map:SetTile(0, 0, 9)
        eq(map:GetTile(0, 0), 9, "tile set")
        map:SetTile(5, 5, 9)
        eq(map:GetTile(5, 5), 0, "outside: the invalid tile")
        eq(map:GetIslandAtPoint(), 127, "island")
        map:SetNodeIdTileMapFromString(nil)
        map:SetFromString("bm90IGEgbWFw")
        eq(map:GetTile(1, 0), 2, "a text without the header changes nothing")
    )lua";
    const uint64_t before = asserts.Count();
    ASSERT_EQ(Run(script), "");
    // Reported: the layer's two textures and atlas were never loaded (four reports) and the text
    // without a header; not reported: the world's one layer manager and road manager were found.
    EXPECT_EQ(asserts.Count() - before, 5u);
    EXPECT_FALSE(log.Contains("cmps != NULL"));
}

TEST_F(MapTest, ScriptSettersReachTheRenderersAndTheLegacyImport) {
    TileGrid legacy(2, 1);
    // The low byte 0x34 becomes the tile type. The data cell starts at 0xFFFF and takes its bits 8
    // to 14 from 0x12, so it ends as 0x8000 + 0x1200 + 0x00FF = 0x92FF.
    legacy.At(0, 0) = 0x1234;
    legacy.At(1, 0) = 0x0007;
    lua_pushstring(L(), legacy.GetStringEncode().c_str());
    lua_setglobal(L(), "legacy_text");
    const std::string script = R"lua(
        local world = RurIze:CreateEntity()
        world:AddMapLayerManager()
        world:AddRoadManager()
        world:AddTransform()
        map = world:AddMap()
        map:SetSize(2, 1)
        map:SetMapDataFromString(map:GetStringEncode())  -- every data cell 0xFFFF
        map:SetFromStringLegacy(legacy_text)
        eq(map:GetTile(0, 0), 0x34, "the type is the low byte")
        map:SetFromStringLegacy("bm90IGEgbWFw")
        eq(map:GetTile(0, 0), 0x34, "a text that does not load changes nothing")
        map:DoDynamicTileConversion({[0x34] = 3})
        map:DoDynamicTileConversion(5)
        eq(map:GetTile(0, 0), 3, "converted")
        map:AddFalloffTexture(7, 2, true, 3, false)
        map:SetUndergroundFadeHeight(4.5)
        map:SetOverlayColor1(0.5, 0.25, 1, 1)
        map:SetOverlayTexture("overlay.tex")
        map:SetOverlayLerp(0.75)
        map:DoOceanRender(true)
        map:AlwaysDrawWaves(false)
        map:SetOceanNoiseParameters2(1, 2, 3, 4)
        map:SetWaterfallFadeParameters(5, 6, 7, 8)
        map:VisitTile(1, 0)
        eq(map:TileVisited(1, 0), false, "not the server: nothing is visited")
    )lua";
    ASSERT_EQ(Run(script), "");
    Flush();
    // The script made the world last, so it is the last entity in the list. Its map is read
    // natively here because these setters have no getters in the script.
    auto* found = static_cast<MapComponent*>(manager().GetEntities().back()->GetComponent(MapComponent::kComponentID));
    ASSERT_NE(found, nullptr);
    // Data bits 8-14 come from the legacy cell, bit 15 and the low byte stay.
    EXPECT_EQ(found->GetTileDataGrid().At(0, 0), 0x92FF);
    ASSERT_EQ(found->GetFalloffBuilders().size(), 1u);
    EXPECT_EQ(found->GetFalloffBuilders()[0]->GetFalloffLayer(), 7u);
    EXPECT_EQ(found->GetUndergroundFadeHeight(), 4.5f);
    EXPECT_EQ(found->GetOverlayColors()[1][1], 0.25f);
    EXPECT_EQ(found->GetGroundRenderer()->GetOverlayTexture(), INVALID_RESOURCE_HANDLE) << "not loaded: off";
    EXPECT_EQ(found->GetGroundRenderer()->mOverlayLerp, 0.75f);
    EXPECT_TRUE(found->GetDoOceanRender());
    EXPECT_FALSE(found->GetAlwaysDrawWaves());
    EXPECT_EQ(found->GetOceanRenderer()->mNoise[2][3], 4.0f);
    EXPECT_EQ(found->GetWaterfallRenderer()->mConstants.fade[0], 5.0f);
}

TEST_F(MapTest, SiteQueriesPickTileCentresAndWriteNodeIdsOnLand) {
    // A new data grid has bits set that mark each tile as reserved, so no point could be picked.
    // This grid of zeros is loaded by the script to free them.
    TileGrid clear(8, 8);
    std::fill_n(clear.Tiles(), 64, Tile{0});
    lua_pushstring(L(), clear.GetStringEncode().c_str());
    lua_setglobal(L(), "clear_data");
    // The expected counts are whole squares less the one ocean tile at (3, 3): 4 * 4 - 1 = 15 for
    // the square itself, 6 * 6 - 1 = 35 when it is pushed out by a tile on each side, and 8 * 8 -
    // 1 = 63 for the whole grid. Each later call uses a new id, because cells that already hold
    // the id are not counted as changed.
    const std::string script = R"lua(
        local world = RurIze:CreateEntity()
        world:AddTransform()
        local map = world:AddMap()
        map:SetSize(8, 8)
        map:Fill(1)
        local reserved = {map:GetRandomPointsForSite(0, 0, {{-8.5, -8.5}, {8.5, -8.5}, {8.5, 8.5}}, 3)}
        eq(#reserved[1], 0, "a fresh data grid marks every tile reserved")
        map:SetMapDataFromString(clear_data)
        map:SetTile(3, 3, 10)  -- ocean inside the square
        -- tiles 2..5 in both directions: world -8..8 around the origin
        local square = {{-8.5, -8.5}, {8.5, -8.5}, {8.5, 8.5}, {-8.5, 8.5}}
        eq(map:RepopulateNodeIdTileMap(7, 0, 0, square), 15, "land cells of the square")
        eq(map:GetNodeIdAtPoint(-8, 0, -8), 7, "inside")
        eq(map:GetNodeIdAtPoint(-8, 0, -4), 7, "inside too")
        eq(map:GetNodeIdAtPoint(-12, 0, -12), 0, "outside the square")
        eq(map:GetNodeIdAtPoint(-4, 0, -4), 0, "the ocean tile keeps its id")
        eq(map:RepopulateNodeIdTileMap(7, 0, 0, square), 0, "nothing changes twice")
        eq(map:RepopulateNodeIdTileMap(8, 0, 0, square, 0, 4), 35, "pushed out to tiles 1..6")
        -- A radius and a polygon far beyond the grid: the grid's cells alone are scanned, with
        -- the answer of a radius that just covers the grid.
        local huge = {{-17, -17}, {1e8, -17}, {1e8, 1e8}, {-17, 1e8}}
        eq(map:RepopulateNodeIdTileMap(9, 0, 0, huge, 1e9), 63, "every land cell of the grid")
        eq(map:RepopulateNodeIdTileMap(6, 0, 0, huge, 64), 63, "as with a radius covering the grid")
        local xs, zs = map:GetRandomPointsForSite(0, 0, square, 3)
        eq(#xs, 3, "three points")
        for i = 1, 3 do
            assert(xs[i] >= -8 and xs[i] <= 4 and xs[i] % 4 == 0, "a tile centre " .. xs[i])
            assert(zs[i] >= -8 and zs[i] <= 4 and zs[i] % 4 == 0, "a tile centre " .. zs[i])
        end
        local none = {map:GetRandomPointsForSite(0, 0, {1, 2}, 3)}
        eq(#none, 0, "a polygon of no points answers nothing")
    )lua";
    ASSERT_EQ(Run(script), "");
}

TEST_F(MapTest, PartnerHooksOfRegionsWaterAndMinimap) {
    MakeWorld();
    map->SetSize(40, 40);
    map->Finalize();
    physics->calls.clear();
    // What a network region tells the map of an applied tile.
    map->PhysicsTileChanged(3, 4, 1, 2);
    map->RebuildDirtyPhysics();
    map->OceanTileChanged(3, 4, 1, 2);
    EXPECT_EQ(physics->calls, (std::vector<std::string>{"OnTileChanged 3 4", "RebuildDirtyCollision"}));
    map->SetWaterfallNoiseParameters(0, 0.0f, 2.0f, 0.0f, 0.0f);
    // Half a second at a scroll speed of 2 moves the noise by 1.0.
    map->UpdateWaterRenderers(0.5f);
    EXPECT_EQ(map->GetWaterfallRenderer()->mConstants.scroll0[1], 1.0f);
    map->RenderRoadsForMinimap(renderer, ViewData(), 5, true);  // no roads: nothing drawn
}

TEST_F(MapTest, TheMapGivesItsEntityBoundsButIsNeverPicked) {
    MakeWorld();
    map->SetSize(4, 6);
    // This step makes the map its entity's renderable, which the bounds and the hit test below go
    // through.
    map->OnPrefabConstructionComplete();
    ASSERT_EQ(world->GetRenderable(), map);
    AABB box;
    world->GetBounds(box);
    EXPECT_EQ(box, AABB(Vector3(-8, 0, -12), Vector3(8, 0, 12)));
    // The map is 4 by 6 tiles, so half its sides are 2 and 3 and the radius is the root of 4 + 9.
    // The box above uses world units, 4 to a tile, which gives 8 and 12.
    EXPECT_FLOAT_EQ(world->GetBoundingRadius(), std::sqrt(13.0f)) << "in tiles";
    Vector3 hit;
    EXPECT_FALSE(world->HitTest(true, Vector2(0, 0), hit));
}

TEST_F(MapTest, DebugGroundTestAnswersAlikeAndNamesTheTestThatHeld) {
    MakeWorld();
    map->SetSize(3, 3);
    std::fill_n(map->GetTileGrid().Tiles(), 9, Tile{10});
    map->GetTileGrid().At(1, 0) = 1;  // land W of the centre tile
    map->GetTileGrid().At(0, 0) = 1;  // and SW
    map->GetTileGrid().At(0, 1) = 1;  // and S
    // Points of the centre tile (1, 1): x = 4 tx - 6 + 4 fx - 2, z likewise.
    const struct {
        float fx, fy;
        const char* test;  // null: the point is not ground
    } cases[] = {
        {0.5f, 0.25f, "LINE_W"},
        {0.2f, 0.5f, "LINE_S"},
        {0.3f, 0.3f, "CORNER_SW in"},
        {0.5f, 0.5f, nullptr},
    };
    for (const auto& c : cases) {
        log.Clear();
        // With three columns the middle tile is centred at -2 and starts at -4, so this is -4 + 4
        // * fx. For fx = 0.2 the point lies at x = -3.2.
        const float x = 4 * 1 - 6 + 4 * c.fx - 2, z = 4 * 1 - 6 + 4 * c.fy - 2;
        const bool ground = map->IsVisualGroundAtPoint(x, z);
        // The debug query is a second path to the same answer, so it is held against the plain one
        // at each point as well as against the table.
        EXPECT_EQ(map->IsVisualGroundAtPointDebug(x, z), ground) << c.fx << " " << c.fy;
        EXPECT_EQ(ground, c.test != nullptr) << c.fx << " " << c.fy;
        EXPECT_TRUE(log.Contains("TILE PERCENTS:")) << c.fx << " " << c.fy;
        if (c.test) { EXPECT_TRUE(log.Contains(c.test)) << c.test; }
    }
    log.Clear();
    EXPECT_TRUE(map->IsVisualGroundAtPointDebug(-4, -8)) << "a land tile";
    EXPECT_FALSE(log.Contains("TILE PERCENTS")) << "nothing is logged for land";
}

TEST_F(MapTest, ScriptCollisionSetsClampTheWallDistance) {
    // The distance is held between 0 and 0.5: 2 becomes 0.5, -1 becomes 0, and a NaN, made with
    // 0/0, ends at 0.5. Group and chunk size are cut to 16 bits, so 0x10003 arrives as 3 and
    // 0x10010 as 16.
    const std::string script = R"lua(
        local world = RurIze:CreateEntity()
        world:AddTransform()
        local map = world:AddMap()
        map:AddTileCollisionSet(0x10003, 2, true, 3, false, 2, 0x10010)
        map:AddTileCollisionSet(1, 2, false, 3, true, -1, 16)
        map:AddTileCollisionSet(1, 2, false, 3, true, 0/0, 16)
        map:AddTileCollisionSet(1, 2, false, 3, true, 0.25, 16)
        eq(map:IsVisualGroundAtPointDebug(0, 0, 0), false, "an empty map has no ground")
    )lua";
    ASSERT_EQ(Run(script), "");
    EXPECT_EQ(physics->calls, (std::vector<std::string>{
                                  "AddTileCollisionSet 3 2 1 3 0 0.50 16", "AddTileCollisionSet 1 2 0 3 1 0.00 16",
                                  "AddTileCollisionSet 1 2 0 3 1 0.50 16", "AddTileCollisionSet 1 2 0 3 1 0.25 16"}));
}

TEST_F(MapTest, LayersFindTheirAtlasAmongTheGamesLoadedFiles) {
    const std::string xml =
        R"(<Atlas><Texture filename="mask.tex"/><Elements>)"
        R"(<Element name="1" u1="0" v1="0" u2="1" v2="1"/><Element name="2" u1="0" v1="0" u2="1" v2="1"/>)"
        R"(</Elements></Atlas>)";
    auto* file = new TextFile;
    file->bytes.assign(xml.begin(), xml.end());
    file->bytes.push_back(0);
    // The file is put among the game's own files before the layer is made. SetServices is not
    // called here, so the layer manager has to find it there without help. The two elements give
    // the shape count of 2.
    const ResourceHandle handle = game.GetTextFileManager().AddNamed(file, "levels/tiles/ground.xml");
    world = manager().CreateEntity();
    layers = manager().AddComponent<MapLayerManagerComponent>(world);
    const ResourceHandle layer = layers->CreateRenderLayer(1, "levels/tiles/ground.xml", "mask.tex", "noise.tex");
    ASSERT_NE(layers->GetLayer(layer), nullptr);
    EXPECT_EQ(layers->GetLayer(layer)->GetShapeCount(), 2);
    layers->ReleaseRenderLayer(layer);
    game.GetTextFileManager().Release(handle);
}

TEST_F(MapTest, ABallRolledAtTheLandsEdgeStopsAtTheCollisionWall) {
    // The cast holds because the constructor put a MapSimulation in place. The switch destroys the
    // recorder, so the fixture's pointer to it is cleared in the next line.
    static_cast<MapSimulation&>(*sim).UseBulletPhysics();
    physics = nullptr;
    PhysicsWorld& bullet = *sim->GetPhysicsWorld();
    MakeWorld();
    map->SetSize(4, 4);
    map->Fill(1);
    // Makes the last column ocean before Finalize, so the walls are built from the finished grid.
    // Column 2 spans -2 to 2, and a quarter of a tile in from its far side is x = 1.
    for (int y = 0; y < 4; ++y) map->GetTileGrid().At(3, y) = 10;
    // Land tiles wall off the ocean a quarter tile in: the wall of column 2 stands at x = 1.
    map->AddTileCollisionSet(1, land, true, ocean, true, 0.25f, 2);
    map->Finalize();
    ASSERT_EQ(bullet.GetCollisionMap(), &map->GetTileGrid());

    btSphereShape shape(0.5f);
    btDefaultMotionState motion(btTransform(btQuaternion::getIdentity(), btVector3(-4, 0.5f, 0)));
    btVector3 inertia;
    shape.calculateLocalInertia(1, inertia);
    btRigidBody ball(btRigidBody::btRigidBodyConstructionInfo(1, &motion, &shape, inertia));
    ball.setLinearVelocity(btVector3(8, 0, 0));
    bullet.AddBody(&ball, 1, -1);
    // Sixty steps make two seconds, in which a ball at 8 units a second could get from -4 to about
    // 12 with nothing in its way. The wall has to hold its centre one radius short, near 0.5.
    for (int i = 0; i < 60; ++i) bullet.Step(1.0f / 30.0f);
    const float x = ball.getWorldTransform().getOrigin().x();
    EXPECT_GT(x, 0.0f) << "it rolled up to the wall";
    EXPECT_LT(x, 1.0f - 0.5f + 0.05f) << "and no further";
    // The body lives on this function's stack, so the physics world must let go of it before it
    // ends. The one collision object counted after the resize is then neither the ball nor a wall.
    bullet.RemoveBody(&ball);

    // New grids take the walls away until the map is finalised again; so does the map's end.
    map->SetSize(4, 4);
    EXPECT_EQ(bullet.GetCollisionMap(), nullptr);
    EXPECT_EQ(bullet.GetDynamicsWorld().getNumCollisionObjects(), 1);
    map->Finalize();
    EXPECT_EQ(bullet.GetCollisionMap(), &map->GetTileGrid());
    world->Retire();
    Flush();
    EXPECT_EQ(bullet.GetCollisionMap(), nullptr);
}

TEST_F(MapTest, ScriptWaterSettersEntitiesOnATileClearColourAndTheBlendedMap) {
    // Tile (1, 1) spans -6 to -2 in both directions. The first entity lies on it, the second is
    // close by but on tile (2, 1), and the third is on the tile with a tag that keeps it out of
    // the result.
    const std::string script = R"lua(
        local world = RurIze:CreateEntity()
        world:AddMapLayerManager()
        world:AddRoadManager()
        world:AddTransform()
        map = world:AddMap()
        map:SetSize(4, 4)
        map:Fill(1)
        -- Tile (1, 1) is centred at (-4, -4); its neighbour (2, 1) at (0, -4).
        local function at(x, z, tag)
            local e = RurIze:CreateEntity()
            e:AddTransform():SetPosition(x, 0, z)
            if tag then e:AddTag(tag) end
            return e
        end
        here = at(-4.5, -3)
        at(-1.5, -4)    -- within the radius, on the next tile
        at(-5, -3, "INLIMBO")
    )lua";
    ASSERT_EQ(Run(script), "");
    Flush();
    // Runs after the flush, once the new entities are in place. The blended map of 4 by 4 tiles
    // answers with keys 0 to 15. When a type is listed twice the later weight counts, so the
    // result must equal the one for weight 7 alone and differ from the one for 2.5.
    const std::string queries = R"lua(
        local found = map:GetEntitiesOnTileAtPoint(-3, 5, -3)
        eq(#found, 1, "one entity on the tile")
        eq(found[1], Ents[here:GetGUID()], "its script entity")
        eq(#map:GetEntitiesOnTileAtPoint(100, 0, 100), 0, "outside the grid: an empty table")

        map:SetClearColor(0, 0, 0, 0.001)
        map:SetMinimapOceanEdgeColor0(0.25, 0.5, 0.75)
        map:SetMinimapOceanEdgeShadowParams(1, 2, 3, 4)
        map:SetMinimapOceanEdgeNoiseParams(9)
        map:SetOceanTextureBlurParameters(3, 2)
        map:SetMinimapOceanTextureBlurParameters(1, 2, 3, 4)
        map:SetMinimapOceanMaskBlurParameters(5, 6)

        map:Fill(10)
        local values, w, h = map:GenerateBlendedMap(0, 1, {{10, 2.5}, {1, 0.5}, {10, 7}}, 0)
        eq(w, 4, "width")
        eq(h, 4, "height")
        local later = map:GenerateBlendedMap(0, 1, {{10, 7}}, 0)
        local earlier = map:GenerateBlendedMap(0, 1, {{10, 2.5}}, 0)
        eq(values[0], later[0], "key 0 is tile (0, 0), with the later weight of its type")
        assert(values[0] ~= earlier[0], "not the earlier one")
        eq(values[15], later[15], "the last key")
        eq(values[16], nil, "nothing past it")
        eq(map:GenerateBlendedMap(0, 1, 5), nil, "no table: no value")
    )lua";
    ASSERT_EQ(Run(queries), "");
    static_assert(HashStringNoCase("INLIMBO") == 0x51C00138);
    const uint32_t clear = game.GetClearColour();
    // The alpha of 0.001 comes to 0.255 on the scale of 255 and drops to 0.
    EXPECT_EQ(clear, 0u) << "(0, 0, 0, 0.001) packs to zeros";
    ASSERT_EQ(Run("map:SetClearColor(1, 0, 0, 1)"), "");
    EXPECT_EQ(game.GetClearColour(), 0xFF0000FFu) << "255, 0, 0, 255";

    auto* found = static_cast<MapComponent*>(manager().GetEntities().front()->GetComponent(MapComponent::kComponentID));
    ASSERT_NE(found, nullptr);
    const OceanRenderer& ocean = *found->GetOceanRenderer();
    EXPECT_EQ(ocean.mMinimapEdge[OceanRenderer::kEdgeColour0][1], 0.5f);
    // The script gave this colour three numbers; the fourth stays at 0.
    EXPECT_EQ(ocean.mMinimapEdge[OceanRenderer::kEdgeColour0][3], 0.0f);
    EXPECT_EQ(ocean.mMinimapEdge[OceanRenderer::kEdgeShadowParams][3], 4.0f);
    EXPECT_EQ(ocean.mMinimapEdge[OceanRenderer::kEdgeNoiseParams][0], 9.0f);
    // One call with two numbers sets the first three blurs alike, using the same radius and passes
    // for colour and alpha. The minimap's blur takes four numbers of its own.
    for (int i = 0; i < 3; ++i) {
        const OceanBlur& blur = ocean.GetBlur(i);
        EXPECT_EQ(std::vector<int>({blur.colourRadius, blur.colourPasses, blur.alphaRadius, blur.alphaPasses}),
                  (std::vector<int>{3, 2, 3, 2}));
    }
    const OceanBlur& minimap = ocean.GetBlur(3);
    EXPECT_EQ(std::vector<int>({minimap.colourRadius, minimap.colourPasses, minimap.alphaRadius, minimap.alphaPasses}),
              (std::vector<int>{1, 2, 3, 4}));
    // The mask's setter takes two numbers, and they go to the alpha part, so the colour part stays
    // at zero.
    const OceanBlur& mask = ocean.GetBlur(4);
    EXPECT_EQ(std::vector<int>({mask.colourRadius, mask.colourPasses, mask.alphaRadius, mask.alphaPasses}),
              (std::vector<int>{0, 0, 5, 6}));
}

}  // namespace

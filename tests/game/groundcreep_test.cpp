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
#include "gamelib/framescratch.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/shaderconstantset.h"
#include "transport/bitstream.h"
#include "util/compressedstring.h"

namespace {

using creeptest::CreepWorld;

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
    Entity* source = AddSpawner(Vector3(0.0f, 0.0f, 0.0f), 8.5f);  // cell (8, 8); reach: 13 cells
    auto* spawner = source->GetComponent<GroundCreepEntityComponent>();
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
    creep->FastForward();
    Tick();
    EXPECT_EQ(Picture(4, 6, 12, 10), "....#..../...###.../..#####../...###.../....#....");
}

TEST_F(GroundCreepTest, TwentyStepsNearAPlayerGiveTheSavedText) {
    MakeWorld(20, 20);
    AddPlayer(Vector3(0.0f, 0.0f, 0.0f));
    for (int y = 0; y < 13; ++y) SetTile(9, y, kOcean);
    AddSpawner(Vector3(-20.0f, 0.0f, -20.0f), 30.0f);  // cell (5, 5); the band stops it at column 9
    creep->SetUpdateInterval(0.0f);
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

}  // namespace

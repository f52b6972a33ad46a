// A whole small world through every graph pass, from a fixed seed: the tile map and its flags
// must come out the same twice and as the fixture's digest says.
#include <gtest/gtest.h>

#include <cstdio>

#include "boostmap_fixture.h"
#include "maplib/boostmap/boostmap.h"
#include "util/pcg32.h"
#include "util/sha256.h"

namespace boostmapworldtest {
constexpr Tile kImpassable = 1, kRoad = 8, kNoise = 10;
// Change only on purpose: a change here means every world generated from a seed changes.
constexpr const char* kGoldenDigest = "a630eca451c4a6f3d0f67aed8f1a653b926574727a8c3c47ec1949ae16eb0861";

struct Room {
    const char* name;
    const char* parent;
    Tile tile;
    int32_t type = 0;
    int32_t roadMode = 1;
    int32_t siteFlags = 0;
};

// The sample recipe's kind of rooms: themed hubs with rooms around them in a chain, the two
// special areas, a walled room and an island nothing links to.
void BuildGraph(BoostMap& map) {
    const Room rooms[] = {
        {"WORLD", "", kImpassable, kNodeTypeBlank},
        {"Forest1", "WORLD", 3},
        {"Forest1:room1", "Forest1", 3, kNodeTypeMayGetBlank},
        {"Forest1:room2", "Forest1", 2},
        {"BoarCourt", "Forest1", 4, 0, 0},
        {"Rocks2", "WORLD", 4},
        {"Rocks2:room1", "Rocks2", 7, 0, 4},
        {"Rocks2:walled", "Rocks2", 4, kNodeTypeWalled, 3},
        {"Marsh3", "WORLD", 5},
        {"Marsh3:room1", "Marsh3", kNoise, 0, 1, kSiteFlagJoinsLandmasses},
        {"Marsh3:room2", "Marsh3", 5, kNodeTypeStrictWalls},
        {"BoarHamlet", "Marsh3", 6, 0, 1, kSiteFlagNoRoad},
        {"Isle4", "WORLD", 6},
        {"Isle4:room1", "Isle4", 6},
    };
    for (const Room& room : rooms) {
        MapNode* node = map.AddChild(room.name, room.parent, room.tile, PackedColour(), room.type, 5);
        node->roadMode = room.roadMode;
        node->siteFlags = room.siteFlags;
        if (room.type != kNodeTypeBlank) map.GetOrAddVertex(room.name);
    }
    const std::pair<const char*, const char*> links[] = {
        {"Forest1", "Forest1:room1"},   {"Forest1", "Forest1:room2"},   {"Forest1:room1", "BoarCourt"},
        {"Forest1:room2", "Rocks2"},    {"Rocks2", "Rocks2:room1"},     {"Rocks2", "Rocks2:walled"},
        {"Rocks2:room1", "Marsh3"},     {"Marsh3", "Marsh3:room1"},     {"Marsh3", "Marsh3:room2"},
        {"Marsh3:room2", "BoarHamlet"}, {"Marsh3:room1", "BoarHamlet"}, {"Isle4", "Isle4:room1"},
    };
    for (const auto& [a, b] : links) map.AddLink(a, b);
}

Tile Resolve(void*, Tile, double noise) { return noise < 0.5 ? 2 : 3; }
Tile Ground(void*, Tile tile) { return tile == kNoise ? 2 : tile; }

std::string Generate(uint32_t seed, bool print) {
    pcg32_srand(seed);
    BoostMap map(257, 257);
    map.SetImpassableTile(kImpassable);
    BuildGraph(map);
    const int32_t side = boostmaptest::LayOutAndCommit(map, 8);
    map.SetWorldSize(96, 96);
    map.FitSitesToWorld(96.0f / side, 96.0f / side);
    TileGrid tiles(96, 96), flags(96, 96);
    map.ConvertToTileMap(tiles, flags, &Resolve, nullptr);

    map.GenerateLandmasses();
    map.MergeConnectedLandmasses(false);
    map.SeparateIslands(tiles, flags, &Ground, nullptr);
    map.ForceConnectivity(tiles, flags, &Ground, nullptr, kRoad, true, 0);
    map.DrawRoads(tiles, flags, kRoad, 4, {1, 2, 0.5f, 1}, false);
    if (print) {
        for (int y = 0; y < tiles.Height(); ++y) {
            for (int x = 0; x < tiles.Width(); ++x) std::putchar(" #.,:;-xr "[std::min<int>(tiles.At(x, y), 9)]);
            std::putchar('\n');
        }
        std::printf("landmasses %zu roads %zu\n", map.GetLandmasses().size(), map.GetRoads(false).size());
    }
    SHA256 sha;
    sha.Update(tiles.GetStringEncode().data(), tiles.GetStringEncode().size());
    sha.Update(flags.GetStringEncode().data(), flags.GetStringEncode().size());
    sha.Finish();
    return sha.HexDigest();
}

TEST(BoostMapWorld, OneSeedGivesOneWorld) {
    boostmaptest::InstalledTileGroups groups;
    groups.AddRole(TileRole::Land, 2, 7);
    groups.AddRole(TileRole::Impassable, kImpassable, kImpassable);
    // What lies between the rooms counts as no tile: connecting lines may cross it.
    groups.AddRole(TileRole::Invalid, 0, kImpassable);
    groups.AddRole(TileRole::Noise, kNoise, kNoise);
    groups.SetDefaultImpassableTile(kImpassable);

    const std::string first = Generate(2024, getenv("GLR_PRINT_WORLD") != nullptr);
    EXPECT_EQ(Generate(2024, false), first);
    EXPECT_NE(Generate(2025, false), first);
    EXPECT_EQ(first, kGoldenDigest);
}

}  // namespace boostmapworldtest

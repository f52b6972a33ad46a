#pragma once
// The WorldSim object in a world-generation state driven from the test's thread, over a small
// set of tile groups: a laid-out ring of rooms, tile maps drawn from rows of characters.
#include <memory>
#include <string>
#include <vector>

#include "simlib/worldgen_fixture.h"

namespace worldgentest {

constexpr Tile kImpassable = 1;
constexpr Tile kLand = 2;
constexpr Tile kOtherLand = 3;
constexpr Tile kWater = 20;
constexpr Tile kInvalid = 99;

class WorldSimActualTest : public WorldGenFixture {
protected:
    void SetUp() override {
        WorldGenFixture::SetUp();
        groups.AddRole(TileRole::Land, kLand, kOtherLand);
        groups.AddRole(TileRole::Ocean, kWater, kWater);
        groups.AddRole(TileRole::Impassable, kImpassable, kImpassable);
        groups.AddRole(TileRole::Invalid, kInvalid, kInvalid);
        groups.SetDefaultImpassableTile(kImpassable);
        groups.SetInvalidTile(kInvalid);
        gen = std::make_unique<GenState>();
    }
    void TearDown() override {
        gen.reset();
        WorldGenFixture::TearDown();
    }

    // A room graph laid out and committed: "WORLD" and four rooms in a ring, the second of the
    // given tile.
    std::string BuildRooms(Tile secondTile = kLand) {
        return gen->Run("SECOND = " + std::to_string(secondTile) + R"lua(
            WorldSim:AddChild("", "WORLD", 1, 0, 0, 0, 1)
            for i = 1, 4 do WorldSim:AddChild("WORLD", "room" .. i, i == 2 and SECOND or 2, 1, 1, 1, 1) end
            WorldSim:AddLink("room1", "room2")
            WorldSim:AddLink("room2", "room3")
            WorldSim:AddLink("room3", "room4")
            WorldSim:AddLink("room4", "room1")
            WorldSim:WorldGen_InitializeNodePoints()
            assert(WorldSim:GenerateVoronoiMap(), "no cells")
        )lua");
    }

    // Gives the object a tile map of the given rows (one character per tile: '#' impassable,
    // '.' land, ',' other land, '~' water).
    void SetTiles(const std::vector<std::string>& rows) {
        const int height = static_cast<int>(rows.size());
        const int width = static_cast<int>(rows[0].size());
        ASSERT_EQ(state().Run("WorldSim:SetWorldSize(" + std::to_string(width) + ", " + std::to_string(height) +
                              ") WorldSim:ConvertToTileMap(0)"),
                  "");
        TileGrid& tiles = *state().object->GetTileMap();
        ASSERT_EQ(tiles.Width(), width);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const char c = rows[y][x];
                tiles.At(x, y) = c == '#' ? kImpassable : c == '.' ? kLand : c == ',' ? kOtherLand : kWater;
            }
    }

    std::string Rows() {
        const TileGrid& tiles = *state().object->GetTileMap();
        std::string out;
        for (int y = 0; y < tiles.Height(); ++y) {
            for (int x = 0; x < tiles.Width(); ++x) {
                const Tile t = tiles.At(x, y);
                out += t == kImpassable ? '#' : t == kLand ? '.' : t == kOtherLand ? ',' : '~';
            }
            out += '\n';
        }
        return out;
    }

    std::unique_ptr<GenState> gen;
    GenState& state() { return *gen; }
};

}  // namespace worldgentest

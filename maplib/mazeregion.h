#pragma once
// Mazes over the region that the Voronoi cells of a set of nodes form. One region model serves
// three generators: the meta maze (kind 0), a depth-first maze on coarse square cells whose cells
// come back keyed by their open sides; the walk (kinds 1 and 2), which floods the region from a
// random start; and the growing tree (every other kind) on 2 x 2 cells, with a bias between the
// newest and the oldest frontier cells, whose passages and walls are painted with two tiles and
// whose dead ends come back. One region is made per call and discarded after it; random draws
// come from the calling thread's generator, so a maze repeats from its seed.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "maplib/boostmap/mapnode.h"
#include "maplib/cellregion.h"
#include "maplib/tile.h"
#include "maplib/tilegrid.h"
#include "mathlib/vector.h"

// Points under signed keys: ascending keys, each key's points in the order they were added.
using MazeResults = std::map<int32_t, std::vector<Vector2>>;

class MazeRegion {
public:
    // The box of every node's outline and the nodes' tiles (CellRegionTiles, in the nodes' order).
    // Tiles keep their low 16 bits; the cell size is the meta maze's.
    MazeRegion(std::span<const MapNode* const> nodes, int32_t kind, Tile tileA, Tile tileB, int32_t bias,
               int32_t cellSize);

    // Runs the kind's generator on a fresh fine grid over the box and adds the box's corner to
    // every result point. Kinds other than 0 then paint the region's tiles into tiles, when
    // given: passages tile B and everything else reached tile A (kind 5 the other way round).
    void Generate(TileGrid* tiles, MazeResults& results);

    const CellRegionBox& Box() const { return mBox; }
    const std::vector<Vector2>& Candidates() const { return mCandidates; }

private:
    CellRegionBox mBox;
    std::vector<Vector2> mCandidates;
    int32_t mKind;
    int32_t mBias;
    int32_t mCellSize;
    Tile mTileA;
    Tile mTileB;
};

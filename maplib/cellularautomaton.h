#pragma once
// The cellular automaton that grows random blobs inside one node's Voronoi cell: seeds are fixed
// cells of state 4 on a private grid over the cell's bounding box, and every pass lets each free
// cell beside a cell of level 3 or more take a random level up to that neighbour's. The result
// is written into the tile map at the cell's points near its site, state s as tile s + 1.
// One is made per run and discarded after writing; random draws come from the calling thread's
// generator, so a run repeats from its seed.
#include <cstdint>
#include <memory>
#include <vector>

#include "maplib/boostmap/mapnode.h"
#include "maplib/cellregion.h"
#include "maplib/tilegrid.h"
#include "mathlib/vector.h"

class CellularAutomaton {
public:
    static constexpr uint8_t kFixed = 4;  // a seed or an outline cell; never changes again

    // The grids cover the bounding box of the node's cell outline; the candidates are the whole
    // points of the box (up to one short of its far edges) inside the outline and within 20 of
    // the site. A node without an outline or a site gets an empty automaton.
    explicit CellularAutomaton(const MapNode& node);

    // Mode 1 seeds the cell's centroid, 2 its site, 3 the closed outline; any other mode the
    // first count candidates after a shuffle (every candidate when count exceeds them). Seeds
    // off the grid seed nothing.
    void Seed(int32_t mode, int32_t count);
    // That many passes; none for a count below 1.
    void Run(int32_t iterations);
    // Every candidate on a non-empty cell: tile = state + 1, its reserved flag cleared. Cells off
    // the private grid or the tile map are skipped.
    void WriteTiles(TileGrid& tiles, TileGrid& flags) const;

    int Width() const { return mCurrent->Width(); }
    int Height() const { return mCurrent->Height(); }
    Vector2 Origin() const { return {mBox.minX, mBox.minY}; }
    // The state of a local cell; the grid must hold it.
    uint8_t State(int x, int y) const { return static_cast<uint8_t>(mCurrent->At(x, y) & 0xFF); }
    const std::vector<Vector2>& Candidates() const { return mCandidates; }

private:
    void SeedPoint(Vector2 p);

    const MapNode& mNode;
    CellRegionBox mBox;  // of the cell's outline; the grids' origin is its minimum
    std::vector<Vector2> mCandidates;
    std::unique_ptr<TileGrid> mCurrent;  // the low byte of a cell is its state
    std::unique_ptr<TileGrid> mNext;
};

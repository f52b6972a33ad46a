// The maze region: its box and tiles, the fine grid's cells and their walls, and the painting of
// a finished maze.
#include "maplib/mazeregion.h"

#include "maplib/mazegrid.h"

// If either size is zero or negative, both become 0, so the grid has no cells and Inside rejects
// every position. mCells is sized from mWidth and mHeight, so those must stay declared before it.
// Flags 0xCF with state 4 fill every cell with 0xCF04.
MazeGrid::MazeGrid(int width, int height, uint8_t flags, uint8_t state)
    : mWidth(width > 0 && height > 0 ? width : 0),
      mHeight(width > 0 && height > 0 ? height : 0),
      mCells(static_cast<size_t>(mWidth) * static_cast<size_t>(mHeight), static_cast<uint16_t>(flags << 8 | state)) {}

void MazeGrid::OpenWall(MazeCell c, MazeCell p) {
    // Each wall is stored twice, once in each of the two cells it separates, so both bits go
    // together; otherwise OpenSides would disagree between neighbours.
    auto clear = [this](MazeCell cell, uint8_t wall) { SetFlags(cell, static_cast<uint8_t>(Flags(cell) & ~wall)); };
    if (c.y < p.y) {
        clear(c, kMazeWallLargerY);
        clear(p, kMazeWallSmallerY);
    } else if (c.x > p.x) {
        clear(c, kMazeWallSmallerX);
        clear(p, kMazeWallLargerX);
    } else if (c.y > p.y) {
        clear(c, kMazeWallSmallerY);
        clear(p, kMazeWallLargerY);
    } else if (c.x < p.x) {
        clear(c, kMazeWallLargerX);
        clear(p, kMazeWallSmallerX);
    }
}

void MazeGrid::FreeNeighbours(MazeCell c, bool diagonals, std::vector<MazeCell>& out) const {
    out.clear();
    auto consider = [&](int x, int y) {
        if (Inside(x, y) && !Has({x, y}, kMazeVisited | kMazeBlocked)) out.push_back({x, y});
    };
    consider(c.x, c.y - 1);
    consider(c.x, c.y + 1);
    consider(c.x + 1, c.y);
    consider(c.x - 1, c.y);
    if (!diagonals) return;
    // From (1, 1) the straight neighbour (0, 1) can be offered, but of the diagonals only (2, 2)
    // can: the other three have a coordinate of 0.
    if (c.y - 1 >= 1) consider(c.x + 1, c.y - 1);
    consider(c.x + 1, c.y + 1);
    if (c.x - 1 >= 1) consider(c.x - 1, c.y + 1);
    if (c.x - 1 >= 1 && c.y - 1 >= 1) consider(c.x - 1, c.y - 1);
}

MazeRegion::MazeRegion(std::span<const MapNode* const> nodes, int32_t kind, Tile tileA, Tile tileB, int32_t bias,
                       int32_t cellSize)
    : mKind(kind), mBias(bias), mCellSize(cellSize), mTileA(tileA), mTileB(tileB) {
    std::vector<CellRegionArea> areas;
    for (const MapNode* node : nodes) {
        // The box grows by every node's outline, even when the node yields no area for the tile
        // search.
        mBox.Widen(node->polygon);
        CellRegionArea area;
        if (CellAreaOf(*node, area)) areas.push_back(area);
    }
    mCandidates = CellRegionTiles(mBox, areas);
}

void MazeRegion::Generate(TileGrid* tiles, MazeResults& results) {
    // Everything starts blocked behind four walls; the region's tiles are opened.
    const bool reaching = mKind == 0 || mKind == 1 || mKind == 2;
    // For the growing tree, a coarse cell whose corner lies outside the region therefore counts as
    // a passage. A frontier cell touching both it and one carved cell counts two passages and
    // becomes a wall.
    MazeGrid fine(mBox.GridWidth(), mBox.GridHeight(), kMazeBlocked | kMazeWalls | 0x80,
                  reaching ? kMazeFree : kMazePassage);
    for (const Vector2& p : mCandidates) {
        MazeCell c;
        if (!mBox.LocalCell(p, fine.Width(), fine.Height(), c.x, c.y)) continue;
        fine.SetFlags(c, fine.Flags(c) & ~kMazeBlocked);
        fine.SetState(c, kMazeFree);
    }
    if (mKind == 0)
        MetaMaze(fine, mCellSize, mBox, results);
    else if (mKind == 1 || mKind == 2)
        WalkMaze(fine, mCandidates, mBox, mKind == 2);
    else
        GrowingTreeMaze(fine, mKind, mBias, results);
    // The generators work in local coordinates. The shift covers the whole map, so points already
    // in results on entry would move as well.
    for (auto& [key, points] : results)
        for (Vector2& p : points) p = p + Vector2(mBox.minX, mBox.minY);
    if (mKind == 0 || !tiles) return;

    for (const Vector2& p : mCandidates) {
        const float lx = p.x - mBox.minX, ly = p.y - mBox.minY;
        // Written as a negated test so that a NaN coordinate is skipped too, before the casts
        // below.
        if (!(lx >= 0.0f && ly >= 0.0f && lx < static_cast<float>(fine.Width()) &&
              ly < static_cast<float>(fine.Height())))
            continue;
        // The tile grid is indexed by map position, the maze by position within the box: with minX
        // 10, a point at x 12 paints tile column 12 from maze column 2.
        const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
        if (!tiles->IsInside(x, y)) continue;
        const uint8_t s = fine.State({static_cast<int>(lx), static_cast<int>(ly)});
        // Unreached cells keep their tile. After the growing tree this includes an odd last column
        // or row that no 2 x 2 cell covers: at width 5, column 4.
        if (s == kMazeFree) continue;
        const bool b = mKind == 5 ? s == kMazeWall : s == kMazePassage;
        tiles->At(x, y) = b ? mTileB : mTileA;
    }
}

#pragma once
// The cells the maze generators work on (maplib/mazeregion.h): a fine grid over the region's box
// and the coarse grids laid over it, each cell a state in its low byte and flags in its high
// byte, and the three generators. Only the maze code includes this.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "maplib/cellregion.h"
#include "maplib/mazeregion.h"

struct MazeCell {
    int32_t x = 0, y = 0;
    bool operator==(const MazeCell&) const = default;
};

enum MazeState : uint8_t {
    kMazeWall = 1,
    kMazePassage = 2,
    kMazeFrontier = 3,
    kMazeFree = 4,     // not yet reached
    kMazeReached = 5,  // the walk and the meta maze
};

inline constexpr uint8_t kMazeBlocked = 0x40;
inline constexpr uint8_t kMazeVisited = 0x10;
// The walls, one bit a side: larger y, larger x, smaller y, smaller x.
inline constexpr uint8_t kMazeWallLargerY = 0x01, kMazeWallLargerX = 0x02, kMazeWallSmallerY = 0x04,
                         kMazeWallSmallerX = 0x08, kMazeWalls = 0x0F;

class MazeGrid {
public:
    MazeGrid(int width, int height, uint8_t flags, uint8_t state);

    int Width() const { return mWidth; }
    int Height() const { return mHeight; }
    bool Inside(int x, int y) const {
        return static_cast<uint32_t>(x) < static_cast<uint32_t>(mWidth) &&
               static_cast<uint32_t>(y) < static_cast<uint32_t>(mHeight);
    }
    uint8_t State(MazeCell c) const { return static_cast<uint8_t>(Cell(c) & 0xFF); }
    void SetState(MazeCell c, uint8_t state) { Cell(c) = static_cast<uint16_t>((Cell(c) & 0xFF00) | state); }
    uint8_t Flags(MazeCell c) const { return static_cast<uint8_t>(Cell(c) >> 8); }
    void SetFlags(MazeCell c, uint8_t flags) { Cell(c) = static_cast<uint16_t>((Cell(c) & 0x00FF) | flags << 8); }
    bool Has(MazeCell c, uint8_t flag) const { return (Flags(c) & flag) != 0; }
    void Add(MazeCell c, uint8_t flag) { SetFlags(c, Flags(c) | flag); }
    // The sides whose walls are gone.
    uint8_t OpenSides(MazeCell c) const { return static_cast<uint8_t>(~Flags(c) & kMazeWalls); }

    // Clears the wall between c and its neighbour p on both sides; for a diagonal neighbour the
    // first rule that applies (p at larger y, smaller x, smaller y, larger x).
    void OpenWall(MazeCell c, MazeCell p);
    // The cells among (x, y - 1), (x, y + 1), (x + 1, y), (x - 1, y) inside the grid and neither
    // visited nor blocked; with diagonals then (x + 1, y - 1), (x + 1, y + 1), (x - 1, y + 1),
    // (x - 1, y - 1), where those with a coordinate minus 1 need it to be at least 1.
    void FreeNeighbours(MazeCell c, bool diagonals, std::vector<MazeCell>& out) const;

private:
    uint16_t& Cell(MazeCell c) { return mCells[static_cast<size_t>(c.x) + static_cast<size_t>(c.y) * mWidth]; }
    uint16_t Cell(MazeCell c) const { return mCells[static_cast<size_t>(c.x) + static_cast<size_t>(c.y) * mWidth]; }

    int mWidth, mHeight;
    std::vector<uint16_t> mCells;
};

// Floods the fine grid from the local cell of the last of the shuffled candidates: every cell
// reached gets state 5. Nothing happens without a candidate.
void WalkMaze(MazeGrid& fine, std::span<Vector2> candidates, const CellRegionBox& box, bool diagonals);
// The depth-first maze on coarse cells of the size: every coarse cell with an open side comes
// back at its corner (local coordinates) under the mask of its open sides, negated for a dead
// end. False, with the abort logged, when no coarse cell is free.
bool MetaMaze(const MazeGrid& fine, int32_t cellSize, const CellRegionBox& box, MazeResults& results);
// The index of the frontier cell (of n, oldest first) that the growing tree takes next, from one
// raw draw u in [0, 1]: trunc(u ^ (e ^ -bias) x n), at most n - 1. Bias 0 is uniform; a
// positive bias favours the newest cells, a negative one the oldest.
size_t PickFrontierIndex(size_t n, int32_t bias);
// The growing-tree maze on 2 x 2 cells, written back into the fine grid as walls (1) and
// passages (2); its dead ends come back at their corners under key 0.
void GrowingTreeMaze(MazeGrid& fine, int32_t kind, int32_t bias, MazeResults& results);

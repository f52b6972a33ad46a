// Two of the maze generators over a region's fine grid: the walk and the meta maze (the growing
// tree is in mazegrowingtree.cpp). Both loops end: each step forward marks a cell that was free,
// and each step back pops a stack that only those steps fill.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "maplib/mazegrid.h"
#include "maplib/tilepainting.h"
#include "systemlib/logger.h"
#include "util/pcg32.h"

void WalkMaze(MazeGrid& fine, std::span<Vector2> candidates, const CellRegionBox& box, bool diagonals) {
    if (candidates.empty()) return;
    ShufflePoints(candidates);
    MazeCell current;
    if (!box.LocalCell(candidates.back(), fine.Width(), fine.Height(), current.x, current.y)) return;
    fine.Add(current, kMazeVisited);
    std::vector<MazeCell> stack, neighbours;
    uint64_t counter = 1;
    while (!stack.empty() || counter == 1) {
        fine.FreeNeighbours(current, diagonals, neighbours);
        fine.SetState(current, kMazeReached);
        if (neighbours.empty()) {
            if (stack.empty()) break;
            current = stack.back();
            stack.pop_back();
            continue;
        }
        ShufflePoints(std::span(neighbours));
        const MazeCell pick = neighbours.back();
        stack.push_back(current);
        fine.SetState(pick, kMazeReached);
        for (size_t i = 0; i + 1 < neighbours.size(); ++i) {
            fine.Add(neighbours[i], kMazeVisited);
            fine.SetState(neighbours[i], kMazeReached);
            stack.push_back(neighbours[i]);
            ++counter;
        }
        current = pick;
        fine.Add(current, kMazeVisited);
        ++counter;
    }
}

namespace {

// Whether any fine cell of the size x size block at coarse cell (i, j) is blocked; fine cells
// beyond the grid (a box whose side rounds up to one more block) count as blocked.
bool BlockIsBlocked(const MazeGrid& fine, int i, int j, int size) {
    for (int y = j * size; y < j * size + size; ++y)
        for (int x = i * size; x < i * size + size; ++x)
            if (!fine.Inside(x, y) || fine.Has({x, y}, kMazeBlocked)) return true;
    return false;
}

// Coarse cells along a side: the box's side over the cell size, the reciprocal in single
// precision, never more than the fine cells along it (it may round up by one; cells beyond the
// fine grid are blocked).
int CoarseCells(float side, float reciprocal, int fineCells) {
    const float cells = std::trunc(side * reciprocal);
    return cells >= 0.0f ? static_cast<int>(std::min(cells, static_cast<float>(fineCells))) : 0;
}

}  // namespace

bool MetaMaze(const MazeGrid& fine, int32_t cellSize, const CellRegionBox& box, MazeResults& results) {
    const float reciprocal = cellSize > 0 ? 1.0f / static_cast<float>(cellSize) : 0.0f;
    const int cw = box.IsEmpty() ? 0 : CoarseCells(box.maxX - box.minX, reciprocal, fine.Width());
    const int ch = box.IsEmpty() ? 0 : CoarseCells(box.maxY - box.minY, reciprocal, fine.Height());
    MazeGrid maze(cw, ch, 0, kMazeReached);
    std::vector<MazeCell> free;
    for (int j = 0; j < maze.Height(); ++j) {
        for (int i = 0; i < maze.Width(); ++i) {
            const bool blocked = BlockIsBlocked(fine, i, j, cellSize);
            maze.SetFlags({i, j}, blocked ? 0xFF : 0xAF);  // walls and the spare bits always set
            if (!blocked) free.push_back({i, j});
        }
    }
    if (ch == 0 || free.empty()) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_WORLDGEN, "Couldn't generate any points for maze. Aborting.");
        return false;
    }
    ShufflePoints(std::span(free));
    MazeCell current = free.back();
    maze.Add(current, kMazeVisited);
    std::vector<MazeCell> stack, deadEnds, neighbours;
    uint64_t counter = 1;
    bool movedForward = true;
    while (!(stack.empty() && counter != 1)) {
        maze.FreeNeighbours(current, false, neighbours);
        maze.SetState(current, kMazeReached);
        if (neighbours.empty()) {
            if (stack.empty()) {
                std::fputs("cell_stack size is 0?!\n", stdout);
                break;
            }
            if (movedForward) deadEnds.push_back(current);
            current = stack.back();
            stack.pop_back();
            movedForward = false;
            continue;
        }
        ShufflePoints(std::span(neighbours));
        const MazeCell pick = neighbours.back();
        stack.push_back(current);
        maze.SetState(pick, kMazeReached);
        maze.OpenWall(current, pick);
        if (neighbours.size() >= 2) stack.push_back(current);
        current = pick;
        maze.Add(current, kMazeVisited);
        ++counter;
        movedForward = true;
    }

    // A dead end stays one only when the cell across from its opening, found on the flat index
    // (a step past a row's end lands in the next row), has exactly two walls. A cell is entered
    // forward once, so it is listed once at most.
    const int64_t cells = static_cast<int64_t>(cw) * ch;
    std::vector<bool> isDeadEnd(static_cast<size_t>(cells), false);
    for (const MazeCell& end : deadEnds) {
        const int64_t index = end.x + static_cast<int64_t>(cw) * end.y;
        const uint8_t open = maze.OpenSides(end);
        const int64_t across = open == kMazeWallLargerY    ? index - cw
                               : open == kMazeWallLargerX  ? index - 1
                               : open == kMazeWallSmallerY ? index + cw
                                                           : index + 1;
        bool keep = false;
        if (across >= 0 && across < cells) {
            const MazeCell other{static_cast<int32_t>(across % cw), static_cast<int32_t>(across / cw)};
            keep = std::popcount(static_cast<unsigned>(maze.Flags(other) & kMazeWalls)) == 2;
        }
        isDeadEnd[static_cast<size_t>(index)] = keep;
    }

    for (int k = 0; k < ch; ++k) {
        for (int l = 0; l < cw; ++l) {
            if (maze.Has({l, k}, kMazeBlocked)) continue;
            const int32_t key = maze.OpenSides({l, k});
            if (key == 0) continue;
            const bool deadEnd = isDeadEnd[static_cast<size_t>(l) + static_cast<size_t>(k) * cw];
            results[deadEnd ? -key : key].push_back(
                {static_cast<float>(l * cellSize), static_cast<float>(k * cellSize)});
        }
    }
    return true;
}

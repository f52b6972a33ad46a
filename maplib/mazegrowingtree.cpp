// The growing-tree maze on 2 x 2 cells of a region's fine grid. A frontier list grows from one
// start; each step takes one frontier cell, chosen by a power of a uniform draw so that a bias
// favours the newest (positive) or the oldest (negative) cells, and carves it into a passage
// when it touches exactly one passage, else walls it. Every cell enters the frontier once, so
// the loop ends.
#include <algorithm>
#include <bit>
#include <cmath>

#include "maplib/mazegrid.h"
#include "maplib/tilepainting.h"
#include "util/pcg32.h"

namespace {

constexpr int kTreeCell = 2;

// e^n for a whole n >= 0 by repeated squaring, in double precision (infinite when it overflows).
double PowerOfE(uint64_t n) {
    double result = 1.0, base = 2.718281828459045;
    for (; n; n >>= 1) {
        if (n & 1) result *= base;
        base *= base;
    }
    return result;
}

bool IsPassage(const MazeGrid& grid, int x, int y) { return grid.Inside(x, y) && grid.State({x, y}) == kMazePassage; }

// The passage neighbours inside the grid: smaller x 1, larger x 2, smaller y 4, larger y 8.
uint8_t PassageMask(const MazeGrid& grid, MazeCell c) {
    return static_cast<uint8_t>(IsPassage(grid, c.x - 1, c.y) | IsPassage(grid, c.x + 1, c.y) << 1 |
                                IsPassage(grid, c.x, c.y - 1) << 2 | IsPassage(grid, c.x, c.y + 1) << 3);
}

int PassageCount(const MazeGrid& grid, MazeCell c) { return std::popcount(PassageMask(grid, c)); }

// Whether a frontier cell may become a passage: it touches exactly one; kind 3 also keeps the
// two diagonal cells across from that passage free of passages.
bool MayCarve(const MazeGrid& grid, MazeCell c, int32_t kind) {
    const uint8_t mask = PassageMask(grid, c);
    if (std::popcount(mask) != 1) return false;
    if (kind != 3) return true;
    const int dx = mask == 1 ? 1 : mask == 2 ? -1 : 0;  // across from a passage along x
    const int dy = mask == 4 ? 1 : mask == 8 ? -1 : 0;  // across from a passage along y
    if (dx != 0) return !IsPassage(grid, c.x + dx, c.y - 1) && !IsPassage(grid, c.x + dx, c.y + 1);
    return !IsPassage(grid, c.x - 1, c.y + dy) && !IsPassage(grid, c.x + 1, c.y + dy);
}

// The cell's free neighbours become frontier cells, appended in shuffled order.
void Expand(MazeGrid& grid, MazeCell c, std::vector<MazeCell>& frontier) {
    std::vector<MazeCell> found;
    for (const MazeCell n :
         {MazeCell{c.x - 1, c.y}, MazeCell{c.x + 1, c.y}, MazeCell{c.x, c.y - 1}, MazeCell{c.x, c.y + 1}}) {
        if (!grid.Inside(n.x, n.y) || grid.Has(n, kMazeBlocked) || grid.State(n) != kMazeFree) continue;
        grid.SetState(n, kMazeFrontier);
        found.push_back(n);
    }
    ShufflePoints(std::span(found));
    frontier.insert(frontier.end(), found.begin(), found.end());
}

}  // namespace

size_t PickFrontierIndex(size_t n, int32_t bias) {
    const double power = PowerOfE(static_cast<uint64_t>(std::abs(static_cast<int64_t>(bias))));
    const double exponent = bias <= 0 ? power : 1.0 / power;
    const float u = static_cast<float>(pcg32_rand32()) * 0x1p-32f;
    const double r = std::pow(static_cast<double>(u), exponent);
    // Scaled by n, not n - 1: the newest cell is as likely as any other under bias 0 and the one
    // a positive bias leans to (by n - 1 it would only be taken when the draw is exactly 1).
    return n == 0 ? 0 : std::min(static_cast<size_t>(r * static_cast<double>(n)), n - 1);
}

void GrowingTreeMaze(MazeGrid& fine, int32_t kind, int32_t bias, MazeResults& results) {
    // Half the box's sides, truncated: exactly half the fine grid's, as halving a float is exact.
    MazeGrid tree(fine.Width() / kTreeCell, fine.Height() / kTreeCell, 0, 0);
    std::vector<MazeCell> free;
    for (int y = 0; y < tree.Height(); ++y) {
        for (int x = 0; x < tree.Width(); ++x) {
            bool blocked = false;
            for (int fy = y * kTreeCell; fy < (y + 1) * kTreeCell; ++fy)
                for (int fx = x * kTreeCell; fx < (x + 1) * kTreeCell; ++fx)
                    blocked = blocked || !fine.Inside(fx, fy) || fine.Has({fx, fy}, kMazeBlocked);
            const MazeCell corner{x * kTreeCell, y * kTreeCell};
            const uint8_t passage = kMazePassage;
            tree.SetState({x, y}, fine.Inside(corner.x, corner.y) ? fine.State(corner) : passage);
            if (blocked) tree.SetFlags({x, y}, kMazeBlocked | kMazeVisited);
            if (!blocked) free.push_back({x, y});
        }
    }
    if (free.empty()) return;
    ShufflePoints(std::span(free));
    std::vector<MazeCell> frontier;
    tree.SetState(free.front(), kMazePassage);
    Expand(tree, free.front(), frontier);

    while (!frontier.empty()) {
        const size_t index = PickFrontierIndex(frontier.size(), bias);
        const MazeCell c = frontier[index];
        frontier.erase(frontier.begin() + static_cast<std::ptrdiff_t>(index));
        if (MayCarve(tree, c, kind)) {
            tree.SetState(c, kMazePassage);
            Expand(tree, c, frontier);
        } else {
            tree.SetState(c, kMazeWall);
        }
    }

    for (int y = tree.Height() - 1; y >= 0; --y) {
        for (int x = 0; x < tree.Width(); ++x) {
            const MazeCell c{x, y};
            if (tree.State(c) != kMazePassage || PassageCount(tree, c) != 1) continue;
            const uint8_t mask = PassageMask(tree, c);
            const MazeCell n{x + (mask == 2) - (mask == 1), y + (mask == 8) - (mask == 4)};
            if (PassageCount(tree, n) == 2)
                results[0].push_back({static_cast<float>(kTreeCell * x), static_cast<float>(kTreeCell * y)});
        }
    }
    for (int y = 0; y < tree.Height(); ++y) {
        for (int x = 0; x < tree.Width(); ++x) {
            uint8_t state = tree.State({x, y});
            if (state == kMazeFree) state = kMazeWall;
            for (int fy = y * kTreeCell; fy < (y + 1) * kTreeCell; ++fy)
                for (int fx = x * kTreeCell; fx < (x + 1) * kTreeCell; ++fx)
                    if (fine.Inside(fx, fy)) fine.SetState({fx, fy}, state);
        }
    }
}

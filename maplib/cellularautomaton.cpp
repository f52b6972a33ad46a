/*
 * Grows levels outward from seed cells on a private grid and paints the result onto the tile map.
 * Seeds go into the current grid; each pass reads that grid, fills a second one of equal size and
 * swaps the two, and the final write looks up the current grid at each candidate tile. Seeding
 * therefore comes before the passes, and writing comes last.
 */
#include "maplib/cellularautomaton.h"

#include <algorithm>
#include <cmath>

#include "maplib/tileflags.h"
#include "maplib/tilepainting.h"
#include "util/pcg32.h"

namespace {
uint8_t StateOf(Tile cell) { return static_cast<uint8_t>(cell & 0xFF); }

std::unique_ptr<TileGrid> EmptyStates(int width, int height) {
    auto grid = std::make_unique<TileGrid>(width, height);
    std::fill(grid->Tiles(), grid->Tiles() + grid->CellCount(), Tile{0});
    return grid;
}
}  // namespace

// The node is held by reference and read again when seeding, so it must outlive this object.
CellularAutomaton::CellularAutomaton(const MapNode& node) : mNode(node) {
    mBox.Widen(node.polygon);
    mCurrent = EmptyStates(mBox.GridWidth(), mBox.GridHeight());
    mNext = EmptyStates(mBox.GridWidth(), mBox.GridHeight());
    CellRegionArea area;
    if (CellAreaOf(node, area)) mCandidates = CellRegionTiles(mBox, std::span(&area, 1));
}

void CellularAutomaton::SeedPoint(Vector2 p) {
    int x, y;
    if (mBox.LocalCell(p, Width(), Height(), x, y)) mCurrent->At(x, y) = kFixed;
}

void CellularAutomaton::Seed(int32_t mode, int32_t count) {
    if (mode == 1) {
        SeedPoint(mNode.centroid);
    } else if (mode == 2) {
        if (mNode.site) SeedPoint(Vector2(mNode.site->x, mNode.site->y));
    } else if (mode == 3) {
        const std::vector<Vector2>& outline = mNode.polygon;
        const Vector2 origin = Origin();
        for (size_t i = 0; i < outline.size(); ++i)
            DrawLineLowByte(*mCurrent, outline[i] - origin, outline[(i + 1) % outline.size()] - origin, kFixed, false,
                            false);
    } else {
        ShufflePoints(std::span(mCandidates));
        // A negative count is caught before the cast, which would turn it into a huge size and
        // seed every candidate.
        const size_t n = count > 0 ? std::min(static_cast<size_t>(count), mCandidates.size()) : 0;
        for (size_t i = 0; i < n; ++i) SeedPoint(mCandidates[i]);
    }
}

void CellularAutomaton::Run(int32_t iterations) {
    const int w = Width(), h = Height();
    for (int32_t pass = 0; pass < iterations; ++pass) {
        const TileGrid& current = *mCurrent;
        TileGrid& next = *mNext;
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) {
                const uint8_t s = StateOf(current.At(x, y));
                uint8_t result = s;
                if (s != kFixed) {
                    // Neighbours are read from the current grid alone, so growth reaches at most
                    // one cell further per pass. With m = 4 the draw is 0 to 3 and the result 4 to
                    // 1; a drawn 4 equals kFixed, so that cell is frozen from then on.
                    uint8_t m = 0;
                    for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, w - 1); ++nx)
                        for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, h - 1); ++ny)
                            if (nx != x || ny != y) m = std::max(m, StateOf(current.At(nx, ny)));
                    // A level uniformly from 1 to m; m is at least 3 here, so the bound is never 0.
                    if (m > 2) result = static_cast<uint8_t>(m - pcg32_boundedrand(m));
                }
                // Unchanged cells are copied too, because the other grid may still hold states
                // from an older pass.
                next.At(x, y) = result;
            }
        }
        std::swap(mCurrent, mNext);
    }
}

void CellularAutomaton::WriteTiles(TileGrid& tiles, TileGrid& flags) const {
    for (const Vector2& p : mCandidates) {
        // Offsets are tested before truncation: -0.7 is refused here, though LocalCell would
        // truncate it to cell 0.
        const float lx = p.x - mBox.minX, ly = p.y - mBox.minY;
        if (!(lx >= 0.0f && ly >= 0.0f && lx < static_cast<float>(Width()) && ly < static_cast<float>(Height())))
            continue;
        const uint8_t s = State(static_cast<int>(lx), static_cast<int>(ly));
        if (s == 0) continue;
        const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
        if (!tiles.IsInside(x, y) || !flags.IsInside(x, y)) continue;
        tiles.At(x, y) = static_cast<Tile>(s + 1);
        flags.At(x, y) = WithTileFlag(flags.At(x, y), kTileFlagReserved, false);
    }
}

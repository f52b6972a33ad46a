#pragma once
// The two-dimensional grid of 16-bit cells behind every world map: tile types, tile flags,
// node ids, navigation and every world-generation map. Cells are kept in whole 16 x 16 regions
// so that a region's sixteen rows can be copied without leaving the array, also in the last
// region row and column; the grid's text form (the "VRSN" string) is how scripts save, load
// and pass maps.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "maplib/tile.h"

class TileGrid {
public:
    static constexpr int kRegionSize = 16;
    static constexpr size_t kRegionTiles = size_t{kRegionSize} * kRegionSize;

    // A region's column and row, counted in regions.
    struct RegionIndex {
        int32_t x = 0;
        int32_t y = 0;
    };

    // A grid of width x height cells, every one (spare cells included) kNoTile. A negative
    // size, or one whose region-rounded cell count does not fit a signed 32-bit index, is
    // reported and gives an empty 0 x 0 grid.
    TileGrid(int width, int height);
    ~TileGrid() = default;
    // Owners hold grids by pointer and replace them to resize; a grid is never copied.
    TileGrid(const TileGrid&) = delete;
    TileGrid& operator=(const TileGrid&) = delete;

    int Width() const { return mWidth; }
    int Height() const { return mHeight; }
    int RegionsAcross() const { return mRegionsAcross; }
    int RegionsDown() const { return mRegionsDown; }
    // Cells allocated: whole regions, at least Width() x Height().
    size_t CellCount() const { return mTiles.size(); }
    bool IsInside(int x, int y) const {
        return static_cast<uint32_t>(x) < static_cast<uint32_t>(mWidth) &&
               static_cast<uint32_t>(y) < static_cast<uint32_t>(mHeight);
    }

    // Row-major cells, (x, y) at x + y * Width(). Unchecked: owners check their coordinates.
    Tile* Tiles() { return mTiles.data(); }
    const Tile* Tiles() const { return mTiles.data(); }
    Tile& At(int x, int y) { return mTiles[static_cast<size_t>(x) + static_cast<size_t>(y) * mWidth]; }
    Tile At(int x, int y) const { return mTiles[static_cast<size_t>(x) + static_cast<size_t>(y) * mWidth]; }

    // One region's tiles and a buffer of its rows without gaps, tile (c, r) at c + r * 16. The
    // rows lie at the grid's row stride: a region of the last column of a grid whose width is no
    // multiple of 16 runs on into the next grid rows. An index outside the grid's regions (it
    // may come from another machine) copies nothing and is reported once per grid.
    void GetRegionTiles(const RegionIndex& region, std::span<Tile, kRegionTiles> buffer) const;
    void SetRegionTiles(const RegionIndex& region, std::span<const Tile, kRegionTiles> buffer);

    // Base64 of "VRSN", a zero byte, the version 1 as a little-endian 32-bit value, then the
    // Width() x Height() cells in index order as little-endian 16-bit values. The text carries
    // no size: a reader must own a grid of the writer's size.
    std::string GetStringEncode() const;
    // Loads the cells from a text of GetStringEncode; the grid keeps its size. A text without the
    // header or with version 0 is reported ("version > 0") and changes nothing; a version-1 text
    // of the wrong length is reported, and a longer one loads its first cells while a shorter
    // one changes nothing. A later version changes nothing. True when cells were loaded.
    bool SetFromString(std::string_view text);

    // Masks of neighbour bits (maplib/tile.h) of the neighbours inside the grid whose cell equals
    // tile; is a land tile; is not an invalid tile (as the installed TileGroupManager answers).
    uint8_t GetMatchingNeighbourMask(Tile tile, int x, int y) const;
    uint8_t GetLandNeighbourMask(int x, int y) const;
    uint8_t GetValidNeighbourMask(int x, int y) const;

    // The 2 x 2 block (x, y), (x + 1, y), (x + 1, y + 1), (x, y + 1) as bits 1, 2, 4, 8 of the
    // cells equal to tile; cells outside the grid, and (x, y) itself at x = 0, read as 0. With a
    // priority map (tile type -> layer priority, missing = 0), when the block's lowest-priority
    // cell holds tile, every cell of non-zero priority is added: the lowest layer fills the block
    // under the higher ones.
    uint8_t GetCornerMask(Tile tile, int x, int y, const std::map<Tile, int32_t>* priorities) const;

private:
    void SetSize(int width, int height);
    template <typename Test>
    uint8_t NeighbourMask(int x, int y, Test test) const;
    // The index of the region's first tile; none (reported once) for an index outside the grid.
    bool RegionStart(const RegionIndex& region, size_t& start) const;

    int32_t mRegionsAcross = 0;
    int32_t mRegionsDown = 0;
    int32_t mRegionWidth = 0;
    int32_t mRegionHeight = 0;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    std::vector<Tile> mTiles;
    mutable bool mBadRegionReported = false;
};

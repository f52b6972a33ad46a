/*
 * Keeps a map's cells in one row-major array and works on it in three ways: copying 16 x 16
 * regions, writing and loading a Base64 text, and building bit masks of the cells around a
 * position. SetSize fixes size and allocation in the constructor, and the other methods index with
 * the resulting width as stride. The array is rounded up to whole regions, which gives region
 * copies room past the last cells, while the text and the masks cover Width() x Height().
 */
#include "maplib/tilegrid.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "maplib/tilegroupmanager.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "util/compressedstring.h"

namespace {
constexpr char kHeader[5] = {'V', 'R', 'S', 'N', '\0'};
// Five bytes of tag, its zero included, and four of version: the cells start at byte 9.
constexpr size_t kHeaderSize = sizeof kHeader + sizeof(uint32_t);
constexpr uint32_t kVersion = 1;
}  // namespace

TileGrid::TileGrid(int width, int height) { SetSize(width, height); }

void TileGrid::SetSize(int width, int height) {
    // Whole regions in integers: a float ceiling loses cells once sizes pass 2^24.
    const int64_t across = width >= 0 ? (int64_t{width} + kRegionSize - 1) / kRegionSize : 0;
    const int64_t down = height >= 0 ? (int64_t{height} + kRegionSize - 1) / kRegionSize : 0;
    // Each rounded side is at most 2^31, so the product fits 64 bits and can be compared with the
    // limit. 100 x 50 cells make 7 x 4 regions, 112 x 64 = 7168 cells.
    const int64_t cells = across * kRegionSize * down * kRegionSize;
    const bool sizeValid = width >= 0 && height >= 0;
    const bool cellsFit = cells <= INT_MAX;
    ORVU_ASSERT(sizeValid);
    ORVU_ASSERT(cellsFit);
    if (!sizeValid || !cellsFit) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "TileGrid: a size of %d x %d cannot be held, the grid is empty",
            width, height);
        // With both sides 0 the lines below give no regions and an empty array, so RegionStart
        // then refuses every index.
        width = height = 0;
    }
    mWidth = width;
    mHeight = height;
    mRegionWidth = mRegionHeight = kRegionSize;
    mRegionsAcross = (width + kRegionSize - 1) / kRegionSize;
    mRegionsDown = (height + kRegionSize - 1) / kRegionSize;
    mTiles.assign(static_cast<size_t>(mRegionsAcross) * kRegionSize * mRegionsDown * kRegionSize, kNoTile);
}

bool TileGrid::RegionStart(const RegionIndex& region, size_t& start) const {
    if (region.x < 0 || region.x >= mRegionsAcross || region.y < 0 || region.y >= mRegionsDown) {
        if (!mBadRegionReported)
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "TileGrid: region (%d, %d) lies outside the %d x %d regions",
                region.x, region.y, mRegionsAcross, mRegionsDown);
        mBadRegionReported = true;
        return false;
    }
    // The stride is the grid's width, not the rounded one: region (6, 3) of a 100 x 50 grid starts
    // at 3 * 16 * 100 + 96 = 4896 and its last cell is 6411, inside the 7168 allocated.
    start = static_cast<size_t>(region.y) * mRegionHeight * mWidth + static_cast<size_t>(region.x) * mRegionWidth;
    return true;
}

void TileGrid::GetRegionTiles(const RegionIndex& region, std::span<Tile, kRegionTiles> buffer) const {
    size_t start = 0;
    if (!RegionStart(region, start)) return;
    // Regions are always kRegionSize square: rows of a known length copy without a call. The
    // source and its stride are read once: the copies would otherwise make the compiler read them
    // again for every row.
    const Tile* from = mTiles.data() + start;
    const size_t stride = static_cast<size_t>(mWidth);
    Tile* to = buffer.data();
#pragma GCC unroll 16
    for (size_t row = 0; row < kRegionSize; ++row, from += stride, to += kRegionSize)
        std::memcpy(to, from, sizeof(Tile) * kRegionSize);
}

// In a grid 100 wide, region column 6 begins at cell 96, so buffer columns 4 to 15 are written to
// cells 0 to 11 of the next grid row.
void TileGrid::SetRegionTiles(const RegionIndex& region, std::span<const Tile, kRegionTiles> buffer) {
    size_t start = 0;
    if (!RegionStart(region, start)) return;
    Tile* to = mTiles.data() + start;
    const size_t stride = static_cast<size_t>(mWidth);
    const Tile* from = buffer.data();
    for (size_t row = 0; row < kRegionSize; ++row, from += kRegionSize, to += stride)
        std::memcpy(to, from, sizeof(Tile) * kRegionSize);
}

std::string TileGrid::GetStringEncode() const {
    const size_t count = static_cast<size_t>(mWidth) * mHeight;
    std::vector<uint8_t> payload(kHeaderSize + 2 * count);
    std::memcpy(payload.data(), kHeader, sizeof kHeader);
    for (int i = 0; i < 4; ++i) payload[sizeof kHeader + i] = static_cast<uint8_t>(kVersion >> (8 * i));
    uint8_t* out = payload.data() + kHeaderSize;
    for (size_t i = 0; i < count; ++i) {
        *out++ = static_cast<uint8_t>(mTiles[i]);
        *out++ = static_cast<uint8_t>(mTiles[i] >> 8);
    }
    return Base64Encode(payload.data(), payload.size());
}

bool TileGrid::SetFromString(std::string_view text) {
    const std::vector<uint8_t> payload = Base64Decode(text);
    // Stays 0 for a text that is too short or has another tag, so one test of the version refuses
    // both.
    uint32_t version = 0;
    if (payload.size() >= kHeaderSize && std::memcmp(payload.data(), kHeader, sizeof kHeader) == 0) {
        for (int i = 0; i < 4; ++i) version |= uint32_t{payload[sizeof kHeader + i]} << (8 * i);
    }
    ORVU_ASSERT(version > 0);
    if (version != kVersion) return false;

    const size_t count = static_cast<size_t>(mWidth) * mHeight;
    // Version 1 can only come from a full header, so this does not go below zero.
    const size_t available = payload.size() - kHeaderSize;
    if (available != 2 * count) {
        ::ReportAssertFailure("decoded_string.length() == offset + mWidth * mHeight * sizeof( Tile )", __LINE__,
                              __FILE__);
        // A short text belongs to another grid: loading part of it would mix two maps.
        if (available < 2 * count) return false;
    }
    // Every refusal lies before the first write, so a failed load leaves the grid as it was.
    const uint8_t* in = payload.data() + kHeaderSize;
    for (size_t i = 0; i < count; ++i, in += 2) mTiles[i] = static_cast<Tile>(in[0] | in[1] << 8);
    return true;
}

template <typename Test>
uint8_t TileGrid::NeighbourMask(int x, int y, Test test) const {
    struct Offset {
        int dx, dy;
        uint8_t bit;
    };
    static constexpr Offset kOffsets[8] = {
        {0, -1, kNeighbourW},  {1, 0, kNeighbourN},  {0, 1, kNeighbourE},   {-1, 0, kNeighbourS},
        {1, -1, kNeighbourNW}, {1, 1, kNeighbourNE}, {-1, 1, kNeighbourSE}, {-1, -1, kNeighbourSW},
    };
    uint8_t mask = 0;
    for (const Offset& o : kOffsets) {
        const int nx = x + o.dx, ny = y + o.dy;
        // At does not check its index, so IsInside has to come first. From (0, 0) just the N, E
        // and NE cells can be inside, so the mask is at most 0x26.
        if (IsInside(nx, ny) && test(At(nx, ny))) mask |= o.bit;
    }
    return mask;
}

uint8_t TileGrid::GetMatchingNeighbourMask(Tile tile, int x, int y) const {
    return NeighbourMask(x, y, [tile](Tile cell) { return cell == tile; });
}

uint8_t TileGrid::GetLandNeighbourMask(int x, int y) const {
    const TileGroupManager& groups = GetTileGroupManager();
    return NeighbourMask(x, y, [&groups](Tile cell) { return groups.IsLandTile(cell); });
}

uint8_t TileGrid::GetValidNeighbourMask(int x, int y) const {
    const TileGroupManager& groups = GetTileGroupManager();
    return NeighbourMask(x, y, [&groups](Tile cell) { return !groups.IsInvalidTile(cell); });
}

uint8_t TileGrid::GetCornerMask(Tile tile, int x, int y, const std::map<Tile, int32_t>* priorities) const {
    const int cx[4] = {x, x + 1, x + 1, x};
    const int cy[4] = {y, y, y + 1, y + 1};
    Tile cells[4];
    uint8_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        // At column 0 the block's own cell reads as 0 like one outside the grid: the ground
        // layers' masks were made with it.
        const bool readable = IsInside(cx[i], cy[i]) && (i != 0 || x > 0);
        cells[i] = readable ? At(cx[i], cy[i]) : 0;
        if (cells[i] == tile) mask |= 1 << i;
    }
    // Priorities cannot change an empty or a full mask.
    if (mask == 0 || mask == 15 || !priorities) return mask;

    int32_t priority[4];
    int lowest = 0;
    int32_t lowestPriority = 100;
    for (int i = 0; i < 4; ++i) {
        auto found = priorities->find(cells[i]);
        priority[i] = found == priorities->end() ? 0 : found->second;
        // Among equally low cells the first in bit order wins.
        if (priority[i] < lowestPriority) {
            lowestPriority = priority[i];
            lowest = i;
        }
    }
    // Take priority 1 for tile 5, 2 for tile 7 and the block 5, 7, 7, 5 in bit order. For tile 5
    // the mask 9 grows to 15; for tile 7 the lowest cell differs and the mask stays 6.
    if (cells[lowest] != tile) return mask;
    for (int i = 0; i < 4; ++i)
        if (priority[i] != 0) mask |= 1 << i;
    return mask;
}

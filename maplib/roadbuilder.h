#pragma once
// The road builder: collects a road's control points (optionally with noise-driven detours),
// keeps the strips and the box of every road it has generated, and paints a road's outline into
// a tile map. The road manager derives from it to draw the strips; world generation uses one on
// its own to paint its roads into the generated map.
#include <cstdint>
#include <vector>

#include "maplib/splinevb.h"
#include "maplib/tile.h"
#include "maplib/tilegrid.h"
#include "mathlib/aabb.h"
#include "mathlib/vector.h"

class RoadBuilder {
public:
    // The flags bit a painted road leaves in every cell it crosses.
    static constexpr Tile kRoadFlag = 0x2000;
    // At most this many detours go in front of one smoothed point.
    static constexpr int kMaxDetours = 4096;

    RoadBuilder() = default;
    virtual ~RoadBuilder() = default;
    RoadBuilder(const RoadBuilder&) = delete;
    RoadBuilder& operator=(const RoadBuilder&) = delete;

    // Starts the next road: an empty box and empty strips, then OnBeginRoad.
    void BeginRoad();
    // Appends a point of the road being built; a NaN coordinate is reported and kept.
    void AddControlPoint(Vector2 p);
    // Appends the point after detours that wander towards it from the last point, each a noisy
    // distance further on and pushed sideways by the noise; the last lies more than 8 before it.
    void AddSmoothedControlPoint(Vector2 p);
    // Replaces the current road's strips by those of its control points (width scale 1) and
    // grows its box. The control points stay. Before the first BeginRoad it is reported and does
    // nothing.
    void GenerateVB(int32_t iterations, const RoadWidths& widths, bool wobble);
    // Paints the outline of the road of the control points into the grids, then clears the
    // points: every cell it crosses gets kRoadFlag in flags, and impassable tiles among them
    // become roadTile. Points are world positions of a map centred on the origin, 4 units a tile.
    void RasteriseRoad(TileGrid& tiles, TileGrid& flags, Tile roadTile, const RoadWidths& widths);
    // Marks every cell the segment crosses, in tile coordinates, as RasteriseRoad does. The parts
    // of the line outside either grid are dropped; a line with a non-finite end marks nothing.
    static void RasteriseLine(TileGrid& tiles, TileGrid& flags, Vector2 from, Vector2 to, Tile roadTile);

    const std::vector<Vector2>& GetControlPoints() const { return mControlPoints; }
    int32_t GetCurrentRoad() const { return mCurrentRoad; }
    const std::vector<AABB>& GetRoadVisData() const { return mRoadVisData; }
    const std::vector<SplineVB::Strips>& GetRoadRawData() const { return mRoadRawData; }

protected:
    virtual void OnBeginRoad() {}

    std::vector<Vector2> mControlPoints;
    int32_t mCurrentRoad = -1;
    std::vector<AABB> mRoadVisData;              // per road, the box of its edge vertices
    std::vector<SplineVB::Strips> mRoadRawData;  // per road, the strips of its last generation
};

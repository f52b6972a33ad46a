#pragma once
// The wall records a world collision mesh builds a chunk from: straight walls along a tile edge
// (set in from it), which merge across consecutive tiles, and diagonal bevels in tile corners.
// Each becomes one upright quad, two triangles, standing on the ground plane. Offsets are in
// tiles from the tile's low corner; a tile is 4 world units, placed from the map's origin.
#include <cstdint>

class btTriangleMesh;

enum WallOrientation {
    WallOrientation_AlongX = 0,  // constant z, running along x
    WallOrientation_AlongZ = 1,  // constant x, running along z
    WallOrientation_Diagonal = 2,
};

class WallSegment {
public:
    static constexpr float kTileSize = 4.0f;

    WallSegment(uint32_t x, uint32_t y) : mX(x), mY(y) {}
    virtual ~WallSegment() = default;
    // Adds the triangles (A, B, C) and (D, C, B) of the quad with A, B its foot and C, D the
    // points height above them, without sharing vertices.
    virtual void AddToMesh(btTriangleMesh& mesh, WallOrientation orientation, float originX, float originZ,
                           float height) const = 0;

    uint32_t mX;  // tile column
    uint32_t mY;  // tile row

protected:
    static void AddQuad(btTriangleMesh& mesh, float x0, float z0, float x1, float z1, float height);
};

class StraightWall : public WallSegment {
public:
    StraightWall(uint32_t x, uint32_t y, float startX, float startZ, uint32_t endTile, float endOffset)
        : WallSegment(x, y), mStartX(startX), mStartZ(startZ), mEndTile(endTile), mEndOffset(endOffset) {}
    void AddToMesh(btTriangleMesh& mesh, WallOrientation orientation, float originX, float originZ,
                   float height) const override;

    float mStartX;
    float mStartZ;
    // The last row of a wall along z, the last column of a wall along x, and the offset in it.
    uint32_t mEndTile;
    float mEndOffset;
};

class DiagonalWall : public WallSegment {
public:
    DiagonalWall(uint32_t x, uint32_t y, float x0, float z0, float x1, float z1)
        : WallSegment(x, y), mX0(x0), mZ0(z0), mX1(x1), mZ1(z1) {}
    void AddToMesh(btTriangleMesh& mesh, WallOrientation orientation, float originX, float originZ,
                   float height) const override;

    float mX0;
    float mZ0;
    float mX1;
    float mZ1;
};

#pragma once
// Static collision walls along chosen tile edges of the world map, such as where the ground falls
// off. Every tile that passes the has-collision test gets low upright walls, set in from its edge
// by the wall distance, on the sides where a neighbour passes the is-colliding test, with bevels
// in the corners. The grid is cut into square chunks of tiles; a chunk with walls is one static
// Bullet body over a triangle mesh carrying the map's entity, so a tile change rebuilds only the
// chunks around it, and only when the map asks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "maplib/tile.h"
#include "simlib/wallsegment.h"

class btBvhTriangleMeshShape;
class btDefaultMotionState;
class btDiscreteDynamicsWorld;
class btRigidBody;
class btTriangleMesh;
class Entity;
class TileGrid;
class TileGroup;

class WorldCollisionMesh {
public:
    static constexpr float kWallHeight = 2.0f;

    // Takes the two tile groups from the tile group manager; an id that names none is reported
    // and the mesh then builds nothing. wallDistance is in tiles, 0 to 0.5.
    WorldCollisionMesh(uint16_t group, uint32_t hasCollisionGroup, bool hasCollisionExpected, uint32_t collidingGroup,
                       bool collidingExpected, float wallDistance, uint16_t chunkSize, btDiscreteDynamicsWorld& world);
    ~WorldCollisionMesh();
    WorldCollisionMesh(const WorldCollisionMesh&) = delete;
    WorldCollisionMesh& operator=(const WorldCollisionMesh&) = delete;

    // Keeps the grid (not owned; null for none) and the entity the walls carry, then Rebuild.
    void SetMap(const TileGrid* tiles, Entity* mapEntity);
    // Keeps them without building anything.
    void AttachMap(const TileGrid* tiles, Entity* mapEntity);
    // Throws every chunk away and builds them all from the grid (none without a grid).
    void Rebuild();
    // Clear, then chunk tables for the grid, all empty; the dirty list is emptied too, since its
    // chunks may lie outside the new tables and the full build that follows covers them.
    void Init();
    // Takes every chunk body out of the dynamics world and deletes it with its shape and mesh.
    void Clear();
    void BuildAllChunks();
    void RebuildChunk(uint32_t cx, uint32_t cz);

    // Marks the chunks a tile change may affect (one to four); builds nothing.
    void OnTileChanged(int x, int y, Tile oldTile, Tile newTile);
    // Whether the change alters has-collision membership, or is-colliding membership of a tile
    // with a has-collision neighbour (membership alone: the expected values are not applied).
    bool TileChangeAffectsCollision(int x, int y, Tile oldTile, Tile newTile) const;
    // Chunks outside the chunk grid and chunks already listed are ignored.
    void MarkChunkDirty(int32_t cx, int32_t cz);
    void RebuildDirtyChunks();

    // The walls of one chunk as triangles; false when it has none.
    bool BuildChunkMesh(uint32_t cx, uint32_t cz, btTriangleMesh& mesh);
    // Sorts a straight list (0 and 1: along z, by column then row; 2 and 3: along x, by row then
    // column) and joins walls that continue each other in the next tile into one.
    static void MergeWalls(std::vector<StraightWall>& walls, int list);

    bool IsUsable() const { return mHasCollision && mIsColliding; }
    uint32_t GetChunkSize() const { return mChunkSize; }
    uint32_t GetChunksAcross() const { return mChunksAcross; }
    uint32_t GetChunksDown() const { return mChunksDown; }
    size_t GetChunkCount() const { return mChunks.size(); }
    // Null while the chunk has no walls.
    const btRigidBody* GetChunkBody(size_t index) const;
    const btTriangleMesh* GetChunkMesh(size_t index) const;
    const std::vector<std::pair<int32_t, int32_t>>& GetDirtyChunks() const { return mDirtyChunks; }

private:
    struct Chunk {
        std::unique_ptr<btTriangleMesh> mesh;
        std::unique_ptr<btBvhTriangleMeshShape> shape;
        std::unique_ptr<btDefaultMotionState> motionState;
        std::unique_ptr<btRigidBody> body;
    };
    struct WallLists {
        std::vector<StraightWall> straight[4];
        std::vector<DiagonalWall> diagonal[4];
    };

    void ReleaseChunk(Chunk& chunk);
    bool HasCollision(Tile tile) const;
    bool IsColliding(int x, int y) const;
    // Fills the wall lists with the chunk's merged walls; false when there are none.
    bool CollectChunkWalls(uint32_t cx, uint32_t cz);
    void AddTileWalls(uint32_t x, uint32_t y);
    void AddCollectedWalls(btTriangleMesh& mesh) const;

    uint32_t mChunkSize;
    uint32_t mChunksAcross = 0;
    uint32_t mChunksDown = 0;
    btDiscreteDynamicsWorld& mWorld;
    const TileGrid* mTiles = nullptr;
    uint16_t mGroup;
    Entity* mMapEntity = nullptr;
    float mWallDistance;
    const TileGroup* mHasCollision;
    bool mHasCollisionExpected;
    const TileGroup* mIsColliding;
    bool mIsCollidingExpected;
    // One entry per chunk, cx + cz * chunks across; the count is the full product.
    std::vector<Chunk> mChunks;
    std::vector<std::pair<int32_t, int32_t>> mDirtyChunks;
    std::vector<bool> mDirtyMarks;  // per chunk: listed in mDirtyChunks
    WallLists mScratch;             // the chunk being built; kept to reuse its memory
};

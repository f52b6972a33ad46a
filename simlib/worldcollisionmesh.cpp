/*
 * Keeps one static rigid body per chunk of a tile map in step with the tiles. SetMap, or AttachMap
 * followed by Rebuild, stores the grid, sizes the chunk tables in Init and builds each chunk
 * through RebuildChunk. Later edits go through OnTileChanged, which only lists affected chunks;
 * the bodies stay as they were until RebuildDirtyChunks works through the list. The chunk table,
 * the dirty list and its marks share the indexing set by Init, so a grid of another size needs a
 * Rebuild before its changes are reported.
 */
#include "simlib/worldcollisionmesh.h"

#include <btBulletDynamicsCommon.h>

#include <cmath>

#include "maplib/tilegrid.h"
#include "maplib/tilegroupmanager.h"
#include "systemlib/assert.h"

WorldCollisionMesh::WorldCollisionMesh(uint16_t group, uint32_t hasCollisionGroup, bool hasCollisionExpected,
                                       uint32_t collidingGroup, bool collidingExpected, float wallDistance,
                                       uint16_t chunkSize, btDiscreteDynamicsWorld& world)
    : mChunkSize(chunkSize),
      mWorld(world),
      mGroup(group),
      mWallDistance(wallDistance),
      mHasCollision(GetTileGroupManager().FindGroup(hasCollisionGroup)),
      mHasCollisionExpected(hasCollisionExpected),
      mIsColliding(GetTileGroupManager().FindGroup(collidingGroup)),
      mIsCollidingExpected(collidingExpected) {
    ORVU_ASSERT_TEXT(mHasCollision != nullptr, "mHasCollision != NULL && \"mShouldHaveFalloffTest cannot be NULL\"");
    ORVU_ASSERT_TEXT(mIsColliding != nullptr, "mIsColliding != NULL && \"mNeighborNeedsFalloff cannot be NULL\"");
}

// Clear takes the bodies out of the dynamics world, so that world must outlive this object.
WorldCollisionMesh::~WorldCollisionMesh() { Clear(); }

void WorldCollisionMesh::SetMap(const TileGrid* tiles, Entity* mapEntity) {
    AttachMap(tiles, mapEntity);
    Rebuild();
}

// Until Rebuild runs, the chunk tables keep the earlier grid's dimensions and bodies already built
// still carry the earlier entity.
void WorldCollisionMesh::AttachMap(const TileGrid* tiles, Entity* mapEntity) {
    mTiles = tiles;
    mMapEntity = mapEntity;
}

void WorldCollisionMesh::Rebuild() {
    Init();
    BuildAllChunks();
}

void WorldCollisionMesh::Init() {
    Clear();
    mChunksAcross = mChunksDown = 0;
    if (mTiles && mChunkSize > 0 && IsUsable()) {
        // Rounds up so a partial chunk at the far edge counts: 425 tiles in chunks of 16 give 440
        // / 16 = 27 chunks, the last covering 9 tiles. Without a grid, a chunk size or both groups
        // the counts stay 0 and the build loops do nothing.
        mChunksAcross = (static_cast<uint32_t>(mTiles->Width()) + mChunkSize - 1) / mChunkSize;
        mChunksDown = (static_cast<uint32_t>(mTiles->Height()) + mChunkSize - 1) / mChunkSize;
    }
    const size_t count = static_cast<size_t>(mChunksAcross) * mChunksDown;
    mChunks.resize(count);
    mDirtyChunks.clear();
    mDirtyMarks.assign(count, false);
}

void WorldCollisionMesh::ReleaseChunk(Chunk& chunk) {
    // The body points to its motion state and shape, and the shape to the mesh, so each is
    // destroyed before what it uses, and the world lets go of the body first.
    if (chunk.body) mWorld.removeRigidBody(chunk.body.get());
    chunk.body.reset();
    chunk.motionState.reset();
    chunk.shape.reset();
    chunk.mesh.reset();
}

void WorldCollisionMesh::Clear() {
    for (Chunk& chunk : mChunks) ReleaseChunk(chunk);
    mChunks.clear();
}

void WorldCollisionMesh::BuildAllChunks() {
    for (uint32_t cz = 0; cz < mChunksDown; ++cz)
        for (uint32_t cx = 0; cx < mChunksAcross; ++cx) RebuildChunk(cx, cz);
}

void WorldCollisionMesh::RebuildChunk(uint32_t cx, uint32_t cz) {
    if (cx >= mChunksAcross || cz >= mChunksDown) return;
    Chunk& chunk = mChunks[cx + static_cast<size_t>(cz) * mChunksAcross];
    ReleaseChunk(chunk);
    // A chunk without walls stops here with its four pointers null, already emptied by
    // ReleaseChunk.
    if (!CollectChunkWalls(cx, cz)) return;
    // 32-bit indices, 4-component vertices.
    chunk.mesh = std::make_unique<btTriangleMesh>(true, true);
    AddCollectedWalls(*chunk.mesh);
    // The shape builds its bounding tree from the triangles in its constructor, so the mesh must
    // be filled before this.
    chunk.shape = std::make_unique<btBvhTriangleMeshShape>(chunk.mesh.get(), true, true);
    chunk.motionState = std::make_unique<btDefaultMotionState>(btTransform::getIdentity());
    btRigidBody::btRigidBodyConstructionInfo info(0, chunk.motionState.get(), chunk.shape.get(), btVector3(0, 0, 0));
    chunk.body = std::make_unique<btRigidBody>(info);
    chunk.body->setMassProps(0, btVector3(0, 0, 0));
    chunk.body->setUserPointer(mMapEntity);
    // Mask -1 sets every filter bit, which leaves the choice of what hits the walls to the other
    // body's mask.
    mWorld.addRigidBody(chunk.body.get(), mGroup, -1);
}

bool WorldCollisionMesh::TileChangeAffectsCollision(int x, int y, Tile oldTile, Tile newTile) const {
    if (!IsUsable()) return false;
    // Comparing old with new membership needs no expected value, as inverting both sides would not
    // change whether they differ.
    if (mHasCollision->Contains(oldTile) != mHasCollision->Contains(newTile)) return true;
    if (mIsColliding->Contains(oldTile) == mIsColliding->Contains(newTile) || !mTiles) return false;
    // The tile's own walls are unaffected here; what matters is its role as a neighbour. Diagonal
    // neighbours count too, because they can cause bevels.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if ((dx || dy) && mTiles->IsInside(x + dx, y + dy) && mHasCollision->Contains(mTiles->At(x + dx, y + dy)))
                return true;
    return false;
}

void WorldCollisionMesh::OnTileChanged(int x, int y, Tile oldTile, Tile newTile) {
    if (mChunkSize == 0 || !TileChangeAffectsCollision(x, y, oldTile, newTile)) return;
    const float size = static_cast<float>(mChunkSize);
    // Rounds down, so tile -1 falls in chunk -1, which MarkChunkDirty ignores, and not in chunk 0.
    auto chunkOf = [size](int tile) { return static_cast<int32_t>(std::floor(static_cast<float>(tile) / size)); };
    const int32_t cx = chunkOf(x), cz = chunkOf(y);
    MarkChunkDirty(cx, cz);
    // A tile on a chunk border also shapes walls in the chunk next door. With chunks of 16, tile
    // 16 is in chunk 1 and its neighbour 15 gives chunk 0; tile 20 has both neighbours in chunk 1,
    // so nx stays equal to cx and nothing more is marked.
    int32_t nx = chunkOf(x - 1);
    if (nx == cx) nx = chunkOf(x + 1);
    if (nx != cx) MarkChunkDirty(nx, cz);
    int32_t nz = chunkOf(y - 1);
    if (nz == cz) nz = chunkOf(y + 1);
    if (nz != cz) MarkChunkDirty(cx, nz);
    if (nx != cx && nz != cz) MarkChunkDirty(nx, nz);
}

void WorldCollisionMesh::MarkChunkDirty(int32_t cx, int32_t cz) {
    if (cx < 0 || cz < 0 || static_cast<uint32_t>(cx) >= mChunksAcross || static_cast<uint32_t>(cz) >= mChunksDown)
        return;
    const size_t index = static_cast<size_t>(cx) + static_cast<size_t>(cz) * mChunksAcross;
    // The mark keeps the list free of duplicates without searching it, so many edits in one chunk
    // cost one rebuild.
    if (mDirtyMarks[index]) return;
    mDirtyMarks[index] = true;
    mDirtyChunks.emplace_back(cx, cz);
}

void WorldCollisionMesh::RebuildDirtyChunks() {
    for (const auto& [cx, cz] : mDirtyChunks) {
        RebuildChunk(static_cast<uint32_t>(cx), static_cast<uint32_t>(cz));
        // The index needs no check, since MarkChunkDirty listed only chunks inside the tables and
        // Init empties the list when it resizes them. Clearing the mark lets the chunk be listed
        // again.
        mDirtyMarks[static_cast<size_t>(cx) + static_cast<size_t>(cz) * mChunksAcross] = false;
    }
    mDirtyChunks.clear();
}

const btRigidBody* WorldCollisionMesh::GetChunkBody(size_t index) const {
    return index < mChunks.size() ? mChunks[index].body.get() : nullptr;
}

const btTriangleMesh* WorldCollisionMesh::GetChunkMesh(size_t index) const {
    return index < mChunks.size() ? mChunks[index].mesh.get() : nullptr;
}

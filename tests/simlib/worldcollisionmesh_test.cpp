// The world collision mesh: golden walls of single tiles and rows, merged per chunk, the chunks a
// tile change marks, and chunk bodies coming and going.
#include "simlib/worldcollisionmesh.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "maplib/tilegrid.h"
#include "maplib/tilegroupmanager.h"
#include "simlib/physicsworld.h"
#include "support/test_support.h"

namespace {

// A wall's foot from (u0, v0) to (u1, v1), in tiles from the grid's low corner.
struct Wall {
    // Tile (1, 1) spans 1 to 2 on both axes. The order of the two ends counts, as the cases
    // compare them one by one.
    float u0, v0, u1, v1;
};

std::ostream& operator<<(std::ostream& out, const Wall& w) {
    return out << "{" << w.u0 << ", " << w.v0 << ", " << w.u1 << ", " << w.v1 << "}";
}

// Builds a mesh from rows of digits and reads the Bullet triangles back in tile units, so a case
// states its input and its outcome in the same coordinates.
class CollisionMeshTest : public ::testing::Test {
protected:
    // Tile 1 has collision, tile 2 collides, everything else is neither.
    CollisionMeshTest() {
        ground = groups.AddTileGroup(0);
        cliff = groups.AddTileGroup(0);
        groups.SetValidTileRange(ground, 1, 1);
        groups.SetValidTileRange(cliff, 2, 2);
        // The mesh is given group ids, not groups, so the manager that holds them has to be in
        // place before a mesh is constructed.
        InstallTileGroupManager(&groups);
    }

    // Rows of digits, the first row y = 0.
    void MakeGrid(const std::vector<std::string>& rows) {
        // The first row sets the width, so there must be at least one row and no later row may be
        // longer.
        grid = std::make_unique<TileGrid>(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
        for (size_t y = 0; y < rows.size(); ++y)
            for (size_t x = 0; x < rows[y].size(); ++x)
                grid->At(static_cast<int>(x), static_cast<int>(y)) = static_cast<Tile>(rows[y][x] - '0');
    }
    WorldCollisionMesh& Build(const std::vector<std::string>& rows, float distance, uint16_t chunkSize) {
        MakeGrid(rows);
        mesh = std::make_unique<WorldCollisionMesh>(7, ground, true, cliff, true, distance, chunkSize,
                                                    physics.GetDynamicsWorld());
        // SetMap makes the chunks and their bodies at once, so callers see the walls without a
        // rebuild. mapEntity must have its final value by now.
        mesh->SetMap(grid.get(), mapEntity);
        return *mesh;
    }

    // The walls of every chunk in chunk order; each must be the quad (A, B, C), (D, C, B).
    std::vector<Wall> Walls() const {
        std::vector<Wall> walls;
        // Tiles are 4 units wide and tile 0 has its centre at -2 * width, so its low edge lies 2
        // further down. With width 3 the origin is -8, and x = -4 becomes u = (-4 + 8) / 4 = 1.
        const float originX = grid->Width() * -2.0f - 2.0f, originZ = grid->Height() * -2.0f - 2.0f;
        for (size_t i = 0; i < mesh->GetChunkCount(); ++i) {
            const btTriangleMesh* triangles = mesh->GetChunkMesh(i);
            if (!triangles) continue;
            const unsigned char *vertices, *indices;
            int vertexCount, vertexStride, indexStride, faces;
            PHY_ScalarType vertexType, indexType;
            triangles->getLockedReadOnlyVertexIndexBase(&vertices, vertexCount, vertexType, vertexStride, &indices,
                                                        indexStride, faces, indexType);
            // The lambda below reads the indices as int, which is right for this index type alone.
            EXPECT_EQ(indexType, PHY_INTEGER);
            EXPECT_EQ(faces % 2, 0);
            // Both arrays are walked by their byte strides: first to the k-th index of the face,
            // then to the vertex that index names.
            auto corner = [&](int face, int k) {
                const int index = reinterpret_cast<const int*>(indices + face * indexStride)[k];
                const float* v = reinterpret_cast<const float*>(vertices + index * vertexStride);
                return btVector3(v[0], v[1], v[2]);
            };
            for (int f = 0; f < faces; f += 2) {
                // A and B are the foot, C stands above A and D above B. The second face therefore
                // brings one new corner, D, and has to repeat C and B.
                const btVector3 a = corner(f, 0), b = corner(f, 1), c = corner(f, 2);
                const btVector3 d = corner(f + 1, 0);
                EXPECT_EQ(corner(f + 1, 1), c);
                EXPECT_EQ(corner(f + 1, 2), b);
                EXPECT_EQ(a.y(), 0.0f);
                EXPECT_EQ(b.y(), 0.0f);
                EXPECT_EQ(c, a + btVector3(0, WorldCollisionMesh::kWallHeight, 0));
                EXPECT_EQ(d, b + btVector3(0, WorldCollisionMesh::kWallHeight, 0));
                walls.push_back(
                    {(a.x() - originX) / 4, (a.z() - originZ) / 4, (b.x() - originX) / 4, (b.z() - originZ) / 4});
            }
        }
        return walls;
    }
    size_t Bodies() const {
        size_t count = 0;
        for (size_t i = 0; i < mesh->GetChunkCount(); ++i) count += mesh->GetChunkBody(i) ? 1 : 0;
        return count;
    }

    // Members are destroyed from the last one up, so the mesh goes before the grid, the physics
    // world and the groups it was built on.
    TileGroupManager groups;
    uint32_t ground = 0, cliff = 0;
    PhysicsWorld physics{nullptr};
    Entity* mapEntity = nullptr;
    std::unique_ptr<TileGrid> grid;
    std::unique_ptr<WorldCollisionMesh> mesh;
};

TEST_F(CollisionMeshTest, GoldenWalls) {
    // The straight lists are low u, high u, high v, low v, as the distance 0 case shows. At
    // distance d a wall stands d inside the tile and loses 2d at an end where the adjoining side
    // collides too: at 0.1 the low-u wall is at 1.1 and runs from 1.2 to 1.8. At 0.3 it would run
    // from 1.6 to 1.4, so nothing straight is left and the bevels end at the tile's middle, 1.5.
    const struct {
        const char* what;
        std::vector<std::string> rows;
        float distance;
        uint16_t chunkSize;
        std::vector<Wall> walls;  // straight lists 0-3 merged, then bevel lists 0-3
    } cases[] = {
        {"no has-collision tile", {"222", "202", "222"}, 0.1f, 4, {}},
        {"no colliding neighbour", {"000", "010", "000"}, 0.1f, 4, {}},
        {"nothing collides outside the grid", {"12"}, 0.0f, 4, {{1, 0, 1, 1}}},
        {"distance 0: on the edges, no bevels",
         {"222", "212", "222"},
         0.0f,
         4,
         {{1, 1, 1, 2}, {2, 1, 2, 2}, {1, 2, 2, 2}, {1, 1, 2, 1}}},
        {"eight neighbours at 0.1: shortened walls and four bevels",
         {"222", "212", "222"},
         0.1f,
         4,
         {{1.1f, 1.2f, 1.1f, 1.8f},
          {1.9f, 1.2f, 1.9f, 1.8f},
          {1.2f, 1.9f, 1.8f, 1.9f},
          {1.2f, 1.1f, 1.8f, 1.1f},
          {1.1f, 1.8f, 1.2f, 1.9f},
          {1.1f, 1.2f, 1.2f, 1.1f},
          {1.9f, 1.8f, 1.8f, 1.9f},
          {1.9f, 1.2f, 1.8f, 1.1f}}},
        {"0.3 with the up side open: no down wall",
         {"000", "212", "222"},
         0.3f,
         4,
         {{1.3f, 1, 1.3f, 1.4f}, {1.7f, 1, 1.7f, 1.4f}, {1.3f, 1.4f, 1.5f, 1.64f}, {1.7f, 1.4f, 1.5f, 1.64f}}},
        {"0.3 on all four sides: bevels only",
         {"020", "212", "020"},
         0.3f,
         4,
         {{1.3f, 1.5f, 1.5f, 1.7f}, {1.3f, 1.5f, 1.5f, 1.3f}, {1.7f, 1.5f, 1.5f, 1.7f}, {1.7f, 1.5f, 1.5f, 1.3f}}},
        {"only a diagonal neighbour collides", {"200", "010", "000"}, 0.25f, 4, {{1, 1.25f, 1.25f, 1}}},
        {"a straight row: one wall per chunk",
         {"11111111", "22222222"},
         0.25f,
         4,
         {{0, 0.75f, 4, 0.75f}, {4, 0.75f, 8, 0.75f}}},
        {"a column: one wall per chunk", {"12", "12", "12"}, 0.0f, 2, {{1, 0, 1, 2}, {1, 2, 1, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Build(c.rows, c.distance, c.chunkSize);
        const std::vector<Wall> walls = Walls();
        ASSERT_EQ(walls.size(), c.walls.size());
        for (size_t i = 0; i < walls.size(); ++i) {
            EXPECT_NEAR(walls[i].u0, c.walls[i].u0, 1e-5f) << i << " " << walls[i];
            EXPECT_NEAR(walls[i].v0, c.walls[i].v0, 1e-5f) << i << " " << walls[i];
            EXPECT_NEAR(walls[i].u1, c.walls[i].u1, 1e-5f) << i << " " << walls[i];
            EXPECT_NEAR(walls[i].v1, c.walls[i].v1, 1e-5f) << i << " " << walls[i];
        }
        EXPECT_EQ(Bodies() == 0, c.walls.empty());
    }
}

TEST_F(CollisionMeshTest, ChunkBodiesAreStaticUnderTheSetsGroupAndCarryTheMap) {
    Entity* map = reinterpret_cast<Entity*>(&groups);  // only compared
    mapEntity = map;
    Build({"12", "12", "12"}, 0.0f, 2);
    // Two columns and three rows in chunks of 2 make one chunk across and two down: rows 0 and 1,
    // then row 2 alone.
    ASSERT_EQ(Bodies(), 2u);
    const btRigidBody* body = mesh->GetChunkBody(0);
    EXPECT_EQ(body->getUserPointer(), map);
    EXPECT_TRUE(body->isStaticObject());
    EXPECT_EQ(body->getBroadphaseHandle()->m_collisionFilterGroup, 7);
    // -1 has every bit set, so the mask excludes no group.
    EXPECT_EQ(body->getBroadphaseHandle()->m_collisionFilterMask, -1);
    EXPECT_EQ(physics.GetDynamicsWorld().getNumCollisionObjects(), 3);
}

TEST_F(CollisionMeshTest, ATileChangeMarksTheChunksItMayAffect) {
    const std::vector<std::string> rows(8, "00000000");
    // A tile shapes the walls of its eight neighbours, so a change reaches one tile in each
    // direction. The 8 x 8 grid has 2 x 2 chunks: tile (3, 3) reaches 2 to 4 on both axes and
    // touches all four, while (4, 1) reaches x = 3 and so adds chunk (0, 0). The tile's own chunk
    // is marked first.
    const struct {
        const char* what;
        int x, y;
        Tile from, to;
        std::vector<std::pair<int32_t, int32_t>> marks;
    } cases[] = {
        {"no membership changes", 2, 2, 0, 3, {}},
        {"inside a chunk", 1, 1, 0, 1, {{0, 0}}},
        {"in the corner of four chunks", 3, 3, 0, 1, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"on the left edge of a chunk", 4, 1, 0, 1, {{1, 0}, {0, 0}}},
        {"in the grid's corner", 0, 0, 1, 0, {{0, 0}}},
        {"colliding beside a has-collision tile", 5, 5, 0, 2, {{1, 1}}},
        {"colliding with no has-collision tile near", 1, 6, 0, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Build(rows, 0.1f, 4);
        // Written straight to the grid after Build, so it leaves no mark itself. It is a neighbour
        // of (5, 5), where a new colliding tile therefore matters, and out of reach of (1, 6).
        grid->At(4, 4) = 1;
        mesh->OnTileChanged(c.x, c.y, c.from, c.to);
        mesh->OnTileChanged(c.x, c.y, c.from, c.to);
        EXPECT_EQ(mesh->GetDirtyChunks(), c.marks) << "each chunk listed once";
    }
}

TEST_F(CollisionMeshTest, OnlyTheMarkedChunksAreRebuiltAndAChunkWithoutWallsLosesItsBody) {
    Build({"1200", "0000", "0000", "0021"}, 0.0f, 2);
    // Chunks are numbered x + y * 2 here: the pair in the first row lies in chunk 0, the pair in
    // the last row in chunk 3.
    ASSERT_EQ(Bodies(), 2u);
    const btRigidBody* kept = mesh->GetChunkBody(3);
    grid->At(1, 0) = 0;
    // The grid is changed first and the mesh told afterwards, with the old tile before the new
    // one, so that the rebuild finds the new tile in the grid.
    mesh->OnTileChanged(1, 0, 2, 0);
    EXPECT_NE(mesh->GetChunkBody(0), nullptr) << "nothing is rebuilt before it is asked";
    mesh->RebuildDirtyChunks();
    EXPECT_EQ(mesh->GetChunkBody(0), nullptr);
    EXPECT_EQ(mesh->GetChunkMesh(0), nullptr);
    // The same pointer shows that the unmarked chunk was left alone.
    EXPECT_EQ(mesh->GetChunkBody(3), kept);
    EXPECT_TRUE(mesh->GetDirtyChunks().empty());
    EXPECT_EQ(physics.GetDynamicsWorld().getNumCollisionObjects(), 2);

    // The walls come back with the tile.
    grid->At(1, 0) = 2;
    mesh->OnTileChanged(1, 0, 0, 2);
    mesh->RebuildDirtyChunks();
    EXPECT_EQ(Bodies(), 2u);
    // A null map drops the chunks and takes their bodies out of the physics world.
    mesh->SetMap(nullptr, nullptr);
    EXPECT_EQ(mesh->GetChunkCount(), 0u);
    EXPECT_EQ(physics.GetDynamicsWorld().getNumCollisionObjects(), 1) << "the ground alone";
}

TEST_F(CollisionMeshTest, ChunkTablesHoldEveryChunkOfALargeGrid) {
    // 425 x 425 chunks of one tile: far more chunks than a 16-bit count holds.
    std::vector<std::string> rows(425, std::string(425, '0'));
    rows[424][423] = '1';
    // The wall belongs to the chunk of the has-collision tile at (423, 424), not to that of the
    // colliding tile beside it.
    rows[424][424] = '2';
    Build(rows, 0.0f, 1);
    // This is 180625, which 16 bits would cut to 49553.
    EXPECT_EQ(mesh->GetChunkCount(), 425u * 425u);
    EXPECT_EQ(Bodies(), 1u);
    EXPECT_NE(mesh->GetChunkBody(423 + 424 * 425), nullptr);
}

TEST_F(CollisionMeshTest, AGroupIdThatNamesNoGroupIsReportedAndBuildsNothing) {
    testsupport::AssertCounter asserts;
    testsupport::LogCapture log;
    MakeGrid({"12"});
    // Made by hand because Build passes valid ids. The counter and the capture must exist already,
    // as the constructor is what reports, once for each id.
    mesh = std::make_unique<WorldCollisionMesh>(7, 99, true, 98, true, 0.0f, 4, physics.GetDynamicsWorld());
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_TRUE(log.Contains("mHasCollision != NULL && \"mShouldHaveFalloffTest cannot be NULL\""));
    EXPECT_TRUE(log.Contains("mIsColliding != NULL && \"mNeighborNeedsFalloff cannot be NULL\""));
    mesh->SetMap(grid.get(), nullptr);
    // With neither group found, a tile change and a rebuild must still run through and make
    // nothing.
    mesh->OnTileChanged(0, 0, 1, 2);
    mesh->RebuildDirtyChunks();
    EXPECT_EQ(Bodies(), 0u);
}

}  // namespace

#include "simlib/entityspatialgrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace {

using Cell = EntitySpatialGrid::CellCoord;

// Items are the addresses of these slots.
struct Items {
    int slots[64] = {};
    void* operator[](int i) { return &slots[i]; }
};

std::vector<void*> RadiusVisits(const EntitySpatialGrid& grid, Vector2 centre, float radius) {
    std::vector<void*> seen;
    grid.ForEachInRadius(centre, radius, [&](void* item) {
        seen.push_back(item);
        return true;
    });
    return seen;
}

TEST(EntitySpatialGridTest, CellMembership) {
    struct Case {
        Vector2 point;
        Cell cell;
    };
    const Case cases[] = {
        {{0, 0}, {0, 0}},
        {{15.9f, 0}, {0, 0}},
        {{16, 0}, {1, 0}},
        {{-0.1f, 0}, {-1, 0}},
        {{-16, 0}, {-1, 0}},
        {{-16.01f, 0}, {-2, 0}},
        {{0, 31.99f}, {0, 1}},
        {{0, -32}, {0, -2}},
        {{1000.5f, -1000.5f}, {62, -63}},
        // Out of the 32-bit range: saturated, never undefined.
        {{1e30f, -1e30f}, {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}},
    };
    EntitySpatialGrid grid(16.0f);
    Items items;
    int i = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(grid.CellOf(c.point), c.cell) << c.point.x << "," << c.point.y;
        grid.Move(items[i], c.point);
        Cell held;
        ASSERT_TRUE(grid.GetItemCell(items[i], held));
        EXPECT_EQ(held, c.cell);
        ++i;
    }
    EXPECT_EQ(grid.GetItemCount(), std::size(cases));
    EXPECT_EQ(grid.CellOf({std::nanf(""), 0}).x, std::numeric_limits<int32_t>::min());
}

TEST(EntitySpatialGridTest, MovesKeepOneCellPerItemAndCellsStay) {
    EntitySpatialGrid grid(16.0f);
    Items items;
    grid.Move(items[0], {1, 1});
    grid.Move(items[1], {2, 2});
    grid.Move(items[2], {20, 2});

    grid.Move(items[0], {15, 15});  // same cell: stays first
    EXPECT_EQ(RadiusVisits(grid, {8, 8}, 4), (std::vector<void*>{items[0], items[1]}));

    grid.Move(items[2], {3, 3});  // another cell: appended
    grid.Move(items[0], {17, 1});
    grid.Move(items[0], {4, 4});  // back again: the end of the list
    EXPECT_EQ(RadiusVisits(grid, {8, 8}, 4), (std::vector<void*>{items[1], items[2], items[0]}));
    EXPECT_EQ(grid.GetCellCount(), 2u);  // the emptied cell (1, 0) is kept

    grid.Remove(items[1]);
    grid.Remove(items[1]);  // absent: nothing
    EXPECT_FALSE(grid.Contains(items[1]));
    EXPECT_EQ(RadiusVisits(grid, {8, 8}, 4), (std::vector<void*>{items[2], items[0]}));

    grid.Clear();
    EXPECT_EQ(grid.GetItemCount(), 0u);
    EXPECT_EQ(grid.GetCellCount(), 0u);
    EXPECT_TRUE(RadiusVisits(grid, {8, 8}, 100).empty());
}

std::vector<std::pair<void*, Vector3>> EntryVisits(const EntitySpatialGrid& grid, Vector2 centre, float radius) {
    std::vector<std::pair<void*, Vector3>> seen;
    grid.ForEachEntryInRadius(centre, radius, [&](const EntitySpatialGrid::Entry& entry, const Vector3& position, bool) {
        seen.emplace_back(entry.item, position);
    });
    return seen;
}

// Items that keep their own slots: the same cells and order as the grid's own, the positions
// stored beside them, and the slot's place a hint that removals cannot spoil.
TEST(EntitySpatialGridTest, SlotsFileItemsAndKeepTheirPositions) {
    EntitySpatialGrid grid(16.0f);
    Items items;
    EntitySpatialGrid::Slot slots[4];
    for (int i = 0; i < 4; ++i) grid.Move(items[i], Vector3(float(i), 5.0f, 1.0f), slots[i]);
    grid.Move(items[10], Vector2{3.5f, 1.0f});  // one without a slot shares the cell
    EXPECT_EQ(grid.GetItemCount(), 5u);
    EXPECT_EQ(grid.GetCellOf(slots[2]), (Cell{0, 0}));

    grid.Remove(items[0], slots[0]);
    grid.Remove(items[1], slots[1]);
    EXPECT_FALSE(slots[0].IsFiled());
    grid.Remove(items[0], slots[0]);  // not filed: nothing
    // Within the cell: the position changes, the place does not, though the items before it left.
    grid.Move(items[3], Vector3(9.0f, -2.0f, 9.0f), slots[3]);
    grid.SetPosition(items[2], slots[2], Vector3(2.0f, 7.0f, 1.5f));
    EXPECT_EQ(EntryVisits(grid, {8, 8}, 4), (std::vector<std::pair<void*, Vector3>>{
                                                {items[2], {2.0f, 7.0f, 1.5f}},
                                                {items[3], {9.0f, -2.0f, 9.0f}},
                                                {items[10], {3.5f, 0.0f, 1.0f}},
                                            }));
    // Out and back: the end of the list, wherever the slot's hint pointed; what the entry holds
    // besides its position goes along.
    grid.GetQueryCache(items[2], slots[2])[3] = {7, 1, 9};
    grid.SetRetired(items[2], slots[2]);
    grid.Move(items[2], Vector3(40.0f, 0.0f, 1.0f), slots[2]);
    EXPECT_EQ(grid.GetCellOf(slots[2]), (Cell{2, 0}));
    EXPECT_EQ(grid.GetQueryCache(items[2], slots[2])[3].id, 7);
    grid.ForEachEntryInRadius({40, 1}, 1, [&](const EntitySpatialGrid::Entry&, const Vector3&, bool retired) {
        EXPECT_TRUE(retired);
    });
    grid.Move(items[2], Vector3(1.0f, 0.0f, 1.0f), slots[2]);
    EXPECT_EQ(RadiusVisits(grid, {8, 8}, 4), (std::vector<void*>{items[3], items[10], items[2]}));
    EXPECT_EQ(grid.GetItemCount(), 3u);
    EXPECT_EQ(grid.GetCellCount(), 2u);
}

TEST(EntitySpatialGridTest, RadiusQueriesSkipCellsOutsideTheCircle) {
    EntitySpatialGrid grid(16.0f);
    Items items;
    // One item in the middle of every cell from -1 to 1 in both directions.
    std::map<void*, Cell> cellOf;
    int i = 0;
    for (int x = -1; x <= 1; ++x)
        for (int z = -1; z <= 1; ++z) {
            grid.Move(items[i], {x * 16.0f + 8, z * 16.0f + 8});
            cellOf[items[i++]] = {x, z};
        }

    auto cellsVisited = [&](float radius) {
        std::vector<Cell> cells;
        for (void* item : RadiusVisits(grid, {8, 8}, radius)) cells.push_back(cellOf[item]);
        return cells;
    };
    // Smaller than half a cell: only the cells of the range, without a circle test.
    EXPECT_EQ(cellsVisited(4), (std::vector<Cell>{{0, 0}}));
    // Radius 10: the corner cells lie at squared distance 128 > 100; the others share a band.
    EXPECT_EQ(cellsVisited(10), (std::vector<Cell>{{-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}}));
    EXPECT_EQ(cellsVisited(11.4f).size(), 9u);  // 11.4² > 128

    EXPECT_TRUE(grid.CellIntersectsCircle({8, 8}, 0, {0, 5}));  // the column band needs no distance
    EXPECT_FALSE(grid.CellIntersectsCircle({8, 8}, 11.3f, {1, 1}));
}

TEST(EntitySpatialGridTest, FalseFromTheVisitorEndsTheWholeQuery) {
    EntitySpatialGrid grid(16.0f);
    Items items;
    grid.Move(items[0], {1, 1});
    grid.Move(items[1], {2, 1});
    grid.Move(items[2], {40, 1});
    int calls = 0;
    grid.ForEachInRadius({0, 0}, 100, [&](void*) { return ++calls < 1; });
    EXPECT_EQ(calls, 1);
    calls = 0;
    grid.ForEachInRect({0, 0}, {50, 50}, 0, [&](void*) { return ++calls < 1; });
    EXPECT_EQ(calls, 1);
}

TEST(EntitySpatialGridTest, VisitorsMayMoveRemoveAndQuery) {
    EntitySpatialGrid grid(16.0f);
    Items items;
    for (int i = 0; i < 6; ++i) grid.Move(items[i], {i * 1.0f, 0});
    std::vector<void*> seen;
    grid.ForEachInRadius({0, 0}, 5, [&](void* item) {
        seen.push_back(item);
        if (item == items[0]) {
            grid.Remove(items[1]);  // still visited: the cell was copied
            grid.Move(items[2], {100, 100});
            EXPECT_EQ(RadiusVisits(grid, {0, 0}, 5).size(), 4u);  // a nested query has its own copy
        }
        return true;
    });
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_FALSE(grid.Contains(items[1]));
}

TEST(EntitySpatialGridTest, RectanglesCoverTheMarginInQueryOrder) {
    EntitySpatialGrid grid(16.0f);
    Items items;
    grid.Move(items[0], {40, 40});  // cell (2, 2)
    grid.Move(items[1], {-20, 5});  // cell (-2, 0)
    grid.Move(items[2], {5, -20});  // cell (0, -2)
    grid.Move(items[3], {5, 5});    // cell (0, 0)
    std::vector<void*> seen;
    auto collect = [&](void* item) {
        seen.push_back(item);
        return true;
    };
    // The corners are given in either order; a margin of 8 reaches into the neighbouring cells.
    grid.ForEachInRect({20, 20}, {0, 0}, 8, collect);
    EXPECT_EQ(seen, (std::vector<void*>{items[3]}));
    seen.clear();
    grid.ForEachInRect({20, 20}, {0, 0}, 17, collect);
    EXPECT_EQ(seen, (std::vector<void*>{items[1], items[2], items[3], items[0]}));
}

TEST(EntitySpatialGridTest, HugeAndNonFiniteQueriesStayBounded) {
    testsupport::LogCapture log;
    EntitySpatialGrid grid(16.0f);
    Items items;
    grid.Move(items[0], {-5000, 3});
    grid.Move(items[1], {1e9f, 1e9f});  // a far-flung item makes the grid's box huge but sparse
    grid.Move(items[2], {7, 7});

    EXPECT_EQ(RadiusVisits(grid, {0, 0}, 1e6f).size(), 2u);
    EXPECT_EQ(RadiusVisits(grid, {0, 0}, 1e30f).size(), 3u);
    EXPECT_EQ(RadiusVisits(grid, {-1e30f, 0}, 1e30f).size(), 2u);  // the range ends at cell 0

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(RadiusVisits(grid, {0, 0}, nan).empty());
    EXPECT_TRUE(RadiusVisits(grid, {nan, 0}, 10).empty());
    EXPECT_TRUE(RadiusVisits(grid, {0, 0}, inf).empty());
    int calls = 0;
    grid.ForEachInRect({0, 0}, {inf, 0}, 0, [&](void*) { return ++calls > 0; });
    grid.ForEachInRect({0, 0}, {1, 1}, nan, [&](void*) { return ++calls > 0; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log.Count("refused a non-finite position or size"), 5);
}

// Every item within the radius (ground distance) is visited exactly once, whatever the shape of
// the grid and the size of the query.
TEST(EntitySpatialGridTest, RadiusQueriesFindEverythingInTheCircleOnce) {
    std::mt19937 rng(1234);
    auto random = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    for (float cellSize : {16.0f, 5.0f}) {
        EntitySpatialGrid grid(cellSize);
        Items items;
        std::map<void*, Vector2> where;
        for (int i = 0; i < 64; ++i) {
            where[items[i]] = {random(-100, 100), random(-100, 100)};
            grid.Move(items[i], where[items[i]]);
        }
        for (int q = 0; q < 300; ++q) {
            const Vector2 centre{random(-120, 120), random(-120, 120)};
            const float radius = random(0, q % 10 == 0 ? 400.0f : 40.0f);
            std::map<void*, int> visits;
            for (void* item : RadiusVisits(grid, centre, radius)) ++visits[item];
            for (auto& [item, p] : where) {
                const Vector2 d = p - centre;
                if (Dot(d, d) <= radius * radius) {
                    EXPECT_EQ(visits[item], 1);
                }
                EXPECT_LE(visits[item], 1);
            }
        }
    }
}

}  // namespace

// The entry search against a model of what the grid holds, through moves within and across
// cells, removals from the middle of a cell (positions and retirements shift with the entries)
// and retirements: the same entries, in query order, with the distance as the scalar expression
// computes it. Integer positions on the cell borders give exact-radius distances.
TEST(EntitySpatialGridTest, EntrySearchMatchesAModelOfTheGrid) {
    std::mt19937 rng(77);
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    auto coordinate = [&] { return static_cast<float>(pick(2) ? pick(65) - 32 : pick(5) * 16 - 32); };
    EntitySpatialGrid grid(16.0f);
    Items items;
    struct Held {
        Vector3 position;
        bool retired = false;
        bool filed = false;
    };
    Held model[48];
    EntitySpatialGrid::Slot slots[48];
    for (int step = 0; step < 600; ++step) {
        const int i = pick(48);
        switch (pick(6)) {
            case 0:
                grid.Remove(items[i], slots[i]);
                model[i] = Held{};
                break;
            case 1:
                if (model[i].filed) {
                    grid.SetRetired(items[i], slots[i]);
                    model[i].retired = true;
                }
                break;
            default:
                model[i].position = {coordinate(), static_cast<float>(pick(3) - 1), coordinate()};
                model[i].filed = true;
                grid.Move(items[i], model[i].position, slots[i]);
                break;
        }
        if (step % 5) continue;
        const Vector3 centre{coordinate(), 0.0f, coordinate()};
        const float radius = static_cast<float>(pick(4) ? pick(30) : pick(4));
        // The expected entries in query order: the cell walk's, filtered by the model.
        std::vector<std::pair<void*, float>> expected, seen;
        grid.ForEachEntryInRadius({centre.x, centre.z}, radius,
                                  [&](const EntitySpatialGrid::Entry& entry, const Vector3& position, bool retired) {
                                      const int k = static_cast<int>(static_cast<int*>(entry.item) - items.slots);
                                      EXPECT_EQ(position, model[k].position);
                                      EXPECT_EQ(retired, model[k].retired);
                                      const float d = (model[k].position - centre).LengthSquared();
                                      if (!model[k].retired && !(d > radius * radius)) expected.emplace_back(entry.item, d);
                                  });
        grid.ForEachEntryWithin(centre, radius, [&](const EntitySpatialGrid::Entry& entry, float distanceSq) {
            seen.emplace_back(entry.item, distanceSq);
        });
        ASSERT_EQ(seen, expected) << "step " << step;
    }
    size_t filed = 0;
    for (const Held& held : model) filed += held.filed;
    EXPECT_EQ(grid.GetItemCount(), filed);
}

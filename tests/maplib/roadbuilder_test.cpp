/*
 * Checks how roads are built from control points, both as vertex strips for drawing and as cells
 * painted into a tile grid. For drawing, BeginRoad opens a road, points are added, and GenerateVB
 * stores the strips under the current road. For painting, RasteriseRoad uses up the points and
 * draws into the tile and flag grids, with RasteriseLine tested on its own as the step for a
 * single line. Doubtful points are reported through asserts and the log and do not stop the
 * builder.
 */
#include "maplib/roadbuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "boostmap_fixture.h"
#include "support/test_support.h"
#include "vector_printing.h"

namespace roadbuildertest {
using Cells = std::set<std::pair<int, int>>;
// The wall value lies in the impassable range 90 to 99 that the fixture sets up, while ground and
// road lie outside it. This decides which tiles a road may replace.
constexpr Tile kWall = 90, kGround = 5, kRoad = 7;

// Deriving gives access to the protected containers at the moment the hook runs, which cannot be
// seen from outside once BeginRoad has returned.
class RoadBuilderHook : public RoadBuilder {
public:
    std::vector<size_t> sizesSeen;

protected:
    void OnBeginRoad() override { sizesSeen.push_back(mRoadVisData.size() + mRoadRawData.size()); }
};

// Impassable tiles 90 ... 99; a grid of walls and flags of 0.
class RoadPainting : public ::testing::Test {
protected:
    void SetUp() override {
        groups.AddRole(TileRole::Impassable, 90, 99);
        Reset();
    }

    // Also called between the cases of a table and between two roads, so that marks of one run do
    // not count in the next.
    void Reset() {
        for (int y = 0; y < tiles.Height(); ++y)
            for (int x = 0; x < tiles.Width(); ++x) {
                tiles.At(x, y) = kWall;
                flags.At(x, y) = 0;
            }
    }
    // Reads the flags and not the tiles, because a crossed cell that is not a wall is marked but
    // keeps its tile.
    Cells Marked() const {
        Cells cells;
        for (int y = 0; y < flags.Height(); ++y)
            for (int x = 0; x < flags.Width(); ++x)
                if (flags.At(x, y) & RoadBuilder::kRoadFlag) cells.insert({x, y});
        return cells;
    }

    boostmaptest::InstalledTileGroups groups;
    TileGrid tiles{20, 12}, flags{20, 12};
};

TEST(RoadBuilder, EveryRoadGetsABoxAndStripsBeforeItsHookRuns) {
    RoadBuilderHook builder;
    EXPECT_EQ(builder.GetCurrentRoad(), -1);
    builder.BeginRoad();
    builder.BeginRoad();
    EXPECT_EQ(builder.GetCurrentRoad(), 1);
    // The sum grows by one box and one set of strips for each road, 1 + 1 and then 2 + 2, so both
    // are in place when the hook runs.
    EXPECT_EQ(builder.sizesSeen, (std::vector<size_t>{2, 4}));
    EXPECT_EQ(builder.GetRoadVisData()[1], AABB()) << "a new box is empty";
}

TEST(RoadBuilder, GenerateVBKeepsThePointsAndStoresTheCurrentRoadsStrips) {
    RoadBuilder builder;
    testsupport::AssertCounter asserts;
    // With no road begun the current index is -1 and there is no entry to store into, so the call
    // has to assert.
    builder.GenerateVB(2, {2, 2, 1, 1}, false);
    EXPECT_EQ(asserts.Count(), 1u) << "no road yet";
    builder.BeginRoad();
    builder.BeginRoad();
    builder.AddControlPoint({0, 0});
    builder.AddControlPoint({0, 20});
    builder.GenerateVB(2, {2, 2, 1, 1}, false);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(builder.GetControlPoints().size(), 2u);
    // Two roads were begun and road 1 is current, so the points go to it and road 0 stays empty.
    EXPECT_EQ(builder.GetRoadRawData()[0][SplineVB::Center].NumVertices(), 0);
    EXPECT_EQ(builder.GetRoadRawData()[1][SplineVB::Center].NumVertices(), 6);
    // The second coordinate of a control point becomes z in the world, so the box reaches to the
    // 20 of the last point.
    EXPECT_EQ(builder.GetRoadVisData()[1].max.z, 20.0f);
}

TEST(RoadBuilder, NaNPointsAndRoadsWithoutDirectionAreReported) {
    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    RoadBuilder builder;
    builder.BeginRoad();
    builder.AddControlPoint({NAN, 1});
    // The previous point is NaN too, so the distance between them is not a number. No detours are
    // added and the count below is exactly 2.
    builder.AddSmoothedControlPoint({1, NAN});
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_TRUE(log.Contains("'!isnan( p.x )'"));
    EXPECT_TRUE(log.Contains("'!isnan( p.y )'"));
    EXPECT_EQ(builder.GetControlPoints().size(), 2u) << "reported, then kept";

    // Two equal points give a road of no length, and without a direction to set the sides off
    // from, the vertex positions become NaN.
    RoadBuilder same;
    same.BeginRoad();
    same.AddControlPoint({3, 3});
    same.AddControlPoint({3, 3});
    same.GenerateVB(2, {2, 2, 1, 1}, false);
    EXPECT_TRUE(log.Contains("'!isnan( raw.mStrips[ SplineVB<>::Strip::Center ].mVertices->mPos.x )'"));
    EXPECT_TRUE(log.Contains("'!isnan( raw.mStrips[ SplineVB<>::Strip::Edges ].mVertices->mPos.x )'"));

    // A single point makes no segment, so both strips stay without vertices, which is a different
    // report from the NaN one.
    RoadBuilder single;
    single.BeginRoad();
    single.AddControlPoint({3, 3});
    single.GenerateVB(2, {2, 2, 1, 1}, false);
    EXPECT_TRUE(log.Contains("'raw.mStrips[ SplineVB<>::Strip::Center ].mNumVertices > 0'"));
    EXPECT_TRUE(log.Contains("'raw.mStrips[ SplineVB<>::Strip::Edges ].mNumVertices > 0'"));
}

TEST(RoadBuilder, SmoothedPointsDetourTowardsTheNewPoint) {
    RoadBuilder builder;
    builder.AddSmoothedControlPoint({10, 10});
    EXPECT_EQ(builder.GetControlPoints(), (std::vector<Vector2>{{10, 10}})) << "the first point alone";
    builder.AddSmoothedControlPoint({210, 10});
    const std::vector<Vector2>& points = builder.GetControlPoints();
    ASSERT_GT(points.size(), 8u);
    EXPECT_EQ(points.back(), Vector2(210, 10));
    // The loop leaves out the first and last points, which are the ones passed in, and looks at
    // the detours between them. The bound of 202 is 210 - 8.
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        EXPECT_GT(points[i].x, points[i - 1].x) << "each detour further on";
        EXPECT_LT(points[i].x, 202.0f) << "the last more than 8 before the point";
        EXPECT_LT(std::fabs(points[i].y - 10.0f), 20.0f) << "pushed sideways by the noise";
    }

    testsupport::LogCapture log;
    // The distance of about 1e7 would call for far more detours than the limit, which keeps one
    // distant point from filling memory.
    builder.AddSmoothedControlPoint({210, 1e7f});
    EXPECT_EQ(builder.GetControlPoints().size(), points.size());  // same vector, grown
    EXPECT_TRUE(log.Contains("got only its first 4096 detours"));
    // Copied as a number, because the reference taken above follows the vector as it grows.
    const size_t before = builder.GetControlPoints().size();
    builder.AddSmoothedControlPoint({INFINITY, 0});
    EXPECT_EQ(builder.GetControlPoints().size(), before + 1) << "no detours towards infinity";
}

// A line moves from cell to cell through their sides. The diagonal rises 0.6 for each step in x:
// it meets x = 1 at y = 0.5, y = 1 at about x = 1.83 and x = 2 at y = 1.1, which gives (0, 0), (1,
// 0), (1, 1) and (2, 1).
TEST_F(RoadPainting, LinesMarkEveryCellTheyCrossAndOnlyWallsBecomeRoad) {
    struct Case {
        const char* what;
        Vector2 from, to;
        Cells expected;
    } cases[] = {
        {"within one cell", {3.2f, 4.1f}, {3.9f, 4.8f}, {{3, 4}}},
        {"a column", {6.5f, 1.5f}, {6.5f, 4.2f}, {{6, 1}, {6, 2}, {6, 3}, {6, 4}}},
        {"a row backwards", {4.9f, 2.5f}, {1.1f, 2.5f}, {{1, 2}, {2, 2}, {3, 2}, {4, 2}}},
        {"a diagonal", {0.5f, 0.2f}, {2.5f, 1.4f}, {{0, 0}, {1, 0}, {1, 1}, {2, 1}}},
        {"out over the edge", {17.5f, 5.5f}, {40.5f, 5.5f}, {{17, 5}, {18, 5}, {19, 5}}},
        {"in from far away", {-1e9f, 7.5f}, {1.5f, 7.5f}, {{0, 7}, {1, 7}}},
        {"beside the grid", {-5, -5}, {30, -1}, {}},
        {"not a number", {NAN, 1}, {3, 3}, {}},
    };
    for (const Case& c : cases) {
        Reset();
        // Only the column case crosses this cell. It must get the flag and keep its ground tile.
        tiles.At(6, 2) = kGround;
        RoadBuilder::RasteriseLine(tiles, flags, c.from, c.to, kRoad);
        EXPECT_EQ(Marked(), c.expected) << c.what;
        for (const auto& [x, y] : c.expected)
            EXPECT_EQ(tiles.At(x, y), x == 6 && y == 2 ? kGround : kRoad) << c.what << " at " << x << "," << y;
    }
}

TEST_F(RoadPainting, ARoadPaintsAClosedBandAndForgetsItsPoints) {
    RoadBuilder builder;
    // World units, 4 a tile, about the centre of the 20 x 12 map: along the middle row.
    builder.AddControlPoint({-30, 0});
    builder.AddControlPoint({30, 0});
    builder.RasteriseRoad(tiles, flags, kRoad, {2, 2, 1, 1});
    EXPECT_TRUE(builder.GetControlPoints().empty());
    // Centre 2 plus edge 1 either side of the line: a band three units wide around z = 0, which
    // is tile row 6.5; from x = -30 (tile 3) to 30 (tile 18).
    for (int x = 3; x <= 17; ++x)
        for (int y = 5; y <= 7; ++y) EXPECT_TRUE(flags.At(x, y) & RoadBuilder::kRoadFlag) << x << "," << y;
    // Three units are 0.75 of a tile, so about 6.5 the band spans 5.75 to 7.25, which is rows 5 to
    // 7. Columns 2 and 18 lie at the ends of the road and may be marked or not.
    for (const auto& [x, y] : Marked()) {
        EXPECT_TRUE(x >= 2 && x <= 18 && y >= 5 && y <= 7) << x << "," << y;
        EXPECT_EQ(tiles.At(x, y), kRoad);
    }

    // Far beyond the map the steps still end, and nothing lands outside the grids.
    Reset();
    // 4e4 units are 10000 tiles to either side of a map 20 wide. The points of the first road are
    // gone by now, so the two roads are not joined.
    builder.AddControlPoint({-4e4f, 0});
    builder.AddControlPoint({4e4f, 0});
    builder.RasteriseRoad(tiles, flags, kRoad, {2, 2, 1, 1});
    EXPECT_TRUE(builder.GetControlPoints().empty());
    Cells band;
    for (int x = 0; x < 20; ++x)
        for (int y = 5; y <= 7; ++y) band.insert({x, y});
    EXPECT_EQ(Marked(), band) << "right across the map";
}

}  // namespace roadbuildertest

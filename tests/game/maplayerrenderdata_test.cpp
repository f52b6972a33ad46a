// Ground layers: the shape atlas, the meshes of edge and corner style read back from the
// renderer, region release, waterfall spots and the regions a tile change touches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/level/maplayerrenderdata.h"
#include "gamelib/textfilemanager.h"
#include "maplib/tilegrid.h"
#include "maplib/tilegroupmanager.h"
#include "support/recording_renderer.h"
#include "support/test_support.h"

namespace {

using testsupport::RecordingRenderer;

// An atlas whose element i (in document order) has the given name and u1 = i, v1 = 100 + i,
// u2 = 200 + i, v2 = 300 + i.
std::string AtlasXml(const std::vector<std::string>& names) {
    std::string xml = "<Atlas><Texture filename=\"mask.tex\"/><Elements>";
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string n = std::to_string(i);
        xml += "<Element name=\"" + names[i] + "\" u1=\"" + n + "\" v1=\"" + std::to_string(100 + i) + "\" u2=\"" +
               std::to_string(200 + i) + "\" v2=\"" + std::to_string(300 + i) + "\"/>";
    }
    return xml + "</Elements></Atlas>";
}

// Names 1-16 and 18-48: every list of both styles holds one rectangle.
std::vector<std::string> FullNames() {
    std::vector<std::string> names;
    for (int n = 1; n <= 48; ++n)
        if (n != 17) names.push_back(std::to_string(n));
    return names;
}

class LayerTest : public ::testing::Test {
protected:
    LayerTest() { InstallTileGroupManager(&groups); }
    ~LayerTest() override { InstallTileGroupManager(nullptr); }

    // A layer made without any loaded file or texture (reported), then given the atlas.
    std::unique_ptr<MapLayerRenderData> Layer(Tile type, int style, const std::vector<std::string>& names) {
        auto layer =
            std::make_unique<MapLayerRenderData>(&renderer, nullptr, type, style, "atlas.xml", "mask.tex", "noise.tex");
        layer->LoadAtlas(AtlasXml(names).c_str());
        return layer;
    }
    const RecordingRenderer::Buffer& BufferOf(ResourceHandle handle) { return renderer.buffers.at(handle); }
    // Vertex i of a buffer as (x, y, z, u, v).
    std::vector<float> Vertex(const RecordingRenderer::Buffer& buffer, int i) {
        const float* f = &buffer.floats[i * 10];
        return {f[0], f[1], f[2], f[6], f[7]};
    }

    testsupport::AssertCounter asserts;
    testsupport::LogCapture log;
    TileGroupManager groups;
    RecordingRenderer renderer;
};

TEST_F(LayerTest, AtlasNamesFillTheShapeLists) {
    // 47 elements: lists 0-46; an element named 17 is counted but ignored.
    auto layer = Layer(0, 0, FullNames());
    EXPECT_EQ(layer->GetShapeCount(), 47);
    EXPECT_EQ(layer->GetShape(0).at(0).u1, 0.0f);
    EXPECT_EQ(layer->GetShape(16).at(0).u1, 16.0f) << "the element named 18";
    EXPECT_EQ(layer->GetShape(46).at(0).u1, 46.0f);
    EXPECT_TRUE(layer->GetShape(47).empty());

    // 60 elements: the count stops at 48 and indices beyond it are reported and dropped.
    std::vector<std::string> sixty;
    for (int n = 1; n <= 61; ++n)
        if (n != 17) sixty.push_back(std::to_string(n));
    const uint64_t before = asserts.Count();
    layer->LoadAtlas(AtlasXml(sixty).c_str());
    EXPECT_EQ(layer->GetShapeCount(), 48);
    EXPECT_EQ(layer->GetShape(47).size(), 1u);
    EXPECT_EQ(asserts.Count() - before, 12u) << "names 50-61";

    // A name without digits or below 1 is dropped like one past the count; same names share a list.
    layer->LoadAtlas(AtlasXml({"5", "x", "-3", "5", "1"}).c_str());
    EXPECT_EQ(layer->GetShapeCount(), 5);
    EXPECT_EQ(layer->GetShape(4).size(), 2u);
    EXPECT_EQ(layer->GetShape(0).size(), 1u);
}

TEST_F(LayerTest, AtlasIsParsedFromAPrivateCopy) {
    TextFileManager files;
    const std::string xml = AtlasXml(FullNames());
    auto* file = new TextFile;
    file->bytes.assign(xml.begin(), xml.end());
    file->bytes.push_back(0);
    const ResourceHandle handle = files.AddNamed(file, "levels/tiles/mask.xml");
    MapLayerRenderData first(&renderer, &files, 1, 0, "levels/tiles/mask.xml", "a.tex", "b.tex");
    MapLayerRenderData second(&renderer, &files, 2, 0, "levels/tiles/mask.xml", "a.tex", "b.tex");
    EXPECT_EQ(second.GetShapeCount(), 47);
    EXPECT_EQ(second.GetShape(46).at(0).v2, 346.0f);
    EXPECT_EQ(std::string(files.GetResource(handle)->GetText()), xml);
    files.Release(handle);
}

TEST_F(LayerTest, EdgeStyleBuildsWholeTilesAndEdgePieces) {
    TileGrid tiles(20, 20);
    std::fill_n(tiles.Tiles(), tiles.CellCount(), Tile{0});
    tiles.At(5, 5) = 1;
    auto layer = Layer(1, MapLayerRenderData::kEdgeStyle, FullNames());
    layer->BuildAllRegions(&renderer, tiles, nullptr, nullptr);

    // Only region 0 has geometry: one whole tile and the eight neighbours' edge pieces.
    ASSERT_EQ(layer->GetRegions().size(), 1u);
    const RegionRenderInfo& region = layer->GetRegions().at(0);
    const auto& whole = BufferOf(region.mVBHandle);
    EXPECT_EQ(whole.kind, 9);
    EXPECT_EQ(whole.stride, 40u);
    ASSERT_EQ(whole.count, 6u);
    // Origin -42: tile 5 spans -22 to -18; edge style runs u along z, v along x.
    EXPECT_EQ(Vertex(whole, 0), (std::vector<float>{-22, 0, -22, 0, 100}));
    EXPECT_EQ(Vertex(whole, 1), (std::vector<float>{-18, 0, -22, 0, 300}));
    EXPECT_EQ(Vertex(whole, 5), (std::vector<float>{-22, 0, -18, 200, 100}));
    const auto& edges = BufferOf(region.mAlphaVBHandle);
    EXPECT_EQ(edges.count, 48u);
    // The first edge piece is tile (4, 4), whose only matching neighbour is NE: shape 15 + 2.
    EXPECT_EQ(Vertex(edges, 0), (std::vector<float>{-26, 0, -26, 17, 117}));
    const float box[6] = {-42, -1, -42, 22, 1, 22};
    EXPECT_EQ(std::memcmp(region.aabb, box, sizeof(box)), 0);

    // A layer missing from the order map draws its tiles but no edge pieces.
    LayerOrderMap order{{0, 1}};
    layer->BuildAllRegions(&renderer, tiles, nullptr, &order);
    EXPECT_EQ(layer->GetRegions().at(0).mAlphaVBHandle, INVALID_RESOURCE_HANDLE);
    EXPECT_NE(layer->GetRegions().at(0).mVBHandle, INVALID_RESOURCE_HANDLE);

    // A region left without quads loses its entry and its buffers.
    const ResourceHandle last = layer->GetRegions().at(0).mVBHandle;
    tiles.At(5, 5) = 0;
    layer->BuildRegion(&renderer, 0, 0, tiles, nullptr, nullptr);
    EXPECT_TRUE(layer->GetRegions().empty());
    EXPECT_EQ(renderer.released.back(), last);
}

TEST_F(LayerTest, VariantPicksAmongTheRectanglesOfAShape) {
    TileGrid tiles(2, 1);
    TileGrid data(2, 1);
    tiles.At(0, 0) = tiles.At(1, 0) = 1;
    data.At(0, 0) = 0x0200;  // variant 2: even
    data.At(1, 0) = 0x0700;  // variant 7: odd
    auto layer = Layer(1, MapLayerRenderData::kEdgeStyle, {"1", "1"});
    layer->BuildAllRegions(&renderer, tiles, &data, nullptr);
    const auto& whole = BufferOf(layer->GetRegions().at(0).mVBHandle);
    ASSERT_EQ(whole.count, 12u);
    EXPECT_EQ(Vertex(whole, 0)[3], 0.0f);
    EXPECT_EQ(Vertex(whole, 6)[3], 1.0f);

    // Without a data grid the variant is the tile cell's high byte and the type its low byte.
    tiles.At(1, 0) = 0x0101;
    layer->BuildAllRegions(&renderer, tiles, nullptr, nullptr);
    EXPECT_EQ(Vertex(BufferOf(layer->GetRegions().at(0).mVBHandle), 6)[3], 1.0f);

    // An empty shape list gives no quad rather than a division by zero.
    auto bare = Layer(1, MapLayerRenderData::kEdgeStyle, {"2"});
    bare->BuildAllRegions(&renderer, tiles, &data, nullptr);
    EXPECT_TRUE(bare->GetRegions().empty());
}

TEST_F(LayerTest, CornerStyleCoversTheSquareBetweenTileCentres) {
    TileGrid tiles(4, 4);
    std::fill_n(tiles.Tiles(), tiles.CellCount(), Tile{3});
    auto layer = Layer(3, MapLayerRenderData::kCornerStyle, FullNames());
    layer->BuildAllRegions(&renderer, tiles, nullptr, nullptr);
    const RegionRenderInfo& region = layer->GetRegions().at(0);
    // Whole squares where all four corners match: x in 1-2 (a block at column 0 reads its first
    // cell as 0, the last column has no right neighbour), y in 0-2.
    const auto& whole = BufferOf(region.mVBHandle);
    EXPECT_EQ(whole.count, 6u * 6u);
    // Origin -10; square (1, 0) starts at (-10 + 4 + 2, -10 + 2); u runs along x; list 15.
    EXPECT_EQ(Vertex(whole, 0), (std::vector<float>{-4, 0, -8, 15, 115}));
    EXPECT_EQ(Vertex(whole, 1), (std::vector<float>{0, 0, -8, 215, 115}));
    EXPECT_EQ(region.aabb[0], -8.0f) << "the full build shifts a corner-style box by 2";
}

TEST_F(LayerTest, WaterfallSpotsAtImpassableOceanEdges) {
    const uint32_t ocean = groups.AddTileGroup(0);
    groups.SetValidTileRange(ocean, 2, 2);
    groups.SetRoleGroup(TileRole::Ocean, ocean);
    const uint32_t impassable = groups.AddTileGroup(0);
    groups.SetValidTileRange(impassable, 3, 3);
    groups.SetRoleGroup(TileRole::Impassable, impassable);

    TileGrid tiles(8, 8);
    std::fill_n(tiles.Tiles(), tiles.CellCount(), Tile{4});  // land
    tiles.At(2, 2) = 2;
    tiles.At(3, 3) = 3;
    auto layer = Layer(2, MapLayerRenderData::kEdgeStyle, FullNames());
    layer->BuildAllRegions(&renderer, tiles, nullptr, nullptr);
    ASSERT_EQ(layer->GetRegions().at(0).waterfalls.size(), 1u);
    const WaterfallSpot& spot = layer->GetRegions().at(0).waterfalls[0];
    EXPECT_EQ(spot, (WaterfallSpot{-8, -0.001f, -8, 45, 1}));

    // With (x + 1, y) ocean the corner gives no spot.
    tiles.At(3, 2) = 2;
    layer->BuildAllRegions(&renderer, tiles, nullptr, nullptr);
    for (const WaterfallSpot& s : layer->GetRegions().at(0).waterfalls) EXPECT_NE(s.angle, 45.0f);
}

TEST(CollectRegionsOfTile, BorderTilesAddTheRegionsTheyTouch) {
    TileGrid tiles(64, 64);
    struct Case {
        int x, y;
        std::vector<RegionCoord> regions;
    };
    const Case cases[] = {
        {5, 5, {{0, 0}}},
        {16, 31, {{1, 1}, {1, 2}, {0, 1}, {0, 2}}},
        {15, 16, {{0, 1}, {0, 0}, {1, 1}, {1, 0}}},
        {0, 20, {{0, 1}}},   // no region left of column 0
        {63, 20, {{3, 1}}},  // none right of the last column
        {47, 63, {{2, 3}, {3, 3}}},
    };
    for (const Case& c : cases) {
        std::vector<RegionCoord> out;
        CollectRegionsOfTile(c.x, c.y, tiles, out);
        EXPECT_EQ(out, c.regions) << c.x << ", " << c.y;
    }
}

}  // namespace

// A debug layer drawing its snapshot over a device that writes down its draws: one line list of
// two vertices a line, labels through the font renderer in the font their size picks, shapes by
// texture, and immediate lines drawn once. On the dedicated server's null device it keeps and
// draws only its lines.
#include <gtest/gtest.h>

#include "renderlib/gamerenderer.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/resourcemanagers.h"
#include "support/draw_log_device.h"
#include "support/flavour_scope.h"
#include "support/font_builder.h"

namespace {

using testsupport::DrawLogDevice;

class DebugRendererTest : public testing::Test {
protected:
    DebugRendererTest() {
        renderer.InitializeOffMainThread();
        FontManager& fonts = renderer.GetFontManager();
        for (const char* name : {DebugRenderer::kSmallFont, DebugRenderer::kCondensedFont}) {
            const std::string bytes = testfont::Archive(testfont::BoxFont());
            auto* font = new BitmapFont;
            font->LoadFromMemory(nullptr, name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            const ResourceHandle h = fonts.AddNamed(font, name);
            fonts.RegisterFont(name, HashStringNoCase(name));
            fonts.Release(h);
        }
        device.Clear();
    }
    // Vertex counts of the draws.
    std::vector<uint32_t> Drawn() {
        std::vector<uint32_t> counts;
        for (const DrawLogDevice::DrawRecord& r : device.draws) {
            HWBuffer* b = renderer.GetVertexBufferManager()->GetResource(r.vertexBuffer);
            counts.push_back(b ? b->NumElements() : 0);
        }
        device.Clear();
        return counts;
    }

    DrawLogDevice& device = *new DrawLogDevice;
    GameRenderer renderer{std::unique_ptr<RenderDevice>(&device)};
};

TEST_F(DebugRendererTest, ASnapshotDrawsLabelsLinesAndShapes) {
    DebugRenderer& layer = *renderer.GetDebugRenderer(10);
    layer.AddLine({0, 0, 0, 1, 1, 1, 0xFFFFFFFFu});
    layer.AddLine({0, 0, 0, 2, 2, 2, 0xFFFFFFFFu});
    layer.AddString({"ab", 10, 20, 0, 19.9f, 0, 0});
    layer.AddString({"c", 10, 20, 0, 20.0f, 1, 1});
    layer.AddCircle(Vector3(0, 0, 0), 1, 0xFFFFFFFFu, Vector3(0, 1, 0), Vector3(1, 0, 0));
    // The lists move to the snapshot, which a second hand-over empties of what it held.
    DebugRenderer::Snapshot snapshot;
    snapshot.lines.push_back({9, 9, 9, 9, 9, 9, 0});
    ASSERT_TRUE(renderer.CacheDebugLayer(10, snapshot));
    EXPECT_EQ(snapshot.lines.size(), 2u);
    EXPECT_EQ(snapshot.strings.size(), 2u);
    EXPECT_EQ(snapshot.triangles.size(), 2u);
    EXPECT_TRUE(layer.GetLines().empty() && layer.GetStrings().empty() && layer.GetTriangles().empty());
    DebugRenderer::Snapshot again = snapshot;
    ASSERT_TRUE(renderer.CacheDebugLayer(10, again));
    EXPECT_TRUE(again.lines.empty() && again.strings.empty() && again.triangles.empty());

    layer.AddImmediateLine({0, 0, 0, 3, 3, 3, 0xFFFFFFFFu});
    renderer.RenderDebugLayer(10, &snapshot);
    // Two labels (6 vertices a glyph), the lines, then the circle: its texture did not load, so
    // it is not drawn; the immediate line last.
    EXPECT_EQ(Drawn(), (std::vector<uint32_t>{12, 6, 4, 2}));
    EXPECT_TRUE(layer.GetImmediateLines().empty());
    renderer.RenderDebugLayer(10, nullptr);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(DebugRendererTest, LabelsNeedBothFonts) {
    DebugRenderer& layer = *renderer.GetDebugRenderer(GameRenderer::kScreenDebugLayer);
    layer.AddString({"ab", 10, 20, 0, 12.0f, 1, 1});
    renderer.GetFontManager().UnloadFont(HashStringNoCase(DebugRenderer::kCondensedFont));
    DebugRenderer::Snapshot snapshot;
    ASSERT_TRUE(renderer.CacheDebugLayer(9, snapshot));
    renderer.RenderDebugLayer(GameRenderer::kScreenDebugLayer, &snapshot);
    EXPECT_TRUE(Drawn().empty());
}

// The dedicated server's device, writing down the draws that reach it.
class DrawCountingNullDevice : public NullRenderDevice {
public:
    void Draw(const Matrix4* world, uint32_t first, uint32_t count, PrimitiveType type) override {
        draws.push_back({type, mRenderer->GetRenderState().mSelectedEffect});
        NullRenderDevice::Draw(world, first, count, type);
    }
    std::vector<std::pair<PrimitiveType, ResourceHandle>> draws;
};

TEST(ServerDebugRendererTest, OnlyLinesAreKeptAndTheyAreDrawnThroughTheNullDevice) {
    testsupport::FlavourScope server(ProcessFlavour::DedicatedServer);
    auto* device = new DrawCountingNullDevice;
    GameRenderer renderer{std::unique_ptr<RenderDevice>(device)};
    ASSERT_TRUE(renderer.InitializeOffMainThread());
    DebugRenderer& layer = *renderer.GetDebugRenderer(10);
    EXPECT_NE(layer.GetLineEffect(), INVALID_RESOURCE_HANDLE);
    EXPECT_NE(layer.GetTriangleEffect(), INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(layer.GetCircleTexture(), INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(layer.GetSquareTexture(), INVALID_RESOURCE_HANDLE);

    layer.AddLine({0, 0, 0, 1, 1, 1, 0xFF0000FFu});
    layer.AddShape(DebugRenderer::Triangle{});
    layer.AddTriangle(DebugRenderer::TriangleData{});
    layer.AddCircle(Vector3(0, 0, 0), 1, 0xFFFFFFFFu, Vector3(0, 1, 0), Vector3(1, 0, 0));
    layer.AddString({"label", 10, 20, 0, 12.0f, 0, 0});
    renderer.AddDebugText(10, "more", 0, 0, 0, 12.0f, 0, 0);
    ASSERT_EQ(layer.GetLines().size(), 1u);
    EXPECT_EQ(layer.GetLines()[0].colour, 0xFF0000FFu);
    EXPECT_TRUE(layer.GetTriangles().empty());
    EXPECT_TRUE(layer.GetStrings().empty());

    layer.Clear();
    EXPECT_TRUE(layer.GetLines().empty()) << "held until the frame reset";
    layer.AddLine({0, 0, 0, 1, 1, 1, 0xFF0000FFu});
    DebugRenderer::Snapshot snapshot;
    ASSERT_TRUE(renderer.CacheDebugLayer(10, snapshot));
    renderer.RenderDebugLayer(10, &snapshot);
    ASSERT_EQ(device->draws.size(), 1u);
    EXPECT_EQ(device->draws[0].first, PrimitiveType::LineList);
    EXPECT_EQ(device->draws[0].second, layer.GetLineEffect());
}

}  // namespace

// The DebugRender script class and component, and the debug layers they draw into: ground
// positions at world (x, height, y), the polygon fan, layers that keep only labels and shapes,
// label fonts by size, and stale handles.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "game/components/debugrendercomponent.h"
#include "renderlib/debugrenderer.h"
#include "renderlib/gamerenderer.h"
#include "script_fixture.h"

namespace scripttest {
namespace {

class DebugRenderTest : public ScriptFixture {
protected:
    // Finds the component through the global guid that the script has set, so a script must run
    // first. The result is null once the entity is gone.
    DebugRenderComponent* Component() {
        lua_getglobal(L(), "guid");
        const auto guid = static_cast<uint32_t>(lua_tonumber(L(), -1));
        lua_pop(L(), 1);
        Entity* entity = manager().GetEntityByGUID(guid);
        return entity ? entity->GetComponent<DebugRenderComponent>() : nullptr;
    }
};

TEST_F(DebugRenderTest, ScriptsDrawAtTheComponentsHeight) {
    // The variables guid and d stay global on purpose: Component() reads the first and the later
    // Flush chunk uses the second.
    EXPECT_EQ(Run(R"(
        local e = RurIze:CreateEntity()
        guid = e:GetGUID()
        d = e:AddDebugRender()
        eq(Ents[guid].DebugRender ~= nil, true, "filed")
        d:SetZ(5)
        d:Line(0, 0, 1, 1, 1, 0, 0, 1)
        d:String("label", 2, 3, 19.9)
        d:Circle(1, 2, 3, 0, 1, 0, "not a number")
        d:Box(0, 0, 2, 4, 1, 1, 1, 1)
        d:Poly(0, 0, 1, 1, 1, 1, {{1, 0}, {1, 1}, {0, 1}})
        d:Poly(0, 0, 1, 1, 1, 1, {{1, 0}})
        d:Poly(0, 0, 1, 1, 1, 1, {})
        d:Triangle(0, 0, 1, 0, 0, 1, 1, 1, 1, 1)
        eq(pcall(d.Box, d, "x", 0, 1, 1), false, "box coordinates are numbers")
        eq(pcall(d.Triangle, d, 0, 0, 1, 0, 0, nil), false, "triangle coordinates are numbers")
    )"),
              "");
    DebugRenderComponent* c = Component();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->GetLines().size(), 1u);
    const DebugRenderComponent::Line& line = c->GetLines()[0];
    // Script coordinates (x, y) become world x and z, and lines lie 0.1 above the height given to
    // SetZ: 5 becomes 5.1.
    EXPECT_EQ((std::vector<float>{line.x1, line.height1, line.y1, line.x2, line.height2, line.y2}),
              (std::vector<float>{0, 5.1f, 0, 1, 5.1f, 1}));
    // Red and alpha of 1 give 0xFF0000FF, with alpha in the high byte and red in the low one.
    EXPECT_EQ(line.colour, 0xFF0000FFu);
    ASSERT_EQ(c->GetStrings().size(), 1u);
    EXPECT_FLOAT_EQ(c->GetStrings()[0].height, 5.1f);
    EXPECT_EQ(c->GetStrings()[0].horizontalAlignment, 1);
    ASSERT_EQ(c->GetCircles().size(), 1u);
    EXPECT_EQ(c->GetCircles()[0].colour, 0x0000FF00u);  // a colour value that is no number reads 0
    // The fan closes on itself, giving one triangle per point: three points make 3, one point
    // makes 1, an empty list makes none. The last 1 is the Triangle call; the one that failed
    // under pcall added nothing.
    EXPECT_EQ(c->GetTriangles().size(), 3u + 1u + 0u + 1u);

    // Handed to the plain layer: the box as four lines, the circle as two textured triangles.
    DebugRenderer layer;
    c->DebugRender(&layer, nullptr);
    EXPECT_EQ(layer.GetStrings().size(), 1u);
    EXPECT_EQ(layer.GetLines().size(), 1u + 4u);
    EXPECT_EQ(layer.GetTriangles().size(), 2u + 5u);
    // Index 0 is the script's own line and 1 to 4 are the box's edges, so this is the last edge.
    // With y 0 and depth 4 it runs along z = 4, at the plain height 5 rather than 5.1.
    const DebugRenderer::Line& edge = layer.GetLines()[4];  // (x, h, y + d)-(x + w, h, y + d)
    EXPECT_EQ((std::vector<float>{edge.x1, edge.y1, edge.z1, edge.x2, edge.z2}), (std::vector<float>{0, 5, 4, 2, 4}));
    // The circle's two triangles come before the other five. Their corners span the diameter, so
    // radius 3 gives a width of 6.
    const DebugRenderer::Triangle& circle = layer.GetTriangles()[0];
    EXPECT_FLOAT_EQ(circle.data.v[0].y, 5.0f);  // on the ground plane at the height
    EXPECT_FLOAT_EQ(circle.data.v[2].x - circle.data.v[0].x, 6.0f);

    // Layers 7 and 9 keep labels and shapes only.
    GameRenderer renderer;
    for (int index : {GameRenderer::kWorldDebugLayer, GameRenderer::kScreenDebugLayer}) {
        DebugRenderer* kept = renderer.GetDebugRenderer(index);
        ASSERT_NE(kept, nullptr);
        c->DebugRender(kept, nullptr);
        EXPECT_EQ(kept->GetStrings().size(), 1u) << index;
        EXPECT_TRUE(kept->GetLines().empty()) << index;
        EXPECT_TRUE(kept->GetTriangles().empty()) << index;
    }
    // An index without a debug layer yields null here, and caching it returns false.
    EXPECT_EQ(renderer.GetDebugRenderer(3), nullptr);
    DebugRenderer::Snapshot snapshot;
    EXPECT_FALSE(renderer.CacheDebugLayer(3, snapshot));
    // Caching moves the labels into the snapshot: the world layer is left empty while the screen
    // layer keeps its label until ClearDebugLayers.
    ASSERT_TRUE(renderer.CacheDebugLayer(GameRenderer::kWorldDebugLayer, snapshot));
    EXPECT_EQ(snapshot.strings.size(), 1u);
    EXPECT_TRUE(renderer.GetDebugRenderer(GameRenderer::kWorldDebugLayer)->GetStrings().empty());
    EXPECT_EQ(renderer.GetDebugRenderer(GameRenderer::kScreenDebugLayer)->GetStrings().size(), 1u);
    renderer.ClearDebugLayers();
    EXPECT_TRUE(renderer.GetDebugRenderer(GameRenderer::kScreenDebugLayer)->GetStrings().empty());

    EXPECT_EQ(Run("d:Flush()"), "");
    EXPECT_TRUE(c->GetLines().empty() && c->GetStrings().empty() && c->GetTriangles().empty());
}

TEST_F(DebugRenderTest, LabelFontsBySizeAndStaleHandles) {
    // The limit is 20: a size of 19.9 takes the small font, and exactly 20 already takes the
    // condensed one.
    EXPECT_EQ(DebugRenderer::FontFor(19.9f), HashStringNoCase("glyph-small"));
    EXPECT_EQ(DebugRenderer::FontFor(20.0f), HashStringNoCase("glyph-condensed"));
    EXPECT_EQ(Run(R"(
        local e = RurIze:CreateEntity()
        stale = e:AddDebugRender()
        e:Retire()
    )"),
              "");
    // Retire alone does not end the component; the flush carries it out, and only then is the
    // script's handle stale.
    Flush();
    // Calls on a stale handle raise no Lua error, so the chunk returns an empty string and the log
    // is the only sign of them.
    EXPECT_EQ(Run(R"(
        stale:Line(0, 0, 1, 1, 1, 1, 1, 1)
        stale:SetZ(3)
        stale:Poly(0, 0, 1, 1, 1, 1, {{1, 0}})
    )"),
              "");
    EXPECT_TRUE(log.Contains("Stale Component Reference"));
}

}  // namespace
}  // namespace scripttest

// The game renderer's matrix sets, shared vertex descriptions and debug-layer drawing.
#include "renderlib/gamerenderer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "renderlib/hwvertexdescription.h"
#include "renderlib/nullrenderdevice.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/shaderconstantset.h"
#include "support/test_support.h"
#include "util/hashedstring.h"

namespace {

constexpr uint32_t kMatrixP = HashStringNoCase("matrixp");
constexpr uint32_t kMatrixV = HashStringNoCase("matrixv");

// One offset along x is enough to tell one test matrix from another.
Matrix4 Translation(float x) {
    Matrix4 m;
    m.MakeTranslationXYZ(x, 0, 0);
    return m;
}

// The constant's top value, transposed back into a matrix.
Matrix4 TopMatrix(Renderer& renderer, uint32_t hash) {
    // The constant holds the matrix column by column: element 12 of the result (row 3, column 0)
    // comes from mData[3]. A constant with no value gives the zero matrix, which equals none of
    // the translations expected here.
    const ShaderConstantSet::Value* top = renderer.GetShaderConstants()->GetTop(hash);
    Matrix4 m = Matrix4::Zero;
    if (!top) return m;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) m.m[4 * row + column] = top->mData[4 * column + row];
    return m;
}

class GameRendererTest : public testing::Test {
protected:
    GameRendererTest() {
        // The size must be in place before BeginFrame, which builds the projections of all sets
        // from it.
        renderer.mWindowWidth = 1280;
        renderer.mWindowHeight = 720;
        EXPECT_TRUE(renderer.InitializeOffMainThread());
        renderer.BeginFrame();
    }
    // Closes the frame the constructor opened, so each test body runs inside exactly one frame.
    ~GameRendererTest() override { renderer.EndFrame(); }

    GameRenderer renderer{std::make_unique<NullRenderDevice>()};
};

TEST_F(GameRendererTest, AFrameStartGivesWorldSetsThePerspectiveAndScreenSetsThePixelGrid) {
    Matrix4 perspective, orthographic;
    perspective.MakePerspective(45.0f, 1280.0f / 720.0f, 0.0f, -2500.0f);
    orthographic.MakeOrthographic(0, 1280, 0, 720, 1000, -1000);
    for (int set = 0; set < GameRenderer::kMatrixSetCount; ++set) {
        // Sets 0 to 7 are world sets, the rest are screen sets.
        EXPECT_EQ(renderer.GetSetMatrix(GameRenderer::kProjectionMatrix, set), set < 8 ? perspective : orthographic)
            << set;
        EXPECT_EQ(renderer.GetSetMatrix(GameRenderer::kViewMatrix, set), Matrix4()) << set;
    }
    // The pixel grid: (0, 0) is the top left corner, (1280, 720) the bottom right.
    Vector4 corner;
    // Clip space has y pointing up while the pixel grid counts down from the top, so the bottom
    // right pixel corner lands on (1, -1).
    Matrix4::TransformVector4(corner, orthographic, Vector4(1280, 720, 0, 1));
    EXPECT_FLOAT_EQ(corner.x, 1.0f);
    EXPECT_FLOAT_EQ(corner.y, -1.0f);
    EXPECT_EQ(renderer.GetMatrixStackDepth(), 0u);
}

TEST_F(GameRendererTest, WorldSetsShareTheirMatricesButNotTheirStamps) {
    renderer.PushMatrixSet(GameRenderer::kSetCamera);
    // Set 3 is a world set that is not current. Its stamp must stay as it is, even though the
    // matrix it reads is about to change.
    const uint32_t stamp3 = renderer.GetViewStamp(3);
    const uint32_t projection6 = renderer.GetProjectionStamp(6);
    const uint32_t counter = renderer.GetPushCounter();
    renderer.SetMatrix(GameRenderer::kViewMatrix, Translation(5));
    EXPECT_EQ(renderer.GetPushCounter(), counter + 1);
    // The stamp takes the counter's value from before the increment: with the counter at 10, the
    // view stamp becomes 10 and the counter 11.
    EXPECT_EQ(renderer.GetViewStamp(6), counter);
    EXPECT_EQ(renderer.GetViewStamp(3), stamp3);
    EXPECT_EQ(renderer.GetProjectionStamp(6), projection6);
    // World sets read one shared pair, so set 3 shows the new view although its own stamp is old.
    EXPECT_EQ(renderer.GetSetMatrix(GameRenderer::kViewMatrix, 3), Translation(5));
    EXPECT_EQ(renderer.GetMatrix(GameRenderer::kViewMatrix), Translation(5));
    // The screen sets keep their own pair.
    EXPECT_EQ(renderer.GetSetMatrix(GameRenderer::kViewMatrix, 8), Matrix4());
    EXPECT_EQ(renderer.GetCurrentView(), Translation(5));
    renderer.PopMatrixSet();
}

TEST_F(GameRendererTest, SetMatrixReachesTheShadersOnlyWithTheNextPush) {
    renderer.PushMatrixSet(GameRenderer::kSetOcean);
    EXPECT_EQ(TopMatrix(renderer, kMatrixV), Matrix4());
    renderer.SetMatrix(GameRenderer::kViewMatrix, Translation(2));
    // SetMatrix changes the set's stored matrix only; the value pushed to the shader constants
    // earlier stays on top.
    EXPECT_EQ(TopMatrix(renderer, kMatrixV), Matrix4());

    renderer.PushMatrixSet(GameRenderer::kSetUI);
    EXPECT_EQ(renderer.GetCurrentMatrixSet(), GameRenderer::kSetUI);
    EXPECT_EQ(TopMatrix(renderer, kMatrixV), Matrix4());
    // Set 0 is a world set like the ocean set, so this push picks up the translation that was set
    // through the other one.
    renderer.PushMatrixSet(0);
    EXPECT_EQ(TopMatrix(renderer, kMatrixV), Translation(2));
    EXPECT_EQ(TopMatrix(renderer, kMatrixP), renderer.GetSetMatrix(GameRenderer::kProjectionMatrix, 0));

    // Pops restore the constants and make the set below current.
    renderer.PopMatrixSet();
    EXPECT_EQ(TopMatrix(renderer, kMatrixV), Matrix4());
    EXPECT_EQ(renderer.GetCurrentSetId(), GameRenderer::kSetUI);
    renderer.PopMatrixSet();
    // The constant uncovered here was pushed before SetMatrix, so it still has the old view
    // although the set itself now holds the translation.
    EXPECT_EQ(TopMatrix(renderer, kMatrixV), Matrix4());
    EXPECT_EQ(renderer.GetCurrentSetId(), GameRenderer::kSetOcean);
    renderer.PopMatrixSet();
    EXPECT_EQ(renderer.GetMatrixStackDepth(), 0u);
}

TEST_F(GameRendererTest, ANinthPushIsRefusedAndItsPopKeepsTheStackPaired) {
    testsupport::LogCapture log;
    for (int i = 0; i < 8; ++i) renderer.PushMatrixSet(i);
    // (The constants' own stacks, which hold the predefined value too, report the eighth push.)
    testsupport::AssertCounter asserts;
    // The stack has room for eight sets. The refused push is still remembered, so that code which
    // pops once per push does not take away a set belonging to its caller.
    renderer.PushMatrixSet(9);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(log.Contains("matrix set 9 refused"));
    EXPECT_EQ(renderer.GetMatrixStackDepth(), 8u);
    EXPECT_EQ(renderer.GetCurrentMatrixSet(), 7);
    renderer.PopMatrixSet();  // the refused push's
    EXPECT_EQ(renderer.GetCurrentMatrixSet(), 7);
    for (int i = 0; i < 8; ++i) renderer.PopMatrixSet();
    EXPECT_EQ(renderer.GetMatrixStackDepth(), 0u);
    // Taken after the pops, so that anything they reported is not mixed up with the three reports
    // counted below.
    const uint64_t balanced = asserts.Count();

    // Reading or popping the empty stack is reported and changes nothing.
    EXPECT_EQ(renderer.GetCurrentMatrixSet(), -1);
    renderer.PopMatrixSet();
    renderer.SetMatrix(GameRenderer::kViewMatrix, Translation(1));
    // One report each from reading the current set, from the pop and from SetMatrix.
    EXPECT_EQ(asserts.Count(), balanced + 3);
    EXPECT_EQ(renderer.GetSetMatrix(GameRenderer::kViewMatrix, 0), Matrix4());
}

TEST_F(GameRendererTest, SharedDescriptionsAndDefaultEffectsOfTheThreePasses) {
    // Indexed by the shared description's number, so this table needs an entry for each one up to
    // kDescriptionCount.
    const uint16_t strides[] = {28, 24, 20, 24};
    for (int i = 0; i < GameRenderer::kDescriptionCount; ++i) {
        const HWVertexDescription* description =
            renderer.GetVertexDescriptionManager()->GetResource(renderer.GetSharedDescription(i));
        ASSERT_NE(description, nullptr) << i;
        EXPECT_EQ(description->Stride(), strides[i]) << i;
    }
    EXPECT_TRUE(renderer.SetDefaultEffect(GameRenderer::kPassNormal, 4));
    // Passes run from 0 to 2; a number outside is refused and leaves the stored effects alone.
    EXPECT_FALSE(renderer.SetDefaultEffect(3, 4));
    EXPECT_FALSE(renderer.SetDefaultEffect(-1, 4));
    EXPECT_EQ(renderer.GetDefaultEffect(GameRenderer::kPassNormal), 4);
}

TEST_F(GameRendererTest, DebugLayersDrawUnderTheirOwnSetAndEmptyOnesDrawNothing) {
    DebugRenderer::Snapshot snapshot;
    // Layer 3 has nothing to draw, so no snapshot is made of it.
    EXPECT_FALSE(renderer.CacheDebugLayer(3, snapshot));
    const int current = renderer.GetCurrentSetId();
    // A null snapshot must return before any set is pushed, which the unchanged set id below
    // shows.
    renderer.RenderDebugLayer(3, nullptr);
    renderer.RenderDebugLayer(GameRenderer::kWorldDebugLayer, nullptr);
    EXPECT_EQ(renderer.GetMatrixStackDepth(), 0u);
    EXPECT_EQ(renderer.GetCurrentSetId(), current);

    ASSERT_TRUE(renderer.CacheDebugLayer(GameRenderer::kWorldDebugLayer, snapshot));
    renderer.RenderDebugLayer(GameRenderer::kWorldDebugLayer, &snapshot);
    // The set id outlives the pop: the stack is empty again, yet the id still names the set pushed
    // last. GetCurrentMatrixSet would answer -1 here.
    EXPECT_EQ(renderer.GetCurrentSetId(), GameRenderer::kSetWorldDebug);
    EXPECT_EQ(renderer.GetMatrixStackDepth(), 0u);
}

TEST(GameRendererClock, CountsSecondsSinceConstruction) {
    GameRenderer renderer{std::make_unique<NullRenderDevice>()};
    const float t = renderer.GetTime();
    EXPECT_GE(t, 0.0f);
    // Equal is allowed, since both reads can fall within one step of the clock.
    EXPECT_GE(renderer.GetTime(), t);
}

}  // namespace

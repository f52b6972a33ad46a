/*
 * Drives a transform component from Lua through the proxy that AddTransform hands back. Run
 * executes a chunk and returns its failure text, so an empty string means that every eq in it
 * held. One test writes through the setters and reads the values back, then copies them to a
 * second entity by GUID; the other keeps a proxy after its entity is retired.
 */
#include <gtest/gtest.h>

#include "game/components/transformcomponent.h"
#include "script_fixture.h"

namespace scripttest {
namespace {

class TransformScriptTest : public ScriptFixture {};

TEST_F(TransformScriptTest, ScriptsMoveTurnAndScaleTheirEntities) {
    // The offset is added to the position already set: (1, 2, 3) plus (1, 0, -1) gives x = 2 and z
    // = 2. Rotation is rounded before comparing, so a small floating-point error in the angle does
    // not fail the test.
    EXPECT_EQ(Run(R"(
        local e = RurIze:CreateEntity()
        local t = e:AddTransform()
        eq(Ents[e:GetGUID()].Transform ~= nil, true, "filed")
        t:SetPosition(1, 2, 3)
        local x, y, z = t:GetWorldPosition()
        eq(x, 1, "x") eq(y, 2, "y") eq(z, 3, "z")
        t:OffsetPosition(1, 0, -1)
        x, y, z = t:GetLocalPosition()
        eq(x, 2, "offset x") eq(z, 2, "offset z")
        t:SetRotation(90)
        eq(math.floor(t:GetRotation() + 0.5), 90, "rotation")
        t:SetEightFaced()
        local f = t:GetFacing()
        eq(f >= 0 and f <= 7 and f ~= 0, true, "an eight-faced facing")
        eq(type(t:GetFacingRotation()), "number", "facing rotation")
        t:SetScale(2, 3, 4)
        local sx, sy, sz = t:GetScale()
        eq(sx, 2, "sx") eq(sy, 3, "sy") eq(sz, 4, "sz")
        eq(select("#", t:GetPredictionPosition()), 0, "no prediction, no values")
        eq(select("#", t:GetHistoryData()), 9, "history data")
        t:SetInterpolateRotation()
        t:SetIsOnPlatform(true)

        local other = RurIze:CreateEntity()
        local copy = other:AddTransform()
        copy:SetFromProxy(e:GetGUID())
        x, y, z = copy:GetLocalPosition()
        eq(x, 2, "copied x")
        eq(math.floor(copy:GetRotation() + 0.5), 90, "copied rotation")
        copy:SetFromProxy(123456)  -- unknown: nothing
        eq(select(2, pcall(copy.SetPosition, copy, "a", 1, 1)) ~= nil, true, "numbers checked")
        eq(pcall(copy.SetIsOnPlatform, copy, 1), false, "booleans checked")
    )"),
              "");
}

TEST_F(TransformScriptTest, StaleHandlesDoNothing) {
    EXPECT_EQ(Run(R"(
        local e = RurIze:CreateEntity()
        stale = e:AddTransform()
        e:Retire()
    )"),
              "");
    // The second chunk can still reach the proxy because stale is a Lua global; a local would have
    // ended with the first chunk.
    Flush();
    EXPECT_EQ(Run(R"(
        stale:SetPosition(5, 5, 5)
        eq(select("#", stale:GetRotation()), 0, "stale")
    )"),
              "");
    EXPECT_TRUE(log.Contains("Stale Component Reference"));
}

}  // namespace
}  // namespace scripttest

// The MapGenSim script class: a layout world stepped one 1/60 s step per UpdateSim, its node
// shapes, the minimum radius, and numbers and calls that name nothing.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include "game/components/mapgensimcomponent.h"
#include "script_fixture.h"
#include "util/stringbuilder.h"

namespace scripttest {
namespace {

class MapGenSimTest : public ScriptFixture {
protected:
    // The component behind the script global "layout" (an entity's MapGenSim).
    MapGenSimComponent& Layout() {
        EXPECT_EQ(Run("local e = RurIze:CreateEntity() guid = e:GetGUID() layout = e:AddMapGenSim()"), "");
        lua_getglobal(L(), "guid");
        const auto guid = static_cast<uint32_t>(lua_tonumber(L(), -1));
        lua_pop(L(), 1);
        return *manager().GetEntityByGUID(guid)->GetComponent<MapGenSimComponent>();
    }
    float Number(const char* global) {
        lua_getglobal(L(), global);
        const float value = static_cast<float>(lua_tonumber(L(), -1));
        lua_pop(L(), 1);
        return value;
    }
};

struct TickCount {
    int ticks = 0;
    float step = 0.0f;
    static void Tick(btDynamicsWorld* world, btScalar step) {
        auto* self = static_cast<TickCount*>(world->getWorldUserInfo());
        ++self->ticks;
        self->step = step;
    }
};

TEST_F(MapGenSimTest, EachUpdateSimIsOneStepOfASixtiethOfASecond) {
    MapGenSimComponent& layout = Layout();
    const char* build = R"(
        layout:CreateWorld()
        local a = layout:CreateBox(0, 0, 1, 1)
        local b = layout:CreateCircle(3, 0, 1)
        local c = layout:CreateBox(0, 4, 1, 1)
        eq(a, 0, "first node") eq(c, 2, "third node")
        eq(layout:CreateConstraint(a, b), 0, "first spring")
        eq(layout:CreateConstraint(b, c), 1, "second spring")
    )";
    ASSERT_EQ(Run(build), "");
    // The same layout stepped by hand, one fixed step at a time.
    MapGenSimComponent reference;
    reference.CreateWorld();
    reference.CreateBody(0, 0, MapGenSimComponent::BodyKind::Square);
    reference.CreateBody(3, 0, MapGenSimComponent::BodyKind::Triangle);
    reference.CreateBody(0, 4, MapGenSimComponent::BodyKind::Square);
    reference.CreateConstraint(0, 1);
    reference.CreateConstraint(1, 2);

    TickCount count;
    layout.GetDynamicsWorld()->setInternalTickCallback(&TickCount::Tick, &count);
    for (int n = 1; n <= 30; ++n) {
        ASSERT_EQ(Run("layout:UpdateSim()"), "");
        reference.GetDynamicsWorld()->stepSimulation(MapGenSimComponent::kFixedStep, 1, MapGenSimComponent::kFixedStep);
        ASSERT_EQ(count.ticks, n);
        EXPECT_FLOAT_EQ(count.step, 1.0f / 60.0f);
    }
    Vector3 start;
    ASSERT_TRUE(reference.GetNodePosition(1, start));
    for (int node = 0; node < 3; ++node) {
        Vector3 expected;
        ASSERT_TRUE(reference.GetNodePosition(node, expected));
        ASSERT_EQ(Run("x, y = layout:GetNodePosition(" + std::to_string(node) + ")"), "");
        EXPECT_NEAR(Number("x"), expected.x, 1e-4f) << node;
        EXPECT_NEAR(Number("y"), expected.y, 1e-4f) << node;
    }
    EXPECT_GT(std::abs(start.x - 3.0f), 0.1f) << "the springs moved the nodes";
    StringBuilder debug;
    layout.GetDebugString(debug);
    EXPECT_STREQ(debug.GetString(), "Bodies: 3 Constraints: 2");
}

TEST_F(MapGenSimTest, EveryBoxIsTheSameSmallSquareAndOverlapsArePushedApart) {
    Layout();
    EXPECT_EQ(Run(R"(
        layout:CreateWorld()
        local wide = layout:CreateBox(0, 0, 10, 20)
        local small = layout:CreateBox(2.5, 0, 1, 1)
        local a = layout:CreateBox(0, 10, 1, 1)
        local b = layout:CreateBox(1, 10, 1, 1)
        for i = 1, 20 do layout:UpdateSim() end
        local x = layout:GetNodePosition(wide)
        eq(x, 0, "a 2 x 2 square does not reach the next one")
        x = layout:GetNodePosition(small)
        eq(x, 2.5, "nor is it reached")
        local ax = layout:GetNodePosition(a)
        local bx = layout:GetNodePosition(b)
        eq(bx - ax > 1.5, true, "overlapping squares separate")
    )"),
              "");
}

TEST_F(MapGenSimTest, TheMinimumRadiusIsTheFlatHullsBoundingCircle) {
    Layout();
    ASSERT_EQ(Run("x, y, r = layout:GetMinimumRadius({0, 0, 10, 0}) n = select('#', layout:GetMinimumRadius(7))"),
              "");
    EXPECT_FLOAT_EQ(Number("x"), 5.0f);
    EXPECT_FLOAT_EQ(Number("y"), 0.0f);
    EXPECT_GT(Number("r"), 5.0f) << "the hull's margin";
    EXPECT_LT(Number("r"), 5.1f);
    EXPECT_EQ(Number("n"), 0.0f) << "no table, no answer";
}

TEST_F(MapGenSimTest, NumbersThatNameNothingAndCallsWithoutAWorldDoNothing) {
    MapGenSimComponent& layout = Layout();
    EXPECT_EQ(Run(R"(
        local function none(...) return select("#", ...) == 0 end
        eq(none(layout:CreateBox(0, 0)), true, "no world yet")
        layout:UpdateSim()
        layout:CreateWorld()
        local a = layout:CreateBox(0, 0)
        local b = layout:CreateCircle(1, 5)
        eq(none(layout:CreateConstraint(a, 7)), true, "unknown node")
        eq(none(layout:CreateConstraint(-1, b)), true, "negative node")
        eq(none(layout:CreateConstraint(a, a)), true, "a node to itself")
        eq(none(layout:GetNodePosition(2)), true, "unknown position")
        eq(none(layout:GetNodePosition(0 / 0)), false, "NaN reads as node 0")
        eq(none(layout:CreateBox(1 / 0, 0)), true, "no finite place")
        layout:CreateConstraint(a, b)
        layout:CreateWorld()
        eq(layout:CreateBox(9, 9), 0, "a new world numbers from 0")
        layout:DestroyWorld()
        layout:DestroyWorld()
        layout:UpdateSim()
        eq(none(layout:GetNodePosition(0)), true, "destroyed")
        eq(none(layout:CreateConstraint(0, 1)), true, "destroyed")
        layout:CreateWorld()
        layout:CreateConstraint(layout:CreateBox(0, 0), layout:CreateBox(3, 0))
    )"),
              "");
    EXPECT_TRUE(layout.HasWorld());
    // The entity goes with a live world: the component takes it down.
    EXPECT_EQ(Run("Ents[guid].Entity:Retire()"), "");
    Flush();
    EXPECT_EQ(Run("layout:UpdateSim() eq(select('#', layout:CreateBox(0, 0)), 0, 'stale')"), "");
}

}  // namespace
}  // namespace scripttest

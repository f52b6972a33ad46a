// The MapGenSim script class: a layout world stepped one 1/60 s step per UpdateSim, its node
// shapes, the minimum radius, and numbers and calls that name nothing.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <vector>

#include "game/components/mapgensimcomponent.h"
#include "script_fixture.h"
#include "util/stringbuilder.h"

namespace scripttest {
namespace {

// Drives the script-facing layout simulation and checks it against Bullet itself. A test usually
// starts with Layout(), which leaves the entity, its GUID and the component in script globals, so
// later script chunks and the C++ side act on the same object. Script assertions surface as the
// text Run returns, where an empty string means success, and numeric results come back through
// Number(). StepLog hooks a Bullet world directly, so steps and body places are observed without
// going through the component's own accessors.
class MapGenSimTest : public ScriptFixture {
protected:
    // The component behind the script global "layout" (an entity's MapGenSim).
    MapGenSimComponent& Layout() {
        EXPECT_EQ(Run("local e = RurIze:CreateEntity() guid = e:GetGUID() layout = e:AddMapGenSim()"), "");
        lua_getglobal(L(), "guid");
        const auto guid = static_cast<uint32_t>(lua_tonumber(L(), -1));
        // The value stays on the Lua stack until popped, so it has to be read first and removed
        // before the next script runs.
        lua_pop(L(), 1);
        return *manager().GetEntityByGUID(guid)->GetComponent<MapGenSimComponent>();
    }
    // An unset or non-numeric global reads as 0, so callers first assert that the chunk which sets
    // it ran without error.
    float Number(const char* global) {
        lua_getglobal(L(), global);
        const float value = static_cast<float>(lua_tonumber(L(), -1));
        lua_pop(L(), 1);
        return value;
    }
};

// Bullet's own count of the world's steps, with the bodies' places after the last one (the motion
// states report places interpolated over the time Bullet carries over).
struct StepLog {
    int ticks = 0;
    float step = 0.0f;
    std::vector<btVector3> places;

    // The world keeps only a raw pointer to this log, which must therefore stay alive and in place
    // while the world is stepped.
    void Attach(btDiscreteDynamicsWorld& world) { world.setInternalTickCallback(&Tick, this); }
    // Bullet calls this after each internal substep, not once per stepSimulation, so an update
    // that took two substeps would raise ticks by two.
    static void Tick(btDynamicsWorld* world, btScalar step) {
        auto* self = static_cast<StepLog*>(world->getWorldUserInfo());
        ++self->ticks;
        self->step = step;
        // Emptied on each tick, so the list holds one entry per collision object rather than
        // growing over the run.
        self->places.clear();
        for (int i = 0; i < world->getNumCollisionObjects(); ++i)
            self->places.push_back(world->getCollisionObjectArray()[i]->getWorldTransform().getOrigin());
    }
};

TEST_F(MapGenSimTest, EachUpdateSimIsOneStepOfASixtiethOfASecond) {
    MapGenSimComponent& layout = Layout();
    const char* build = R"(
        layout:CreateWorld()
        local a = layout:CreateBox(0, 20, 1, 1)
        local b = layout:CreateCircle(3, 20, 1)
        local c = layout:CreateBox(0, 24, 1, 1)
        eq(a, 0, "first node") eq(c, 2, "third node")
        eq(layout:CreateConstraint(a, b), 0, "first spring")
        eq(layout:CreateConstraint(b, c), 1, "second spring")
    )";
    ASSERT_EQ(Run(build), "");
    // The same layout stepped by hand, one fixed step at a time.
    MapGenSimComponent reference;
    // Bodies and springs are added in the same order and at the same places as in the script,
    // because Bullet's solver results can depend on order. The script's circle corresponds to the
    // Triangle kind here.
    reference.CreateWorld();
    reference.CreateBody(0, 20, MapGenSimComponent::BodyKind::Square);
    reference.CreateBody(3, 20, MapGenSimComponent::BodyKind::Triangle);
    reference.CreateBody(0, 24, MapGenSimComponent::BodyKind::Square);
    reference.CreateConstraint(0, 1);
    reference.CreateConstraint(1, 2);

    StepLog scripted, byHand;
    scripted.Attach(*layout.GetDynamicsWorld());
    byHand.Attach(*reference.GetDynamicsWorld());
    for (int n = 1; n <= 30; ++n) {
        ASSERT_EQ(Run("layout:UpdateSim()"), "");
        // Elapsed time equals the fixed step and the substep limit is 1, so each call advances
        // exactly one step and carries no time over.
        reference.GetDynamicsWorld()->stepSimulation(MapGenSimComponent::kFixedStep, 1, MapGenSimComponent::kFixedStep);
        ASSERT_EQ(scripted.ticks, n);
        EXPECT_FLOAT_EQ(scripted.step, 1.0f / 60.0f);
    }
    ASSERT_EQ(scripted.places.size(), 4u) << "the ground and three nodes";
    // Exact equality is intended: identical float operations in identical order give identical
    // places, and a tolerance could hide a small difference in setup.
    for (size_t i = 0; i < scripted.places.size(); ++i) EXPECT_EQ(scripted.places[i], byHand.places[i]) << i;
    // Entry 2 is node 1, which started at (3, 20), since the ground precedes the nodes.
    EXPECT_GT(scripted.places[2].distance(btVector3(3, 20, 0)), 0.1f) << "the springs moved the nodes";
    // The scripts read the motion states' places.
    ASSERT_EQ(Run("x, y = layout:GetNodePosition(1)"), "");
    Vector3 place;
    ASSERT_TRUE(layout.GetNodePosition(1, place));
    EXPECT_EQ(Number("x"), place.x);
    EXPECT_EQ(Number("y"), place.y);

    StringBuilder debug(64);
    layout.GetDebugString(debug);
    EXPECT_STREQ(debug.GetString(), "Bodies: 3 Constraints: 2");
}

// Each settle call has its own world, so only the size arguments differ. The neighbour starts at
// 1.9 and must end beyond 2, which shows that contact really happened and the equal results are
// not just two untouched boxes.
TEST_F(MapGenSimTest, EveryBoxIsTheSameSmallSquare) {
    EXPECT_EQ(Run(R"(
        -- A box pressing 0.1 into its neighbour, if it is 2 wide.
        local function settle(width, height)
            local layout = RurIze:CreateEntity():AddMapGenSim()
            layout:CreateWorld()
            local box = layout:CreateBox(0, 20, width, height)
            local neighbour = layout:CreateBox(1.9, 20, 1, 1)
            for i = 1, 20 do layout:UpdateSim() end
            local x, y = layout:GetNodePosition(box)
            return x, y, layout:GetNodePosition(neighbour)
        end
        local x, y, pushed = settle(10, 20)
        local x1, y1, pushed1 = settle(1, 1)
        eq(x, x1, "x") eq(y, y1, "y") eq(pushed, pushed1, "neighbour")
        eq(pushed > 2, true, "2 x 2 squares push each other apart")
    )"),
              "");
}

TEST_F(MapGenSimTest, TheMinimumRadiusIsTheFlatHullsBoundingCircle) {
    Layout();
    // The table holds x, y pairs, here (0, 0) and (10, 0), giving centre (5, 0) and half-span 5.
    // No world is created first, and select('#') counts returned values, so returning nothing
    // differs from returning nil.
    ASSERT_EQ(Run("x, y, r = layout:GetMinimumRadius({0, 0, 10, 0}) n = select('#', layout:GetMinimumRadius(7))"), "");
    EXPECT_FLOAT_EQ(Number("x"), 5.0f);
    EXPECT_FLOAT_EQ(Number("y"), 0.0f);
    EXPECT_GT(Number("r"), 5.0f) << "the hull's margin";
    EXPECT_LT(Number("r"), 5.1f);
    EXPECT_EQ(Number("n"), 0.0f) << "no table, no answer";
}

TEST_F(MapGenSimTest, NumbersThatNameNothingAndCallsWithoutAWorldDoNothing) {
    MapGenSimComponent& layout = Layout();
    // The steps build on each other: nodes 0 and 1 exist, so 2 is the first unknown number, and
    // the second CreateWorld replaces a world that still holds a spring. The last lines leave a
    // new world with two nodes and a spring for the retirement below.
    EXPECT_EQ(Run(R"(
        local function none(...) return select("#", ...) == 0 end
        eq(none(layout:CreateBox(0, 0)), true, "no world yet")
        layout:UpdateSim()
        layout:CreateWorld()
        local a = layout:CreateBox(0, 0)
        local b = layout:CreateCircle(1, 5)
        eq(none(layout:CreateConstraint(a, 7)), true, "unknown node")
        eq(none(layout:CreateConstraint(-1, b)), true, "negative node")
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
    // The script global outlives the component, so calls through it must return nothing and raise
    // no error. The C++ reference must not be used from here on.
    EXPECT_EQ(Run("layout:UpdateSim() eq(select('#', layout:CreateBox(0, 0)), 0, 'stale')"), "");
}

}  // namespace
}  // namespace scripttest

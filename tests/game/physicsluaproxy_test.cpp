// The script classes Physics and PhysicsWaker, and the waker's tests sized by speed and time.
#include <gtest/gtest.h>

#include "physics_sides.h"

namespace componenttest {
namespace {

// The fixture ties a script view and a C++ view to one component: the script global p and the
// pointer physics both stand for hero's Physics. Tests act through server.Run and check through
// either side. scout has a script table but no Physics until a test adds it.
class PhysicsScriptTest : public PhysicsSidesTest {
protected:
    void SetUp() override {
        PhysicsSidesTest::SetUp();
        hero = server.Make(false, "hero");
        hero->SetCanSleep(false);
        server.InstallScriptTable(hero, "hero");
        scout = server.Make(false, "scout");
        server.InstallScriptTable(scout, "scout");
        server.Run("p = hero.entity:AddPhysics()");
        // Fetched after the script ran, since AddPhysics is what creates the component; before
        // that line there is nothing to find.
        physics = hero->GetComponent<PhysicsComponent>();
    }
    Entity* hero = nullptr;
    Entity* scout = nullptr;
    PhysicsComponent* physics = nullptr;
};

// The rows share one component and run in order, so state carries over: the position, the mesh
// shape and the switched-off collides checked after the loop are what earlier rows left. Masks
// combine as bits: 1, 2 and 8 give 11, and 7 without 1 gives 6. The mesh radius is 5 from the
// vertex (3, 0, 4), and the last row shows that Teleport leaves the motor velocity alone.
TEST_F(PhysicsScriptTest, MethodsAsATable) {
    struct Case {
        const char* script;
        const char* expression;
        const char* expected;
    } cases[] = {
        {"p:SetCollisionMask(1, 2, 8)", "p:GetCollisionMask()", "11"},
        {"p:SetCollisionMask()", "p:GetCollisionMask()", "0"},
        {"p:SetCollisionMask(3) p:CollidesWith(4)", "p:GetCollisionMask()", "7"},
        {"p:SetCollisionMask(7) p:ClearCollidesWith(1)", "p:GetCollisionMask()", "6"},
        {"p:SetCollisionMask(-1)", "p:GetCollisionMask()", "-1"},  // kept, reported
        {"p:SetCollisionGroup(2.9)", "p:GetCollisionGroup()", "2"},
        {"p:SetCollides(1)", "p:IsActive()", "true"},
        {"p:SetSphere(0.5)", "p:GetHeight()", "0"},
        {"p:SetCapsule(0.5, 2) p:SetMass(3) p:SetTempMass0(true)", "p:GetMass()", "3"},
        {"p:SetTriangleMesh({0,0,0, 3,0,4, 0,1,0})", "p:GetRadius()", "5"},
        {"p:SetMotorVel(3, 0, 4)", "p:GetMotorSpeed()", "5"},
        {"", "p:IsPassable() and p:CheckGridOffset() and not p:GeoProbe()", "true"},
        {"p:SetActive(false)", "p:IsActive()", "false"},
        {"p:Teleport(1, 2, 3)", "select(3, p:GetMotorVel())", "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        server.Run(c.script);
        EXPECT_EQ(server.Eval(c.expression), c.expected);
    }
    EXPECT_EQ(Side::T(hero).GetLocalPosition(), Vector3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(physics->GetShapeType(), PhysicsComponent::kTriangleMesh);
    EXPECT_FALSE(physics->GetCollides());  // SetCollides(1): a number is not true
    // Switched on with a real boolean first, so that the false after the two-argument call can
    // only come from that call.
    server.Run("p:SetCollides(true)");
    EXPECT_TRUE(physics->GetCollides());
    server.Run("p:SetCollides(true, 0)");  // the value on top is what counts
    EXPECT_FALSE(physics->GetCollides());
}

TEST_F(PhysicsScriptTest, ConstraintsAndCallbacks) {
    server.Run("p:SetSphere(0.5) q = scout.entity:AddPhysics() q:SetSphere(0.5) q:SetMass(1)");
    server.Run("p:ConstrainTo(scout.entity)");
    EXPECT_TRUE(physics->HasConstraint());
    server.Run("p:ConstrainTo(nil)");
    EXPECT_FALSE(physics->HasConstraint());
    // Constrained again so that the next call has something to drop: a target without Physics ends
    // the old constraint instead of keeping it.
    server.Run("p:ConstrainTo(scout.entity)");
    Entity* bare = server.Make(false);
    server.InstallScriptTable(bare, "bare");
    server.Run("p:ConstrainTo(bare.entity)");  // no Physics there
    EXPECT_FALSE(physics->HasConstraint());
    // A missing argument raises an error, while the explicit nil above is accepted and releases
    // the constraint.
    EXPECT_EQ(server.Eval("pcall(p.ConstrainTo, p)"), "false");

    // The script table of callbacks is keyed by the entity's GUID, while the component holds its
    // own flag; both sides are checked after each call because they can differ.
    const std::string guid = std::to_string(hero->GetGUID());
    server.Run("p:SetCollisionCallback(function() end)");
    EXPECT_TRUE(physics->HasCollisionCallback());
    EXPECT_EQ(server.Eval("type(PhysicsCollisionCallbacks[" + guid + "])"), "function");
    server.Run("p:SetCollisionCallback(nil)");
    EXPECT_FALSE(physics->HasCollisionCallback());
    EXPECT_EQ(server.Eval("PhysicsCollisionCallbacks[" + guid + "]"), "nil");
    // With no argument the flag goes up although the table gets no function, unlike the explicit
    // nil, which lowers it.
    server.Run("p:SetCollisionCallback()");
    EXPECT_TRUE(physics->HasCollisionCallback());
    EXPECT_EQ(server.Eval("PhysicsCollisionCallbacks[" + guid + "]"), "nil");
}

TEST_F(PhysicsScriptTest, BadArgumentsRaiseAndChangeNothing) {
    server.Run("p:SetSphere(0.5)");
    // Kept to compare by address at the end: a call that rebuilt the shape would leave another
    // body here.
    const btRigidBody* body = physics->GetBody();
    // Five ways to raise: a string among the vertices, eight numbers where whole triples are
    // needed, no table, a string as mass, and a number as a boolean. SetActive(1) raises here,
    // whereas SetCollides(1) merely reads as false.
    for (const char* call : {"p:SetTriangleMesh({0,0,0, 3,0,4, 0,1,'x'})", "p:SetTriangleMesh({0,0,0, 3,0,4, 0,1})",
                             "p:SetTriangleMesh()", "p:SetMass('heavy')", "p:SetActive(1)"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(server.Eval(std::string("pcall(function() ") + call + " end)"), "false");
    }
    // Numbers that are none reach no body.
    server.Run(
        "p:SetSphere(0/0) p:SetMass(1/0) p:SetMotorVel(0/0, 0, 0) p:Teleport(0, 0/0, 0) "
        "p:SetTriangleMesh({0,0,0, 3,0,4, 0,1,0/0}) p:SetTriangleMesh({})");
    // In Lua 0/0 is NaN and 1/0 is infinity. Those calls run without pcall and are ignored, as is
    // the empty vertex table, so the sphere of 0.5, the zero mass and the zero motor velocity all
    // remain.
    EXPECT_EQ(physics->GetBody(), body);
    EXPECT_EQ(physics->GetRadius(), 0.5f);
    EXPECT_EQ(physics->GetMass(), 0.0f);
    EXPECT_EQ(physics->GetMotorVel(), Vector3::Zero);
}

// --- PhysicsWaker ---

class PhysicsWakerTest : public PhysicsScriptTest {
protected:
    // A sleeping body of radius 1 at distance x along the x axis.
    PhysicsComponent& Sleeper(float x) {
        PhysicsComponent& p = Body(server, {x, 0.0f, 0.0f});
        // Written straight to the field, so the body counts with radius 1 in the reach without a
        // shape being set.
        p.mRadius = 1.0f;
        server.manager().SetEntitySleeping(p.GetEntity(), true);
        return p;
    }
    void SetUp() override {
        PhysicsScriptTest::SetUp();
        server.Run("p:SetSphere(0.5) w = hero.entity:AddPhysicsWaker() PhysicsWaker.SetMaxPhysicsRadius(1)");
        waker = hero->GetComponent<PhysicsWakerComponent>();
    }
    PhysicsWakerComponent* waker = nullptr;
};

TEST_F(PhysicsWakerTest, TheTestReachesWhatTheBodyCanBeforeTheNext) {
    // The two bodies stand 0.1 on either side of the reach of 3 + 0.5 + 1 = 4.5 worked out below.
    // Placing or moving a body is followed by PostUpdate before the next test.
    PhysicsComponent& near = Sleeper(4.4f);
    PhysicsComponent& far = Sleeper(4.6f);
    server.manager().PostUpdate();

    // At rest nothing is tested.
    server.Run("w:StartWakeTests()");
    EXPECT_EQ(near.GetWakerCount(), 0);
    waker->OnSpeedChanged(3.0f);  // speed 3, interval 1, radius 0.5: reach 3.5, plus the body's 1
    EXPECT_EQ(near.GetWakerCount(), 1);
    EXPECT_EQ(far.GetWakerCount(), 0);

    // A body found again keeps one reference and its timer starts over.
    waker->Update(0.5f);
    EXPECT_FLOAT_EQ(waker->GetWoken().at(near.GetEntity()->GetGUID()), 0.5f);
    // The test restarts the timer at 1 and the same update then takes off 0.5, which leaves 0.5
    // again; without the restart it would stand at 0.
    waker->Update(0.5f);  // the next tick would pass the interval: a test
    EXPECT_EQ(near.GetWakerCount(), 1);
    EXPECT_FLOAT_EQ(waker->GetWoken().at(near.GetEntity()->GetGUID()), 0.5f);

    // Out of reach, released once its second runs out.
    near.GetEntity()->GetComponent<TransformComponent>()->SetPosition({40.0f, 0.0f, 0.0f});
    server.manager().PostUpdate();
    // Thirty steps make up one second, more than the 0.5 left on the timer; the loop stops early
    // at the release.
    for (int i = 0; i < 30 && near.GetWakerCount() > 0; ++i) waker->Update(1.0f / 30.0f);
    EXPECT_EQ(near.GetWakerCount(), 0);
    EXPECT_TRUE(waker->GetWoken().empty());

    Side::T(near.GetEntity()).SetPosition({4.4f, 0.0f, 0.0f});
    server.manager().PostUpdate();
    // The speed is still 3, so starting tests at once and finds the body, unlike the first start
    // at rest.
    server.Run("w:StopWakeTests() w:StartWakeTests()");
    EXPECT_EQ(near.GetWakerCount(), 1);
    server.Run("w:StopWakeTests()");  // releases at once
    EXPECT_EQ(near.GetWakerCount(), 0);
    EXPECT_FALSE(waker->IsRunning());
}

TEST_F(PhysicsWakerTest, ASpeedRiseTestsTheTimeLeft) {
    PhysicsComponent& within = Sleeper(2.4f);  // reach at speed 2 over 0.5 s: 1 + 0.5 + 1
    PhysicsComponent& beyond = Sleeper(3.0f);  // only a full second at speed 2 would reach it
    server.manager().PostUpdate();
    server.Run("w:StartWakeTests()");
    // Uses up half of the interval of 1, so the rise that follows has 0.5 s left to cover.
    waker->Update(0.5f);
    waker->OnSpeedChanged(2.0f);
    EXPECT_EQ(within.GetWakerCount(), 1);
    EXPECT_EQ(beyond.GetWakerCount(), 0);
    waker->OnSpeedChanged(1.0f);  // a drop tests nothing
    // A rise once more, but over the 0.5 s left it covers only 0.75 + 0.5 + 1 = 2.25, short of the
    // body at 3.
    waker->OnSpeedChanged(1.5f);
    EXPECT_EQ(beyond.GetWakerCount(), 0);

    // The motor reports the body's speed.
    server.Run("p:SetMotorVel(9, 0, 0)");
    // Speed 9 over the 0.5 s left gives 4.5 + 0.5 + 1 = 6, well past 3.
    EXPECT_EQ(beyond.GetWakerCount(), 1);

    // A waker outlived by its body's references leaves none behind.
    server.Run("hero.entity:Retire()");
    EXPECT_EQ(within.GetWakerCount(), 0);
    EXPECT_EQ(beyond.GetWakerCount(), 0);
}

TEST_F(PhysicsWakerTest, OnlyTheServerHasWakers) {
    Entity* e = client.Make(false);
    client.manager().AddComponent<PhysicsComponent>(e);
    // Counted after Physics was added, so the one assertion belongs to the waker alone.
    const uint64_t before = asserts.Count();
    client.manager().AddComponent<PhysicsWakerComponent>(e);
    EXPECT_EQ(asserts.Count(), before + 1);
}

}  // namespace
}  // namespace componenttest

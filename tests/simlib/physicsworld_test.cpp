// The simulation's physics world: fixed sub-steps by the game's netbook mode, the ground, and the
// changes asked during a step waiting for its end.
#include "simlib/physicsworld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "physics_fixture.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "support/test_support.h"

namespace {

using physicstest::SubStepCounter;

// The mode is a plain field, so a test can switch it while a simulation holds the shell.
class NetbookShell : public GameShell {
public:
    bool IsNetbookMode() const override { return netbook; }
    bool netbook = false;
};

// A case passes when both the number of sub-steps and the length of the last one match. Zero,
// negative and NaN times run none, so lastStep keeps its initial 0.
TEST(PhysicsWorld, StepsInFixedSubStepsOfTheGamesRate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        bool netbook;
        float dt;
        int subSteps;
        float subStep;
    } cases[] = {
        {false, 0.0f, 0, 0.0f},
        {false, -1.0f, 0, 0.0f},
        {false, nan, 0, 0.0f},
        {false, 1.0f / 30.0f, 2, 1.0f / 60.0f},
        {true, 1.0f / 30.0f, 1, 1.0f / 30.0f},
        // Long steps run at most 4 (2 in netbook mode) sub-steps; the rest is dropped.
        {false, 1.0f, 4, 1.0f / 60.0f},
        {true, 1.0f, 2, 1.0f / 30.0f},
        {false, std::numeric_limits<float>::infinity(), 4, 1.0f / 60.0f},
        {true, 1e30f, 2, 1.0f / 30.0f},
    };
    for (const auto& c : cases) {
        // Each case gets a new simulation, so no remainder of an earlier step leaks in. The order
        // of the locals matters too: the counter goes first and detaches from a world that still
        // exists, and the shell goes last.
        NetbookShell shell;
        shell.netbook = c.netbook;
        Simulation sim(&shell);
        PhysicsWorld& physics = *sim.GetPhysicsWorld();
        SubStepCounter counter(physics);
        physics.Step(c.dt);
        EXPECT_EQ(counter.count, c.subSteps) << c.netbook << " " << c.dt;
        EXPECT_FLOAT_EQ(counter.lastStep, c.subStep) << c.netbook << " " << c.dt;
    }
}

TEST(PhysicsWorld, CarriesTheRemainderToTheNextStepAndReadsNetbookModeEachTime) {
    NetbookShell shell;
    Simulation sim(&shell);
    PhysicsWorld& physics = *sim.GetPhysicsWorld();
    SubStepCounter counter(physics);
    // 1/120 s is half a sub-step: nothing runs yet, but the time is kept for the next call.
    physics.Step(1.0f / 120.0f);
    EXPECT_EQ(counter.count, 0);
    physics.Step(1.0f / 120.0f);
    EXPECT_EQ(counter.count, 1) << "two halves make one sub-step";
    shell.netbook = true;
    physics.Step(1.0f / 30.0f);
    EXPECT_EQ(counter.count, 2);
    EXPECT_FLOAT_EQ(counter.lastStep, 1.0f / 30.0f);
}

TEST(PhysicsWorld, ABodyFallsOntoTheGroundPlaneAndStaysOnIt) {
    Simulation sim(nullptr);
    PhysicsWorld& physics = *sim.GetPhysicsWorld();
    EXPECT_EQ(physics.GetGroundBody().getBroadphaseHandle()->m_collisionFilterGroup, PhysicsWorld::kGroundGroup);
    EXPECT_EQ(physics.GetGroundBody().getRestitution(), 0.5f);
    physicstest::BodyComponent ball;
    ball.Enter(physics, new btSphereShape(0.5f), btVector3(0, 3, 0), 1.0f);
    // Free fall under -40: after 0.25 s it has dropped 1.25 units.
    for (int i = 0; i < 15; ++i) physics.Step(1.0f / 60.0f);
    // Bullet updates the velocity before the position, so 15 sub-steps drop the ball 40 / 3600 *
    // (1 + 2 + ... + 15) = 1.33 units, not the exact 1.25. The tolerance of 0.1 covers that gap.
    EXPECT_NEAR(ball.Position().y(), 3.0f - 0.5f * 40.0f * 0.25f * 0.25f, 0.1f);
    // Four more seconds let the ball land and settle, with its centre one radius above the plane.
    for (int i = 0; i < 120; ++i) physics.Step(1.0f / 30.0f);
    EXPECT_NEAR(ball.Position().y(), 0.5f, 0.05f);
}

// What a contact handler does inside a step, run from Bullet's tick callback instead.
struct InsideStep {
    physicstest::BodyComponent* ball = nullptr;
    std::vector<std::string> seen;
    bool stillInWorld = false;

    // Acts in the first sub-step only: the step has two, and by the second tick Leave has already
    // set the ball's body to null.
    static void Tick(btDynamicsWorld* world, btScalar) {
        auto& self = *static_cast<InsideStep*>(world->getWorldUserInfo());
        if (!self.seen.empty()) return;
        self.seen.push_back("tick");
        PhysicsWorld& physics = *self.ball->world;
        // Leave clears the component's pointer, so a copy is kept. Reading through it afterwards
        // is valid because the deletion waits for the end of the step.
        btRigidBody* body = self.ball->body;
        self.ball->Leave();
        self.stillInWorld = body->getBroadphaseHandle() != nullptr;
        physics.AfterStep([&self] { self.seen.push_back("first"); });
        // Records whether the world still counts as stepping when the queued calls run; "second"
        // means it had already finished, and its place after "first" shows that they run in the
        // order they were queued.
        physics.AfterStep([&self, &physics] { self.seen.push_back(physics.IsStepping() ? "inside" : "second"); });
    }
};

TEST(PhysicsWorld, ChangesAskedDuringAStepWaitForItsEnd) {
    Simulation sim(nullptr);
    PhysicsWorld& physics = *sim.GetPhysicsWorld();
    physicstest::BodyComponent ball, later;
    ball.Enter(physics, new btSphereShape(0.5f), btVector3(0, 0.5f, 0), 1.0f);
    InsideStep inside;
    inside.ball = &ball;
    physics.GetDynamicsWorld().setInternalTickCallback(&InsideStep::Tick, &inside);
    physics.Step(1.0f / 30.0f);
    // The inside object is destroyed before the simulation, so Bullet must not keep a pointer to
    // it.
    physics.GetDynamicsWorld().setInternalTickCallback(nullptr);
    EXPECT_TRUE(inside.stillInWorld) << "Bullet still walks the body";
    EXPECT_EQ(inside.seen, (std::vector<std::string>{"tick", "first", "second"}));
    EXPECT_EQ(physics.GetDynamicsWorld().getNumCollisionObjects(), 1) << "the ground alone";

    // Outside a step everything acts at once.
    later.Enter(physics, new btSphereShape(0.5f), btVector3(3, 0.5f, 0), 1.0f);
    EXPECT_NE(later.body->getBroadphaseHandle(), nullptr);
    // With no step running, the removal and the deferred deletion happen within this call, so the
    // count below is already back to the ground.
    later.Leave();
    EXPECT_EQ(physics.GetDynamicsWorld().getNumCollisionObjects(), 1);
}

TEST(PhysicsWorld, AChunkSizeOfZeroIsReportedAndMakesNoWalls) {
    testsupport::LogCapture log;
    Simulation sim(nullptr);
    PhysicsWorld& physics = *sim.GetPhysicsWorld();
    // The last argument is the chunk size. Zero must be refused with a log line, leaving the mesh
    // list empty.
    physics.AddTileCollisionSet(1, 1, true, 2, true, 0.25f, 0);
    EXPECT_TRUE(physics.GetCollisionMeshes().empty());
    EXPECT_TRUE(log.Contains("[AddTileCollisionSet] A chunk size of 0 tiles makes no collision walls"));
}

}  // namespace

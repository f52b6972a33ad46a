// The fixed-tick step: which script functions a frame calls, in which order, with which times.
#include "gamelib/game.h"
#include "networklib/manager/networkmanager.h"
#include "game/game_sim_fixture.h"
#include "simlib/camera.h"
#include "simlib/cameracontroller.h"

namespace simtest {
namespace {

using TickTest = GameSimFixture;

TEST_F(TickTest, LongFrameIsClampedToFourTicksWithATinyLastSlice) {
    TestSimulation& sim = Start();
    // One second is cut to four ticks, about 0.133 s. The four static ticks (S) run as one batch;
    // then each update tick goes PP, U, P, and a last PP takes what is left of the frame.
    EXPECT_TRUE(sim.FrameUpdate(1.0f, false));
    std::vector<Call> calls = TakeCalls();
    EXPECT_EQ(Names(calls), "W S S S S PP U P PP U P PP U P PP U P PP");
    EXPECT_EQ(calls[0].value, 1.0);  // the wall update sees the real frame time

    for (double dt : ValuesOf(calls, "S")) EXPECT_EQ(dt, double(kTickLength));
    for (double dt : ValuesOf(calls, "U")) EXPECT_EQ(dt, double(kTickLength));
    for (double dt : ValuesOf(calls, "P")) EXPECT_EQ(dt, 0.0);
    std::vector<double> slices = ValuesOf(calls, "PP");
    ASSERT_EQ(slices.size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(slices[i], double(kTickLength));
    // Repeats the simulation's arithmetic in float. Subtracting the tick four times rounds at each
    // step and leaves a tiny positive rest, whereas 4 * kTickLength taken away at once would give
    // exactly 0 and no fifth slice.
    float clamped = 4 * kTickLength;
    float remainder = clamped - kTickLength;
    for (int i = 0; i < 3; ++i) remainder -= kTickLength;
    EXPECT_EQ(slices[4], double(remainder));
    EXPECT_GT(slices[4], 0.0);
    EXPECT_LT(slices[4], 1e-7);

    EXPECT_EQ(sim.GetUpdateTicksThisFrame(), 4);
    EXPECT_EQ(sim.GetUpdateTickTime().ticks, 4u);
    EXPECT_EQ(sim.GetStaticTickTime().ticks, 4u);
    EXPECT_EQ(sim.GetStepCount(), 4u);  // one per PostUpdate pass
}

TEST_F(TickTest, ShortFramesAccumulateIntoATick) {
    TestSimulation& sim = Start();
    sim.FrameUpdate(0.02f, false);
    std::vector<Call> first = TakeCalls();
    // 0.02 s is less than a tick, so neither S nor U runs. The slice still gets the frame's time,
    // and one P closes the frame.
    EXPECT_EQ(Names(first), "W PP P");
    EXPECT_EQ(ValuesOf(first, "PP")[0], double(0.02f));
    EXPECT_EQ(sim.GetUpdateTicksThisFrame(), 0);

    sim.FrameUpdate(0.02f, false);
    // Together the frames make 0.04 s, more than one tick of 0.0333 s, so one tick runs and about
    // 0.0067 s stays for later. No further slice follows the tick.
    EXPECT_EQ(Names(TakeCalls()), "W S PP U P");
    EXPECT_EQ(sim.GetUpdateTicksThisFrame(), 1);
}

TEST_F(TickTest, DoubleTimeScaleLeavesTheSinglePrecisionRemainderInTheAccumulator) {
    TestSimulation& sim = Start();
    sim.SetTimeScale(2.0f);
    sim.FrameUpdate(0.05f, false);
    std::vector<Call> calls = TakeCalls();
    // 0.05 s at double speed is 0.1f, which is just below 3 * 0.033333335, so two ticks run and
    // not three.
    EXPECT_EQ(Names(calls), "W S S PP U P PP U P PP");
    std::vector<double> slices = ValuesOf(calls, "PP");
    // The rest is about 0.0333333, a hair less than one tick. Subtracting in float in the same
    // order is needed for an exact match.
    EXPECT_EQ(slices[2], double(0.1f - kTickLength - kTickLength));
    EXPECT_FLOAT_EQ(sim.GetSimulationTime(), 0.1f);

    // The remainder just below one tick completes a tick with the next short frame.
    sim.SetTimeScale(1.0f);
    sim.FrameUpdate(0.001f, false);
    EXPECT_EQ(Names(TakeCalls()), "W S PP U P");
}

TEST_F(TickTest, ZeroTimeScaleRunsOnlyWallUpdateAndOnePostUpdate) {
    TestSimulation& sim = Start();
    sim.SetTimeScale(0.0f);
    // Three frames of 0.1 s would give several ticks if unscaled time built up anywhere. Static
    // ticks stop as well, and each frame keeps its single P.
    for (int i = 0; i < 3; ++i) {
        sim.FrameUpdate(0.1f, false);
        EXPECT_EQ(Names(TakeCalls()), "W P");
    }
    EXPECT_EQ(sim.GetUpdateTickTime().ticks, 0u);
    EXPECT_EQ(sim.doUpdates, 0);
    EXPECT_EQ(sim.doPostUpdates, 3);
}

TEST_F(TickTest, RenderOnlyFrameRunsNoTick) {
    TestSimulation& sim = Start();
    sim.FrameUpdate(0.0f, true);
    EXPECT_EQ(Names(TakeCalls()), "W P");
}

TEST_F(TickTest, PausedFrameAdvanceRunsExactlyOneFrameOfTicks) {
    TestSimulation& sim = Start();
    sim.SetServerPaused(true, "admin");
    sim.FrameUpdate(0.1f, false);
    // Static ticks run while paused; Update, the wall slices and the physics do not.
    EXPECT_EQ(Names(TakeCalls()), "W S S P");

    sim.RequestFrameAdvance();
    sim.FrameUpdate(0.07f, false);
    // Paused time never entered the update accumulator: only this frame's time becomes ticks.
    std::vector<Call> stepped = TakeCalls();
    // 0.07 s is two ticks. Had the 0.1 s spent paused been stored, more than two would run here.
    EXPECT_EQ(ValuesOf(stepped, "U").size(), 2u);
    EXPECT_FALSE(sim.IsSteppingFrame());

    // The advance is used up by one frame and the pause itself stays in force, so no U may follow.
    sim.FrameUpdate(0.05f, false);
    EXPECT_TRUE(ValuesOf(TakeCalls(), "U").empty());
}

TEST_F(TickTest, ScriptThatPausesDuringATickEndsTheTickLoop) {
    TestSimulation& sim = Start(R"(
        function Update(dt) rec("U", dt) PauseNow() end
    )");
    // The simulation's address is passed as an upvalue. PauseNow may be set after Start because
    // Update looks it up only when it runs.
    lua_pushlightuserdata(L(), &sim);
    lua_pushcclosure(
        L(),
        [](lua_State* state) -> int {
            static_cast<Simulation*>(lua_touserdata(state, lua_upvalueindex(1)))->SetServerPaused(true, "x");
            return 0;
        },
        1);
    lua_setglobal(L(), "PauseNow");
    sim.FrameUpdate(0.1f, false);
    // 0.1 s would normally run two ticks. The loop has to look at the pause again after each
    // script update, or the second one would still run.
    EXPECT_EQ(ValuesOf(TakeCalls(), "U").size(), 1u);
}

TEST_F(TickTest, ServerPauseNotifiesOnceAndKeepsTheFirstReason) {
    TestSimulation& sim = Start(R"(
        notes = {}
        function OnServerPauseDirty(server, auto, hold, reason)
            notes[#notes + 1] = tostring(server) .. "," .. tostring(auto) .. "," .. tostring(hold) .. "," .. reason
        end
    )");
    sim.SetServerPaused(true, "first");
    // Already paused: the repeated call neither changes the reason nor notifies.
    sim.SetServerPaused(true, "second");
    EXPECT_EQ(sim.GetPauseReason(), "first");
    sim.SetAutoPaused(true);
    // Unpausing clears the reason and disregards the one given. The four calls therefore leave
    // three notes, the last with an empty reason and auto still true.
    sim.SetServerPaused(false, "ignored");
    EXPECT_EQ(sim.GetPauseReason(), "");
    EXPECT_EQ(Eval("return table.concat(notes, ';')"),
              "true,false,false,first;true,true,false,first;false,true,false,");
}

TEST_F(TickTest, FirstFrameAfterAWorldSaveTakesOneTick) {
    cNetworkManager& network = mNetwork;
    mGame.SetNetworkManager(&network);
    TestSimulation& sim = Start("", &mGame);
    // While saving, a long frame still gets the usual four ticks. Only the first frame after the
    // flag drops is held to one, and the one after that gets four again.
    network.SetIsWorldSaving(true);
    sim.FrameUpdate(0.5f, false);
    EXPECT_EQ(sim.GetUpdateTicksThisFrame(), 4);
    network.SetIsWorldSaving(false);
    sim.FrameUpdate(0.5f, false);
    EXPECT_EQ(sim.GetUpdateTicksThisFrame(), 1);
    sim.FrameUpdate(0.5f, false);
    EXPECT_EQ(sim.GetUpdateTicksThisFrame(), 4);
}

TEST_F(TickTest, QuitFromUpdateStopsTheTickAfterTheScriptUpdate) {
    TestSimulation& sim = Start(R"(
        function Update(dt) rec("U", dt) RequestQuit() end
    )");
    uint32_t steps = sim.GetStepCount();
    EXPECT_FALSE(sim.FrameUpdate(0.1f, false));
    // Two static ticks fit into 0.1 s, then the first update tick stops right after the script's
    // U. The simulation's own update, P and the second tick are skipped, so the counters below
    // stay put.
    EXPECT_EQ(Names(TakeCalls()), "W S S PP U");
    EXPECT_EQ(sim.doUpdates, 0);
    EXPECT_EQ(sim.doPostUpdates, 0);
    EXPECT_EQ(sim.GetStepCount(), steps);
    EXPECT_FALSE(sim.IsSteppingFrame());
}

TEST_F(TickTest, PausedAndNeitherRunStatesTakeTheSimplifiedFrame) {
    TestSimulation& sim = Start("", &mGame);
    // In both states the scripts see just the wall update. The simulation's own update and the
    // step count still advance once per frame, however long the frame is, while static ticks stand
    // still.
    for (int32_t state : {cGame::RUN_STATE_PAUSED, cGame::RUN_STATE_NEITHER}) {
        mGame.SetRunState(state);
        uint32_t steps = sim.GetStepCount();
        int updates = sim.doUpdates;
        EXPECT_TRUE(sim.FrameUpdate(0.5f, false));
        EXPECT_EQ(Names(TakeCalls()), "W");
        EXPECT_EQ(sim.GetStepCount(), steps + 1);
        EXPECT_EQ(sim.doUpdates, updates + 1);
    }
    EXPECT_EQ(sim.GetStaticTickTime().ticks, 0u);
}

TEST_F(TickTest, ResetPendingStopsTicksButNotTheWallUpdateOrPostUpdate) {
    TestSimulation& sim = Start();
    sim.SetResetPending();
    sim.FrameUpdate(0.1f, false);
    // No S and no U although 0.1 s would hold two ticks; the frame's time still reaches PP.
    EXPECT_EQ(Names(TakeCalls()), "W PP P");
}

TEST(TickTime, SecondsBetweenUsesTheSinglePrecisionTick) {
    TickTime a{10, 0.25f};
    TickTime b{4, 0.0f};
    // 10 - 4 ticks plus the 0.25 s fraction. The exact comparison holds only if the tick is
    // multiplied as a float, since 1/30 in double precision is a slightly different number.
    EXPECT_EQ(SecondsBetween(a, b), 6.0f * kTickLength + 0.25f);
    EXPECT_EQ(a.Seconds(), 10.0f * kTickLength + 0.25f);
    EXPECT_EQ(kTickLength, 0.033333335f);
}

}  // namespace
}  // namespace simtest

namespace simtest {
namespace {

// A controller that leaves its camera where it is and notes each dt, so a test can see how often
// and with what time it was updated.
class FixedCamera : public CameraController {
public:
    explicit FixedCamera(Camera camera) : mCamera(camera) {}
    void Update(float dt) override { updates.push_back(dt); }
    Camera* GetCamera() override { return &mCamera; }
    std::vector<float> updates;

private:
    Camera mCamera;
};

TEST_F(TickTest, CameraUpdatesWithScaledTimeAndProjectsToTheGround) {
    TestSimulation& sim = Start("", &mGame);
    Camera down;
    // Ten units above the ground, looking straight down. The up vector points along +z because one
    // parallel to the view would define no orientation.
    down.Init(Vector3(3.0f, 10.0f, 4.0f), Vector3(0.0f, -1.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f), 1.0f, 200.0f);
    auto* game = new FixedCamera(down);
    auto* free = new FixedCamera(Camera());  // looks along +z, parallel to the ground
    sim.SetCameraController(game);
    sim.SetFreeCameraController(free);

    sim.SetTimeScale(0.5f);
    sim.FrameUpdate(0.05f, false);
    sim.SetServerPaused(true, "");
    sim.FrameUpdate(0.05f, false);
    // 0.05 s at half speed is 0.025. While paused the controller is still called, but with 0.
    EXPECT_EQ(game->updates, (std::vector<float>{0.025f, 0.0f}));

    Vector3 ground;
    // This pixel looks straight along the view direction, so the ray from (3, 10, 4) meets the
    // ground at (3, 0, 4).
    ASSERT_TRUE(sim.ScreenToGround(Vector2(640.0f, 360.0f), ground));
    EXPECT_NEAR(ground.x, 3.0f, 1e-4f);
    EXPECT_NEAR(ground.y, 0.0f, 1e-4f);
    EXPECT_NEAR(ground.z, 4.0f, 1e-4f);

    mGame.ToggleDebugCamera();
    // The debug toggle switches the active camera while the main camera stays the game's.
    // ScreenToGround goes by the active one, whose level ray finds no ground.
    EXPECT_EQ(sim.GetCamera(), free->GetCamera());
    EXPECT_EQ(sim.GetMainCamera(), game->GetCamera());
    // Distinct values show that a miss leaves the output argument as it was.
    Vector3 untouched(7.0f, 7.0f, 7.0f);
    EXPECT_FALSE(sim.ScreenToGround(Vector2(640.0f, 360.0f), untouched));
    EXPECT_EQ(untouched, Vector3(7.0f, 7.0f, 7.0f));
}

}  // namespace
}  // namespace simtest

namespace simtest {
namespace {

TEST_F(TickTest, AmbientLightIsTheLengthOfTheAmbientColour) {
    PackedColour previous = Simulation::GetDefaultAmbientColour();
    Simulation::SetDefaultAmbientColour(PackedColour::FromUInt32(0xFFFFFFFFu));
    TestSimulation& sim = Start();
    // The default is static and outlives this test, so it is put back as soon as the new
    // simulation has picked it up.
    Simulation::SetDefaultAmbientColour(previous);
    float total = -1.0f, ambient = -1.0f;
    sim.GetLightAtPoint(Vector3(1.0f, 0.0f, 1.0f), total, ambient, 1.0f);
    // White is 1 in each of three channels, so the length is sqrt(1 + 1 + 1), about 1.732.
    // Counting alpha as a fourth would give 2.
    EXPECT_FLOAT_EQ(ambient, std::sqrt(3.0f));
    EXPECT_EQ(total, ambient);

    // Black with a full alpha byte: the length must be 0, so alpha adds nothing.
    sim.SetAmbientColour(PackedColour::FromUInt32(0xFF000000u));
    sim.GetLightAtPoint(Vector3(1.0f, 0.0f, 1.0f), total, ambient, 1.0f);
    EXPECT_EQ(ambient, 0.0f);
    EXPECT_EQ(total, 0.0f);  // no light reaches the point
    EXPECT_EQ(sim.GetEntityAtScreenPoint(Vector2(10.0f, 10.0f)), nullptr);
}

}  // namespace
}  // namespace simtest

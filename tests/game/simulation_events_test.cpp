// Event queues filled from other threads, and the developer overlay.
#include <thread>

#include "gamelib/game.h"
#include "renderlib/gamerenderer.h"
#include "game/game_sim_fixture.h"
#include "support/flavour_scope.h"
#include "util/event.h"

namespace simtest {
namespace {

// Each handler records a tag through rec, so a test can compare the whole order of calls as one
// string. The dismissal handler records its argument count with select('#', ...), which would
// count even a nil argument.
const char* kEventScript = R"(
function OnInputText(text) rec("text:" .. text) end
function OnGesture(value) rec("gesture", value) end
function OnFocusLost() rec("lost") end
function OnFocusGained() rec("gained") end
function OnFloatingTextInputDismissed(...) rec("dismissed", select('#', ...)) end
)";

class EventTest : public GameSimFixture {
protected:
    void SetUp() override {
        GameSimFixture::SetUp();
        // The dispatchers are set before a test starts its simulation, which reaches them through
        // the game. Being members of the fixture, they also outlive it.
        mGame.SetEventDispatchers(&mInput, &mFocus);
    }
    static cEvent Make(int32_t id, const char* text = "", int32_t value = 0) {
        cEvent event;
        event.type = id;
        event.mText = text;
        event.mValue = value;
        return event;
    }
    cEventDispatcher mInput;
    cEventDispatcher mFocus;
};

TEST_F(EventTest, EventsBeforeTheFirstPostUpdateAreDropped) {
    TestSimulation& sim = Start(kEventScript, &mGame);
    ASSERT_EQ(sim.GetStepCount(), 0u);
    // Before the first PostUpdate the input dispatcher has no taker and returns false, while the
    // focus dispatcher already accepts. The accepted focus event must still not reach the scripts.
    EXPECT_FALSE(mInput.Dispatch(Make(Simulation::kEventTextInput, "early")));
    EXPECT_TRUE(mFocus.Dispatch(Make(Simulation::kEventFocusLost)));
    sim.FrameUpdate(0.0f, true);
    // The second frame would expose an event that was merely delayed rather than dropped.
    sim.FrameUpdate(0.0f, true);
    EXPECT_EQ(Names(TakeCalls()), "W P W P");
}

TEST_F(EventTest, EventsFromAnotherThreadReachTheScriptsInOrderNextFrame) {
    TestSimulation& sim = Start(kEventScript, &mGame);
    // This frame runs the first PostUpdate, after which input events are accepted. Its own calls
    // are thrown away so that they don't mix with the ones under test.
    sim.FrameUpdate(0.0f, true);
    TakeCalls();
    std::thread producer([this] {
        mInput.Dispatch(Make(Simulation::kEventTextInput, "one"));
        mFocus.Dispatch(Make(Simulation::kEventFocusLost));
        mInput.Dispatch(Make(Simulation::kEventGesture, "", -3));
        mInput.Dispatch(Make(Simulation::kEventTextInput, "two"));
        mInput.Dispatch(Make(Simulation::kEventTextInputDismissed));
        mFocus.Dispatch(Make(Simulation::kEventFocusGained));
        mInput.Dispatch(Make(99, "ignored"));
    });
    // Joining before the next frame makes the result repeatable: all seven events are queued by
    // the time the simulation drains them.
    producer.join();
    sim.FrameUpdate(0.0f, true);
    std::vector<Call> calls = TakeCalls();
    // The focus queue is drained before the input queue, so "lost gained" comes ahead of
    // "text:one" although it was dispatched in between. Within one queue the order is kept, and
    // type 99 matches no handler.
    EXPECT_EQ(Names(calls), "lost gained text:one gesture text:two dismissed W P");
    EXPECT_EQ(calls[3].value, -3.0);
    EXPECT_EQ(calls[5].value, 0.0);  // no arguments
    EXPECT_TRUE(mLog.Contains("Processing TextInputDismiised C-side"));
    sim.FrameUpdate(0.0f, true);
    EXPECT_EQ(Names(TakeCalls()), "W P");
}

TEST_F(EventTest, AnEventAScriptDispatchesWhileHandlingOneArrivesNextFrame) {
    // The later OnInputText replaces the one from kEventScript. Redispatch is looked up when the
    // handler runs, so it can be defined after Start.
    TestSimulation& sim = Start(std::string(kEventScript) + R"(
        function OnInputText(text) rec("text:" .. text) if text == "a" then Redispatch() end end
    )",
                                &mGame);
    // A lambda used as a lua_CFunction cannot capture, so the dispatcher's address travels as the
    // closure's first upvalue.
    lua_pushlightuserdata(L(), &mInput);
    lua_pushcclosure(
        L(),
        [](lua_State* state) -> int {
            cEvent event;
            event.type = Simulation::kEventTextInput;
            event.mText = "b";
            static_cast<cEventDispatcher*>(lua_touserdata(state, lua_upvalueindex(1)))->Dispatch(event);
            return 0;
        },
        1);
    lua_setglobal(L(), "Redispatch");
    sim.FrameUpdate(0.0f, true);
    TakeCalls();
    mInput.Dispatch(Make(Simulation::kEventTextInput, "a"));
    sim.FrameUpdate(0.0f, true);
    // "b" waits for the next frame. If the drain also took events added meanwhile, a handler that
    // always dispatches another would keep the frame from ending.
    EXPECT_EQ(Names(TakeCalls()), "text:a W P");
    sim.FrameUpdate(0.0f, true);
    EXPECT_EQ(Names(TakeCalls()), "text:b W P");
}

// Handlers are script code (mods' too): one that fails is reported, and the rest of the queue
// and the frame still run.
TEST_F(EventTest, AFailingHandlerIsReportedAndTheOtherEventsStillArrive) {
    TestSimulation& sim = Start(std::string(kEventScript) + R"(
        function OnFocusLost() error("focus handler broke") end
        function OnInputText(text) if text == "bad" then error("input handler broke") end rec("text:" .. text) end
    )",
                                &mGame);
    sim.FrameUpdate(0.0f, true);
    TakeCalls();
    // The stack height must be the same after the frame; an error value left behind by each
    // failing handler would pile up over time.
    const int top = lua_gettop(L());
    mFocus.Dispatch(Make(Simulation::kEventFocusLost));
    mFocus.Dispatch(Make(Simulation::kEventFocusGained));
    mInput.Dispatch(Make(Simulation::kEventTextInput, "bad"));
    mInput.Dispatch(Make(Simulation::kEventTextInput, "good"));
    sim.FrameUpdate(0.0f, true);
    // "lost" and "text:bad" are absent because the error strikes before rec. The event queued
    // after each failure still arrives, and so do W and P.
    EXPECT_EQ(Names(TakeCalls()), "gained text:good W P");
    EXPECT_EQ(lua_gettop(L()), top);
    EXPECT_EQ(mLog.Count("focus handler broke"), 1u);  // the first error of the frame
    EXPECT_TRUE(IsLuaErrorReported());
}

TEST_F(EventTest, ADestroyedSimulationLeavesTheDispatchers) {
    { TestSimulation sim(&mGame); }
    // The simulation above has already gone out of scope. False shows that neither dispatcher
    // still holds it as a taker, so no event is passed to a destroyed object.
    EXPECT_FALSE(mInput.Dispatch(Make(Simulation::kEventTextInput, "late")));
    EXPECT_FALSE(mFocus.Dispatch(Make(Simulation::kEventFocusLost)));
}

class OverlayTest : public GameSimFixture {
protected:
    void SetUp() override {
        GameSimFixture::SetUp();
        mGame.SetRenderer(&mRenderer);
        // The half pixel in the height tells texts placed at the exact height (600.5) from the one
        // placed at the truncated height (600).
        mGame.SetWindowSize(800.0f, 600.5f);
        // A full ring of frames drawn at 59.5 a second.
        ASSERT_TRUE(mRenderer.InitializeOffMainThread());
        // All 120 frames take the same 1/59.5 s, so the average is 59.5 whatever the position in
        // the ring, and the overlay prints "59.50".
        for (int i = 0; i < 120; ++i) mGame.ActualCacheRender(mGame.GetRenderFrameData(), 1.0f / 59.5f);
    }
    const std::vector<DebugRenderer::String>& Texts() {
        return mRenderer.GetDebugRenderer(GameRenderer::kScreenDebugLayer)->GetStrings();
    }
    GameRenderer mRenderer;
};

TEST_F(OverlayTest, VersionAndFrameRateAreAlwaysDrawn) {
    TestSimulation& sim = Start("", &mGame);
    sim.FrameUpdate(0.0f, true);
    ASSERT_EQ(Texts().size(), 2u);
    EXPECT_EQ(Texts()[0].text, "Rev. 548413\n1858\n14:02:15");
    EXPECT_EQ(Texts()[0].y, 60.0f);
    EXPECT_EQ(Texts()[1].text, "FPS: 59.50\n");
    EXPECT_EQ(Texts()[1].x, 800.0f);
    EXPECT_EQ(Texts()[1].horizontalAlignment, 2);
}

TEST_F(OverlayTest, TheDedicatedServerFormatsNothing) {
    testsupport::FlavourScope server(ProcessFlavour::DedicatedServer);
    // Debug text is switched on here, so the empty overlay must come from the process flavour and
    // not from the setting.
    mGame.SetDebugTextEnabled(true);
    TestSimulation& sim = Start(R"(
        function GetDebugString() rec("asked") return "" end
        function GetExtendedDebugString() rec("asked") return "" end
    )",
                                &mGame);
    sim.FrameUpdate(0.0f, true);
    EXPECT_TRUE(Texts().empty());
    // Looking for "asked" proves more than an empty overlay does: the script functions are not
    // even called.
    EXPECT_TRUE(ValuesOf(TakeCalls(), "asked").empty());
}

TEST_F(OverlayTest, DebugTextShowsCountersAndTheScriptsTexts) {
    mGame.SetDebugTextEnabled(true);
    TestSimulation& sim = Start(R"(
        function GetDebugString() return nil end
        function GetExtendedDebugString() return "extended" end
    )",
                                &mGame);
    // 0.07 s holds two ticks of about 0.0333 s, which gives the step and tick counts of 2 below.
    // The time shown is the full 0.07, including the part that has not filled a tick.
    sim.FrameUpdate(0.07f, false);
    ASSERT_EQ(Texts().size(), 5u);
    const DebugRenderer::String& counters = Texts()[0];
    EXPECT_EQ(counters.text.substr(0, 8), "lua mem=");
    // Searched for rather than compared whole, since the amount of Lua memory in front of "kb"
    // varies.
    EXPECT_NE(counters.text.find("kb\nEntity Count:0 (0 awake)\nSim Step:2\nSim Tick:2\nSim Time:0.07\n"
                                 "time scale = 1.00\n \n"),
              std::string::npos);
    EXPECT_EQ(counters.y, 600.0f);  // height truncated for this text only
    EXPECT_EQ(counters.size, 16.0f);
    EXPECT_EQ(Texts()[1].text, "extended");
    // The script returned no second value, so the default size applies.
    EXPECT_EQ(Texts()[1].size, 14.0f);
    EXPECT_EQ(Texts()[1].x, 400.0f);
    EXPECT_EQ(Texts()[1].y, 600.5f);
    EXPECT_EQ(Texts()[2].horizontalAlignment, 2);
}

TEST_F(OverlayTest, BadExtendedSizeIsReportedNotFatal) {
    mGame.SetDebugTextEnabled(true);
    TestSimulation& sim = Start(R"(
        function GetExtendedDebugString() return "x", {} end
    )",
                                &mGame);
    sim.FrameUpdate(0.0f, true);
    EXPECT_EQ(Texts()[1].size, 14.0f);
    EXPECT_TRUE(mLog.Contains("GetExtendedDebugString: size expected, got table"));
    // The size is now a numeric string, which Lua converts to a number, so it is accepted where
    // the table was not.
    Eval("function GetExtendedDebugString() return 'y', '20' end return ''");
    sim.FrameUpdate(0.0f, true);
    EXPECT_EQ(Texts().back().text.substr(0, 4), "FPS:");
    // Counted from the end, so strings of the earlier frame don't matter. A frame with debug text
    // adds five, with the extended text second and the frame rate last: 5 - 4 is index 1.
    EXPECT_EQ(Texts()[Texts().size() - 4].size, 20.0f);
}

}  // namespace
}  // namespace simtest

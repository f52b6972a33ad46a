// The scripts' cursor calls on the client's real window: placing the cursor runs the input update
// at once, and nothing happens while the window lacks the focus.
#include <lua.hpp>

#include "game/gloamreachinputhandler.h"
#include "game/inputluaproxy.h"
#include "gamelib/game.h"
#include "inputlib/windowinputmanager.h"
#include "simlib/simulation.h"
#include "support/lua_eval.h"
#include "window_fixture.h"

namespace {

using namespace windowtest;
using testsupport::LuaEval;

// Wires a game, a simulation with its Lua state and the input handler to the real window, so that
// a script's call runs the whole way to the cursor and back.
class CursorProxyTest : public WindowTest {
protected:
    void SetUp() override {
        Open();
        // The cursor calls do nothing without the focus, so the window is told it has it before
        // anything else is built.
        PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
        Pump();
        ASSERT_TRUE(window->HasKeyboardFocus());
        input = std::make_unique<WindowInputManager>(60.0f, window.get());
        game.SetEventDispatchers(&gameEvents, nullptr);
        game.SetWindowManager(window.get());
        game.SetWindowSize(static_cast<float>(window->GetClientWidth()), static_cast<float>(window->GetClientHeight()));
        game.SetInputManager(input.get());
        sim = std::make_unique<Simulation>(&game);
        sim->CreateLuaState();
        ASSERT_EQ(LuaEval(L(), "nil"), "nil");
        // Records each position the script is told of as "x,y"; the length of the list shows how
        // many updates reached it.
        luaL_dostring(L(), "positions = {} function OnPosition(x, y) positions[#positions + 1] = x .. ',' .. y end");
        handler = std::make_unique<GloamreachInputHandler>(game);
        handler->SetSimulation(sim.get());
        InputProxy::RegisterLuaGlobal(L(), handler.get());
    }
    // The handler gives up its Lua references while the simulation still holds the Lua state. The
    // game outlives the input manager and the window, so its pointers to them are cleared before
    // they go.
    void TearDown() override {
        handler->ReleaseLuaRefs();
        handler.reset();
        sim.reset();
        game.SetInputManager(nullptr);
        game.SetWindowManager(nullptr);
        input.reset();
        WindowTest::TearDown();
    }
    lua_State* L() { return sim->GetLuaState(); }
    // What the window's pump hands the input manager for a pointer at client (x, y from the top).
    void PointerMessage(int32_t x, int32_t yFromTop) {
        // Goes straight to the input manager, past the window's event queue, so no pump is needed.
        input->HandleWindowMessage(WindowMessage::Mouse(WindowMessage::MouseMove, x, yFromTop));
    }

    // Members are destroyed in reverse order, so the dispatcher and the game stay until the
    // objects built on them are gone.
    cEventDispatcher gameEvents;
    cGame game;
    std::unique_ptr<WindowInputManager> input;
    std::unique_ptr<Simulation> sim;
    std::unique_ptr<GloamreachInputHandler> handler;
};

TEST_F(CursorProxyTest, PlacingTheCursorRunsTheUpdateInsideTheCall) {
    const int32_t height = static_cast<int32_t>(window->GetClientHeight());
    handler->Update();
    luaL_dostring(L(), "positions = {}");
    // The message counts y from the top and the script from the bottom. At a height of 720 this
    // sends 699, and the script is told 720 - 699 = 21, while the cursor itself reads back as 20.
    PointerMessage(10, height - 1 - 20);
    EXPECT_EQ(LuaEval(L(), "TheInputProxy:SetOSCursorPos(10, 20), #positions, positions[1]"),
              "nil,1,10," + std::to_string(1 + 20));
    EXPECT_EQ(LuaEval(L(), "TheInputProxy:GetOSCursorPos()"), "10,20");
}

TEST_F(CursorProxyTest, WithoutTheFocusNothingHappens) {
    const int32_t height = static_cast<int32_t>(window->GetClientHeight());
    // Places the cursor while the focus is still there, to have a known spot it must not leave.
    LuaEval(L(), "TheInputProxy:SetOSCursorPos(10, 20)");
    luaL_dostring(L(), "positions = {}");
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    Pump();
    ASSERT_FALSE(window->HasKeyboardFocus());
    PointerMessage(50, height - 1 - 60);
    EXPECT_EQ(LuaEval(L(), "TheInputProxy:SetOSCursorPos(50, 60), #positions"), "nil,0");
    EXPECT_EQ(LuaEval(L(), "TheInputProxy:GetOSCursorPos()"), "nil");
    int32_t x = -1, y = -1;
    // The window itself still answers without the focus, unlike the script's call, and so shows
    // where the cursor really is.
    window->GetOSCursorPos(x, y);
    EXPECT_EQ(x, 10) << "the cursor stayed";
    EXPECT_EQ(y, 20);
}

}  // namespace

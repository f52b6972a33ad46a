/*
 * Feeds a game input handler with fake pad frames, posted event codes and window messages, then
 * checks the lines its script callbacks and engine events leave in a log and the states it answers
 * when polled. Several tests make one plain Update first, change a single input, and compare the
 * lines the next Update returns for the named kinds. Window messages count y down from the top of
 * a 600-high window while reported positions count up, so a pointer at y 20 is reported as 580.
 * Later tests cover locking against the window thread, saved mappings, Lua references and the idle
 * timer.
 */
#include "game/gloamreachinputhandler.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "game/components/networkcomponent.h"
#include "game/developerui.h"
#include "input_handler_fixture.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entitymanager.h"

namespace {

using namespace inputtest;


// The two halves of one axis are separate controls. A half is reported when it changes between
// pressed and released, not when its value merely moves.
TEST_F(InputHandlerTest, AnalogControlReportsOnlyWhenItCrossesTheThreshold) {
    Update();
    // Control 5 is the positive side of analog input 1, control 6 its negative side.
    const float steps[] = {0.3f, 0.6f, 0.9f, 0.5f};
    // 0.3 is below the threshold, so nothing is said. 0.6 crosses it and reports a press, 0.9 is
    // still pressed and stays silent, and 0.5 reports a release that carries the current value
    // instead of 0. The threshold therefore lies somewhere from 0.5 up to just under 0.6.
    const Lines expected[] = {{}, {"control 5 true 0.6"}, {}, {"control 5 false 0.5"}};
    for (int step = 0; step < 4; ++step) {
        pad->frame.mAnalog[1] = steps[step];
        EXPECT_EQ(Update({"control"}), expected[step]) << steps[step];
        // The value is stored even on the silent steps, so a script that polls sees 0.3 and 0.9 as
        // well.
        EXPECT_FLOAT_EQ(handler->GetAnalogControl(5), steps[step]);
        EXPECT_FLOAT_EQ(handler->GetAnalogControl(6), 0.0f);
    }
    pad->frame.mAnalog[1] = -0.75f;
    // The negative half reports its magnitude, 0.75 for an input of -0.75. Control 5 was already
    // released by the 0.5 step, so it adds no second line.
    EXPECT_EQ(Update({"control"}), Lines{"control 6 true 0.75"});
    EXPECT_TRUE(handler->GetDigitalControl(6));
    EXPECT_FALSE(handler->GetDigitalControl(37));  // no such control
    EXPECT_FLOAT_EQ(handler->GetAnalogControl(99), 0.0f);
}

TEST_F(InputHandlerTest, DigitalControlsFollowTheirFrameBits) {
    Update();
    pad->frame.SetDigital(36);  // control 2
    EXPECT_EQ(Update({"control"}), Lines{"control 2 true 1"});
    EXPECT_TRUE(handler->GetDigitalControl(2));
    EXPECT_EQ(Update({"control"}), Lines{});  // no change, no call
    pad->frame.Clear();
    EXPECT_EQ(Update({"control"}), Lines{"control 2 false 0"});

    // Flushing forgets the states without telling the scripts; the next frame reports anew.
    pad->frame.SetDigital(36);
    // This update reports the press, so the repeated line after the flush can only come from the
    // forgotten state: the frame bit itself stays set throughout.
    Update();
    handler->FlushInput();
    EXPECT_FALSE(handler->GetDigitalControl(2));
    EXPECT_EQ(Update({"control"}), Lines{"control 2 true 1"});
}

TEST_F(InputHandlerTest, TheDeveloperUiKeepsInputFromTheGame) {
    Update();
    ui.keyboard = true;
    pad->frame.SetDigital(36);
    // The bit is set, yet the line is a release with value 0, so the scripts see no press while
    // the UI holds the keyboard.
    EXPECT_EQ(Update({"control"}), Lines{"control 2 false 0"});
    EXPECT_FALSE(handler->GetDigitalControl(2));
    ui.keyboard = false;

    // While it holds the mouse only the raw origin is reported; other positions are not stored.
    ui.mouse = true;
    MoveMouseTo(30, 40);
    EXPECT_EQ(Update({"pos"}), Lines{});
    EXPECT_EQ(handler->GetPosition().x, 0.0f);
    manager.Flush();  // the pointer goes back to the raw origin
    // Raw y 0 is the top of the window and becomes 600 - 0 = 600.
    EXPECT_EQ(Update({"pos"}), Lines{"pos 0 600"});
    ui.mouse = false;
    MoveMouseTo(30, 40);
    EXPECT_EQ(Update({"pos"}), Lines{"pos 30 560"});
    EXPECT_EQ(handler->GetPosition().y, 560.0f);
}

// The game's developer UI itself: its frames as the application opens and closes them around the
// update, with one window that a script keeps at (100, 100), 200 x 100.
TEST_F(InputHandlerTest, AClickInADeveloperWindowStaysTheWindows) {
    // The handler asks the developer UI during its update whether the mouse is taken, so the order
    // inside a frame matters here: messages, the UI's BeginFrame, the handler's update, then the
    // windows.
    DeveloperUi developer;
    handler->SetDeveloperUi(&developer);
    auto frame = [&](std::vector<WindowMessage> messages) {
        for (const WindowMessage& message : messages) {
            manager.HandleWindowMessage(message);
            developer.OnWindowMessage(message);
        }
        // BeginFrame has to come before Update, because it works out from the messages whether the
        // UI wants the mouse. ImGui tests the pointer against windows known from earlier frames,
        // which is why the window may be submitted after the update.
        developer.BeginFrame(800.0f, 600.0f, 1.0f / 60.0f);
        const Lines lines = Update({"button", "event3", "control"});
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::SetNextWindowSize(ImVec2(200, 100));
        ImGui::Begin("Tools");
        ImGui::End();
        developer.EndFrame();
        return lines;
    };
    auto button = [](int32_t x, int32_t y, bool down) {
        return WindowMessage::Mouse(down ? WindowMessage::MouseButtonDown : WindowMessage::MouseButtonUp, x, y);
    };
    auto move = [](int32_t x, int32_t y) { return WindowMessage::Mouse(WindowMessage::MouseMove, x, y); };
    // A press shows up as the word true in a line of any of the three kinds, so one search covers
    // button, event3 and control.
    auto saysDown = [](const Lines& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("true") != l.npos; });
    };
    // An empty first frame makes the window known to ImGui; without it the next frame would have
    // nothing to find under the pointer.
    frame({});

    // Over the window: its click, pressed and released, reaches no script and no engine event.
    frame({move(150, 150)});
    EXPECT_TRUE(developer.WantCaptureMouse());
    Lines lines = frame({button(150, 150, true)});
    EXPECT_FALSE(saysDown(lines)) << ::testing::PrintToString(lines);
    EXPECT_FALSE(handler->GetMouseButtonState(Input::MB_First));
    lines = frame({button(150, 150, false)});
    // The release is withheld from the scripts too, since they never saw the press it would end.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("button", 0) == 0; }),
              0)
        << ::testing::PrintToString(lines);

    // Beside it the click is the game's.
    frame({move(500, 500)});
    EXPECT_FALSE(developer.WantCaptureMouse());
    lines = frame({button(500, 500, true)});
    EXPECT_NE(std::find(lines.begin(), lines.end(), "button 1000 true 500 100"), lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "event3 1000 true 500 100"), lines.end());
    // Released over the window, the press the game saw still ends.
    frame({move(150, 150)});
    // The UI wants the mouse again here, but dropping this release would leave button 1000 down
    // for the game. The position is the release's own: 600 - 150 = 450.
    lines = frame({button(150, 150, false)});
    EXPECT_NE(std::find(lines.begin(), lines.end(), "button 1000 false 150 450"), lines.end())
        << ::testing::PrintToString(lines);
}

// A key or button goes to its script function first and to the engine event second. For a move,
// the engine event comes between the script's position call and its move call.
TEST_F(InputHandlerTest, ScriptCallsAndEngineEventsComeInTheirOrderPerEventType) {
    Update();
    manager.HandleWindowMessage(WindowMessage::Key(WindowMessage::KeyDown, 32));
    EXPECT_EQ(Update({"key", "event1"}), (Lines{"key 32 true", "event1 32 true 0 0"}));
    EXPECT_TRUE(handler->IsKeyDown(32));

    MoveMouseTo(10, 20);
    // The frame's pointer goes to the scripts first; the move event then carries the stored position.
    EXPECT_EQ(Update({"pos", "move", "event0"}), (Lines{"pos 10 580", "event0 0 false 10 580", "move 10 580"}));

    WindowMessage press = WindowMessage::Mouse(WindowMessage::MouseButtonDown, 10, 20);
    press.button = WindowMessage::Right;
    manager.HandleWindowMessage(press);
    EXPECT_EQ(Update({"button", "event3"}), (Lines{"button 1001 true 10 580", "event3 1001 true 10 580"}));
    EXPECT_TRUE(handler->GetMouseButtonState(1001));
    EXPECT_TRUE(handler->WasMouseButtonPressed(1001));
    Update();
    EXPECT_TRUE(handler->GetMouseButtonState(1001));
    // The pressed flag lasts for the one update that handled the press, while the state lasts
    // until the release.
    EXPECT_FALSE(handler->WasMouseButtonPressed(1001));

    manager.HandleWindowMessage(WindowMessage::Key(WindowMessage::KeyUp, 32));
    EXPECT_EQ(Update({"key", "event1"}), (Lines{"key 32 false", "event1 32 false 0 0"}));
}

TEST_F(InputHandlerTest, KeyAndButtonStates) {
    Update();
    manager.HandleWindowMessage(WindowMessage::Key(WindowMessage::KeyDown, 161));  // right Shift: 303
    WindowMessage wheel = WindowMessage::Mouse(WindowMessage::MouseWheel, 0, 0);
    wheel.wheelDelta = WindowMessage::kWheelDelta;
    manager.HandleWindowMessage(wheel);
    Update();
    // Window key 161 arrives as code 303, and code 402 is down along with it while its neighbours
    // are not.
    EXPECT_TRUE(handler->IsKeyDown(303));
    EXPECT_TRUE(handler->IsKeyDown(402));
    EXPECT_FALSE(handler->IsKeyDown(401));
    EXPECT_FALSE(handler->IsKeyDown(403));
    // A wheel notch leaves its button down until a button-up or a reset.
    Update();
    EXPECT_TRUE(handler->GetMouseButtonState(Input::MB_WheelUp));

    testsupport::AssertCounter asserts;
    EXPECT_FALSE(handler->GetMouseButtonState(999));
    EXPECT_FALSE(handler->WasMouseButtonPressed(1007));
    // Valid buttons run from 1000 to 1006. A question about one outside that range answers false
    // and raises one assert, hence two for 999 and 1007.
    EXPECT_EQ(asserts.Count(), 2u);

    handler->ResetState();
    EXPECT_FALSE(handler->IsKeyDown(402));
    EXPECT_FALSE(handler->GetMouseButtonState(Input::MB_WheelUp));
    EXPECT_EQ(handler->GetPosition().x, 0.0f);
}

TEST_F(InputHandlerTest, EventCodesOutsideTheirRangesAreIgnored) {
    Update();
    // The codes sit just outside the accepted ranges: 403 follows the last key 402, and 999 and
    // 1007 surround the buttons 1000 to 1006. The posts of 402 and 1006 below show that the upper
    // limits themselves are accepted.
    pad->Post(Input::KeyDown, 403);
    pad->Post(Input::KeyDown, -1);
    pad->Post(Input::MouseButtonDown, 999);
    pad->Post(Input::MouseButtonDown, 1007);
    pad->Post(Input::MouseWheel, 5000);
    pad->Post(Input::GamepadButtonDown, 1);
    EXPECT_EQ(Update({"key", "button", "event1", "event3"}), Lines{});
    pad->Post(Input::KeyDown, 402);
    pad->Post(Input::MouseButtonDown, 1006);
    EXPECT_EQ(Update({"key", "button"}), (Lines{"key 402 true", "button 1006 true 0 600"}));
}

// A script that waits for the window thread must not deadlock against a device posting there.
TEST_F(InputHandlerTest, ScriptsRunWithoutTheQueueLock) {
    lua_State* L = sim->GetLuaState();
    struct Waiter {
        WindowInputManager* manager;
        std::thread thread;
        bool postedInTime = false;
    } waiter{&manager, {}, false};
    // A captureless lambda is needed for a Lua C function, so the waiter travels as an upvalue.
    // Lua does not own a light userdata; the local must outlive the calls.
    lua_pushlightuserdata(L, &waiter);
    lua_pushcclosure(
        L,
        [](lua_State* state) -> int {
            auto* self = static_cast<Waiter*>(lua_touserdata(state, lua_upvalueindex(1)));
            // The promise is shared with the thread because the wait may give up first. If the
            // queue lock were held during scripts, the post would block, the wait would end after
            // ten seconds and the update would then let the thread finish, so the test fails
            // instead of hanging.
            auto posted = std::make_shared<std::promise<void>>();
            std::future<void> done = posted->get_future();
            self->thread = std::thread([self, posted] {
                self->manager->HandleWindowMessage(WindowMessage::Key(WindowMessage::KeyDown, 65));
                posted->set_value();
            });
            self->postedInTime = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            return 0;
        },
        1);
    // OnInputKey looks this global up at each call, so it can be replaced later without building
    // another handler. The empty replacement also keeps the second update from starting a thread
    // that nobody joins, which would end the process.
    lua_setglobal(L, "WaitForWindowThread");
    ASSERT_EQ(luaL_dostring(L, "function OnInputKey(key, down) rec('key', key, down) WaitForWindowThread() end"), 0);
    GloamreachInputHandler fresh(game);  // takes the redefined function
    fresh.SetSimulation(sim.get());

    manager.HandleWindowMessage(WindowMessage::Key(WindowMessage::KeyDown, 32));
    fresh.Update();
    if (waiter.thread.joinable()) waiter.thread.join();
    EXPECT_TRUE(waiter.postedInTime);

    // The key posted meanwhile reaches the scripts with the next update.
    ASSERT_EQ(luaL_dostring(L, "function WaitForWindowThread() end"), 0);
    log.clear();
    fresh.Update();
    // Window key 65 is reported to scripts as 97.
    EXPECT_NE(std::find(log.begin(), log.end(), "key 97 true"), log.end());
    fresh.ReleaseLuaRefs();
}

TEST_F(InputHandlerTest, SavedControlsRoundTripByNameHash) {
    const GloamreachInputHandler::SavedControls saved = handler->SaveControls(0);
    EXPECT_EQ(saved.nameHash, HashStringNoCase("Keyboard and Mouse"));
    EXPECT_TRUE(saved.enabled);
    std::string golden = testsupport::ReadFile(testsupport::TestDataDir() + "/input/keyboard_default_mapping.b64");
    golden.pop_back();
    // The saved text is Base64 over a four-byte tag, 10 with its low byte first, followed by the
    // mapping's own bytes.
    std::vector<uint8_t> expected = {10, 0, 0, 0};
    const std::vector<uint8_t> mapping = Base64Decode(golden);
    expected.insert(expected.end(), mapping.begin(), mapping.end());
    EXPECT_EQ(saved.text, Base64Encode(expected.data(), expected.size()));

    // A changed mapping comes back whole; slot 0 is never disabled.
    ControlMapping changed = Keyboard().GetMapping();
    // Control 2 is unbound so that a successful load shows: its binding can only return from the
    // saved text.
    changed.SetControl(2, nullptr);
    Keyboard().SetMapping(changed);
    handler->LoadControls(saved.nameHash, saved.text, false);
    ASSERT_NE(Keyboard().GetMapping().GetDigital(2), nullptr);
    EXPECT_TRUE(Keyboard().IsEnabled());
    EXPECT_EQ(handler->SaveControls(0).text, saved.text);

    // Tag 11 leaves the mapping but still enables the device as asked.
    const GloamreachInputHandler::SavedControls padSaved = handler->SaveControls(1);
    std::vector<uint8_t> bytes = Base64Decode(padSaved.text);
    bytes[0] = 11;
    handler->EnableInputDevice(1, false);
    EXPECT_FALSE(handler->SaveControls(1).enabled);
    ControlMapping padMapping;
    // Control 4 is bound after the pad was saved, and it has to be still there once the load has
    // skipped the mapping.
    padMapping.SetControl(4, new DigitalBinding(8));
    pad->SetMapping(padMapping);
    handler->LoadControls(padSaved.nameHash, Base64Encode(bytes.data(), bytes.size()), true);
    EXPECT_NE(pad->GetMapping().GetDigital(4), nullptr);
    EXPECT_TRUE(pad->IsEnabled());

    // Damaged text and unknown devices change nothing.
    Keyboard().SetMapping(changed);
    // Forty characters are whole Base64 groups and decode to 30 bytes, the tag and 26 bytes of
    // mapping. The text thus fails for being too short, and control 2 must stay unbound rather
    // than be half loaded.
    handler->LoadControls(saved.nameHash, saved.text.substr(0, 40), true);
    EXPECT_EQ(Keyboard().GetMapping().GetDigital(2), nullptr);
    handler->LoadControls(12345, saved.text, true);
    EXPECT_EQ(Keyboard().GetMapping().GetDigital(2), nullptr);
    EXPECT_EQ(handler->SaveControls(7).text, "");
    EXPECT_EQ(handler->FindDeviceByNameHash(12345), -1);
}

// The handler has no input manager and no simulation here. Questions get neutral answers, an empty
// text and enabled as true, and the loading and enabling calls have to return without a device to
// act on.
TEST(InputHandlerWithoutManager, WorksOnTheDedicatedServer) {
    PlayingGame game;
    cEventDispatcher dispatcher;
    game.SetEventDispatchers(&dispatcher, nullptr);
    GloamreachInputHandler handler(game);
    handler.Update();
    EXPECT_FALSE(handler.GetDigitalControl(2));
    EXPECT_FALSE(handler.IsKeyDown(32));
    EXPECT_EQ(handler.SaveControls(0).text, "");
    EXPECT_TRUE(handler.SaveControls(0).enabled);
    handler.LoadControls(HashStringNoCase("Keyboard and Mouse"), "CgAAAA==", true);
    handler.EnableInputDevice(0, true);
}

}  // namespace

namespace {

using namespace inputtest;

// How many registry values are the script function of that global.
int RegistryReferences(lua_State* L, const char* global) {
    // The global stays at the bottom while lua_next walks the registry, so in the loop the value
    // is at -1, its key at -2 and the global at -3. Popping just the value leaves the key for the
    // next step, and the last lua_next removes the key itself.
    lua_getglobal(L, global);
    int count = 0;
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
        if (lua_rawequal(L, -1, -3)) ++count;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return count;
}

TEST_F(InputHandlerTest, AttachingAgainLetsGoOfTheScriptReferences) {
    lua_State* L = sim->GetLuaState();
    EXPECT_EQ(RegistryReferences(L, "OnControl"), 1);
    // Each attach takes a reference to the script function. If the earlier one were not released
    // first, these two calls would raise the count from 1 to 3.
    handler->SetSimulation(sim.get());
    handler->SetSimulation(sim.get());
    EXPECT_EQ(RegistryReferences(L, "OnControl"), 1);
    handler->ReleaseLuaRefs();
    EXPECT_EQ(RegistryReferences(L, "OnControl"), 0);
    EXPECT_EQ(RegistryReferences(L, "OnControlMapped"), 0);
}

TEST_F(InputHandlerTest, AReportedControlRestartsTheLocalPlayersIdleTime) {
    cNetworkManager net;
    game.SetNetworkManager(&net);
    cEntityManager& entities = *sim->GetEntityManager();
    entities.GetFactory().RegisterPool<cNetworkComponent>(2);
    entities.Reset();
    Entity* player = entities.CreateEntity();
    entities.AddComponent<cNetworkComponent>(player);
    constexpr uint64_t kGuid = 0x5151;
    // The owner id ties the player entity to the client object registered under the same id below.
    player->GetNetworkOwner()->SetOwner(kGuid);
    net.SetLocalPlayerEntity(player);
    cNetworkClientObject2& client =
        net.AssignClientSlot(std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(kGuid)));

    // Some time has to pass so that even a limit of 0 counts as exceeded.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(client.IsIdle(0.0f));  // now idle until the next reset
    Update();
    // A limit of 1000 cannot have run out after a few milliseconds, so true here means the idle
    // mark is still set, and false further down means the control cleared it.
    EXPECT_TRUE(client.IsIdle(1000.0f)) << "nothing reported, nothing reset";
    pad->frame.SetDigital(36);
    EXPECT_EQ(Update({"control"}), Lines{"control 2 true 1"});
    EXPECT_FALSE(client.IsIdle(1000.0f));

    // The network manager is a local and the game outlives it, so the player is dropped before its
    // entity goes and the game lets go of the manager before the test returns.
    net.SetLocalPlayerEntity(nullptr);
    entities.Reset();
    game.SetNetworkManager(nullptr);
}

}  // namespace

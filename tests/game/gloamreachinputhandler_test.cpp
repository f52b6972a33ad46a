#include "game/gloamreachinputhandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <lua.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/developeruicapture.h"
#include "game/playing_game.h"
#include "gamelib/game.h"
#include "inputlib/inputdevice.h"
#include "inputlib/keyboardmousedevice.h"
#include "inputlib/windowinputmanager.h"
#include "platform/gamewindow.h"
#include "simlib/simulation.h"
#include "support/test_support.h"
#include "util/compressedstring.h"
#include "util/event.h"
#include "util/hashedstring.h"

namespace {

// The scripts' input functions and the engine's input events write into one log, in order.
constexpr const char* kRecorderScript = R"lua(
function OnPosition(x, y) rec("pos", x, y) end
function OnControl(id, down, value) rec("control", id, down, value) end
function OnInputKey(key, down) rec("key", key, down) end
function OnMouseButton(button, down, x, y) rec("button", button, down, x, y) end
function OnMouseMove(x, y) rec("move", x, y) end
)lua";

std::string Describe(lua_State* L, int index) {
    if (lua_isboolean(L, index)) return lua_toboolean(L, index) ? "true" : "false";
    if (lua_type(L, index) == LUA_TNUMBER) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(static_cast<float>(lua_tonumber(L, index))));
        return text;
    }
    const char* text = lua_tostring(L, index);
    return text ? text : "nil";
}

int Record(lua_State* L) {
    auto* log = static_cast<std::vector<std::string>*>(lua_touserdata(L, lua_upvalueindex(1)));
    std::string line;
    for (int index = 1; index <= lua_gettop(L); ++index) line += (index > 1 ? " " : "") + Describe(L, index);
    log->push_back(line);
    return 0;
}

class EngineEvents : public cEventListener {
public:
    explicit EngineEvents(std::vector<std::string>& log) : mLog(log) {}
    bool HandleEvent(const cEvent& event) override {
        char text[96];
        std::snprintf(text, sizeof text, "event%d %d %s %g %g", event.type, event.mValue,
                      event.mDown ? "true" : "false", static_cast<double>(event.mX), static_cast<double>(event.mY));
        mLog.push_back(text);
        return false;
    }

private:
    std::vector<std::string>& mLog;
};

class FakeUi : public DeveloperUiCapture {
public:
    bool WantCaptureMouse() const override { return mouse; }
    bool WantCaptureKeyboard() const override { return keyboard; }
    bool mouse = false;
    bool keyboard = false;
};

// A pad in slot 1 whose frame the test sets, and which posts whatever events the test asks.
class FakePad : public InputDevice {
public:
    FakePad(Input::IInputManager* manager, int32_t id) : InputDevice(manager, id) {
        mDisconnected = 0;
        frame.Clear();
    }
    bool Sample(bool, InputFrame& out) override {
        out = frame;
        return true;
    }
    bool CheckDisconnected() override { return false; }
    const char* GetName() const override { return "Fake Pad"; }
    const char* GetProductName() const override { return "Fake Pad"; }
    int32_t GetDeviceType() const override { return Input::GenericPad; }
    void Post(int32_t type, int32_t code) const {
        InputEvent event;
        event.mType = type;
        event.mDeviceId = mDeviceId;
        event.mCode = code;
        PostEvent(event);
    }
    InputFrame frame;
};

class InputHandlerTest : public ::testing::Test {
protected:
    InputHandlerTest() {
        game.SetEventDispatchers(&dispatcher, nullptr);
        game.SetWindowSize(800.0f, 600.0f);
        game.SetInputManager(&manager);
        auto device = std::make_unique<FakePad>(&manager, 1);
        pad = device.get();
        manager.AddDevice(std::move(device));
        for (int32_t type : {0, 1, 3}) dispatcher.AddListener(&engineEvents, type);

        sim = std::make_unique<Simulation>(&game);
        sim->CreateLuaState();
        lua_State* L = sim->GetLuaState();
        lua_pushlightuserdata(L, &log);
        lua_pushcclosure(L, &Record, 1);
        lua_setglobal(L, "rec");
        EXPECT_EQ(luaL_dostring(L, kRecorderScript), 0);
        handler = std::make_unique<GloamreachInputHandler>(game);
        handler->SetSimulation(sim.get());
        handler->SetDeveloperUi(&ui);
    }
    ~InputHandlerTest() override {
        handler->ReleaseLuaRefs();
        handler.reset();
        sim.reset();
    }

    // One update; the log lines it produced whose first word is one of the kinds (all without).
    std::vector<std::string> Update(std::vector<std::string> kinds = {}) {
        log.clear();
        handler->Update();
        std::vector<std::string> lines;
        for (const std::string& line : log) {
            const std::string kind = line.substr(0, line.find(' '));
            if (kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) lines.push_back(line);
        }
        return lines;
    }
    void MoveMouseTo(int32_t x, int32_t y) {
        manager.HandleWindowMessage(WindowMessage::Mouse(WindowMessage::MouseMove, x, y));
    }
    KeyboardMouseDevice& Keyboard() { return static_cast<KeyboardMouseDevice&>(*manager.GetDevice(0)); }

    PlayingGame game;
    cEventDispatcher dispatcher;
    NullWindow window{800, 600};
    WindowInputManager manager{60.0f, &window};
    FakePad* pad = nullptr;
    FakeUi ui;
    std::vector<std::string> log;
    EngineEvents engineEvents{log};
    std::unique_ptr<Simulation> sim;
    std::unique_ptr<GloamreachInputHandler> handler;
};

using Lines = std::vector<std::string>;

TEST_F(InputHandlerTest, AnalogControlReportsOnlyWhenItCrossesTheThreshold) {
    Update();
    // Control 5 is the positive side of analog input 1, control 6 its negative side.
    const float steps[] = {0.3f, 0.6f, 0.9f, 0.5f};
    const Lines expected[] = {{}, {"control 5 true 0.6"}, {}, {"control 5 false 0.5"}};
    for (int step = 0; step < 4; ++step) {
        pad->frame.mAnalog[1] = steps[step];
        EXPECT_EQ(Update({"control"}), expected[step]) << steps[step];
        EXPECT_FLOAT_EQ(handler->GetAnalogControl(5), steps[step]);
        EXPECT_FLOAT_EQ(handler->GetAnalogControl(6), 0.0f);
    }
    pad->frame.mAnalog[1] = -0.75f;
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
    Update();
    handler->FlushInput();
    EXPECT_FALSE(handler->GetDigitalControl(2));
    EXPECT_EQ(Update({"control"}), Lines{"control 2 true 1"});
}

TEST_F(InputHandlerTest, TheDeveloperUiKeepsInputFromTheGame) {
    Update();
    ui.keyboard = true;
    pad->frame.SetDigital(36);
    EXPECT_EQ(Update({"control"}), Lines{"control 2 false 0"});
    EXPECT_FALSE(handler->GetDigitalControl(2));
    ui.keyboard = false;

    // While it holds the mouse only the raw origin is reported; other positions are not stored.
    ui.mouse = true;
    MoveMouseTo(30, 40);
    EXPECT_EQ(Update({"pos"}), Lines{});
    EXPECT_EQ(handler->GetPosition().x, 0.0f);
    manager.Flush();  // the pointer goes back to the raw origin
    EXPECT_EQ(Update({"pos"}), Lines{"pos 0 600"});
    ui.mouse = false;
    MoveMouseTo(30, 40);
    EXPECT_EQ(Update({"pos"}), Lines{"pos 30 560"});
    EXPECT_EQ(handler->GetPosition().y, 560.0f);
}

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
    EXPECT_EQ(asserts.Count(), 2u);

    handler->ResetState();
    EXPECT_FALSE(handler->IsKeyDown(402));
    EXPECT_FALSE(handler->GetMouseButtonState(Input::MB_WheelUp));
    EXPECT_EQ(handler->GetPosition().x, 0.0f);
}

TEST_F(InputHandlerTest, EventCodesOutsideTheirRangesAreIgnored) {
    Update();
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
    lua_pushlightuserdata(L, &waiter);
    lua_pushcclosure(
        L,
        [](lua_State* state) -> int {
            auto* self = static_cast<Waiter*>(lua_touserdata(state, lua_upvalueindex(1)));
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
    EXPECT_NE(std::find(log.begin(), log.end(), "key 97 true"), log.end());
    fresh.ReleaseLuaRefs();
}

TEST_F(InputHandlerTest, SavedControlsRoundTripByNameHash) {
    const GloamreachInputHandler::SavedControls saved = handler->SaveControls(0);
    EXPECT_EQ(saved.nameHash, HashStringNoCase("Keyboard and Mouse"));
    EXPECT_TRUE(saved.enabled);
    std::string golden = testsupport::ReadFile(testsupport::TestDataDir() + "/input/keyboard_default_mapping.b64");
    golden.pop_back();
    std::vector<uint8_t> expected = {10, 0, 0, 0};
    const std::vector<uint8_t> mapping = Base64Decode(golden);
    expected.insert(expected.end(), mapping.begin(), mapping.end());
    EXPECT_EQ(saved.text, Base64Encode(expected.data(), expected.size()));

    // A changed mapping comes back whole; slot 0 is never disabled.
    ControlMapping changed = Keyboard().GetMapping();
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
    padMapping.SetControl(4, new DigitalBinding(8));
    pad->SetMapping(padMapping);
    handler->LoadControls(padSaved.nameHash, Base64Encode(bytes.data(), bytes.size()), true);
    EXPECT_NE(pad->GetMapping().GetDigital(4), nullptr);
    EXPECT_TRUE(pad->IsEnabled());

    // Damaged text and unknown devices change nothing.
    Keyboard().SetMapping(changed);
    handler->LoadControls(saved.nameHash, saved.text.substr(0, 40), true);
    EXPECT_EQ(Keyboard().GetMapping().GetDigital(2), nullptr);
    handler->LoadControls(12345, saved.text, true);
    EXPECT_EQ(Keyboard().GetMapping().GetDigital(2), nullptr);
    EXPECT_EQ(handler->SaveControls(7).text, "");
    EXPECT_EQ(handler->FindDeviceByNameHash(12345), -1);
}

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

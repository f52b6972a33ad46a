#pragma once
// The input handler's fixture: a game with a dispatcher, the window manager with a pad in slot 1
// whose frame and connection the test sets, a simulation whose scripts record every input
// function they get, and the handler attached to it.
#include <gtest/gtest.h>

#include "game/gloamreachinputhandler.h"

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

namespace inputtest {


// The scripts' input functions and the engine's input events write into one log, in order.
constexpr const char* kRecorderScript = R"lua(
function OnPosition(x, y) rec("pos", x, y) end
function OnControl(id, down, value) rec("control", id, down, value) end
function OnInputKey(key, down) rec("key", key, down) end
function OnMouseButton(button, down, x, y) rec("button", button, down, x, y) end
function OnMouseMove(x, y) rec("move", x, y) end
function OnControlMapped(slot, control, input, changed) rec("mapped", slot, control, input, changed) end
)lua";

inline std::string Describe(lua_State* L, int index) {
    if (lua_isboolean(L, index)) return lua_toboolean(L, index) ? "true" : "false";
    if (lua_type(L, index) == LUA_TNUMBER) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(static_cast<float>(lua_tonumber(L, index))));
        return text;
    }
    const char* text = lua_tostring(L, index);
    return text ? text : "nil";
}

inline int Record(lua_State* L) {
    auto* log = static_cast<std::vector<std::string>*>(lua_touserdata(L, lua_upvalueindex(1)));
    std::string line;
    for (int index = 1; index <= lua_gettop(L); ++index) line += (index > 1 ? " " : "") + Describe(L, index);
    log->push_back(line);
    return 0;
}

// A simulation of the game whose scripts log through rec(...) into log, with the recorder's
// handlers defined.
inline std::unique_ptr<Simulation> MakeRecordingSimulation(GameShell& game, std::vector<std::string>& log) {
    auto sim = std::make_unique<Simulation>(&game);
    sim->CreateLuaState();
    lua_State* L = sim->GetLuaState();
    lua_pushlightuserdata(L, &log);
    lua_pushcclosure(L, &Record, 1);
    lua_setglobal(L, "rec");
    EXPECT_EQ(luaL_dostring(L, kRecorderScript), 0);
    return sim;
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
        ++samples;
        out = frame;
        return true;
    }
    bool CheckDisconnected() override {
        mDisconnected = connected ? 0 : 1;
        return !connected;
    }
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
    // Completes an armed capture with the binding, as a device does: under the manager's lock.
    // False (the binding dropped) when no capture is armed.
    bool Capture(ControlBinding* binding) {
        LockManager();
        const bool armed = IsCaptureArmed();
        if (armed)
            DeliverCapture(binding);
        else
            delete binding;
        UnlockManager();
        return armed;
    }
    InputFrame frame;
    bool connected = true;
    int samples = 0;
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

        sim = MakeRecordingSimulation(game, log);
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

}  // namespace inputtest

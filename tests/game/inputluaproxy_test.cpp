/*
 * Checks what Lua scripts get back from TheInputProxy by evaluating script expressions in the
 * simulation's own Lua state and comparing the results. Most tests run on the shared fixture,
 * where slot 0 is the keyboard and mouse and slot 1 a pad that the test controls. One table test
 * skips Lua and feeds input descriptions straight to the handler's DescribeControl. The last
 * fixture has no input manager, and one Lua table of calls there pins both the values and how many
 * of them come back. Both fixtures create the simulation, then the handler attached to it, and
 * register the proxy last, because registration needs the Lua state and the handler.
 */
#include "game/inputluaproxy.h"

#include <gtest/gtest.h>

#include "input_handler_fixture.h"
#include "renderlib/windowmanager.h"
#include "support/lua_eval.h"

namespace {

using namespace inputtest;
using testsupport::AssertCounter;
using testsupport::LogCapture;
using testsupport::LuaEval;

// Adds the proxy to the shared fixture. The base constructor has already built the simulation and
// the handler, so both exist when the global is registered on them.
class InputProxyTest : public InputHandlerTest {
protected:
    InputProxyTest() { InputProxy::RegisterLuaGlobal(sim->GetLuaState(), handler.get()); }
    // Several results come back as one text joined by commas, and the message of a failed call
    // comes back as text too, which is how the tests can search for error wording.
    std::string Eval(const std::string& expression) { return LuaEval(sim->GetLuaState(), expression); }
};

// A colon call passes the proxy as the hidden first argument. The dot calls put 5 or an empty
// table in its place and must fail with the message instead of treating that value as a proxy.
TEST_F(InputProxyTest, MethodsNeedTheProxyAsTheirFirstArgument) {
    EXPECT_EQ(Eval("TheInputProxy:GetInputDeviceCount()"), "2");
    EXPECT_NE(Eval("TheInputProxy.GetInputDeviceCount(5)").find("Bad argument supplied."), std::string::npos);
    EXPECT_NE(Eval("TheInputProxy.IsInputDeviceConnected({}, 0)").find("Bad argument supplied."), std::string::npos);
    EXPECT_NE(Eval("tostring(TheInputProxy)").find("InputProxy ("), std::string::npos);
    EXPECT_NE(Eval("TheInputProxy:EnableInputDevice(1, 'yes')").find("boolean expected"), std::string::npos);
}

TEST_F(InputProxyTest, DeviceQueriesOfEmptySlotsAndOfTheKeyboardAlone) {
    AssertCounter asserts;
    // Slot 8 is empty but in range: it answers type 8 and an empty name without an assert. The 8
    // is no echo of the slot, since slot 40 answers 8 as well.
    EXPECT_EQ(Eval("TheInputProxy:GetInputDeviceType(8), TheInputProxy:GetInputDeviceName(8)"), "8,");
    EXPECT_EQ(Eval("TheInputProxy:GetInputDeviceType(40)"), "8");
    EXPECT_EQ(asserts.Count(), 1u) << "slot 40 is reported";
    EXPECT_EQ(Eval("TheInputProxy:GetInputDeviceName(0), TheInputProxy:GetInputDeviceType(1)"),
              "Keyboard and Mouse,4");

    // The active controller is asked for after an update with the pad connected. Likewise, the
    // pad's connected flag reaches the device state only through CheckDisconnected, so changing it
    // has to be followed by another update.
    Update();
    EXPECT_EQ(Eval("TheInputProxy:GetLastActiveControllerIndex(), TheInputProxy:IsAnyControllerActive()"), "1,true");
    pad->connected = false;
    Update();
    // select('#', ...) counts the returned values, so the final 0 means the call returned nothing
    // at all, not a nil. The keyboard still counts as a connected device, but not as a controller.
    EXPECT_EQ(Eval("TheInputProxy:IsAnyInputDeviceConnected(), TheInputProxy:IsAnyControllerConnected(), "
                   "select('#', TheInputProxy:GetLastActiveControllerIndex())"),
              "true,false,0");
    // Enabled and connected are separate states: the unplugged pad in slot 1 still reads as
    // enabled until a script disables it.
    EXPECT_EQ(Eval("TheInputProxy:IsInputDeviceConnected(0), TheInputProxy:IsInputDeviceEnabled(1)"), "true,true");
    Eval("TheInputProxy:EnableInputDevice(1, false)");
    EXPECT_EQ(Eval("TheInputProxy:IsInputDeviceEnabled(1)"), "false");
}

TEST_F(InputProxyTest, LocalizedControlsByDeviceType) {
    // Control 0 reads digital input 28: the keyboard's left button, nothing on the pad.
    EXPECT_EQ(Eval("TheInputProxy:GetLocalizedControl(0, 0, false, false)"), "1,1,1000,0,0,0");
    // The answer lists the kind, the number of codes in use, then four code places padded with
    // zeros. The pad has nothing on input 28, so it answers with another kind, 9, instead of
    // failing.
    EXPECT_EQ(Eval("TheInputProxy:GetLocalizedControl(1, 0, false, false)"), "9,1,2,0,0,0") << "unbound";

    ControlMapping keys = Keyboard().GetMapping();
    // The edit is made on a copy of the keyboard's mapping, so it has no effect until SetMapping
    // hands it back. The binding then reads as three codes: one for each of the two modifiers,
    // then 108 for L.
    keys.SetControl(28, new DigitalBinding(76, 0x4 | 0x1));  // left Control and left Shift with L
    Keyboard().SetMapping(keys);
    EXPECT_EQ(Eval("TheInputProxy:GetLocalizedControl(0, 0, false, false)"), "1,3,304,306,108,0");
    // The third argument asks for the default mapping, which the custom binding set above leaves
    // untouched.
    EXPECT_EQ(Eval("TheInputProxy:GetLocalizedControl(0, 0, true, false)"), "1,1,1000,0,0,0") << "the default";

    ControlMapping buttons;
    buttons.SetControl(28, new DigitalBinding(5));
    pad->SetMapping(buttons);
    // A seventh value appears here: the code is 1 and the extra 5 is the button number that was
    // bound.
    EXPECT_EQ(Eval("TheInputProxy:GetLocalizedControl(1, 0, false, false)"), "3,1,1,0,0,0,5");
    EXPECT_EQ(Eval("TheInputProxy:GetLocalizedControl(1, 37, false, false)"), "nil") << "no such control";
}

TEST(DescribeControlTest, PadsAndControllersByTheirTables) {
    struct Case {
        const char* name;
        InputDescription input;
        std::vector<int32_t> expected;  // kind, count, four codes[, extra]
    };
    // Starts from a zeroed description, so fields a case doesn't name are 0. Direction matters for
    // hats and axes; the digital cases leave it at 0.
    auto input = [](int32_t device, int32_t type, int32_t id, int32_t direction = 0) {
        InputDescription description = {};
        description.mDeviceType = device;
        description.mInputType = type;
        description.mId = id;
        description.mDirection = direction;
        return description;
    };
    // An input with no entry still answers with its device's kind and a count of 1, but with code
    // 0. Hat directions behave this way too: 8 on hat 1 gives code 5 with the hat number as the
    // extra, while the diagonal 9 matches no single direction and gives 0.
    const Case cases[] = {
        {"pad A", input(Input::Xbox360, Input::Digital, 0x1000), {2, 1, 11, 0, 0, 0}},
        {"pad right stick left", input(Input::Xbox360, Input::Analog, 2, 0), {2, 1, 19, 0, 0, 0}},
        {"pad unknown mask", input(Input::Xbox360, Input::Digital, 0x0400), {2, 1, 0, 0, 0, 0}},
        {"DualShock button 7", input(Input::DualShock4, Input::Digital, 7), {8, 1, 23, 0, 0, 0}},
        {"DualShock hat left", input(Input::DualShock4, Input::POV, 0, 4), {8, 1, 3, 0, 0, 0}},
        {"DualShock button 12", input(Input::DualShock4, Input::Digital, 12), {8, 1, 0, 0, 0, 0}},
        {"controller hat right of hat 1", input(Input::GenericPad, Input::POV, 1, 8), {3, 1, 5, 0, 0, 0, 1}},
        {"controller hat diagonal", input(Input::GenericPad, Input::POV, 0, 9), {3, 1, 0, 0, 0, 0}},
        {"controller axis 1 positive", input(Input::GenericPad, Input::Analog, 1, 1), {3, 1, 9, 0, 0, 0}},
        {"Steam Deck F3", input(Input::SteamDeck, Input::Digital, 284), {11, 1, 284, 0, 0, 0}},
        {"Steam Deck B", input(Input::SteamDeck, Input::Digital, 0x2000), {11, 1, 12, 0, 0, 0}},
    };
    LogCapture log;
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        GloamreachInputHandler::LocalizedControl answer;
        GloamreachInputHandler::DescribeControl(entry.input, answer);
        std::vector<int32_t> got = {answer.kind, answer.count, answer.codes[0], answer.codes[1], answer.codes[2],
                                    answer.codes[3]};
        // The extra is appended only when flagged, so the vector's length checks the flag as well:
        // a flag set by mistake makes seven values where six are expected.
        if (answer.hasExtra) got.push_back(answer.extra);
        EXPECT_EQ(got, entry.expected);
    }
    // Three of the cases end in code 0, yet the message is logged once, so a zero code doesn't by
    // itself mean that something was logged.
    EXPECT_EQ(log.Count("Unmapped control."), 1u);
}

TEST_F(InputProxyTest, VibrationGoesToEveryDeviceAndTheKeyboardIsOptional) {
    AssertCounter asserts;
    Eval("TheInputProxy:AddVibration(3, 1.0, 0.5, false)");
    Eval("TheInputProxy:RemoveVibration(3)");
    Eval("TheInputProxy:StopVibration()");
    Eval("TheInputProxy:EnableVibration(true)");
    // For the four vibration calls the check is that none of them raises an assert with a keyboard
    // and a pad attached.
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_EQ(Eval("TheInputProxy:OpenVirtualKeyboard(0, 0, 100, 20)"), "false");
    EXPECT_EQ(Eval("TheInputProxy:CloseVirtualKeyboard()"), "nil");
}

// The fixture gives its input manager a NullWindow but never gives the game a window manager, so
// the cursor query answers nil. With a window manager that has no display, as in the server
// fixture, it answers 0, 0.
TEST_F(InputProxyTest, TheNullWindowHasNoCursorButKeepsTheFocus) {
    EXPECT_EQ(Eval("TheInputProxy:GetOSCursorPos()"), "nil") << "the game has no window here";
    EXPECT_EQ(Eval("TheInputProxy:SetOSCursorPos(10, 20)"), "nil");
}

// Placing the cursor runs an input update of its own. A script may do so from OnControl, which is
// itself called during an update, so the nested call must not start another one. The pad's sample
// counter shows how many updates ran.
TEST_F(InputProxyTest, PlacingTheCursorFromInsideTheUpdateWaitsForTheNextFrame) {
    WindowManager window;  // no display: it keeps the focus once initialised
    ASSERT_TRUE(window.Initialize());
    game.SetWindowManager(&window);
    Update();
    // Replaces the recorder's OnControl with one that logs just the id, hence the expected line
    // "control 2" without a state or value.
    ASSERT_EQ(luaL_dostring(sim->GetLuaState(),
                            "function OnControl(id) rec('control', id) TheInputProxy:SetOSCursorPos(1, 2) end"),
              0);
    handler->SetSimulation(sim.get());  // the handler takes the scripts' functions when attached
    const int before = pad->samples;
    // Holding digital input 36 is what makes the next update call OnControl, here for control 2.
    pad->frame.SetDigital(36);
    EXPECT_EQ(Update({"control"}), Lines{"control 2"});
    EXPECT_EQ(pad->samples, before + 1) << "the nested call ran no second update";
    Eval("TheInputProxy:SetOSCursorPos(1, 2)");
    EXPECT_EQ(pad->samples, before + 2) << "outside the update it runs one";
    // The window is local to this test and is destroyed before the fixture's game, so the game
    // must let go of the pointer first.
    game.SetWindowManager(nullptr);
}

// The dedicated server: no input manager at all, and the window without a display.
class ServerInputProxyTest : public ::testing::Test {
protected:
    ServerInputProxyTest() {
        game.SetEventDispatchers(&dispatcher, nullptr);
        // EXPECT is used because a googletest ASSERT returns from the function, which a
        // constructor doesn't allow.
        EXPECT_TRUE(window.Initialize());
        game.SetWindowManager(&window);
        sim = MakeRecordingSimulation(game, log);
        handler = std::make_unique<GloamreachInputHandler>(game);
        handler->SetSimulation(sim.get());
        InputProxy::RegisterLuaGlobal(sim->GetLuaState(), handler.get());
    }
    // The handler's Lua references are released while the Lua state still exists, then the handler
    // goes before the simulation it is attached to. The game is declared before the window and so
    // outlives it, which is why its window pointer is cleared here.
    ~ServerInputProxyTest() override {
        handler->ReleaseLuaRefs();
        handler.reset();
        sim.reset();
        game.SetWindowManager(nullptr);
    }
    PlayingGame game;
    cEventDispatcher dispatcher;
    WindowManager window;
    // Declared before the simulation because the script function rec keeps this vector's address.
    std::vector<std::string> log;
    std::unique_ptr<Simulation> sim;
    std::unique_ptr<GloamreachInputHandler> handler;
};

// Each case: a call and the values it must return (n of them).
constexpr const char* kServerCases = R"lua(
local P = TheInputProxy
local function pack(...) return {n = select('#', ...), ...} end
local cases = {
    {"count", function() return P:GetInputDeviceCount() end, {n = 1, 0}},
    {"name", function() return P:GetInputDeviceName(0) end, {n = 1, ""}},
    {"type", function() return P:GetInputDeviceType(3) end, {n = 1, 8}},
    {"last active", function() return P:GetLastActiveControllerIndex() end, {n = 0}},
    {"any active", function() return P:IsAnyControllerActive() end, {n = 1, false}},
    {"any controller", function() return P:IsAnyControllerConnected() end, {n = 1, false}},
    {"any device", function() return P:IsAnyInputDeviceConnected() end, {n = 1, false}},
    {"connected", function() return P:IsInputDeviceConnected(0) end, {n = 1, false}},
    {"enabled", function() return P:IsInputDeviceEnabled(0) end, {n = 1, false}},
    {"enable", function() return P:EnableInputDevice(0, true) end, {n = 0}},
    {"start", function() return P:StartMappingControls() end, {n = 0}},
    {"localized", function() return P:GetLocalizedControl(0, 5, false, true) end, {n = 0}},
    {"map", function() return P:MapControl(0, 5) end, {n = 0}},
    {"unmap", function() return P:UnMapControl(0, 5) end, {n = 1, false}},
    {"unmap 82", function() return P:UnMapControl(0, 82) end, {n = 1, false}},
    {"changed", function() return P:HasMappingChanged(0, 5) end, {n = 0}},
    {"cancel", function() return P:CancelMapping() end, {n = 0}},
    {"current", function() return P:LoadCurrentControlMapping() end, {n = 0}},
    {"default", function() return P:LoadDefaultControlMapping() end, {n = 0}},
    {"apply", function() return P:ApplyControlMapping() end, {n = 0}},
    {"load", function() return P:LoadControls(1234, "AAAA", true) end, {n = 0}},
    {"save", function() return P:SaveControls(0) end, {n = 0}},
    {"flush", function() return P:FlushInput() end, {n = 0}},
    {"stop", function() return P:StopMappingControls() end, {n = 0}},
    {"add vibration", function() return P:AddVibration(0, 1, 0.5, true) end, {n = 0}},
    {"remove vibration", function() return P:RemoveVibration(0) end, {n = 0}},
    {"stop vibration", function() return P:StopVibration() end, {n = 0}},
    {"enable vibration", function() return P:EnableVibration(false) end, {n = 0}},
    {"cursor", function() return P:GetOSCursorPos() end, {n = 2, 0, 0}},
    {"place cursor", function() return P:SetOSCursorPos(10, 20) end, {n = 0}},
    {"cursor again", function() return P:GetOSCursorPos() end, {n = 2, 0, 0}},
    {"hide cursor", function() return P:SetCursorVisible(false) end, {n = 0}},
    {"string id", function() return pcall(P.AddVibration, P, "first", 1, 0.5, true) end, {n = 2, false}},
    {"string flag", function() return pcall(P.EnableVibration, P, "yes") end, {n = 2, false}},
}
local failures = {}
for _, c in ipairs(cases) do
    local got, want = pack(c[2]()), c[3]
    local ok = got.n == want.n
    for i = 1, want.n do
        -- an error's message is not compared
        if want[i] ~= nil then ok = ok and got[i] == want[i] end
    end
    if not ok then
        local parts = {}
        for i = 1, got.n do parts[#parts + 1] = tostring(got[i]) end
        failures[#failures + 1] = c[1] .. ": " .. table.concat(parts, ",")
    end
end
return table.concat(failures, "; ")
)lua";

// Runs the Lua table above as one chunk. Each case compares the number of returned values as well
// as the values, so returning nothing differs from returning nil. The pcall cases expect false
// plus a message: a wrong argument type is an error even with no devices.
TEST_F(ServerInputProxyTest, EveryMethodAnswersAsWithoutDevicesAndNoInputEverArrives) {
    AssertCounter asserts;
    lua_State* L = sim->GetLuaState();
    ASSERT_EQ(luaL_loadstring(L, kServerCases), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    // The chunk returns its failures joined into one string, each with the case's name and the
    // values it got, so an empty string means that every case passed.
    EXPECT_STREQ(lua_tostring(L, -1), "");
    lua_pop(L, 1);
    EXPECT_EQ(asserts.Count(), 1u) << "only control 82, out of the table, is reported";
    // The "hide cursor" case in the table left this state behind; the window takes the change even
    // without a display.
    EXPECT_FALSE(window.IsCursorVisible());

    // An update must also work without an input manager. The log is filled only through rec in
    // this fixture, so an empty log shows that no recording script function ran.
    handler->Update();
    EXPECT_TRUE(log.empty()) << "no script input function is ever called";
    EXPECT_FALSE(handler->IsKeyDown(65));
    EXPECT_FALSE(handler->GetDigitalControl(0));
}

}  // namespace

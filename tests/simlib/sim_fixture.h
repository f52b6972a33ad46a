#pragma once
// A simulation over a main script written into a temporary data folder, with the script's
// calls recorded as (name, number) pairs the tests read back.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "simlib/simulation.h"
#include "support/file_layer_fixture.h"
#include "support/test_support.h"

namespace simtest {

// Records every engine call as calls[i] = name, args[i] = its number argument (0 without one).
inline const char* kRecorderScript = R"(
calls, args, displayed = {}, {}, {}
function rec(name, value) calls[#calls + 1] = name; args[#args + 1] = value or 0 end
function WallUpdate(dt) rec("W", dt) end
function StaticUpdate(dt) rec("S", dt) end
function Update(dt) rec("U", dt) end
function PostUpdate(dt) rec("P", dt) end
function PostPhysicsWallUpdate(dt) rec("PP", dt) end
function Start() rec("Start") end
function DisplayError(text) displayed[#displayed + 1] = text end
)";

// A simulation whose scripts can request quit and whose hooks count their calls.
class TestSimulation : public Simulation {
public:
    using Simulation::Simulation;
    int doUpdates = 0;
    int doPostUpdates = 0;
    bool failSubclassReset = false;

protected:
    void RegisterScriptBindings() override {
        lua_State* L = GetLuaState();
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(
            L,
            [](lua_State* state) -> int {
                static_cast<Simulation*>(lua_touserdata(state, lua_upvalueindex(1)))->RequestQuit();
                return 0;
            },
            1);
        lua_setglobal(L, "RequestQuit");
    }
    bool ResetSubclass() override { return !failSubclassReset; }
    void DoUpdate(float) override { ++doUpdates; }
    void DoPostUpdate() override { ++doPostUpdates; }
};

struct Call {
    std::string name;
    double value;
};

// The data folder is the working folder, mounted as "DEV".
class SimFixture : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        testsupport::FileLayerTest::SetUp();
        ResetLuaError();
    }
    void TearDown() override {
        mSim.reset();
        ResetLuaError();
        testsupport::FileLayerTest::TearDown();
    }

    void WriteMain(const std::string& script) { WriteData("scripts/main.lua", script); }

    // Writes the recorder plus extra script text, resets, and forgets the calls of the reset.
    TestSimulation& Start(const std::string& extra = "", GameShell* game = nullptr) {
        WriteMain(std::string(kRecorderScript) + extra);
        mSim = std::make_unique<TestSimulation>(game);
        EXPECT_TRUE(mSim->Reset());
        TakeCalls();
        return *mSim;
    }

    lua_State* L() { return mSim->GetLuaState(); }

    // Runs a chunk in the simulation's state and returns its first result as text.
    std::string Eval(const std::string& chunk) {
        lua_State* state = L();
        int top = lua_gettop(state);
        if (luaL_loadstring(state, chunk.c_str()) != 0 || lua_pcall(state, 0, 1, 0) != 0) {
            std::string error = lua_tostring(state, -1);
            lua_settop(state, top);
            return "error: " + error;
        }
        std::string result = lua_isnil(state, -1) ? "nil" : luaL_checkstring(state, -1);
        lua_settop(state, top);
        return result;
    }

    std::vector<Call> TakeCalls() {
        std::vector<Call> calls;
        lua_State* state = L();
        lua_getglobal(state, "calls");
        lua_getglobal(state, "args");
        int n = static_cast<int>(lua_objlen(state, -2));
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(state, -2, i);
            lua_rawgeti(state, -2, i);
            calls.push_back({lua_tostring(state, -2), lua_tonumber(state, -1)});
            lua_pop(state, 2);
        }
        lua_pop(state, 2);
        Eval("calls, args = {}, {} return ''");
        return calls;
    }

    static std::string Names(const std::vector<Call>& calls) {
        std::string names;
        for (const Call& call : calls) names += (names.empty() ? "" : " ") + call.name;
        return names;
    }

    static std::vector<double> ValuesOf(const std::vector<Call>& calls, const std::string& name) {
        std::vector<double> values;
        for (const Call& call : calls)
            if (call.name == name) values.push_back(call.value);
        return values;
    }

    testsupport::LogCapture& mLog = log;
    testsupport::AssertCounter mAsserts;
    std::unique_ptr<TestSimulation> mSim;
};

}  // namespace simtest

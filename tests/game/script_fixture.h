#pragma once
// The game's simulation (its component pools, update passes, script classes and globals) with a
// script state but not the game's scripts, plus a small Probe component whose one method counts
// its calls, driven by Lua chunks.
// The chunks report through eq(actual, expected, label), which raises with both values.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <lua.hpp>

#include "game/gloamreachsim.h"
#include "game/playing_game.h"
#include "gamelib/game.h"
#include "simlib/componentluaproxy.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"
#include "support/lua_prelude.h"
#include "support/test_support.h"
#include "systemlib/manifestmanager.h"

namespace scripttest {

// Test components with one counter and script classes whose one method counts its calls.
template <uint32_t ID>
class CountingComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = ID;
    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Counting"; }
    int pings = 0;
};

template <class C, const char* Name>
class PingLuaProxy : public ComponentLuaProxy {
public:
    using Component = C;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = Name;
    static std::span<const LuaBinderMethod<PingLuaProxy>> Methods() {
        static const LuaBinderMethod<PingLuaProxy> methods[] = {
            {"Ping",
             [](PingLuaProxy& self, lua_State* L) {
                 lua_pushnumber(L, ++ComponentOf(self)->pings);
                 return 1;
             }},
        };
        return methods;
    }
};

using ProbeComponent = CountingComponent<HashStringNoCase("Probe")>;
// The factory has no pool for this one.
using PoollessComponent = CountingComponent<HashStringNoCase("Poolless")>;
inline constexpr char kProbeClassName[] = "Probe";
inline constexpr char kPoollessClassName[] = "Poolless";
using ProbeLuaProxy = PingLuaProxy<ProbeComponent, kProbeClassName>;
using PoollessLuaProxy = PingLuaProxy<PoollessComponent, kPoollessClassName>;

class ScriptSimulation : public GloamreachSim {
public:
    explicit ScriptSimulation(cGame* game) : GloamreachSim(game) {
        GetEntityManager()->GetFactory().RegisterPool<ProbeComponent>(8);
    }

protected:
    void RegisterScriptBindings() override {
        GloamreachSim::RegisterScriptBindings();
        lua_State* L = GetLuaState();
        LuaBinder<ProbeLuaProxy>::RegisterComponentProxy(L);
        LuaBinder<PoollessLuaProxy>::RegisterComponentProxy(L);
    }
};

inline constexpr const char* kPrelude = kLuaCheckPrelude;

class ScriptFixture : public ::testing::Test {
protected:
    ScriptFixture() {
        application.HandTo(game);
        sim = std::make_unique<ScriptSimulation>(&game);
        sim->CreateLuaState();
        EXPECT_EQ(Run(kPrelude), "");
    }
    ~ScriptFixture() override { sim.reset(); }

    lua_State* L() { return sim->GetLuaState(); }
    cEntityManager& manager() { return *sim->GetEntityManager(); }

    // Runs tests/data/lua/<name> under the chunk name "@lua/<name>".
    std::string RunFixture(const std::string& name) {
        return Run(testsupport::ReadFile(testsupport::TestDataDir() + "/lua/" + name), "@lua/" + name);
    }

    // Runs a chunk; the empty text when it ran, else its error.
    std::string Run(const std::string& code, const std::string& chunkName = "=test") {
        lua_State* state = L();
        const int top = lua_gettop(state);
        std::string error;
        if (luaL_loadbuffer(state, code.data(), code.size(), chunkName.c_str()) != 0 || lua_pcall(state, 0, 0, 0) != 0)
            error = lua_isstring(state, -1) ? lua_tostring(state, -1) : "(error object)";
        lua_settop(state, top);
        return error;
    }

    // The entity manager's post-update pass: brings new entities in and destroys retired ones.
    // The simulation's step count does not move.
    void Flush() { manager().PostUpdate(); }

    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    ApplicationObjects application;
    PlayingGame game;
    std::unique_ptr<ScriptSimulation> sim;
};

}  // namespace scripttest

#pragma once
// A server and a client of one network game in one process, each with its own game object,
// network manager, simulation and the pools of the replicated components; their scripts record
// the entity events pushed to them.
#include <gtest/gtest.h>

#include <bit>
#include <lua.hpp>
#include <memory>
#include <string>

#include "game/components/animstatecomponent.h"
#include "game/components/followercomponent.h"
#include "game/components/networkcomponent.h"
#include "game/components/physicscomponent.h"
#include "game/components/transformcomponent.h"
#include "game/components/uitransformcomponent.h"
#include "game/playing_game.h"
#include "gamelib/game.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entityluaproxy.h"
#include "simlib/entitymanager.h"
#include "simlib/netvar.h"
#include "simlib/simulation.h"
#include "support/bit_strings.h"
#include "support/file_layer_fixture.h"
#include "support/test_support.h"
#include "support/tile_groups.h"

namespace componenttest {

class NetSimulation : public Simulation {
public:
    using Simulation::Simulation;
    // What a test holds down, when it needs keys (none by default, as a server has).
    IInputListener* input = nullptr;
    IInputListener* GetInputHandler() override { return input; }

protected:
    void RegisterScriptBindings() override { RegisterNetVars(GetLuaState()); }
};

struct Side {
    cNetworkManager net;
    PlayingGame game;
    std::unique_ptr<NetSimulation> sim;

    // role: 's' server, 'c' client, 'n' neither.
    void Start(char role) {
        net.SetRoles(role == 's', role == 'c');
        game.SetNetworkManager(&net);
        sim = std::make_unique<NetSimulation>(&game);
        ASSERT_TRUE(sim->Reset());
        auto& factory = manager().GetFactory();
        factory.RegisterPool<cNetworkComponent>(16);
        factory.RegisterPool<TransformComponent>(16);
        factory.RegisterPool<AnimStateComponent>(16);
        factory.RegisterPool<FollowerComponent>(16);
        factory.RegisterPool<PhysicsComponent>(16);
    }
    cEntityManager& manager() { return *sim->GetEntityManager(); }
    lua_State* L() { return sim->GetLuaState(); }

    Entity* Make(bool networked, const char* prefab = "thing") {
        Entity* e = manager().CreateEntity();
        e->SetPrefabName(prefab);
        if (networked) manager().AddComponent<cNetworkComponent>(e);
        manager().AddComponent<TransformComponent>(e);
        return e;
    }
    // A networked entity as its prefab makes it.
    Entity* NetEntity(uint64_t networkID, const char* name = "thing") {
        Entity* e = manager().CreateEntity();
        e->SetName(name);
        manager().AddComponent<cNetworkComponent>(e)->SetNetworkID(networkID);
        e->CallPrefabConstructionComplete();
        return e;
    }
    // Gives the entity a script table as CreateEntity leaves it in Ents, and a global of that
    // name holding the same table.
    void InstallScriptTable(Entity* e, const char* global) {
        lua_newtable(L());
        LuaBinder<EntityLuaProxy>::Push(L(), new EntityLuaProxy(e));
        lua_setfield(L(), -2, "entity");
        lua_pushvalue(L(), -1);
        lua_setglobal(L(), global);
        lua_getglobal(L(), "Ents");
        lua_pushnumber(L(), e->GetGUID());
        lua_pushvalue(L(), -3);
        lua_settable(L(), -3);
        lua_pop(L(), 2);
    }
    static TransformComponent& T(Entity* e) { return *e->GetComponent<TransformComponent>(); }
    static cNetworkComponent& N(Entity* e) { return *e->GetComponent<cNetworkComponent>(); }

    void Run(const std::string& code) { ASSERT_EQ(luaL_dostring(L(), code.c_str()), 0) << lua_tostring(L(), -1); }
    std::string Eval(const std::string& expression) {
        Run("__result = tostring(" + expression + ")");
        lua_getglobal(L(), "__result");
        std::string text = lua_tostring(L(), -1);
        lua_pop(L(), 1);
        return text;
    }
    // The entity events pushed so far, as "guid:name" separated by blanks; forgets them.
    std::string TakeEvents() {
        std::string text = Eval("table.concat(events, ' ')");
        Run("events = {}");
        return text;
    }
};

inline const char* kMainScript = R"(
events = {}
removed = {}
Ents = {}
function PushEntityEvent(guid, name, data) events[#events + 1] = guid .. ":" .. name end
function RemoveEntity(guid) removed[#removed + 1] = guid end
function ReplicateEntity(guid) end
)";

class SidesTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        testsupport::FileLayerTest::SetUp();
        GetNetVarDirtyList().clear();
        WriteData("scripts/main.lua", std::string(kMainScript) + MainScriptExtra());
        server.Start('s');
        client.Start('c');
    }
    // More of the main script, for handlers the simulation looks up when it starts.
    virtual std::string MainScriptExtra() const { return ""; }
    void TearDown() override {
        server.sim.reset();
        client.sim.reset();
        GetNetVarDirtyList().clear();
        testsupport::FileLayerTest::TearDown();
    }

    testsupport::LogCapture log;
    testsupport::AssertCounter asserts;
    testsupport::InstalledTileGroups tileGroups;  // the application's, as the programs install it
    Side server;
    Side client;
};

// A float's 32 bits as the stream writes them.
inline std::string FloatBits(float value) { return testsupport::Field(std::bit_cast<uint32_t>(value), 32); }

}  // namespace componenttest

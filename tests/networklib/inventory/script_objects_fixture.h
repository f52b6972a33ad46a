#pragma once
// TheInventory, TheItems and TheLeaderboards in a simulation's script state over the inventory
// fixture (the fake item service, QU_hero signed in). Completions record their arguments in the
// script table "got", one text per call ("true,ACCEPTED,hat"; a table as "{a b}").
#include <lua.hpp>

#include <memory>
#include <string>

#include "inventory_fixture.h"
#include "networklib/inventory/eventleaderboardproxy.h"
#include "networklib/inventory/inventoryluaproxy.h"
#include "networklib/inventory/itemserverluaproxy.h"
#include "simlib/simulation.h"
#include "support/lua_eval.h"

namespace invtest {

class ScriptObjectsTest : public InventoryTest {
protected:
    ScriptObjectsTest() {
        InstallInventoryManager(inventory.get());
        sim = std::make_unique<Simulation>(nullptr);
        if (!sim->GetLuaState()) sim->CreateLuaState();
        L = sim->GetLuaState();
        InventoryLuaProxy::RegisterLuaGlobal(L);
        cItemServerLuaProxy::RegisterLuaGlobal(L);
        cEventLeaderboardProxy::RegisterLuaGlobal(L);
        Run(R"(got = {}
            function show(v)
                if type(v) ~= 'table' then return tostring(v) end
                local parts = {}
                for i = 1, table.maxn(v) do parts[i] = tostring(v[i]) end
                return '{' .. table.concat(parts, ' ') .. '}'
            end
            function rec(...)
                local parts = {}
                for i = 1, select('#', ...) do parts[i] = show((select(i, ...))) end
                got[#got + 1] = table.concat(parts, ',')
            end)");
    }
    ~ScriptObjectsTest() override {
        CloseScripts();
        InstallInventoryManager(nullptr);
    }

    void CloseScripts() {
        if (!sim) return;
        sim->CloseLuaState();
        sim.reset();
        L = nullptr;
    }
    void Run(const std::string& chunk) {
        if (luaL_dostring(L, chunk.c_str()) != 0) {
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_pop(L, 1);
        }
    }
    std::string Eval(const std::string& expression) { return testsupport::LuaEval(L, expression); }
    size_t Got() { return static_cast<size_t>(std::stoul(Eval("#got"))); }
    std::string Last() { return Eval("got[#got]"); }
    // Pumps the web completions until the scripts recorded count calls.
    bool WaitGot(size_t count) {
        return Pump([&] { return Got() >= count; });
    }

    std::unique_ptr<Simulation> sim;
    lua_State* L = nullptr;
};

}  // namespace invtest

// TheInventory:GetFullInventory of 3,000 owned items (a copy of the owned list from the
// inventory manager, one table of item_type, modified_time and item_id per item) beside the
// plainest code that makes the same tables: 3,000 tables of the same three keys with constant
// values, pushed by a C function. Both are called the same way, through lua_pcall.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

#include "networklib/inventory/inventoryluaproxy.h"
#include "networklib/inventory/inventorymanager.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"
#include "util/hashedstring.h"

namespace {

constexpr int kItems = 3000;
constexpr int kTypes = 300;

struct World {
    HashStringLookup names;
    std::unique_ptr<cInventoryManager> inventory;
    std::unique_ptr<Simulation> sim;
    lua_State* L = nullptr;

    World() {
        SetHashStringLookup(&names);
        inventory = std::make_unique<cInventoryManager>();
        std::vector<HashedString> types(kTypes);
        for (int i = 0; i < kTypes; ++i) types[i].InitRegistered(("item_type_" + std::to_string(i)).c_str());
        for (int i = 0; i < kItems; ++i) {
            InventoryItem item;
            item.itemId = 1'000'000'000'000ull + static_cast<uint64_t>(i) * 7919;
            item.itemType = types[i % kTypes];
            item.context = InventoryItem::kOpened;
            item.modified = static_cast<float>(i);
            inventory->AddItem(item);
        }
        InstallInventoryManager(inventory.get());
        sim = std::make_unique<Simulation>(nullptr);
        if (!sim->GetLuaState()) sim->CreateLuaState();
        L = sim->GetLuaState();
        InventoryLuaProxy::RegisterLuaGlobal(L);
        lua_register(L, "PushConstantTables", &PushConstantTables);
    }

    static int PushConstantTables(lua_State* L) {
        lua_createtable(L, kItems, 0);
        for (int i = 0; i < kItems; ++i) {
            lua_createtable(L, 0, 3);
            lua_pushstring(L, "item_type_7");
            lua_setfield(L, -2, "item_type");
            lua_pushnumber(L, 7.0);
            lua_setfield(L, -2, "modified_time");
            lua_pushlstring(L, "1000000055433", 13);
            lua_setfield(L, -2, "item_id");
            lua_rawseti(L, -2, i + 1);
        }
        return 1;
    }
};

World& TheWorld() {
    static World world;
    return world;
}

// Calls the chunk's function and drops its table; collects now and then as the game does.
void RunCalls(benchmark::State& state, const char* chunk) {
    lua_State* L = TheWorld().L;
    luaL_loadstring(L, chunk);
    const int function = lua_gettop(L);
    for (auto _ : state) {
        lua_pushvalue(L, function);
        if (lua_pcall(L, 0, 1, 0) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        benchmark::DoNotOptimize(lua_objlen(L, -1));
        lua_pop(L, 1);
    }
    lua_settop(L, function - 1);
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_GetFullInventory(benchmark::State& state) {
    RunCalls(state, "return TheInventory:GetFullInventory()");
}
BENCHMARK(BM_GetFullInventory);

void BM_ConstantTables(benchmark::State& state) { RunCalls(state, "return PushConstantTables()"); }
BENCHMARK(BM_ConstantTables);

}  // namespace

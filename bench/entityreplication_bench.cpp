// Entities serialised per second, each with eight network variables of different kinds: a delta
// where every variable changed, a full write of the baseline, and a delta where nothing changed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "game/components/networkcomponent.h"
#include "gamelib/game.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/netvar.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"
#include "tests/game/playing_game.h"
#include "transport/bitstream.h"

namespace {

// Times Entity::Serialize over a thousand networked entities whose variables a Lua script creates
// and sets. One World is built on first use and shared by the three benchmarks, so each has to
// leave the variables clean for the next. Both delta benchmarks collect an entity's dirty flags
// right after writing it; the full write neither marks nor collects. The times cover the whole
// loop body, not Serialize alone.
constexpr int kEntities = 1000;

class NetSimulation : public Simulation {
public:
    using Simulation::Simulation;

protected:
    // The setup script calls net_int, net_float and the rest, so these bindings must be in the Lua
    // state before World runs it.
    void RegisterScriptBindings() override { RegisterNetVars(GetLuaState()); }
};

// A server simulation with kEntities networked entities, each with eight variables set once.
class World {
public:
    World() {
        mLogger.SetStdoutEnabled(false);
        SetLogger(&mLogger);
        mNet.SetRoles(true, false);
        mGame.SetNetworkManager(&mNet);
        mSim = std::make_unique<NetSimulation>(&mGame);
        mSim->CreateLuaState();
        cEntityManager& manager = *mSim->GetEntityManager();
        manager.GetFactory().RegisterPool<cNetworkComponent>(kEntities);
        lua_State* L = mSim->GetLuaState();
        // The script walks this table with ipairs, which starts at 1 and stops at the first nil,
        // so entity 0 goes to guids[1] and entity 999 to guids[1000].
        lua_createtable(L, kEntities, 0);
        for (int i = 0; i < kEntities; ++i) {
            Entity* e = manager.CreateEntity();
            manager.AddComponent<cNetworkComponent>(e)->SetNetworkID(static_cast<uint64_t>(i));
            e->AddTag(0x1234u + static_cast<uint32_t>(i));
            mEntities.push_back(e);
            lua_pushnumber(L, e->GetGUID());
            lua_rawseti(L, -2, i + 1);
        }
        lua_setglobal(L, "guids");
        // The modulo keeps mood within a byte: i = 300 gives mood 44, speed 150 and a last slot of
        // 44 (300 % 64). The global vars keeps the handles reachable, so Lua's collector can't
        // take them.
        const char* script = R"(
            vars = {}
            for i, g in ipairs(guids) do
                local v = {
                    net_int(g, 'health', 'healthdirty'), net_float(g, 'speed'), net_byte(g, 'mood'),
                    net_bool(g, 'awake'), net_ushortint(g, 'ammo'), net_hash(g, 'skin'),
                    net_string(g, 'title'), net_smallbytearray(g, 'slots'),
                }
                v[1]:set(i) v[2]:set(i * 0.5) v[3]:set(i % 256) v[4]:set(true) v[5]:set(i)
                v[6]:set('skin_' .. i) v[7]:set('entity number ' .. i) v[8]:set({1, 2, 3, i % 64})
                vars[i] = v
            end
        )";
        if (luaL_dostring(L, script) != 0) std::abort();
        // The script's set calls are changes too; they are collected here so that the first delta
        // measured doesn't carry them.
        for (Entity* e : mEntities) e->CollectNetDirtyFlags();
        GetNetVarDirtyList().clear();
    }
    ~World() {
        // The simulation goes first, while its game and the installed logger still exist; the
        // logger is then uninstalled before mLogger is destroyed.
        mSim.reset();
        SetLogger(nullptr);
    }

    const std::vector<Entity*>& Entities() const { return mEntities; }

private:
    Logger mLogger;
    cNetworkManager mNet;
    PlayingGame mGame;
    std::unique_ptr<NetSimulation> mSim;
    std::vector<Entity*> mEntities;
};

World& TheWorld() {
    static World world;
    return world;
}

void BM_SerializeDeltaAllVariablesChanged(benchmark::State& state) {
    World& world = TheWorld();
    RakNet::BitStream stream;
    size_t bits = 0;
    for (auto _ : state) {
        for (Entity* e : world.Entities()) {
            e->MarkAllNetVarsDirty();
            // Without the reset the bit count below would include the entities written before this
            // one.
            stream.Reset();
            e->Serialize(stream, false);
            bits += stream.GetNumberOfBitsUsed();
            e->CollectNetDirtyFlags();
        }
        GetNetVarDirtyList().clear();
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
    // An average per write: 10 iterations make 10,000 writes, so 1,200,000 bits would give 120.
    state.counters["bits_per_entity"] = static_cast<double>(bits) / static_cast<double>(state.iterations() * kEntities);
}
BENCHMARK(BM_SerializeDeltaAllVariablesChanged);

void BM_SerializeFullBaseline(benchmark::State& state) {
    World& world = TheWorld();
    RakNet::BitStream stream;
    size_t bits = 0;
    for (auto _ : state) {
        for (Entity* e : world.Entities()) {
            stream.Reset();
            e->Serialize(stream, true);
            bits += stream.GetNumberOfBitsUsed();
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
    state.counters["bits_per_entity"] = static_cast<double>(bits) / static_cast<double>(state.iterations() * kEntities);
}
BENCHMARK(BM_SerializeFullBaseline);

// Nothing here marks a variable, so the result depends on the clean state left by World's
// constructor or by the benchmark run before.
void BM_SerializeDeltaNothingChanged(benchmark::State& state) {
    World& world = TheWorld();
    RakNet::BitStream stream;
    for (auto _ : state) {
        for (Entity* e : world.Entities()) {
            stream.Reset();
            e->Serialize(stream, false);
            e->CollectNetDirtyFlags();
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_SerializeDeltaNothingChanged);

}  // namespace

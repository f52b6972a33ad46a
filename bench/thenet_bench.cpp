// TheNet:GetClientTable on a master world with 64 connected players and 500 players of the
// cluster (the first 32 of them connected here, without a character yet): the script call, the
// merge of the two lists, the sort and one table per player.
#include <benchmark/benchmark.h>

#include <lua.hpp>
#include <memory>
#include <string>

#include "bench_support.h"
#include "networklib/networkluaproxy.h"
#include "networklib/networkmanager.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "systemlib/persistentstorage.h"
#include "util/hashedstring.h"

namespace {

constexpr int kClients = 64;
constexpr int kClusterRecords = 500;

void BM_GetClientTable64Clients500Records(benchmark::State& state) {
    benchsupport::TempDir root{"thenet-bench"};
    PersistentStorage::SetStorageRoot(root.Path());
    HashStringLookup names;
    SetHashStringLookup(&names);
    HashedString prefab;
    prefab.InitRegistered("hero");
    HashedString skin;
    skin.InitRegistered("hero_formal");
    {
        cNetworkManager net;
        cNetworkManager::SetInstance(&net);
        Simulation sim(&GameShell::Headless());
        sim.CreateLuaState();
        NetworkLuaProxy::Install(&sim);
        net.SetSimulation(&sim);

        net.SetRoles(true, false);
        net.AssumeNetworkGame(RakNet::RakNetGUID(1000), false);  // hosted by none of the players
        for (int i = 0; i < kClients; ++i) {
            auto client = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(1 + i));
            client->SetUserID(i < kClients / 2 ? "QU_player" + std::to_string(i) : "QU_guest" + std::to_string(i));
            client->SetName("Player " + std::to_string(i));
            net.AssignClientSlot(std::move(client));
        }
        net.GetShardManager().SetRole(cShardManager::kMaster);
        for (int i = 0; i < kClusterRecords; ++i) {
            cPlayerListingData listing("QU_player" + std::to_string(i));
            listing.SetPrefab(prefab);
            listing.SetSkin(0, skin);
            listing.SetVanityItems({skin, skin});
            net.GetShardManager().PutUserRecord(listing);
        }

        lua_State* L = sim.GetLuaState();
        for (auto _ : state) {
            lua_getglobal(L, "TheNet");
            lua_getfield(L, -1, "GetClientTable");
            lua_insert(L, -2);
            if (lua_pcall(L, 1, 1, 0) != 0 || lua_objlen(L, -1) != kClusterRecords + kClients / 2) {
                state.SkipWithError(lua_isstring(L, -1) ? lua_tostring(L, -1) : "unexpected player count");
                break;
            }
            lua_pop(L, 1);
            lua_gc(L, LUA_GCSTEP, 0);
        }
        state.counters["players"] = kClusterRecords + kClients / 2;
        net.SetSimulation(nullptr);
        net.SetRoles(false, false);
    }
    cNetworkManager::SetInstance(nullptr);
    SetHashStringLookup(nullptr);
    PersistentStorage::ResetState();
}
BENCHMARK(BM_GetClientTable64Clients500Records)->Unit(benchmark::kMicrosecond);

}  // namespace

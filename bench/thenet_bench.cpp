// TheNet:Say on a host beside TheNet:SendRPCToServer with the same text (see ChatWorld below).
// TheNet:GetClientTable on a master world with 64 connected players and 500 players of the
// cluster (the first 32 of them connected here, without a character yet): the script call, the
// merge of the two lists, the sort and one table per player. TheNet:GetServerListings with 5,000
// listings in the browser, beside the same number of tables of the same keys pushed from
// constants (the target: at most 1.5 times as long).
#include <benchmark/benchmark.h>

#include <lua.hpp>
#include <memory>
#include <string>

#include "bench_support.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/thenet/networkluaproxy.h"
#include "networklib/web/onlinenetwork.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/listings/serverlisting.h"
#include "simlib/gameshell.h"
#include "simlib/luaruntime.h"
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

// A host's TheNet:Say with 64 client objects and 100 emoji entries in the inventory (the host owns
// every other one): the limiter, the filter, the encoding and the signal with its local delivery
// to Networking_Say; beside TheNet:SendRPCToServer with the same text, which the host also runs
// locally (the target: at most twice as long). No peer is started: the signal reaches no socket.
struct ChatWorld {
    static constexpr const char* kLine = "meet at the lake :emoji10: :emoji42: before dusk :emoji77:";

    ChatWorld() : root("thenet-chat-bench") {
        PersistentStorage::SetStorageRoot(root.Path());
        SetHashStringLookup(&names);
        cNetworkManager::SetInstance(&net);
        InstallOnlineNetwork(&net);
        InstallInventoryManager(&inventory);
        sim.CreateLuaState();
        NetworkLuaProxy::Install(&sim);
        net.SetSimulation(&sim);
        net.SetMyGUID(1);
        net.SetRoles(true, false);
        net.AssumeNetworkGame(RakNet::RakNetGUID(1), false);
        for (int i = 0; i < kClients; ++i) {
            auto client = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(1 + i));
            client->SetUserID("QU_player" + std::to_string(i));
            client->SetName("Player " + std::to_string(i));
            client->MarkAuthenticated();
            net.AssignClientSlot(std::move(client));
        }
        inventory.CreateClientRecords("QU_player0", false);
        for (int i = 0; i < 100; ++i) {
            const std::string item = "emoji_item" + std::to_string(i);
            inventory.AddEmoji(item, "emoji" + std::to_string(i), "<" + std::to_string(i) + ">");
            if (i % 2 == 0) inventory.AddClientItem("QU_player0", HashedString(item.c_str()));
        }
        luaL_dostring(sim.GetLuaState(),
                      "function Networking_Say() end function HandleRPC() end function HandleModRPC() end");
    }
    ~ChatWorld() {
        net.SetSimulation(nullptr);
        net.SetRoles(false, false);
        InstallInventoryManager(nullptr);
        InstallOnlineNetwork(nullptr);
        cNetworkManager::SetInstance(nullptr);
        SetHashStringLookup(nullptr);
        PersistentStorage::ResetState();
    }
    // TheNet:<method>(args) through a chunk compiled once.
    bool Call(int chunk) {
        lua_State* L = sim.GetLuaState();
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        return lua_pcall(L, 0, 0, 0) == 0;
    }
    int Compile(const std::string& text) {
        lua_State* L = sim.GetLuaState();
        if (luaL_loadstring(L, text.c_str()) != 0) return LUA_NOREF;
        return luaL_ref(L, LUA_REGISTRYINDEX);
    }

    benchsupport::TempDir root;
    HashStringLookup names;
    cNetworkManager net;
    cInventoryManager inventory;
    Simulation sim{&GameShell::Headless()};
};

// head: the method and the arguments before the line, as in "Say(".
void RunChatBenchmark(benchmark::State& state, const char* head) {
    ChatWorld world;
    const int chunk = world.Compile(std::string("TheNet:") + head + "'" + ChatWorld::kLine + "')");
    // The simulation keeps the collector stopped and steps it every frame; without collections
    // the heap grows for as long as the benchmark runs and every allocation reaches for fresh
    // pages. A full collection every so many calls, timed, charges each method with its garbage.
    constexpr int kCallsPerCollection = 1024;
    int calls = 0;
    for (auto _ : state) {
        if (!world.Call(chunk)) {
            state.SkipWithError("the call failed");
            break;
        }
        if (++calls == kCallsPerCollection) {
            LuaGc(world.sim.GetLuaState(), LUA_GCCOLLECT, 0);
            calls = 0;
        }
    }
    state.counters["clients"] = kClients;
}

void BM_HostSay64Clients100Emoji(benchmark::State& state) { RunChatBenchmark(state, "Say("); }
BENCHMARK(BM_HostSay64Clients100Emoji)->Unit(benchmark::kMicrosecond);

void BM_HostSendRPCToServerSameText(benchmark::State& state) {
    RunChatBenchmark(state, "SendRPCToServer(1, ");
}
BENCHMARK(BM_HostSendRPCToServerSameText)->Unit(benchmark::kMicrosecond);

constexpr int kListings = 5000;

cServerListing LobbyListing(int i) {
    cServerListing listing;
    listing.name = "Server " + std::to_string(i);
    listing.desc = "A quiet world by the lake";
    listing.ip = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    listing.port = 10999;
    listing.row = "row-" + std::to_string(i);
    listing.region = "US";
    listing.host = "QU_owner" + std::to_string(i);
    listing.tags = "endless,relaxed";
    listing.mode = "endless";
    listing.intent = "relaxed";
    listing.season = "autumn";
    listing.maxconnections = 6;
    listing.connected = 2;
    listing.ping = 40;
    listing.v = 1;
    listing.platform = 1;
    listing.guid = RakNet::RakNetGUID(1000 + i);
    listing.steamid.FromString("76561190000000100", 17);
    listing.dedicated = true;
    listing.clienthosted = false;
    return listing;
}

// Calls the TheNet method and checks the length of the list it gives.
bool CallListMethod(lua_State* L, const char* method, size_t expected) {
    lua_getglobal(L, "TheNet");
    lua_getfield(L, -1, method);
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 1, 0) != 0 || lua_objlen(L, -1) != expected) return false;
    lua_pop(L, 1);
    return true;
}

// TheNet over a manager whose browser holds the listings.
struct ListingWorld {
    benchsupport::TempDir root{"thenet-listings-bench"};
    std::unique_ptr<cNetworkManager> net;
    std::unique_ptr<Simulation> sim;

    ListingWorld() {
        PersistentStorage::SetStorageRoot(root.Path());
        net = std::make_unique<cNetworkManager>();
        cNetworkManager::SetInstance(net.get());
        sim = std::make_unique<Simulation>(&GameShell::Headless());
        sim->CreateLuaState();
        NetworkLuaProxy::Install(sim.get());
        net->SetSimulation(sim.get());
        for (int i = 0; i < kListings; ++i) net->GetBrowser().OnListingsUpdated(LobbyListing(i), true);
    }
    ~ListingWorld() {
        net->SetSimulation(nullptr);
        sim.reset();
        cNetworkManager::SetInstance(nullptr);
        net.reset();
        PersistentStorage::ResetState();
    }
};

void BM_GetServerListings5000(benchmark::State& state) {
    ListingWorld world;
    lua_State* L = world.sim->GetLuaState();
    for (auto _ : state) {
        if (!CallListMethod(L, "GetServerListings", kListings)) {
            state.SkipWithError("unexpected listing count");
            break;
        }
        lua_gc(L, LUA_GCSTEP, 0);
    }
    state.counters["listings"] = kListings;
}
BENCHMARK(BM_GetServerListings5000)->Unit(benchmark::kMillisecond);

// The floor: the same tables with the same keys, their values constants.
void BM_PushListingTablesFromConstants5000(benchmark::State& state) {
    ListingWorld world;
    lua_State* L = world.sim->GetLuaState();
    const auto text = [L](const char* key, const char* value) {
        lua_pushstring(L, value);
        lua_setfield(L, -2, key);
    };
    const auto number = [L](const char* key, double value) {
        lua_pushnumber(L, value);
        lua_setfield(L, -2, key);
    };
    const auto flag = [L](const char* key, bool value) {
        lua_pushboolean(L, value);
        lua_setfield(L, -2, key);
    };
    for (auto _ : state) {
        lua_createtable(L, kListings, 0);
        for (int i = 0; i < kListings; ++i) {
            lua_createtable(L, 0, 43);
            number("current_players", 2);
            number("max_players", 6);
            text("name", "Server");
            text("ip", "10.0.0.1");
            text("description", "A quiet world by the lake");
            lua_createtable(L, 0, 0);
            lua_setfield(L, -2, "mods_description");
            flag("mods_failed_deserialization", false);
            number("port", 10999);
            text("guid", "1000");
            number("ping", 40);
            flag("dedicated", true);
            flag("orvuofficial", false);
            flag("pvp", false);
            text("session", "");
            flag("mods_enabled", false);
            flag("client_mods_disabled", false);
            number("nat", 5);
            flag("has_password", false);
            number("version", 1);
            flag("friend", false);
            text("tags", "endless,relaxed");
            flag("friends_only", false);
            flag("friend_playing", false);
            flag("steamnat", true);
            text("steamnatstr", "76561190000000100");
            flag("offline", false);
            text("row", "row-1");
            text("mode", "endless");
            text("game_data", "");
            text("playstyle", "relaxed");
            text("world_gen_data", "");
            text("players_data", "");
            text("season", "autumn");
            text("mods_config_data", "");
            flag("has_details", false);
            flag("clan_server", false);
            flag("clan_only", false);
            flag("belongs_to_clan", false);
            flag("lan_only", false);
            flag("allow_new_players", true);
            flag("serverpaused", false);
            lua_rawseti(L, -2, i + 1);
        }
        lua_pop(L, 1);
        lua_gc(L, LUA_GCSTEP, 0);
    }
    state.counters["listings"] = kListings;
}
BENCHMARK(BM_PushListingTablesFromConstants5000)->Unit(benchmark::kMillisecond);

}  // namespace

// Replication bytes of the sample's moving stones: a dedicated server in this process hosts 100
// stones (Transform and Network, each moved every tick by a Lua function of its own, as the
// sample's) and 1 or 8 players join it over the loopback one after another, each a headless
// client of its own (tools/netgame, its own process and user). Each player gets a watcher at the
// camp, so the stones stay awake for it. Once every player holds the stones, the server runs in
// real time at 30 ticks a second for five windows of 60 ticks; the transport's counters of each
// player's connection give what the server sent it. Counters (medians over players and windows):
// application bytes per player per tick and per second, wire bytes per player per second, and
// application bytes per stone update (a window's bytes over the stones' updates its replication
// passes carried).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "bench/bench_support.h"
#include "game/components/networkcomponent.h"
#include "game/gloamreachsim.h"
#include "gamelib/game.h"
#include "maplib/tilegroupmanager.h"
#include "networklib/web/accountclient.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/replication/networkreplicamanager.h"
#include "platform/store/cloudsaves.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "systemlib/childprocess.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"
#include "tests/game/playing_game.h"
#include "transport/rakpeer.h"
#include "transport/statistics.h"
#include "util/event.h"
#include "util/hashedstring.h"

namespace {

constexpr int kStones = 100;
constexpr float kTick = 1.0f / 30.0f;
constexpr int kWindows = 5;
constexpr int kWindowTicks = 60;
constexpr auto kJoinBound = std::chrono::seconds(120);

constexpr const char* kHostScript = R"lua(
Ents = Ents or {}
local made, steps = {}, {}
local tell_loaded = false

function SpawnPrefabFromSim(name)
    local entity = RurIze:CreateEntity()
    entity:SetPrefabName(name)
    local transform = entity:AddTransform()
    entity:AddNetwork()
    if name == "watcher" then
        entity:AddTag("player")
    end
    made[entity:GetGUID()] = transform
    return entity:GetGUID()
end

function BenchHost(count)
    if not TheNet:StartServer(false) then return false end
    TheNet:NotifyLoadingState(1, "")
    TheNet:BeginSession()
    TheNet:DoneLoadingMap()
    TheNet:NotifyLoadingState(4, "")
    for i = 1, count do
        local transform = made[RurIze:SpawnPrefab("stone")]
        local angle = 2 * math.pi * i / count
        transform:SetPosition(12 * math.cos(angle), 0, 12 * math.sin(angle))
        steps[#steps + 1] = make_step(transform, { t = i * 0.01 })
    end
    return true
end

function BenchWatcher()
    return RurIze:SpawnPrefab("watcher")
end

function Start() end
function Update(dt)
    for i = 1, #steps do steps[i](dt) end
end
function WallUpdate(dt)
    if tell_loaded then
        tell_loaded = false
        TheNet:NotifyLoadingState(4, "")
    end
end
function ClientAuthenticationComplete(user) tell_loaded = true end
function JoinServerFilter(user) return true end
function DataDumper(players) return "" end
function GetAvailablePlayerColours() return { { 1, 1, 1 } }, { 1, 1, 1 } end
function GetClientMetricsData() return {} end
function OnRemoveEntity(guid) Ents[guid] = nil end
function ClientDisconnected(user) end
function OnPlayerLeave(guid, cleanly) end
function ReplicateEntity(guid) end
function PushEntityEvent() end
function OnEntityWake() end
function OnEntitySleep() end
function StaticUpdate(dt) end
function PostUpdate(dt) end
function PostPhysicsWallUpdate(dt) end
function OnNetworkDisconnect() end
function OnPushPopupDialog() end
function OnServerPauseDirty() end
function HandleRPC() end
)lua";

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The dedicated server of the sample's stones, hosting offline on a free port of 127.0.0.1.
class StoneServer {
public:
    StoneServer() : mData(std::string(benchsupport::kStoneStepScript) + kHostScript), mStoreUser(1) {
        SetHashStringLookup(&mHashes);
        PersistentStorage::SetStorageRoot(mStorage.Path());
        PersistentStorage::CreateUserFolders();
        SetIniFileSet(&mInis);
        mInis.LoadAll();
        SetStoreUser(&mStoreUser);
        InstallTileGroupManager(&mTileGroups);
        NetworkCommandLine line;
        line.port = 0;
        line.bindAddress = "127.0.0.1";
        line.cloudServerOsBindPort = true;
        mNet = std::make_unique<cNetworkManager>(line);
        cNetworkManager::SetInstance(mNet.get());
        GetAccountClient().Init(AccountStartup{});
        mGame.SetEventDispatchers(&mEvents, nullptr);
        mGame.SetNetworkManager(mNet.get());
        mNet->SetGame(&mGame);
        mSim = std::make_unique<GloamreachSim>(&mGame);
        mNet->SetSimulation(mSim.get());
        mStart = std::chrono::steady_clock::now();
    }
    ~StoneServer() {
        mNet->ShutdownNetwork(false);
        mNet->SetSimulation(nullptr);
        mSim.reset();
        cNetworkManager::SetInstance(nullptr);
        mNet.reset();
        InstallTileGroupManager(nullptr);
        SetStoreUser(nullptr);
        SetIniFileSet(nullptr);
        SetHashStringLookup(nullptr);
    }

    bool Host() {
        if (!mSim->Reset()) return false;
        lua_State* L = mSim->GetLuaState();
        lua_getglobal(L, "BenchHost");
        lua_pushnumber(L, kStones);
        if (!mSim->CallLua(1, 1)) return false;
        const bool hosting = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return hosting && mNet->GetPeer();
    }
    uint16_t Port() const { return mNet->GetPeer()->GetMyBoundAddress().GetPort(); }

    // One tick of the program's frame: the network, then the simulation; every player that became
    // ready gets its watcher.
    void Frame() {
        mNet->SetNetworkTime(static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - mStart).count()));
        mSim->SetNetworkHold(mNet->ShouldHoldSimulation());
        mNet->Update(kTick);
        mSim->ClearFirstPostUpdateOfFrame();
        mSim->FrameUpdate(kTick, false);
        BindWatchers();
    }

    // The players that hold every stone.
    int PlayersHoldingTheStones() {
        int players = 0;
        for (const auto& [guid, client] : mNet->GetClientObjects()) {
            const uint64_t bit = client->GetClientSlotBit();
            if (guid == mNet->GetServerGUID() || !mWatchers.count(guid) || bit == 0) continue;
            const int slot = __builtin_ctzll(bit);
            if (static_cast<int>(mNet->GetReplicaManager().Constructed(slot).size()) >= kStones) ++players;
        }
        return players;
    }

    struct Sent {
        uint64_t user = 0;
        uint64_t wire = 0;
    };
    // What the server has sent each player so far.
    std::map<RakNet::RakNetGUID, Sent> SentToPlayers() {
        std::map<RakNet::RakNetGUID, Sent> sent;
        RakNet::RakPeer* peer = mNet->GetPeer();
        for (const auto& [guid, watcher] : mWatchers) {
            RakNet::RakNetStatistics stats;
            if (!peer->GetStatistics(peer->GetSystemAddressFromGuid(guid), &stats)) continue;
            sent[guid] = {stats.runningTotal[RakNet::USER_MESSAGE_BYTES_SENT],
                          stats.runningTotal[RakNet::ACTUAL_BYTES_SENT]};
        }
        return sent;
    }
    uint32_t Passes() { return mNet->GetReplicaManager().GetNetworkUpdateCount(); }

private:
    void BindWatchers() {
        for (const auto& [guid, client] : mNet->GetClientObjects()) {
            if (guid == mNet->GetServerGUID() || !client->IsReady() || mWatchers.count(guid)) continue;
            lua_State* L = mSim->GetLuaState();
            lua_getglobal(L, "BenchWatcher");
            if (!mSim->CallLua(0, 1)) continue;
            const uint32_t entityGuid = static_cast<uint32_t>(lua_tonumber(L, -1));
            lua_pop(L, 1);
            Entity* watcher = mSim->GetEntityManager()->GetEntityByGUID(entityGuid);
            cNetworkComponent* network = watcher ? watcher->GetComponent<cNetworkComponent>() : nullptr;
            if (!network) continue;
            network->SetOwner(guid);
            mNet->SetUserPlayerEntity(guid.g, watcher);
            mWatchers[guid] = watcher;
        }
    }

    benchsupport::ScriptDataFolder mData;
    benchsupport::TempDir mStorage{"replicationbytes"};
    HashStringLookup mHashes;
    IniFileSet mInis;
    LocalStoreUser mStoreUser;
    TileGroupManager mTileGroups;
    cEventDispatcher mEvents;
    PlayingGame mGame;
    std::unique_ptr<cNetworkManager> mNet;
    std::unique_ptr<GloamreachSim> mSim;
    std::map<RakNet::RakNetGUID, Entity*> mWatchers;
    std::chrono::steady_clock::time_point mStart;
};

// A player: the netgame tool joining the server as its own user, on its own storage.
std::unique_ptr<ChildProcess> StartPlayer(const benchsupport::TempDir& folder, int index, uint16_t port) {
    const std::string name = "player" + std::to_string(index);
    std::vector<std::string> arguments = {"-report",
                                          folder.Sub(name + ".txt"),
                                          "-data",
                                          GLR_NETGAME_DATA,
                                          "-persistent_storage_root",
                                          folder.Sub(name),
                                          "-userid",
                                          std::to_string(1000 + index),
                                          "-join",
                                          "127.0.0.1",
                                          "-joinport",
                                          std::to_string(port),
                                          "-lifetime",
                                          "300000"};
    auto player = std::make_unique<ChildProcess>(GLR_NETGAME_PATH, std::move(arguments), std::string());
    player->SetTerminateGrace(std::chrono::milliseconds(3000));
    if (!player->Start("", "")) return nullptr;
    return player;
}

// Runs the frame loop at 30 ticks a second for the number of ticks.
void RunTicks(StoneServer& server, int ticks) {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < ticks; ++i) {
        server.Frame();
        next += std::chrono::microseconds(static_cast<int64_t>(kTick * 1e6));
        std::this_thread::sleep_until(next);
    }
}

void BM_ReplicationBytes(benchmark::State& state) {
    const int players = static_cast<int>(state.range(0));
    SetProcessFlavour(ProcessFlavour::DedicatedServer);
    std::vector<double> perTick, wirePerSecond, perUpdate;
    for (auto _ : state) {
        StoneServer server;
        if (!server.Host()) {
            state.SkipWithError("the server could not host");
            break;
        }
        benchsupport::TempDir folder("replicationplayers");
        // One player at a time: each joins once the one before holds every stone.
        std::vector<std::unique_ptr<ChildProcess>> children;
        const auto joinEnd = std::chrono::steady_clock::now() + kJoinBound;
        for (int i = 0; i < players; ++i) {
            children.push_back(StartPlayer(folder, i, server.Port()));
            while (server.PlayersHoldingTheStones() <= i && std::chrono::steady_clock::now() < joinEnd)
                RunTicks(server, 1);
        }
        if (server.PlayersHoldingTheStones() < players) {
            state.SkipWithError("the players did not all receive the stones");
            break;
        }
        RunTicks(server, kWindowTicks);  // the first full updates settle
        for (int window = 0; window < kWindows; ++window) {
            const auto before = server.SentToPlayers();
            const uint32_t passesBefore = server.Passes();
            RunTicks(server, kWindowTicks);
            const auto after = server.SentToPlayers();
            const uint32_t passes = server.Passes() - passesBefore;
            for (const auto& [guid, sent] : after) {
                const auto earlier = before.find(guid);
                if (earlier == before.end()) continue;
                const double user = static_cast<double>(sent.user - earlier->second.user);
                const double wire = static_cast<double>(sent.wire - earlier->second.wire);
                perTick.push_back(user / kWindowTicks);
                wirePerSecond.push_back(wire / (kWindowTicks * kTick));
                if (passes > 0) perUpdate.push_back(user / (static_cast<double>(passes) * kStones));
            }
        }
        for (auto& child : children)
            if (child) child->Terminate(false);
    }
    state.counters["players"] = players;
    state.counters["stones"] = kStones;
    state.counters["bytes_per_player_tick"] = Median(perTick);
    state.counters["bytes_per_player_s"] = Median(perTick) / kTick;
    state.counters["wire_bytes_per_player_s"] = Median(wirePerSecond);
    state.counters["bytes_per_stone_update"] = Median(perUpdate);
    SetProcessFlavour(ProcessFlavour::Client);
}
BENCHMARK(BM_ReplicationBytes)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// A cluster in one process: a master and a secondary world, each a dedicated server's network
// manager with the game's simulation, linked over 127.0.0.1, and a player's client beside them.
// What a process holds for itself (its settings documents, its flavour, the manager its scripts
// reach as TheNet) is switched to a program while that program runs.
//
// A secondary admits players only as they move there from another world, which this engine does
// not do yet; so the client's copy of the player-list entity is not constructed through a
// connection of the secondary's replica manager: each frame the secondary's entity update goes to
// it as that manager sends it to one connection (a full update first, then the deltas, then the
// end of the tick).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <lua.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/components/networkcomponent.h"
#include "game/components/shardclientcomponent.h"
#include "game/gloamreachsim.h"
#include "game/playing_game.h"
#include "gamelib/game.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/Shard/shardmessageids.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entitymanager.h"
#include "simlib/luahost.h"
#include "simlib/netvar.h"
#include "support/file_layer_fixture.h"
#include "support/test_support.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"
#include "transport/replica3.h"

namespace clusterplayers {

constexpr float kFrame = 1.0f / 30.0f;

// Every program runs these scripts.
constexpr const char* kMainScript = R"(
Ents = {}
function Start() end
function WallUpdate(dt) end
function StaticUpdate(dt) end
function Update(dt) end
function PostUpdate() end
function PostPhysicsWallUpdate(dt) end
events = {}
function PushEntityEvent(guid, event, data) events[#events + 1] = event end
function ReplicateEntity(guid) end
function OnEntitySleep(guid) end
function OnEntityWake(guid) end
function OnRemoveEntity(guid) end
function RemoveEntity(guid) end
function ClientAuthenticationComplete(userid) end
function ClientDisconnected(userid) end
function OnPlayerLeave(guid, cleanly) end
function Networking_JoinAnnouncement(name, colour) end
function Networking_LeaveAnnouncement(name, colour) end
function DataDumper(players) return "" end
function GetClientMetricsData() return {} end
function OnServerPauseDirty(paused, autopaused, held, reason) end
function GetAvailablePlayerColours() return { { 1, 0, 0 }, { 0, 1, 0 } }, { 1, 1, 1 } end

-- A server's world entity, whose network variables the master carries to the secondaries; it
-- is no replica of the players'.
function MakeWorld()
    local e = RurIze:CreateEntity()
    e:SetPrefabName("cluster_network")
    e:AddShardNetwork()
    season = net_string(e:GetGUID(), "season", "seasondirty")
    return e:GetGUID()
end

-- The entity that carries the cluster's players from a world to its clients, on both sides.
function MakePlayerList()
    local e = RurIze:CreateEntity()
    e:SetPrefabName("cluster_players")
    e:AddNetwork()
    e:AddShardClient()
    return e:GetGUID()
end

function ClusterUserIds()
    local ids = {}
    for _, client in ipairs(TheNet:GetClientTable() or {}) do
        ids[#ids + 1] = client.userid
    end
    return table.concat(ids, " ")
end
)";

// One program of the cluster with its own process-wide state.
struct Program {
    IniFileSet inis;
    ProcessFlavour flavour = ProcessFlavour::Client;
    PlayingGame game;
    std::unique_ptr<cNetworkManager> net;
    std::unique_ptr<GloamreachSim> sim;
    Entity* players = nullptr;  // the entity with the ShardClient

    // The program's process-wide state while it runs.
    class Scope {
    public:
        explicit Scope(Program& program)
            : mInis(GetIniFileSet()), mFlavour(GetProcessFlavour()), mNet(cNetworkManager::Get()) {
            SetIniFileSet(&program.inis);
            SetProcessFlavour(program.flavour);
            cNetworkManager::SetInstance(program.net.get());
        }
        ~Scope() {
            cNetworkManager::SetInstance(mNet);
            SetProcessFlavour(mFlavour);
            SetIniFileSet(mInis);
        }

    private:
        IniFileSet* mInis;
        ProcessFlavour mFlavour;
        cNetworkManager* mNet;
    };

    // A dedicated server with the paths of its settings documents, or a client (no paths).
    void Create(ApplicationObjects& application, const std::string& clusterIni = "",
                const std::string& serverIni = "") {
        application.HandTo(game);
        flavour = serverIni.empty() ? ProcessFlavour::Client : ProcessFlavour::DedicatedServer;
        if (!serverIni.empty()) {
            inis.GetRegistry().Load(IniFileSet::kCluster, clusterIni.c_str());
            inis.GetRegistry().Load(IniFileSet::kServer, serverIni.c_str());
        }
        Scope scope(*this);
        NetworkCommandLine line;
        line.port = 0;
        line.bindAddress = "127.0.0.1";
        net = std::make_unique<cNetworkManager>(line);
        cNetworkManager::SetInstance(net.get());  // TheNet is installed over it
        net->SetGame(&game);
        game.SetNetworkManager(net.get());
        sim = std::make_unique<GloamreachSim>(&game);
        net->SetSimulation(sim.get());
        ASSERT_TRUE(sim->Reset());
    }

    // Hosts its world as the dedicated server does once the world is loaded; the shard link
    // starts with it.
    void Host(const char* session) {
        Scope scope(*this);
        ASSERT_TRUE(net->StartServer());
        ASSERT_TRUE(net->BeginSession(session));
        Make("MakeWorld");
        players = Make("MakePlayerList");
        net->DoneLoadingMap();
        net->NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
    }

    // Runs the script function that builds an entity; the entity.
    Entity* Make(const char* function) {
        lua_State* L = sim->GetLuaState();
        lua_getglobal(L, function);
        Entity* entity = nullptr;
        if (sim->CallLua(0, 1)) {
            entity = sim->GetEntityManager()->GetEntityByGUID(static_cast<uint32_t>(lua_tonumber(L, -1)));
            lua_pop(L, 1);
        }
        EXPECT_NE(entity, nullptr) << function;
        return entity;
    }

    // One frame as the game runs it: the managers, then the simulation.
    void Frame(uint32_t networkMs) {
        Scope scope(*this);
        net->SetNetworkTime(networkMs);
        sim->SetNetworkHold(net->ShouldHoldSimulation());
        net->Update(kFrame);
        net->GetShardManager().Update(kFrame);
        sim->ClearFirstPostUpdateOfFrame();
        sim->FrameUpdate(kFrame, false);
    }

    // The value of a script expression as text.
    std::string Eval(const std::string& expression) {
        Scope scope(*this);
        lua_State* L = sim->GetLuaState();
        if (luaL_dostring(L, ("return tostring(" + expression + ")").c_str()) != 0) {
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "error: " + error;
        }
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }
    void Run(const std::string& chunk) {
        Scope scope(*this);
        lua_State* L = sim->GetLuaState();
        ASSERT_EQ(luaL_dostring(L, chunk.c_str()), 0) << lua_tostring(L, -1);
    }

    void Shutdown() {
        if (!net) return;
        Scope scope(*this);
        net->ShutdownNetwork(false);
        net->SetSimulation(nullptr);
        sim.reset();
        game.SetNetworkManager(nullptr);
        net.reset();
    }
};

class ClusterPlayers : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(Sub("storage"));
        GetNetVarDirtyList().clear();
        ResetLuaError();  // a script error anywhere stops every simulation's clock
        WriteData("scripts/main.lua", kMainScript);

        CreateServer(master, "master", "is_master = true\nmaster_port = 0\n");
        master.Host("MASTER");
        const uint16_t linkPort = master.net->GetShardManager().GetLinkBoundAddress().GetPort();
        CreateServer(caves, "caves",
                     "is_master = false\nid = 2\nname = Caves\nmaster_ip = 127.0.0.1\nmaster_port = " +
                         std::to_string(linkPort) + "\n");
        caves.Host("CAVES");
        client.Create(application);
        {
            Program::Scope scope(client);
            client.net->GetShardManager().StartShardMode(true);
            client.players = client.Make("MakePlayerList");
        }
        ASSERT_EQ(client.net->GetShardManager().GetRole(), cShardManager::kPlayer);

        ASSERT_TRUE(PumpUntil([&] {
            const ShardRecord* record = master.net->GetShardManager().GetShardTable().Find(2);
            return caves.net->GetShardManager().GetLinkState() == cShardManager::kLinkUp && record &&
                   record->state == ShardRecord::kAvailable;
        }));
    }
    void TearDown() override {
        client.Shutdown();
        caves.Shutdown();
        master.Shutdown();
        GetNetVarDirtyList().clear();
        ResetLuaError();
        PersistentStorage::ResetState();
        FileLayerTest::TearDown();
    }

    void CreateServer(Program& program, const std::string& folder, const std::string& shardSettings) {
        program.Create(
            application, Write(folder + "/cluster.ini", "[GAMEPLAY]\npause_when_empty = false\n"),
            Write(folder + "/server.ini", "[SHARD]\nshard_enabled = true\ncluster_key = key\n" + shardSettings));
    }

    // Frames of every program (the secondary's player list replicated to the client after its
    // frame) until the condition holds; false when it never did. The frames are paced at about a
    // millisecond, as the worlds exchange their player lists once a second of real time.
    bool PumpUntil(const std::function<bool()>& done, int frames = 20000) {
        for (int i = 0; i < frames; ++i) {
            const auto ms = static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - mStart)
                    .count());
            for (Program* program : {&master, &caves, &client}) program->Frame(ms);
            ReplicateWorld();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The secondary's player-list entity to the client's copy, as one connection of the replica
    // manager gets it in a pass: a full update until one was sent, then the deltas; every pass
    // ends the entity's tick.
    void ReplicateWorld() {
        Program::Scope scope(caves);
        cNetworkComponent* from = caves.players->GetComponent<cNetworkComponent>();
        RakNet::SerializeParameters out;
        out.whenLastSerialized = mLastSerialized;
        ++mPass;
        if (from->Serialize(&out) != RakNet::RM3SR_DO_NOT_SERIALIZE) {
            mLastSerialized = mPass;
            RakNet::DeserializeParameters in;
            in.serializationBitstream[0].Write(out.outputBitstream[0]);
            Program::Scope clientScope(client);
            client.players->GetComponent<cNetworkComponent>()->Deserialize(&in);
        }
        from->OnUserReplicaPreSerializeTick();
    }

    // A player admitted on the master, as its network manager holds one.
    void Join(const std::string& userId, const std::string& name) {
        Program::Scope scope(master);
        auto object = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(0x5000 + ++mPlayers));
        object->SetUserID(userId);
        object->SetName(name);
        master.net->AssignClientSlot(std::move(object));
        master.net->GetShardManager().OnPlayerConnected(userId, RakNet::SystemAddress("127.0.0.1", 20000));
    }
    void Leave(const std::string& userId) {
        Program::Scope scope(master);
        master.net->DestroyClientObject(master.net->GetClientObjectByUserID(userId)->GetOwner(), true);
    }

    testsupport::AssertCounter asserts;
    ApplicationObjects application;  // one set for the three programs
    Program master;
    Program caves;
    Program client;
    const std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
    RakNet::Time mLastSerialized = 0;
    RakNet::Time mPass = 0;
    uint64_t mPlayers = 0;
};

TEST_F(ClusterPlayers, AClientOfTheSecondaryListsTheMastersPlayersAndDropsOneWhoLeaves) {
    Join("QU_alice", "Alice");
    Join("QU_bob", "Bob");
    ASSERT_TRUE(PumpUntil([&] { return client.Eval("ClusterUserIds()") == "QU_alice QU_bob"; }))
        << client.Eval("ClusterUserIds()");
    const cPlayerListingData* bob = client.net->GetShardManager().FindPlayerListing("QU_bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->GetName(), "Bob");

    Leave("QU_bob");
    ASSERT_TRUE(PumpUntil([&] { return client.Eval("ClusterUserIds()") == "QU_alice"; }))
        << client.Eval("ClusterUserIds()");
    EXPECT_EQ(client.net->GetShardManager().FindPlayerListing("QU_bob"), nullptr);
    EXPECT_EQ(caves.net->GetShardManager().FindPlayerListing("QU_bob"), nullptr);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(ClusterPlayers, TheMastersWorldStateReachesTheSecondaryAsWorldDataMessages) {
    static_assert(ID_SHD_M2S_LUA_WORLD_DATA == 157);
    caves.Run("events = {}");  // the master's state as the secondary registered
    master.Run("season:set('winter')");
    // The secondary had the master's state when it registered: a later change comes as a message.
    ASSERT_TRUE(PumpUntil([&] { return caves.Eval("season:value()") == "winter"; })) << caves.Eval("season:value()");
    // The secondary's scripts hear of the change as the master's do. The master's whole state sent
    // at registration leaves its variables marked, so their next delta may still be on its way and
    // be heard once more.
    EXPECT_THAT(caves.Eval("table.concat(events, ' ')"), ::testing::MatchesRegex("seasondirty( seasondirty)*"));

    master.Run("season:set('spring')");
    ASSERT_TRUE(PumpUntil([&] { return caves.Eval("season:value()") == "spring"; }));
    EXPECT_EQ(asserts.Count(), 0u);
}

}  // namespace clusterplayers

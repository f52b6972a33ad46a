// The dedicated server's game object over a hosted master world with its scripts: it pauses
// while its network manager says so, gives up pause requests nobody may keep, and as a cloud
// server reports players and statistics, ends when used up, idle or unreserved. Frame times
// are handed in: no test waits.
#include <gtest/gtest.h>

#include <cstdio>
#include <lua.hpp>
#include <memory>
#include <string>
#include <vector>

#include "gamelib/game.h"
#include "gamelib/renderjobthread.h"
#include "gamelib/serverstats.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/simulation.h"
#include "support/file_layer_fixture.h"
#include "support/flavour_scope.h"
#include "systemlib/inifile.h"
#include "systemlib/modworkshop.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/servermodworkshop.h"

namespace {

constexpr const char* kScript = R"(
paused_calls, unpaused_calls, shutdowns, disconnected = 0, 0, {}, 0
function OnSimPaused() paused_calls = paused_calls + 1 end
function OnSimUnpaused() unpaused_calls = unpaused_calls + 1 end
function c_shutdown(save) shutdowns[#shutdowns + 1] = tostring(save) end
function ClientDisconnected(userid) disconnected = disconnected + 1 end
function GetClientMetricsData() return {} end
)";

constexpr float kFrame = 1.0f / 30.0f;

class ScriptedGame : public cGame {
protected:
    Simulation* CreateSimulation() override { return new Simulation(this); }
};

class ServerGame : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(Sub("storage"));
        WriteData("scripts/main.lua", kScript);
        // A master world without a cluster key: no link is opened.
        mSettings.GetRegistry().Load(IniFileSet::kCluster,
                                     Write("cluster/cluster.ini",
                                           "[GAMEPLAY]\npause_when_empty = true\nmax_players = 6\n"
                                           "[SHARD]\nshard_enabled = true\nis_master = true\n")
                                         .c_str());
        mSettings.GetRegistry().Load(IniFileSet::kServer, Write("cluster/server.ini", "").c_str());
        SetIniFileSet(&mSettings);
        SetRenderCommandsInline(true);
    }
    void TearDown() override {
        if (game) game->GetNetworkManager()->ShutdownNetwork(false);
        game.reset();
        SetRenderCommandsInline(false);
        SetIniFileSet(nullptr);
        PersistentStorage::ResetState();
        FileLayerTest::TearDown();
    }

    // A hosted, loaded world; its first frame has ticked, so the next frame may pause it.
    void Start(const CloudServerSettings& cloud = {}, const std::string& initiator = std::string()) {
        game = std::make_unique<ScriptedGame>();
        game->SetExitFunction([this](int code) { exits.push_back(code); });
        game->SetCloudServerSettings(cloud);
        NetworkCommandLine line;
        line.port = 0;
        line.bindAddress = "127.0.0.1";
        line.cloudServer = cloud.cloudServer;
        line.cloudServerInitiator = initiator;
        Net().ApplyCommandLine(line);
        ASSERT_TRUE(game->StartPlaying());
        ASSERT_TRUE(Net().StartServer());
        Net().NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
        ASSERT_EQ(game->Update(kFrame), 0);
        ASSERT_EQ(game->Update(kFrame), 0);
    }
    cNetworkManager& Net() { return *game->GetNetworkManager(); }
    Simulation& Sim() { return *game->GetSimulation(); }
    // Runs frames of dt seconds; the last frame's answer.
    int Frames(int count, float dt = kFrame) {
        int result = 0;
        for (int i = 0; i < count && result == 0; ++i) result = game->Update(dt);
        return result;
    }
    std::string Global(const char* expression) {
        lua_State* L = Sim().GetLuaState();
        EXPECT_EQ(luaL_dostring(L, (std::string("return tostring(") + expression + ")").c_str()), 0);
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }
    // A player in the cluster (connected, listed by the shard manager), in the world or not.
    void AddPlayer(const std::string& userId, bool admin, bool inWorld) {
        auto client = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(0x2000 + mPlayers++));
        client->SetUserID(userId);
        client->SetServerAdmin(admin);
        Net().AssignClientSlot(std::move(client));
        Net().GetShardManager().OnPlayerConnected(userId, RakNet::SystemAddress("127.0.0.1", 20000));
        Net().SetIsClientInWorld(userId, inWorld);
    }
    void RemovePlayer(const std::string& userId) {
        Net().SetIsClientInWorld(userId, false);
        Net().DestroyClientObject(Net().GetClientObjectByUserID(userId)->GetOwner(), true);
    }

    testsupport::FlavourScope flavour{ProcessFlavour::DedicatedServer};
    IniFileSet mSettings;
    std::unique_ptr<ScriptedGame> game;
    std::vector<int> exits;
    uint64_t mPlayers = 0;
};

TEST_F(ServerGame, TheWorldPausesWhileEmptyAndStandsStill) {
    Start();
    EXPECT_TRUE(game->IsSimPaused());
    EXPECT_EQ(log.Count("Sim paused"), 1u);
    EXPECT_EQ(Global("paused_calls"), "1");
    const uint32_t ticks = Sim().GetUpdateTickTime().ticks;
    EXPECT_EQ(Frames(30), 0);
    EXPECT_EQ(Sim().GetUpdateTickTime().ticks, ticks);  // paused frames have no time
    EXPECT_FALSE(game->HasRun());

    AddPlayer("QU_a", false, true);
    EXPECT_EQ(Frames(3), 0);
    EXPECT_FALSE(game->IsSimPaused());
    EXPECT_TRUE(game->HasRun());
    EXPECT_EQ(log.Count("Sim unpaused"), 1u);
    EXPECT_EQ(Global("unpaused_calls"), "1");
    EXPECT_GT(Sim().GetUpdateTickTime().ticks, ticks);

    Net().SetIsClientInWorld("QU_a", false);
    EXPECT_EQ(Frames(1), 0);
    EXPECT_TRUE(game->IsSimPaused());
    EXPECT_EQ(Global("paused_calls"), "2");
    EXPECT_TRUE(game->HasRun());  // never cleared
}

TEST_F(ServerGame, PauseRequestsLastOnlyWhileAnAdminIsInTheCluster) {
    Start();
    AddPlayer("QU_admin", true, true);
    Frames(1);
    Net().SendServerPaused(true, "admin");
    Net().SendAutopaused(true);
    Frames(1);
    EXPECT_TRUE(Sim().IsServerPaused());
    EXPECT_TRUE(Sim().IsAutoPauseEnabled());

    Frames(5);
    EXPECT_TRUE(Sim().IsServerPaused());  // kept while the admin is in the cluster

    // The cluster's players go with the shard mode: nobody is left to keep the pause.
    Net().GetShardManager().StopShardMode(false);
    Frames(1);
    EXPECT_FALSE(Sim().IsServerPaused());
    EXPECT_FALSE(Sim().IsAutoPauseEnabled());
    EXPECT_EQ(Sim().GetPauseReason(), "");
}

TEST_F(ServerGame, ACloudServerReportsItsPlayersOnlyWhilePaused) {
    CloudServerSettings cloud;
    cloud.cloudServer = true;
    Start(cloud);
    Frames(5);
    // The first pause with nobody: the count the backend knows (0) stands.
    EXPECT_EQ(log.Count("GLR_NumPlayersChanged"), 0u);

    // Players who come and go while the world runs are not reported until it pauses again.
    AddPlayer("QU_a", false, true);
    AddPlayer("QU_b", false, false);
    Frames(3);
    RemovePlayer("QU_b");
    Frames(3);
    EXPECT_EQ(log.Count("GLR_NumPlayersChanged"), 0u);
    Net().SetIsClientInWorld("QU_a", false);
    Frames(3);
    EXPECT_EQ(log.Count("GLR_NumPlayersChanged|1"), 1u);
    RemovePlayer("QU_a");
    Frames(3);
    EXPECT_EQ(log.Count("GLR_NumPlayersChanged|0"), 1u);
    EXPECT_EQ(log.Count("GLR_NumPlayersChanged"), 2u);
}

TEST_F(ServerGame, ACloudServerEndsWhenIdleUsedUpOrUnreserved) {
    struct Case {
        const char* name;
        CloudServerSettings cloud;
        std::string initiator;
        bool locked;
        bool used;            // a player came and went first
        float seconds;        // paused time handed in
        int exitCode;         // 0: none
        bool shutdown;        // c_shutdown(true) and the update's 2
        const char* logLine;  // null: none expected
    };
    const Case cases[] = {
        {"idle time-out", {true, false, 600, -1}, "", false, false, 610.0f, 27, false, nullptr},
        {"before the idle time-out", {true, false, 600, -1}, "", false, false, 590.0f, 0, false, nullptr},
        {"kill after use, never used", {true, true, -1, -1}, "", false, false, 100.0f, 0, false, nullptr},
        {"kill after use",
         {true, true, -1, -1},
         "",
         false,
         true,
         1.0f,
         0,
         true,
         "Server has run and all clients are gone; shutting down."},
        {"reservation",
         {true, false, -1, 60},
         "QU_booker",
         false,
         false,
         70.0f,
         0,
         true,
         "after a reservation with no joins; cycling."},
        {"reservation, nobody reserved", {true, false, -1, 60}, "", false, false, 70.0f, 0, false, nullptr},
        {"reservation, locked", {true, false, -1, 60}, "QU_booker", true, false, 70.0f, 0, false, nullptr},
        {"no cloud server", {false, true, 600, 60}, "QU_booker", false, true, 700.0f, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        exits.clear();
        Start(c.cloud, c.initiator);
        if (c.locked) Net().SetAllowNewPlayersToConnect(false);
        if (c.used) {
            AddPlayer("QU_a", false, true);
            Frames(2);
            RemovePlayer("QU_a");
        }
        // Whole seconds of paused time, one frame a second.
        int result = 0;
        for (int second = 0; second < static_cast<int>(c.seconds) && result == 0; ++second) result = Frames(1, 1.0f);
        EXPECT_EQ(exits, c.exitCode ? std::vector<int>{c.exitCode} : std::vector<int>{});
        EXPECT_EQ(result, c.exitCode || c.shutdown ? 2 : 0);
        EXPECT_EQ(game->IsIdleExitRequested(), c.exitCode != 0);
        EXPECT_EQ(Global("#shutdowns"), c.shutdown ? "1" : "0");
        if (c.shutdown) {
            EXPECT_EQ(Global("shutdowns[1]"), "true");
        }
        if (c.logLine) {
            EXPECT_TRUE(log.Contains(c.logLine));
        }
        Net().ShutdownNetwork(false);
        game.reset();
    }
}

TEST_F(ServerGame, IdleTimeCountsOnlyWhilePausedAndEmpty) {
    CloudServerSettings cloud;
    cloud.cloudServer = true;
    cloud.timeout = 100;
    Start(cloud);
    Frames(60, 1.0f);
    // Running time does not count, and a player resets the idle time.
    AddPlayer("QU_a", false, true);
    Frames(200, 1.0f);
    Net().SetIsClientInWorld("QU_a", false);
    Frames(60, 1.0f);
    RemovePlayer("QU_a");
    EXPECT_EQ(Frames(99, 1.0f), 0);
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(Frames(3, 1.0f), 2);
    EXPECT_EQ(exits, std::vector<int>{27});
}

TEST_F(ServerGame, StatisticsGoOutOncePerMinuteOfRunningTime) {
    CloudServerSettings cloud;
    cloud.cloudServer = true;
    Start(cloud);
    AddPlayer("QU_a", false, true);
    AddPlayer("QU_b", false, true);
    Frames(1);
    Frames(59, 1.0f);
    EXPECT_EQ(log.Count("GLR_Stats|"), 0u);
    Frames(1, 1.0f);
    ASSERT_EQ(log.Count("GLR_Stats|"), 1u);
    // Paused time adds nothing.
    Net().SetIsClientInWorld("QU_a", false);
    Net().SetIsClientInWorld("QU_b", false);
    Frames(200, 1.0f);
    EXPECT_EQ(log.Count("GLR_Stats|"), 1u);

    std::string line;
    for (const std::string& text : log.Texts())
        if (text.rfind("GLR_Stats|", 0) == 0) line = text;
    // Three averages with six decimals, the player count and the player limit.
    float step = -1, script = -1, physics = -1;
    int players = -1, limit = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "GLR_Stats|%f,%f,%f,%d,%d", &step, &script, &physics, &players, &limit), 5)
        << line;
    EXPECT_GE(step, 0.0f);
    EXPECT_GE(script, 0.0f);
    EXPECT_GE(physics, 0.0f);
    EXPECT_EQ(players, 2);
    EXPECT_EQ(limit, 6);
}

TEST(ServerStatsRings, AveragesCountUnwrittenSlotsAndTheIntervalMustBePassed) {
    ServerStats stats;
    for (int i = 0; i < 60; ++i) stats.Record(2.0f, 4.0f, 6.0f);
    EXPECT_FLOAT_EQ(stats.Average(ServerStats::kStep), 1.0f);
    EXPECT_FLOAT_EQ(stats.Average(ServerStats::kScript), 2.0f);
    EXPECT_FLOAT_EQ(stats.Average(ServerStats::kPhysics), 3.0f);
    // The oldest samples give way.
    for (int i = 0; i < 120; ++i) stats.Record(1.0f, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(stats.Average(ServerStats::kStep), 1.0f);

    EXPECT_FALSE(stats.AddTime(30.0f));
    EXPECT_FALSE(stats.AddTime(30.0f));  // exactly sixty: not yet
    EXPECT_TRUE(stats.AddTime(0.01f));
    EXPECT_FALSE(stats.AddTime(59.0f));  // the time started over
}

TEST_F(ServerGame, NetbookModeComesFromTheClusterSettings) {
    mSettings.GetClusterIni()->SetValue("MISC", "netbook_mode", "true");
    mSettings.GetClusterIni()->SetValue("MISC", "legacy_client_hosting_popup", "true");
    ScriptedGame netbook;
    EXPECT_TRUE(netbook.IsNetbookMode());
    EXPECT_EQ(netbook.GetFrameRateTarget(), 30.0f);
    EXPECT_EQ(mSettings.GetClusterIni()->GetValue("MISC", "legacy_client_hosting_popup", nullptr), nullptr);
}

}  // namespace

namespace {

// The server's game object makes the process's workshop, the server's own, and deletes it.
TEST_F(ServerGame, TheGameObjectOwnsTheServersWorkshop) {
    ASSERT_EQ(GetModWorkshop(), nullptr);
    {
        ScriptedGame server;
        ModWorkshopFacade* workshop = GetModWorkshop();
        ASSERT_NE(workshop, nullptr);
        EXPECT_NE(dynamic_cast<ServerModWorkshop*>(&workshop->GetImplementation()), nullptr);
    }
    EXPECT_EQ(GetModWorkshop(), nullptr);
    testsupport::FlavourScope client{ProcessFlavour::Client};
    ScriptedGame clientGame;
    EXPECT_EQ(GetModWorkshop(), nullptr) << "the client's application makes the client's";
}

}  // namespace

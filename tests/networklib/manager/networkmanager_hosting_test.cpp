// The dedicated server's network manager as it hosts: the whole player limit as incoming
// connections, the host's own entry that is nobody, cluster settings it only reads, the lock
// until the scripts allow connections, and the shard manager started in the server role.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "../network_fixture.h"
#include "networklib/Shard/shardrecord.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/hosting/upnp.h"
#include "simlib/commandlineoptions.h"
#include "simlib/simulation.h"
#include "support/flavour_scope.h"
#include "systemlib/fileutil.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"
#include "transport/rakpeer.h"

namespace {

using testsupport::FlavourScope;

// A client object through every step of its admission.
std::unique_ptr<cNetworkClientObject2> AdmittedClient(uint64_t guid, const std::string& userId) {
    auto client = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(guid));
    client->SetUserID(userId);
    client->SetNetID(NetID());
    client->SetName("player " + userId);
    client->SetServerAdmin(false);
    client->SetLANClient(true);
    client->SetMigratingIn(false);
    client->MarkAuthenticated();
    return client;
}

std::string ReadText(const std::string& path) { return testsupport::ReadFile(path); }

using DedicatedHosting = nettest::NetworkTest;

TEST_F(DedicatedHosting, TheWholePlayerLimitConnectsToADedicatedServer) {
    struct Case {
        ProcessFlavour flavour;
        int maxPlayers;
        unsigned short atStart, afterSetMaxPlayers8;
    };
    // Beyond the players, room for the links still introducing themselves and for those waiting
    // for their token's check.
    constexpr unsigned short kRoom = cPeerGuard::kUnintroducedLinks + cPeerGuard::kAwaitingTokenLinks;
    const Case cases[] = {
        {ProcessFlavour::DedicatedServer, 6, 6 + kRoom, 8 + kRoom},
        {ProcessFlavour::Client, 6, 5 + kRoom, 7 + kRoom},
        {ProcessFlavour::DedicatedServer, 1, 1 + kRoom, 8 + kRoom},
        {ProcessFlavour::Client, 1, 0 + kRoom, 7 + kRoom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "max_players " << c.maxPlayers
                                        << (c.flavour == ProcessFlavour::Client ? " client" : " server"));
        FlavourScope flavour(c.flavour);
        nettest::SettingsDocuments settings("[GAMEPLAY]\nmax_players = " + std::to_string(c.maxPlayers) + "\n", "");
        cNetworkManager net(nettest::HostOnFreePort());
        ASSERT_TRUE(net.StartServer());
        EXPECT_EQ(net.GetPeer()->GetMaximumIncomingConnections(), c.atStart);
        net.SetMaxIncomingConnections(true);
        EXPECT_EQ(net.GetPeer()->GetMaximumIncomingConnections(), 65535);
        net.SetMaxIncomingConnections(false);
        EXPECT_EQ(net.GetPeer()->GetMaximumIncomingConnections(), c.atStart);
        net.AssignMaxPlayers(8);
        EXPECT_EQ(net.GetPeer()->GetMaximumIncomingConnections(), c.afterSetMaxPlayers8);
        net.ShutdownNetwork(false);
    }
}

// The scripts' side of a hosted world: who left, and the players' table of the listing.
class DedicatedHostingScripts : public nettest::NetworkTest {
protected:
    void SetUp() override {
        nettest::NetworkTest::SetUp();
        sim = std::make_unique<Simulation>(&shell);
        sim->CreateLuaState();
        net.SetGame(&shell);
        net.SetSimulation(sim.get());
        ASSERT_EQ(luaL_dostring(sim->GetLuaState(), R"(
            left, listed = {}, {}
            function ClientDisconnected(userid) left[#left + 1] = userid end
            function GetClientMetricsData() return {} end
            function DataDumper(players)
                listed = {}
                for index, player in pairs(players) do listed[index] = player.name end
                return "players"
            end)"),
                  0);
    }
    void TearDown() override {
        net.ShutdownNetwork(false);
        net.SetSimulation(nullptr);
        sim.reset();
        nettest::NetworkTest::TearDown();
    }
    // The chunk's value as text.
    std::string Eval(const char* expression) {
        lua_State* L = sim->GetLuaState();
        EXPECT_EQ(luaL_dostring(L, (std::string("return ") + expression).c_str()), 0);
        std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        return text;
    }

    FlavourScope flavour{ProcessFlavour::DedicatedServer};
    nettest::SettingsDocuments settings{"[GAMEPLAY]\nmax_players = 6\n", ""};
    nettest::RecordingShell shell;
    std::unique_ptr<Simulation> sim;
    cNetworkManager net{nettest::HostOnFreePort()};
};

TEST_F(DedicatedHostingScripts, TheHostEntryIsNobody) {
    ASSERT_TRUE(net.StartServer());
    const cNetworkClientObject2* own = net.GetClientObjectByGUID(net.GetServerGUID());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetListing().GetName(), "[Host]");
    EXPECT_EQ(own->GetClientSlotBit(), 0u);
    EXPECT_EQ(own->GetListing().GetColour(), cPlayerListingData::kUnassignedColour);
    // It takes no slot, but every client is told of it.
    EXPECT_EQ(net.GetReplicaManager().GetReplicaCount(), 1u);
    EXPECT_EQ(net.GetPlayerCount(), 0);
    EXPECT_TRUE(net.GetServerListing().dedicated);
    EXPECT_FALSE(net.GetServerListing().clienthosted);

    // Real clients take the lowest free slot bits and are the players.
    const uint64_t slots[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        cNetworkClientObject2& client = net.AssignClientSlot(AdmittedClient(1000 + i, "U" + std::to_string(i)));
        EXPECT_EQ(client.GetClientSlotBit(), slots[i]);
    }
    EXPECT_EQ(net.GetPlayerCount(), 3);
    net.MarkPlayersDirty();
    cServerListing listing;
    ASSERT_TRUE(net.FillServerListing(listing));
    EXPECT_EQ(listing.connected, 3);
    EXPECT_EQ(Eval("table.concat(listed, ',')"), "player U0,player U1,player U2");
    EXPECT_EQ(Eval("tostring(listed[0]) .. tostring(listed[4])"), "nilnil");

    // A real client's leave reaches the scripts; the host's own entry going at shutdown does not.
    net.DestroyClientObject(RakNet::RakNetGUID(1001), true);
    EXPECT_EQ(Eval("table.concat(left, ',')"), "U1");
    EXPECT_EQ(net.AssignClientSlot(AdmittedClient(1003, "U3")).GetClientSlotBit(), 2u);
    net.ShutdownNetwork(false);
    EXPECT_EQ(Eval("#left"), "4");
    EXPECT_EQ(Eval("table.concat(left, ',')").find("U1,"), 0u);
}

TEST_F(DedicatedHosting, TheClusterSettingsAreOnlyRead) {
    FlavourScope flavour(ProcessFlavour::DedicatedServer);
    const std::string clusterText =
        "[GAMEPLAY]\nmax_players = 6\npvp = TRUE\n[NETWORK]\ncluster_password = hunter2\ncluster_name = Ember\n";
    testsupport::LogCapture log;
    nettest::SettingsDocuments settings(clusterText, "");
    cNetworkManager net;
    // TRUE reads as true and, since it changes the setting, is reported as the text it is not.
    EXPECT_TRUE(net.GetPvp());
    EXPECT_EQ(log.Count("Error trying to change cluster setting (GAMEPLAY->pvp) from 'TRUE' to 'true'"), 1u);

    net.SetDefaultMaxPlayers(8);
    EXPECT_EQ(net.GetMaxPlayers(), 8);
    EXPECT_EQ(log.Count("Error trying to change cluster setting (GAMEPLAY->max_players) from '6' to '8'"), 1u);
    net.SetDefaultGameMode("endless");
    EXPECT_EQ(net.GetGameMode(), "endless");
    net.SetDefaultClusterPassword("swordfish", true);
    EXPECT_EQ(log.Count("Error trying to change cluster setting (NETWORK->cluster_password) from '********' to "
                        "'********'"),
              1u);
    net.SetDefaultServerName("Ember");  // the same name: nothing to report
    EXPECT_EQ(log.Count("Error trying to change cluster setting"), 3u);
    EXPECT_FALSE(log.Contains("hunter2"));
    EXPECT_FALSE(log.Contains("swordfish"));
    EXPECT_EQ(settings.Cluster().GetValue("GAMEPLAY", "max_players", ""), std::string("6"));
    EXPECT_EQ(settings.Cluster().GetValue("GAMEPLAY", "game_mode", "none"), std::string("none"));

    // A lower-case true that the setting already holds is nothing to report.
    testsupport::LogCapture quiet;
    nettest::SettingsDocuments same("[GAMEPLAY]\npvp = true\nvote_enabled = true\n", "");
    cNetworkManager again;
    EXPECT_TRUE(again.GetPvp());
    EXPECT_FALSE(quiet.Contains("Error trying to change cluster setting"));
}

TEST_F(DedicatedHosting, ALockedServerAdmitsNobodyUntilTheScriptsAllowConnections) {
    FlavourScope flavour(ProcessFlavour::DedicatedServer);
    nettest::SettingsDocuments settings("[GAMEPLAY]\nmax_players = 6\n", "");
    NetworkCommandLine line = nettest::HostOnFreePort();
    line.locked = true;
    cNetworkManager net(line);
    ASSERT_TRUE(net.StartServer());
    net.NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
    EXPECT_FALSE(net.GetAllowIncomingConnections());
    EXPECT_FALSE(net.GetAllowNewPlayersToConnect());
    net.AllowConnections();
    EXPECT_FALSE(net.IsLocked());
    // Nothing locks it again: the next world that loads admits players.
    net.NotifyLoadingState(cNetworkManager::kLoading, "", nullptr);
    net.NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
    EXPECT_TRUE(net.GetAllowIncomingConnections());
    EXPECT_TRUE(net.GetAllowNewPlayersToConnect());
    net.ShutdownNetwork(false);
}

TEST_F(DedicatedHosting, TheShardManagerStartsInTheServerRoleWhenHostingStarts) {
    for (ProcessFlavour flavour : {ProcessFlavour::DedicatedServer, ProcessFlavour::Client}) {
        FlavourScope scope(flavour);
        testsupport::LogCapture log;
        nettest::SettingsDocuments settings("[GAMEPLAY]\nmax_players = 6\n", "[SHARD]\nshard_enabled = false\n");
        cNetworkManager net(nettest::HostOnFreePort());
        ASSERT_TRUE(net.StartServer());
        const bool dedicated = flavour == ProcessFlavour::DedicatedServer;
        EXPECT_EQ(log.Contains("  Dedicated: true"), dedicated);
        EXPECT_EQ(log.Contains("[Shard] Shard server mode disabled by configuration file"), dedicated);
        net.ShutdownNetwork(false);
    }
}

// A cloud server's status lines for its backend go to the log (this platform has no channel to
// one): the session, then once per hosting the ready line with the game port. Without
// "-cloudserver" none is written.
TEST_F(DedicatedHosting, ACloudServerLogsItsStatusLines) {
    FlavourScope flavour(ProcessFlavour::DedicatedServer);
    nettest::SettingsDocuments settings("[GAMEPLAY]\nmax_players = 6\n", "");
    for (bool cloud : {false, true}) {
        SCOPED_TRACE(cloud ? "cloud server" : "plain server");
        testsupport::LogCapture log;
        NetworkCommandLine line = nettest::HostOnFreePort();
        line.cloudServer = cloud;
        cNetworkManager net(line);
        ASSERT_TRUE(net.StartServer());
        net.SendReadyLineOnce();  // the world is not loaded yet
        EXPECT_FALSE(net.IsReadyLineSent());
        net.BeginSession("ABC");
        net.DoneLoadingMap();
        net.SendReadyLineOnce();
        net.SendReadyLineOnce();
        const std::string ready = "GLR_Master_Ready|" + std::to_string(net.GetServerPort());
        const size_t expected = cloud ? 1u : 0u;
        EXPECT_EQ(log.Count("GLR_SessionId|ABC"), expected);
        EXPECT_EQ(log.Count(ready), expected);
        EXPECT_EQ(net.IsReadyLineSent(), cloud);
        net.ShutdownNetwork(false);
        EXPECT_FALSE(net.IsReadyLineSent());
        // Formatted lines are cut at 255 characters.
        net.SendMessageToBackendF("GLR_SessionId|%s", std::string(300, 'x').c_str());
        EXPECT_EQ(log.Count("GLR_SessionId|" + std::string(241, 'x')), expected);
        EXPECT_EQ(log.Count("GLR_SessionId|" + std::string(242, 'x')), 0u);
    }
}

// The statistics text counts real players only; the host's own entry is nobody. Without a
// connection there are no statistics to show.
TEST_F(DedicatedHostingScripts, TheStatisticsCountThePlayers) {
    EXPECT_EQ(net.GetNetworkStatisticsText(), "Disconnected");
    ASSERT_TRUE(net.StartServer());
    EXPECT_EQ(net.GetNetworkStatisticsText(), "Disconnected");
    RakNet::RakPeer client;
    ASSERT_TRUE(nettest::ConnectLoopbackPeer(net, client).IsAssigned());
    EXPECT_NE(net.GetNetworkStatisticsText().find("0/6 :Players\n"), std::string::npos);
    for (int i = 0; i < 3; ++i) net.AssignClientSlot(AdmittedClient(1000 + i, "U" + std::to_string(i)));
    EXPECT_NE(net.GetNetworkStatisticsText().find("3/6 :Players\n"), std::string::npos);
    // Nobody asked the gateway: the listing's NAT type is unknown.
    EXPECT_EQ(net.GetServerListing().nat, kNatTypeUnknown);
    net.GetNatPunchthroughClient().OnPortMappingResult(false);
    EXPECT_EQ(net.GetNatPunchthroughClient().GetNatType(), kNatTypeUnknown);
    net.GetNatPunchthroughClient().OnPortMappingResult(true);
    EXPECT_EQ(net.GetNatPunchthroughClient().GetNatType(), kNatTypeSupportsUPnP);
}

// The dedicated server's chat log: "server_chat_log" in the shard folder, the previous one backed
// up first, and a second file named by the prefix in the product folder.
TEST_F(DedicatedHosting, TheChatLogIsTheServersOwn) {
    FlavourScope flavour(ProcessFlavour::DedicatedServer);
    PersistentStorage::CreateShardFolders();
    const std::string shard = PersistentStorage::GetShardFolder();
    ASSERT_TRUE(FileUtil::WriteWholeFile(shard + "server_chat_log.txt", "yesterday\n", 10));
    GetCommandLineOptions().secondaryLogPrefix = "mylogs";
    {
        cNetworkManager net;
        ASSERT_NE(net.GetChatLog(), nullptr);
        EXPECT_EQ(GetChatLogger(), net.GetChatLog());
        net.GetChatLog()->Log(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[Say] hello");
    }
    GetCommandLineOptions().secondaryLogPrefix.clear();
    EXPECT_EQ(GetChatLogger(), nullptr);
    EXPECT_NE(ReadText(shard + "server_chat_log.txt").find("[Say] hello"), std::string::npos);
    EXPECT_NE(ReadText(PersistentStorage::GetStorageRoot() + "mylogs_server_chat_log").find("[Say] hello"),
              std::string::npos);
    std::vector<std::string> backups;
    FileUtil::ListDirectory(shard + "backup/server_chat_log/", backups, FileUtil::kEntryFile, false);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(ReadText(shard + "backup/server_chat_log/" + backups[0]), "yesterday\n");
}

// The players data is DataDumper of the players' listing tables, kept from pass to pass; a
// master's table is its cluster's players and its listing names its other worlds.
TEST_F(DedicatedHostingScripts, ThePlayersDataAreListingTables) {
    ASSERT_EQ(luaL_dostring(sim->GetLuaState(), R"(
        function DataDumper(players)
            dumped = players
            return "players"
        end)"),
              0);
    ASSERT_TRUE(net.StartServer());
    for (int i = 0; i < 2; ++i) net.AssignClientSlot(AdmittedClient(1000 + i, "U" + std::to_string(i)));
    cServerListing listing;
    net.MarkPlayersDirty();
    ASSERT_TRUE(net.FillServerListing(listing));
    EXPECT_EQ(listing.players, "players");
    EXPECT_EQ(Eval("dumped[1].name .. ',' .. dumped[2].name"), "player U0,player U1");
    EXPECT_EQ(Eval("type(dumped[1].netid) .. type(dumped[1].colour) .. type(dumped[1].prefab)"), "stringstringstring");

    // A player gone leaves the table; one renamed shows the new name.
    net.DestroyClientObject(RakNet::RakNetGUID(1000), true);
    net.GetClientObjectByUserID("U1")->GetListing().SetName("scout");
    net.MarkPlayersDirty();
    ASSERT_TRUE(net.FillServerListing(listing));
    EXPECT_EQ(Eval("dumped[1].name .. tostring(dumped[2])"), "scoutnil");

    cShardManager& shards = net.GetShardManager();
    shards.SetRole(cShardManager::kSecondary);  // a secondary learns of worlds without a link
    shards.OnRemoteShardStateChanged(2, ShardRecord::kAvailable, "cave", "10.0.0.2", 11000, "S2");
    shards.SetRole(cShardManager::kMaster);
    // The master lists the cluster's records, which its own players joined.
    shards.PutUserRecord(net.GetClientObjectByUserID("U1")->GetListing(), 1);
    listing.secondaries["9"] = {};  // a world the cluster no longer has
    net.MarkPlayersDirty();
    ASSERT_TRUE(net.FillServerListing(listing));
    ASSERT_EQ(listing.secondaries.size(), 1u);
    EXPECT_EQ(listing.secondaries["2"].id, "2");
    EXPECT_EQ(listing.secondaries["2"].port, 11000);
    EXPECT_EQ(Eval("dumped[1].name .. tostring(dumped[2])"), "scoutnil");
    EXPECT_EQ(listing.connected, 1);
    shards.SetRole(cShardManager::kDisabled);
}

}  // namespace

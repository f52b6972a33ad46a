// The server's platform service over the local game-server stand-in: its ports, its attempts,
// its failure path, and the server's settings documents and script globals.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/serverdistributionplatform.h"
#include "simlib/commandlineoptions.h"
#include "simlib/luahost.h"
#include "support/test_support.h"
#include "systemlib/inifile.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"
#include "systemlib/storeplatform.h"

namespace {

// A server's storage on a temporary root with the given cluster.ini and server.ini, loaded.
class ServerSettingsTest : public ::testing::Test {
protected:
    // Flavour, storage root and command line are process-wide, so each test sets them afresh here
    // before it loads any settings. The options are replaced whole, which drops a port or cluster
    // name an earlier test assigned.
    void SetUp() override {
        SetProcessFlavour(ProcessFlavour::DedicatedServer);
        PersistentStorage::SetStorageRoot(mRoot.Path());
        PersistentStorage::SetOwnerFolder("");
        GetCommandLineOptions() = CommandLineOptions();
        mRegistry = mRoot.Sub("registry");
        // The placeholder file makes the registry folder exist before a game server keeps its port
        // files there.
        mRoot.Write("registry/.keep", "");
        mSettingsPath = mRoot.Write("gameserver.ini", "[GAMESERVER]\nregistry = " + mRegistry + "\n");
        ::setenv(StoreGameServer::kSettingsVariable, mSettingsPath.c_str(), 1);
    }
    // Undoes the process-wide state for the next test. The set is unregistered before it is
    // destroyed, so the global pointer never refers to a dead object.
    void TearDown() override {
        SetIniFileSet(nullptr);
        mSettings.reset();
        ::unsetenv(StoreGameServer::kSettingsVariable);
        GetCommandLineOptions() = CommandLineOptions();
        PersistentStorage::ResetState();
        SetProcessFlavour(ProcessFlavour::Client);
    }
    // Can run several times in one test: each call overwrites both documents and reads them into a
    // new set. The old set is unregistered first, because assigning the new one destroys it.
    // Command-line options are left as they are, so a test must reset those itself.
    void Load(const std::string& cluster, const std::string& server) {
        mRoot.Write("Gloamreach/Cluster_1/cluster.ini", cluster);
        mRoot.Write("Gloamreach/Cluster_1/Master/server.ini", server);
        SetIniFileSet(nullptr);
        mSettings = std::make_unique<IniFileSet>();
        SetIniFileSet(mSettings.get());
        mSettings->LoadAll();
    }

    testsupport::TempDir mRoot;
    std::string mRegistry;
    std::string mSettingsPath;
    // Owns the set; SetIniFileSet is handed only the raw pointer.
    std::unique_ptr<IniFileSet> mSettings;
};

TEST_F(ServerSettingsTest, GamePortsFromTheSettingsAndTheCommandLine) {
    struct Case {
        std::string cluster, server;
        uint16_t portOption, gamePort;
    };
    // A port option of 0 stands for none given; any other value beats server.ini, as 12001 does
    // over 12000. Without a setting the port is 10999, and a negative one becomes 0. A LAN-only
    // cluster keeps 11018 but falls back to 10999 for 12000 and for 11019, the first port past the
    // upper limit.
    const std::vector<Case> cases = {
        {"", "", 0, 10999},
        {"", "[NETWORK]\nserver_port = 0\n", 0, 0},
        {"", "[NETWORK]\nserver_port = -4\n", 0, 0},
        {"", "[NETWORK]\nserver_port = 12000\n", 0, 12000},
        {"", "[NETWORK]\nserver_port = 12000\n", 12001, 12001},
        {"[NETWORK]\nlan_only_cluster = false\n", "[NETWORK]\nserver_port = 12000\n", 0, 12000},
        {"[NETWORK]\nlan_only_cluster = TRUE\n", "[NETWORK]\nserver_port = 12000\n", 0, 10999},
        {"[NETWORK]\nlan_only_cluster = true\n", "[NETWORK]\nserver_port = 11018\n", 0, 11018},
        {"[NETWORK]\nlan_only_cluster = true\n", "[NETWORK]\nserver_port = 11019\n", 0, 10999},
    };
    for (const Case& c : cases) {
        Load(c.cluster, c.server);
        GetCommandLineOptions().port = c.portOption;
        EXPECT_EQ(ServerDistributionPlatformImp::ChooseGamePort(), c.gamePort) << c.cluster << c.server;
    }
    // A configured 0 is kept as 0 and not replaced by the default 27016, which applies only when
    // the key is absent.
    Load("", "[STEAM]\nmaster_server_port = 0\n");
    EXPECT_EQ(ServerDistributionPlatformImp::ChooseQueryPort(), 0);
    GetCommandLineOptions().storeMasterServerPort = 30000;
    EXPECT_EQ(ServerDistributionPlatformImp::ChooseQueryPort(), 30000);
    Load("", "");
    // Load does not touch the options, so the 30000 from above would still win here without this
    // reset.
    GetCommandLineOptions().storeMasterServerPort = 0;
    EXPECT_EQ(ServerDistributionPlatformImp::ChooseQueryPort(), 27016);
}

TEST_F(ServerSettingsTest, ATakenQueryPortMovesToTheNextAStaleOneIsReusedAndTheServerLogsOn) {
    Load("", "[STEAM]\nmaster_server_port = 40000\n");
    testsupport::LogCapture log;
    // 40000 is held by a live process (this one); 40001 by a server that crashed.
    mRoot.Write("registry/40000.port", "40000 " + std::to_string(::getpid()) + "\n");
    // The process number lies far above the highest Linux hands out, so no live process can own
    // this entry and the port counts as free.
    mRoot.Write("registry/40001.port", "40001 2147483632\n");
    GetCommandLineOptions().clusterName = "MyCluster";
    GetCommandLineOptions().shardName = "Caves";
    {
        // The first attempt, on 40000, meets a live owner; the second takes over 40001. The inner
        // scope ends the platform's life before the last check that the port file is gone.
        ServerDistributionPlatformImp platform;
        EXPECT_EQ(platform.PostInitialize(0, nullptr), 0);
        EXPECT_TRUE(platform.IsGameServerStarted());
        EXPECT_EQ(platform.GetGameServer().GetQueryPort(), 40001);
        EXPECT_TRUE(log.Contains("[Steam] SteamGameServer_Init(10999, 40000)"));
        EXPECT_TRUE(log.Contains("[Steam] SteamGameServer_Init(10999, 40001)"));
        EXPECT_TRUE(log.Contains("[Steam] SteamGameServer_Init success"));
        EXPECT_EQ(platform.GetGameServer().GetWorkshopFolder(), "../ugc_mods/MyCluster/Caves");
        // The scripts find the game server's items through the process's store workshop.
        ASSERT_NE(platform.GetGameServer().GetUGC(), nullptr);
        EXPECT_EQ(GetStoreUGC(), platform.GetGameServer().GetUGC());
        EXPECT_FALSE(platform.IsConnectionSettled());
        // Starting the game server does not settle the connection; the log-on result is taken in
        // by an update.
        platform.Update();
        EXPECT_TRUE(platform.IsConnectionSettled());
        EXPECT_TRUE(platform.GetGameServer().BLoggedOn());
        EXPECT_EQ(::access((mRegistry + "/40001.port").c_str(), F_OK), 0);
        platform.Shutdown();
        EXPECT_EQ(GetStoreUGC(), nullptr);
    }
    EXPECT_NE(::access((mRegistry + "/40001.port").c_str(), F_OK), 0);
}

TEST_F(ServerSettingsTest, TenFailedAttemptsLogTheAdviceAndStartUpGoesOn) {
    ::unsetenv(StoreGameServer::kSettingsVariable);
    // With the variable unset after SetUp had set it, no attempt can succeed. The empty documents
    // leave the query port at its default, so the ten attempts run from 27016 to 27025.
    Load("", "");
    testsupport::LogCapture log;
    ServerDistributionPlatformImp platform;
    // The result is still 0, as on success; only IsGameServerStarted tells the two apart.
    EXPECT_EQ(platform.PostInitialize(0, nullptr), 0);
    EXPECT_FALSE(platform.IsGameServerStarted());
    EXPECT_EQ(log.Count("[Steam] SteamGameServer_Init("), 10u);
    EXPECT_TRUE(log.Contains("[Steam] SteamGameServer_Init(10999, 27025)"));
    EXPECT_TRUE(log.Contains("[Warning] SteamGameServer_Init failed"));
    EXPECT_TRUE(log.Contains("steam_master_server_port  = 12346"));
    // The advice names the port first asked for, not 27025, the last one tried.
    EXPECT_TRUE(log.Contains("Master server port: 27016"));
    EXPECT_FALSE(log.Contains("success"));
}

TEST_F(ServerSettingsTest, TheServerReadsAndSavesItsOwnDocuments) {
    Load("[MISC]\nmods_enabled = TRUE\n", "[MISC]\nconsole_enabled = false\n");
    EXPECT_EQ(mSettings->GetClientIni(), nullptr);
    EXPECT_TRUE(AreModsEnabledBySettings());
    EXPECT_FALSE(IsConsoleEnabledBySettings());
    Load("[MISC]\nmods_enabled = no\nconsole_enabled = True\n", "");
    EXPECT_FALSE(AreModsEnabledBySettings());
    EXPECT_FALSE(IsConsoleEnabledBySettings());
    // With neither key in either document, both switches default to on.
    Load("", "");
    EXPECT_TRUE(AreModsEnabledBySettings());
    EXPECT_TRUE(IsConsoleEnabledBySettings());

    // The cluster's document is never written back.
    mSettings->GetClusterIni()->SetValue("NETWORK", "cluster_name", "changed");
    // Both documents are changed in memory before the one SaveAll, so the cluster file staying
    // empty shows it was skipped, not merely unchanged.
    mSettings->GetServerIni()->SetValue("NETWORK", "server_port", "12000");
    mSettings->SaveAll();
    EXPECT_EQ(testsupport::ReadFile(mRoot.Sub("Gloamreach/Cluster_1/cluster.ini")), "");
    EXPECT_NE(testsupport::ReadFile(mRoot.Sub("Gloamreach/Cluster_1/Master/server.ini")).find("12000"),
              std::string::npos);
}

TEST_F(ServerSettingsTest, ShardFoldersAndTheSaveFolder) {
    // Owner, cluster and shard must be chosen before the folders are created, since together they
    // form the path.
    PersistentStorage::SetOwnerFolder("owner");
    PersistentStorage::SetCurrentCluster("MyCluster");
    PersistentStorage::SetCurrentShard("Caves");
    PersistentStorage::CreateShardFolders();
    // The paths are compared as text, so the doubled slash after the root is part of the expected
    // value.
    const std::string shard = mRoot.Path() + "//Gloamreach/owner/MyCluster/Caves/";
    EXPECT_EQ(PersistentStorage::GetShardFolder(), shard);
    EXPECT_EQ(PersistentStorage::GetSavePath(), shard + "save/");
    // In the server flavour the client save path is the same folder as the server's own.
    EXPECT_EQ(PersistentStorage::GetClientSavePath(), shard + "save/");
    for (const char* folder : {"save/mod_config_data", "save/event_match_stats", "save/world_presets",
                               "save/server_temp", "save/client_temp", "save/session"})
        EXPECT_EQ(::access((shard + folder).c_str(), F_OK), 0) << folder;
}

}  // namespace

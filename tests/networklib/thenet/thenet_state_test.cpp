// TheNet's network state, pause and platform answers, on a client and on a dedicated server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <lua.hpp>
#include <memory>
#include <optional>
#include <string>

#include "../network_fixture.h"
#include "networklib/web/accountclient.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/thenet/networkluaproxy.h"
#include "simlib/luahost.h"
#include "simlib/simulation.h"
#include "simlib/ticktime.h"
#include "support/flavour_scope.h"
#include "support/lua_eval.h"

namespace {

// Makes the parent folders first, since opening a stream does not create them. Binary mode keeps
// the \r\n of the list files as written, and the temporary stream closes at the end of the
// statement, so the file is complete before a manager reads it.
void WriteTextFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Holds a manager and a simulation that a test creates with Start, because the program flavour
// differs from test to test. Tests that build their own managers skip Start and leave net and sim
// empty.
class TheNetState : public nettest::NetworkTest {
protected:
    // The flavour is set first so that everything built after it runs as that program. The Lua
    // state has to exist before Install puts TheNet into it, and the manager learns of the
    // simulation last, when its scripts can already be called.
    void Start(ProcessFlavour flavour) {
        mFlavour.emplace(flavour);
        net = std::make_unique<cNetworkManager>(nettest::HostOnFreePort());
        cNetworkManager::SetInstance(net.get());
        net->SetGame(&shell);
        sim = std::make_unique<Simulation>(&shell);
        sim->CreateLuaState();
        NetworkLuaProxy::Install(sim.get());
        net->SetSimulation(sim.get());
    }
    // Undoes Start backwards: the manager lets go of the simulation before that is destroyed, and
    // the global instance is cleared before the manager goes. It also runs in the middle of a test
    // and after tests without Start, hence the check of net.
    void TearDown() override {
        if (net) net->SetSimulation(nullptr);
        sim.reset();
        cNetworkManager::SetInstance(nullptr);
        net.reset();
        mFlavour.reset();
        nettest::NetworkTest::TearDown();
    }
    // Several values come back joined by commas, a nil as the word nil. A Lua error comes back as
    // its text, so a test can search the result for the message.
    std::string Eval(const std::string& expression) { return testsupport::LuaEval(sim->GetLuaState(), expression); }
    // Runs statements; their error text, empty when they ran.
    std::string Run(const std::string& chunk) {
        lua_State* L = sim->GetLuaState();
        if (luaL_dostring(L, chunk.c_str()) == 0) return std::string();
        // Copied before the pop, because the characters belong to the Lua string and may be
        // collected once it has left the stack.
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return error;
    }
    // A player of the cluster on this master world, an admin or not.
    void AddClusterPlayer(const char* userId, bool admin) {
        // The counter gives every player its own GUID: 0x1000, 0x1001 and so on. Id and admin flag
        // are set now, because the object is moved into the manager below.
        auto client = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(0x1000 + mPlayers++));
        client->SetUserID(userId);
        client->SetServerAdmin(admin);
        net->AssignClientSlot(std::move(client));
        // A slot alone covers this server. The shard manager is told as well, so that the user
        // counts as present in the cluster.
        net->GetShardManager().OnPlayerConnected(userId, RakNet::SystemAddress("127.0.0.1", 20000));
    }
    void MakeMaster() {
        // The settings have to be in place before shard mode starts and reads its role from them.
        // They are held in a member so that they outlast this helper.
        mSettings.emplace("[SHARD]\nshard_enabled = true\nis_master = true\n", "");
        net->GetShardManager().StartShardMode(false);
        ASSERT_EQ(net->GetShardManager().GetRole(), cShardManager::kMaster);
    }
    // The fixed ticks one frame of wall time runs.
    uint32_t TicksOfOneFrame() {
        const uint32_t before = sim->GetUpdateTickTime().ticks;
        // No game scripts run here: their missing update functions must not stop the clock.
        ResetLuaError();
        sim->SetTimeScale(1.0f);
        // One and a half tick lengths are enough for a whole tick even with rounding, so a running
        // world gives more than zero and a paused one exactly zero. Callers test just for that
        // difference.
        sim->FrameUpdate(kTickLength * 1.5f, false);
        return sim->GetUpdateTickTime().ticks - before;
    }

    // Declared before the manager and the simulation, which both hold a pointer to it, so it is
    // destroyed after them.
    nettest::RecordingShell shell;
    std::unique_ptr<cNetworkManager> net;
    std::unique_ptr<Simulation> sim;

private:
    std::optional<testsupport::FlavourScope> mFlavour;
    std::optional<nettest::SettingsDocuments> mSettings;
    uint64_t mPlayers = 0;
};

// A dedicated server counts as dedicated and hosting from the beginning. Being the server and the
// master simulation comes only with StartServer.
TEST_F(TheNetState, TheServersRoleBeforeAndAfterHosting) {
    Start(ProcessFlavour::DedicatedServer);
    const char* roles =
        "TheNet:GetIsServer(), TheNet:GetIsMasterSimulation(), TheNet:GetIsClient(), "
        "TheNet:IsDedicated(), TheNet:GetIsHosting()";
    EXPECT_EQ(Eval(roles), "false,false,false,true,true");
    EXPECT_EQ(Eval("TheNet:GetPlayerCount(), TheNet:GetPing(), TheNet:GetAveragePing(), TheNet:GetNetUpdates()"),
              "0,0,0,0");
    // next gives nil for an empty table but raises an error for nil, so this shows that a table is
    // returned even without a connection.
    EXPECT_EQ(Eval("next(TheNet:GetNetworkStatistics())"), "nil");

    ASSERT_TRUE(net->StartServer());
    EXPECT_EQ(Eval(roles), "true,true,false,true,true");
    EXPECT_EQ(Eval("TheNet:GetIsServerOwner()"), "true");
    EXPECT_EQ(Eval("TheNet:GetPlayerCount()"), std::to_string(net->GetPlayerCount()));
    EXPECT_EQ(Eval("TheNet:GetPing(), next(TheNet:GetNetworkStatistics())"), "0,nil");
    EXPECT_EQ(Eval("TheNet:PrintNetwork()"), "nil");
    EXPECT_EQ(Eval("TheNet:ToggleLANDebugging()"), "nil");
    // LAN debugging was off, so a single toggle has to leave it on.
    EXPECT_TRUE(net->IsLANDebugging());
}

// A client that joins tells its scripts how long nothing has come from the server and when the
// step in progress gives up on it (pinging a server: after 20 s without its answer); a process
// that joins no server tells nothing. The connection's time-out is the setting's, in seconds.
TEST_F(TheNetState, HowLongTheServerIsSilentWhileAClientJoinsIt) {
    Start(ProcessFlavour::Client);
    EXPECT_EQ(Eval("TheNet:GetTimeSinceServerHeard()"), "nil");
    EXPECT_EQ(Eval("TheNet:GetConnectionTimeout()"), "8");
    // Read at once: no pong can have come in between.
    ASSERT_TRUE(net->InitClientConnection(false, "127.0.0.1", 9, RakNet::UNASSIGNED_RAKNET_GUID, "", NetID()));
    // select(2, ...) gives everything from the second result on, and the outer parentheses cut
    // that to one value: the limit of the current step.
    EXPECT_EQ(Eval("(select(2, TheNet:GetTimeSinceServerHeard()))"), "20");
    // In a comparison the call yields its first result alone, the seconds of silence. The bound of
    // 5 leaves room for a slow machine.
    EXPECT_EQ(Eval("TheNet:GetTimeSinceServerHeard() < 5"), "true");
}

TEST_F(TheNetState, AHostCountsItsReplicationPassesAndReplicas) {
    Start(ProcessFlavour::Client);
    ASSERT_TRUE(net->StartServer());
    AddClusterPlayer("OU_guest", false);
    // Hosting may already have run passes, so the test counts from here and not from zero.
    const uint32_t before = net->GetNetworkUpdateCount();
    EXPECT_EQ(Eval("TheNet:GetNetUpdates()"), std::to_string(before));
    net->GetReplicaManager().RunPass();
    EXPECT_EQ(Eval("TheNet:GetNetUpdates()"), std::to_string(before + 1));
    net->GetReplicaManager().RunPass();
    EXPECT_EQ(Eval("TheNet:GetNetUpdates()"), std::to_string(before + 2));

    // The capture begins after the passes, so what is found in it comes from PrintNetwork.
    testsupport::LogCapture log;
    EXPECT_EQ(Eval("TheNet:PrintNetwork()"), "nil");
    // The host's own client object and its player's.
    EXPECT_TRUE(log.Contains("Number of replicas created by me 2"));
    // The guest was put straight into a slot and has no network connection, so it adds a replica
    // but no connection.
    EXPECT_TRUE(log.Contains("Number of connections 0"));
}

// The first process handed over decides the answer. The second call takes it away and supplies
// just the other one, and the client no longer counts as hosting.
TEST_F(TheNetState, AClientHostsThroughItsMasterWorldsProcess) {
    Start(ProcessFlavour::Client);
    EXPECT_EQ(Eval("TheNet:GetIsHosting()"), "false");
    net->SetDedicatedServerProcesses(std::make_unique<cDedicatedServerProcess>(), nullptr);
    EXPECT_EQ(Eval("TheNet:GetIsHosting()"), "true");
    net->SetDedicatedServerProcesses(nullptr, std::make_unique<cDedicatedServerProcess>());
    EXPECT_EQ(Eval("TheNet:GetIsHosting()"), "false");
}

TEST_F(TheNetState, FixedAnswersOfEachProgram) {
    struct Row {
        const char* call;
        const char* client;
        const char* server;
    };
    // Only the first two rows differ between the programs. The others guard answers that have to
    // stay the same in both.
    const Row rows[] = {
        {"TheNet:IsDedicated()", "false", "true"},
        {"TheNet:GetIsHosting()", "false", "true"},
        {"TheNet:IsNetOverlayEnabled()", "false", "false"},
        {"TheNet:ViewNetProfile('QU_a')", "false", "false"},
        {"TheNet:ViewNetFriends()", "false", "false"},
        {"TheNet:GetCountryCode()", "nil", "nil"},
        {"TheNet:IsDedicatedOfflineCluster()", "false", "false"},
        {"TheNet:GetLanguageCode()", "english", "english"},
        {"TheNet:IsClanIDValid('0')", "false", "false"},
    };
    // Each round needs a new manager under its own flavour. The fixture is therefore taken down
    // and the base set up again by hand, which leaves the state that the framework's own final
    // TearDown expects.
    for (ProcessFlavour flavour : {ProcessFlavour::Client, ProcessFlavour::DedicatedServer}) {
        Start(flavour);
        const bool server = flavour == ProcessFlavour::DedicatedServer;
        for (const Row& row : rows) EXPECT_EQ(Eval(row.call), server ? row.server : row.client) << row.call;
        // Only the server keeps a cloud reservation's initiator.
        EXPECT_EQ(Eval("TheNet:SetCloudServerInitiatorUserId('QU_booker')"), "QU_booker");
        // The script gets the id back in either program, so the difference can be seen in the
        // manager alone.
        EXPECT_EQ(net->GetCloudServerInitiator(), server ? "QU_booker" : "");
        TearDown();
        nettest::NetworkTest::SetUp();
    }
}

TEST_F(TheNetState, TheServerReadsItsLanguageAndClanIdsItself) {
    Start(ProcessFlavour::DedicatedServer);
    // Created after Start, so the answer shows that the language is looked up when asked and not
    // fixed when the manager is made.
    nettest::SettingsDocuments settings("[MISC]\nlanguage_code = french\n", "");
    EXPECT_EQ(Eval("TheNet:GetLanguageCode()"), "french");
    struct Case {
        const char* text;
        const char* valid;
    };
    // Digits only, and an id the store can name (ids of 32 bits).
    const Case cases[] = {
        {"'0'", "false"},
        {"'103582'", "true"},
        {"103582", "true"},
        {"'+103582'", "false"},
        {"' 103582'", "false"},
        {"'103582 '", "false"},
        {"'103582x'", "false"},
        {"'-1'", "false"},
        {"''", "false"},
        {"'4294967296'", "false"},
        {"'18446744073709551616'", "false"},
    };
    // The unquoted 103582 passes because Lua turns a number into a string. 4294967296 is 2^32, the
    // first value beyond 32 bits, and 18446744073709551616 is 2^64, which would wrap to 0 in a
    // 64-bit number, so overflow has to be noticed while parsing.
    for (const Case& c : cases) EXPECT_EQ(Eval(std::string("TheNet:IsClanIDValid(") + c.text + ")"), c.valid) << c.text;
    // A missing argument is a script error and not merely an invalid id.
    EXPECT_NE(Eval("TheNet:IsClanIDValid()").find("string expected"), std::string::npos);
}

TEST_F(TheNetState, WorldConditionsReachTheManager) {
    Start(ProcessFlavour::DedicatedServer);
    EXPECT_EQ(Eval("TheNet:SetIsClientInWorld('QU_a', true)"), "nil");
    EXPECT_EQ(Run("TheNet:SetIsClientInWorld('QU_a', true)"), "");
    EXPECT_TRUE(net->IsUserInWorld("QU_a"));
    EXPECT_EQ(Run("TheNet:SetIsClientInWorld('QU_a', false)"), "");
    EXPECT_FALSE(net->IsUserInWorld("QU_a"));

    // Ending a save that was not begun must not count as a completed one.
    EXPECT_EQ(Run("TheNet:SetIsWorldSaving(false)"), "");
    EXPECT_FALSE(net->TakeSaveCompleted());
    EXPECT_EQ(Run("TheNet:SetIsWorldResetting(true) TheNet:SetIsWorldSaving(true) TheNet:SetIsMatchStarting(true)"),
              "");
    // Three conditions set together give 7 = 1 + 2 + 4, so each has its own bit and clearing two
    // below leaves the third alone.
    EXPECT_EQ(net->GetWorldFlags(), 7);
    EXPECT_EQ(Run("TheNet:SetIsWorldSaving(false) TheNet:SetIsWorldResetting(false)"), "");
    EXPECT_EQ(net->GetWorldFlags(), cNetworkManager::kMatchStarting);
    // This time saving went from true to false, which is what reports a completed save.
    EXPECT_TRUE(net->TakeSaveCompleted());
    // The number 1 is refused and not taken as true.
    EXPECT_NE(Run("TheNet:SetIsWorldSaving(1)").find("boolean expected"), std::string::npos);
}

// Three calls in the first list give just two nils: Lua fits every call but the last to one value,
// and the last one adds as many as it returns, here none. The text passed to SetAutopaused would
// be an error if it were read.
TEST_F(TheNetState, OnlyAnAdminInTheClusterPausesTheServer) {
    Start(ProcessFlavour::DedicatedServer);
    ASSERT_TRUE(net->StartServer());
    MakeMaster();
    AddClusterPlayer("QU_player", false);

    // No admin: nothing changes, the arguments are not even read, and the world runs on.
    EXPECT_EQ(Eval("TheNet:SetServerPaused(true), TheNet:SetAutopaused('not read'), TheNet:AdvanceFrame()"), "nil,nil");
    EXPECT_FALSE(sim->IsServerPaused());
    EXPECT_FALSE(sim->IsAutoPauseEnabled());
    EXPECT_EQ(Eval("TheNet:IsServerPaused()"), "false");
    EXPECT_GT(TicksOfOneFrame(), 0u);

    // The calls name no user. It is enough that an admin is now present in the cluster for the
    // same request to take effect.
    AddClusterPlayer("QU_admin", true);
    EXPECT_EQ(Run("TheNet:SetServerPaused(true, 'maintenance')"), "");
    EXPECT_TRUE(sim->IsServerPaused());
    EXPECT_EQ(sim->GetPauseReason(), "maintenance");
    // With true as argument the question covers just a pause that was asked for, not an automatic
    // one. Here both forms agree; at the end of the test they differ.
    EXPECT_EQ(Eval("TheNet:IsServerPaused(), TheNet:IsServerPaused(true)"), "true,true");
    EXPECT_EQ(TicksOfOneFrame(), 0u);
    // Lets one frame through a paused world. The pause reads as lifted until that frame has run
    // and then returns without another call.
    EXPECT_EQ(Run("TheNet:AdvanceFrame()"), "");
    EXPECT_EQ(Eval("TheNet:IsServerPaused()"), "false");  // a single frame is about to run
    EXPECT_GT(TicksOfOneFrame(), 0u);
    EXPECT_EQ(Eval("TheNet:IsServerPaused()"), "true");

    // Allowing automatic pausing does not pause anything yet. The simulation's own SetAutoPaused
    // below puts it into effect.
    EXPECT_EQ(Run("TheNet:SetServerPaused(false) TheNet:SetAutopaused(true)"), "");
    EXPECT_FALSE(sim->IsServerPaused());
    EXPECT_TRUE(sim->IsAutoPauseEnabled());
    sim->SetAutoPaused(true);
    EXPECT_EQ(Eval("TheNet:IsServerPaused(), TheNet:IsServerPaused(true)"), "true,false");
}

// On a client the user's own client object decides. Once its admin flag is gone, the request to
// resume raises no error and simply changes nothing.
TEST_F(TheNetState, AClientAsksForItsOwnAdmission) {
    Start(ProcessFlavour::Client);
    ASSERT_TRUE(net->StartServer());  // the host's own user is its admin
    EXPECT_EQ(Eval("TheNet:SetServerPaused(true)"), "nil");
    EXPECT_TRUE(sim->IsServerPaused());
    net->GetClientObjectByUserID(GetAccountClient().GetUserID())->SetServerAdmin(false);
    EXPECT_EQ(Run("TheNet:SetServerPaused(false)"), "");
    EXPECT_TRUE(sim->IsServerPaused());
}

TEST_F(TheNetState, TheServerKeepsItsShardsSaveFolderAndOnlyServersKeepSessions) {
    Start(ProcessFlavour::DedicatedServer);
    // Cleared first, so a path found after StartServer could only have been set by that call.
    PersistentStorage::SetSavePathOverride("");
    // PRIVACY_TYPE is defined in the chunk because the game scripts that would supply it are not
    // loaded. The session path is a string where a flag would be expected, and it must not lead to
    // a save path override.
    EXPECT_EQ(Run("PRIVACY_TYPE = {FRIENDS = 1} "
                  "started = TheNet:StartServer(false, 1, {privacy_type = 0, use_legacy_session_path = 'unread'})"),
              "");
    EXPECT_TRUE(net->IsServer());
    EXPECT_EQ(PersistentStorage::GetSavePathOverride(), "");
    net->ShutdownNetwork(false);
    // Not the server any more: not even the local user's own session is written.
    EXPECT_EQ(Eval("TheNet:SerializeUserSession('" + GetAccountClient().GetUserID() + "', 'data', true)"), "false");
}

TEST_F(TheNetState, TheServerReadsItsClustersPermissionListsWhenItTakesUpTheGame) {
    testsupport::FlavourScope server(ProcessFlavour::DedicatedServer);
    // Kept in a literal of its own, since a hex escape takes in all hex digits that follow and
    // would swallow the start of the number.
    const std::string sep = "\xBA";
    // Edited on Windows: every line ends with a carriage return before its line feed.
    const std::string cluster = PersistentStorage::GetClusterFolder();
    // The older form names a user by Net ID alone, some lines with a note after it.
    WriteTextFile(cluster + "blocklist.txt",
                  "QU_banned" + sep + sep + "1700000000\r\n\r\n76561198000000001\r\n76561198000000002 spammed chat\r\n");
    WriteTextFile(cluster + "adminlist.txt", "OU_admin\r\n");
    WriteTextFile(cluster + "whitelist.txt", "QU_friend\r\nnot an id\r\n");
    // The shard's own save folder is no place for them.
    WriteTextFile(PersistentStorage::GetClientSavePath() + "adminlist.txt", "OU_shard\n");
    // A server a client started keeps them in that user's client save folder.
    WriteTextFile(PersistentStorage::GetUserStoragePath() + "client_save/adminlist.txt", "OU_owner\n");

    // A non-empty signal prefix marks a server that a client started. It moves the lists from the
    // cluster folder to the client save folder, while the shard name has no influence on them.
    struct Case {
        const char* name;
        const char* shard;
        const char* signalPrefix;
        std::vector<const char*> admins, notAdmins;
    };
    const Case cases[] = {
        {"the master", "Master", "", {"OU_admin"}, {"OU_shard", "OU_owner"}},
        {"another shard of the cluster", "Caves", "", {"OU_admin"}, {"OU_shard"}},
        {"started by a client", "Master", "GLR_Master", {"OU_owner"}, {"OU_admin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PersistentStorage::SetCurrentShard(c.shard);
        NetworkCommandLine line = nettest::HostOnFreePort();
        line.signalPrefix = c.signalPrefix;
        cNetworkManager manager(line);
        // The constructor reads no list. They are loaded by SetGame, so the same admin is unknown
        // here and known two lines later.
        EXPECT_FALSE(manager.IsAdminListed(c.admins[0]));
        manager.SetGame(&shell);
        for (const char* admin : c.admins) EXPECT_TRUE(manager.IsAdminListed(admin)) << admin;
        for (const char* other : c.notAdmins) EXPECT_FALSE(manager.IsAdminListed(other)) << other;
        // The client save folder got an admin list only, so the checks of the other two lists
        // apply to the cluster folder.
        if (*c.signalPrefix) continue;
        EXPECT_TRUE(manager.IsBlockListed("QU_banned"));
        // The older lines have to survive the blank line before them, and the second also the note
        // after its id.
        for (const uint64_t steamId : {76561198000000001ull, 76561198000000002ull}) {
            NetID old;
            old.SetSteamID(steamId);
            EXPECT_TRUE(manager.IsNetIDBlockListed(old)) << steamId;
        }
        EXPECT_TRUE(manager.IsWhiteListed("QU_friend"));
        EXPECT_FALSE(manager.IsWhiteListed("not an id"));
        // The carriage return must be stripped from the stored id and not kept as part of it.
        EXPECT_FALSE(manager.IsWhiteListed("QU_friend\r"));
    }

    // Missing files leave the lists empty.
    PersistentStorage::SetCurrentShard("Master");
    // Nothing was written for this cluster, so the entries of the first one must not show up here.
    PersistentStorage::SetCurrentCluster("Cluster_9");
    cNetworkManager fresh(nettest::HostOnFreePort());
    fresh.SetGame(&shell);
    EXPECT_FALSE(fresh.IsAdminListed("OU_admin"));
    EXPECT_FALSE(fresh.IsBlockListed("QU_banned"));
}

// What a server writes to its lists it reads back from the same folder, and from no other: the
// cluster's for a stand-alone server, the user's client save folder for one a client started.
TEST_F(TheNetState, TheServersListWritesGoWhereItReadsThem) {
    testsupport::FlavourScope server(ProcessFlavour::DedicatedServer);
    const std::string cluster = PersistentStorage::GetClusterFolder();
    const std::string clientSave = PersistentStorage::GetUserStoragePath() + "client_save/";
    const struct {
        const char* name;
        const char* signalPrefix;
        std::string folder, other;
    } cases[] = {
        {"stand-alone", "", cluster, clientSave},
        {"started by a client", "GLR_Master", clientSave, cluster},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are emptied for each case, because files left by the first would spoil the
        // checks of where the second one writes.
        for (const std::string& folder : {cluster, clientSave})
            for (const char* file : {"blocklist.txt", "adminlist.txt", "whitelist.txt"})
                std::filesystem::remove(folder + file);
        NetworkCommandLine line = nettest::HostOnFreePort();
        line.signalPrefix = c.signalPrefix;
        {
            // Lives in its own block, so it is gone before the reader starts on the same port and
            // the reader can know only what is on disk.
            cNetworkManager writer(line);
            writer.SetGame(&shell);
            writer.AddToWhiteList("QU_friend");
            writer.BanUser("QU_banned", 0.0f, false);
        }
        // Written by hand because this test bans and whitelists through the manager but adds no
        // admin that way. It shows that the admin list is read from the same folder.
        WriteTextFile(c.folder + "adminlist.txt", "OU_admin\n");
        for (const char* file : {"blocklist.txt", "whitelist.txt"}) {
            EXPECT_TRUE(std::filesystem::exists(c.folder + file)) << file;
            EXPECT_FALSE(std::filesystem::exists(c.other + file)) << file;
        }
        cNetworkManager reader(line);
        reader.SetGame(&shell);
        EXPECT_TRUE(reader.IsBlockListed("QU_banned"));
        EXPECT_TRUE(reader.IsWhiteListed("QU_friend"));
        EXPECT_TRUE(reader.IsAdminListed("OU_admin"));
    }
}

}  // namespace

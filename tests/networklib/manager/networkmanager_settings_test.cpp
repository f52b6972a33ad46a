// The host's settings as cluster.ini, server.ini and the command line give them, and the setters
// that write them back.
#include <gtest/gtest.h>

#include "../network_fixture.h"

using nettest::SettingsDocuments;
using NetworkSettings = nettest::NetworkTest;

namespace {

// A missing, zero or negative rate falls back to 15, while a positive one is held between 10 and
// 60: 5 is raised to 10, 100 is lowered to 60, and 20 stays as it is.
TEST_F(NetworkSettings, TheTickRateIsReadAndClamped) {
    const struct {
        const char* line;
        int32_t rate;
    } cases[] = {{"", 15},
                 {"tick_rate = 0\n", 15},
                 {"tick_rate = 5\n", 10},
                 {"tick_rate = 100\n", 60},
                 {"tick_rate = 20\n", 20},
                 {"tick_rate = -3\n", 15}};
    for (const auto& c : cases) {
        SettingsDocuments documents(std::string("[NETWORK]\n") + c.line, "");
        cNetworkManager net;
        EXPECT_EQ(net.GetTickRate(), c.rate) << c.line;
    }
    // With 20 in the document and 30 on the command line, the manager reports 30, so the command
    // line wins.
    SettingsDocuments documents("[NETWORK]\ntick_rate = 20\n", "");
    NetworkCommandLine line;
    line.tick = 30;
    EXPECT_EQ(cNetworkManager(line).GetTickRate(), 30);
}

// Reading normalises as it goes: 100 players are capped to 64, "TRUE" counts as true, the game
// mode is lowercased, the text "abc" yields a time-out of 0, and the cluster name loses its outer
// spaces but keeps the inner one.
TEST_F(NetworkSettings, NumbersFromTheDocumentsTheCommandLineAndTheCap) {
    SettingsDocuments documents(
        "[GAMEPLAY]\nmax_players = 100\npvp = TRUE\ngame_mode = EmberPit\n[NETWORK]\nidle_timeout = 0\n"
        "connection_timeout = abc\nwhitelist_slots = 2\ncluster_name =   Spaced Name  \n",
        "[NETWORK]\nserver_port = 11000\n[ACCOUNT]\nencode_user_path = true\n");
    cNetworkManager net;
    EXPECT_EQ(net.GetMaxPlayers(), 64);
    EXPECT_TRUE(net.GetPvp());
    EXPECT_EQ(net.GetGameMode(), "emberpit");
    EXPECT_EQ(net.GetIdleTimeout(), 0.0f);  // no idle kicks
    EXPECT_EQ(net.GetConnectionTimeout(), 0);
    EXPECT_EQ(net.GetWhitelistSlots(), 2);
    EXPECT_EQ(net.GetServerPort(), 11000);
    EXPECT_TRUE(net.GetEncodeUserPath());
    EXPECT_EQ(net.GetDefaultServerName(), "Spaced Name");

    // The same documents still apply here, so 8 and 12345 have to displace the 100 players and
    // port 11000 written in them.
    NetworkCommandLine line;
    line.players = 8;
    line.port = 12345;
    cNetworkManager overridden(line);
    EXPECT_EQ(overridden.GetMaxPlayers(), 8);
    EXPECT_EQ(overridden.GetServerPort(), 12345);
}

TEST_F(NetworkSettings, WithoutTheDocumentsEncodedUserPathsAreOnAndNamesStayUnwritten) {
    cNetworkManager net;
    EXPECT_TRUE(net.GetEncodeUserPath());
    EXPECT_EQ(net.GetMaxPlayers(), 16);
    EXPECT_EQ(net.GetDefaultServerName(), "");
    // Zero is not kept as a player count: the default reads 4 afterwards, neither 0 nor the 16
    // reported before the call.
    net.AssignMaxPlayers(0);
    EXPECT_EQ(net.GetDefaultMaxPlayers(), 4);
}

TEST_F(NetworkSettings, SettersWriteAChangedValueBack) {
    SettingsDocuments documents("[GAMEPLAY]\npvp = false\n", "");
    cNetworkManager net;
    net.SetPvp(true);
    // This value is replaced by the next call, so only the second game mode is looked for in the
    // document.
    net.SetDefaultGameMode("  MIREFEAST\t");
    // An ini value sits on one line, so the inner line break is stored as a space; the capitals
    // are kept, though GetGameMode gives a mode read from the document in lower case.
    net.SetDefaultGameMode("My\nMode");
    net.SetDefaultMaxPlayers(12);
    net.SetDefaultServerDescription("\tAbout us \r\n");
    IniFile& cluster = documents.Cluster();
    EXPECT_STREQ(cluster.GetValue("GAMEPLAY", "pvp", ""), "true");
    EXPECT_STREQ(cluster.GetValue("GAMEPLAY", "game_mode", ""), "My Mode");
    EXPECT_STREQ(cluster.GetValue("GAMEPLAY", "max_players", ""), "12");
    EXPECT_STREQ(cluster.GetValue("NETWORK", "cluster_description", ""), "About us");
    net.SetServerPlaystyle("Relaxed");
    EXPECT_EQ(net.GetServerPlaystyle(), "relaxed");
}

TEST_F(NetworkSettings, ClanIdsBecomeGroupIdsOrAreRefused) {
    testsupport::LogCapture log;
    EXPECT_EQ(cNetworkManager::ClanIDToSteamID(0), 0u);
    EXPECT_EQ(cNetworkManager::ClanIDToSteamID(5), 5u | 0x0170000000000000ull);
    // 0x100000000 is the first value too large for 32 bits; it yields 0 and is logged in decimal,
    // as 4294967296.
    EXPECT_EQ(cNetworkManager::ClanIDToSteamID(0x100000000ull), 0u);
    EXPECT_TRUE(log.Contains("Invalid clan ID: 4294967296"));
    SettingsDocuments documents("[STEAM]\nsteam_group_id = 5\nsteam_group_only = true\n", "");
    cNetworkManager net;
    EXPECT_EQ(net.GetClanID().GetSteamID(), 5u | 0x0170000000000000ull);
    EXPECT_TRUE(net.GetClanOnly());
    net.SetDefaultClanInfo(0, true, true);  // the flags count only with a clan
    EXPECT_FALSE(net.GetClanOnly());
    // Clearing the clan writes an explicit "0" over the 5, so the old group does not stay in the
    // document.
    EXPECT_STREQ(documents.Cluster().GetValue("STEAM", "steam_group_id", ""), "0");
}

TEST_F(NetworkSettings, ALanOnlyServerOnAPortOutsideItsRangeMovesTo10999) {
    SettingsDocuments documents("[NETWORK]\nlan_only_cluster = true\n", "[NETWORK]\nserver_port = 12000\n");
    testsupport::LogCapture log;  // outlives the manager, whose network thread may still log
    cNetworkManager net;
    // Port 12000 lies above the LAN range's upper end of 11018, so by the time this call returns
    // the port is 10999, inside the range.
    net.StartServer();
    EXPECT_EQ(net.GetServerPort(), 10999);
    EXPECT_TRUE(log.Contains("[Warning] Invalid port selection: 12000"));
    EXPECT_TRUE(log.Contains("LAN only servers must use a port in the range of [10998, 11018]"));
    EXPECT_TRUE(log.Contains("Setting server port to : 10999"));
    EXPECT_EQ(log.Count(std::string(62, '*')), 2u);
    net.ShutdownNetwork(false);
}

}  // namespace

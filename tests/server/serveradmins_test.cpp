// Who may pause, command and ban on an offline dedicated server, as processes: the server's game
// server checks the store tickets of the clients of tools/netgame that signed in to the local
// store, so a user on the cluster's admin list is an admin as that store user, and the same user
// id only claimed by a client without a store is nobody's admin.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "server/hosting_install.h"
#include "server/netgame_client.h"
#include "server/server_process.h"
#include "support/test_support.h"

namespace serveradminstest {
namespace {

using namespace servertest;

constexpr const char* kAdmin = "77000000000000011";
constexpr const char* kPlayer = "77000000000000012";

std::string UserId(const char* storeId) { return std::string("OU_") + storeId; }

// The local store: a world of two users with a secret, a registry folder for the game server and
// the users' networking, and the settings a client signs each user in with.
class LocalStore {
public:
    LocalStore() {
        std::filesystem::create_directories(mDir.Sub("registry"));
        const std::string world = "secret = admin-test-secret\nregistry = " + mDir.Sub("registry") + "\n[USER." +
                                  kAdmin + "]\nname = Ada\n[USER." + kPlayer + "]\nname = Bo\n";
        mWorld = mDir.Write("world.ini", "[STORE]\n" + world);
        mGameServer = mDir.Write("gameserver.ini", "[GAMESERVER]\nregistry = " + mDir.Sub("registry") + "\n");
        for (const char* user : {kAdmin, kPlayer})
            mDir.Write(std::string(user) + ".ini", std::string("[STORE]\nuser = ") + user + "\n" + world);
    }
    // What the server's environment names: the game server's settings and the world that checks
    // the tickets.
    std::vector<std::string> ServerEnvironment() const {
        return {"GLR_STORE_GAMESERVER_SETTINGS=" + mGameServer, "GLR_STORE_SETTINGS=" + mWorld};
    }
    std::string UserSettings(const char* storeId) const { return mDir.Sub(std::string(storeId) + ".ini"); }

private:
    testsupport::TempDir mDir;
    std::string mWorld;
    std::string mGameServer;
};

std::string Report(const NetgameClient& client) { return testsupport::ReadFile(client.Path()); }

TEST(ServerAdmins, AnAdminListedStoreUserPausesCommandsAndBansAndAClaimOfItsIdDoesNoneOfIt) {
    HostingInstall install;
    testsupport::TempDir root;
    root.Write("Gloamreach/Cluster_1/cluster.ini", "[GAMEPLAY]\nmax_players = 6\n[NETWORK]\noffline_cluster = true\n");
    root.Write("Gloamreach/Cluster_1/Master/server.ini", "[NETWORK]\nserver_port = 0\n");
    root.Write("Gloamreach/Cluster_1/adminlist.txt", UserId(kAdmin) + "\n");
    LocalStore store;
    ServerProcess server(root, {"-offline", "-bind_ip", "127.0.0.1"}, store.ServerEnvironment(), install.Program());
    ASSERT_TRUE(WaitUntil([&] { return server.LogHas("[hosting] hosting offline") || server.Exited(); }))
        << server.Output();
    ASSERT_TRUE(server.LogHas("[Steam] SteamGameServer_Init success")) << server.Log();
    const unsigned short port = HostedPort(server);
    ASSERT_NE(port, 0) << server.Log();

    NetgameClient player(port, "", store.UserSettings(kPlayer));
    ASSERT_TRUE(player.WaitFor("state 6")) << Report(player) << server.Log();

    // The admin's user id claimed by a client without a store: admitted, with no right at all. Its
    // requests come in order; the last one's refusal means all three were seen.
    {
        NetgameClient claim(port, kAdmin);
        ASSERT_TRUE(claim.WaitFor("state 6")) << Report(claim) << server.Log();
        claim.Command("pause");
        claim.Command("ban " + UserId(kPlayer));
        claim.Command("remote print('[hosting] remote by the claim')");
        ASSERT_TRUE(WaitUntil([&] {
            return server.LogHas("User [" + UserId(kAdmin) + "] with insufficient authority attempted RemoteExecution");
        })) << server.Log();
        EXPECT_TRUE(server.LogHas("Received server pause request from invalid admin"));
        EXPECT_FALSE(server.LogHas("[hosting] paused by"));
        EXPECT_FALSE(server.LogHas("[hosting] remote by the claim"));
        EXPECT_FALSE(server.LogHas("[Ban]"));
        claim.Command("quit");
        ASSERT_TRUE(WaitUntil([&] { return server.LogHas("[hosting] left " + UserId(kAdmin)); })) << server.Log();
    }
    EXPECT_FALSE(player.HasPrefix("event "));

    // The same user signed in to the store: its ticket proves it, and the list makes it an admin.
    NetgameClient admin(port, "", store.UserSettings(kAdmin));
    ASSERT_TRUE(admin.WaitFor("state 6")) << Report(admin) << server.Log();
    admin.Command("pause");
    admin.Command("remote print('[hosting] remote by the admin')");
    admin.Command("ban " + UserId(kPlayer));
    EXPECT_TRUE(WaitUntil([&] { return server.LogHas("[hosting] paused by netgame"); })) << server.Log();
    EXPECT_TRUE(WaitUntil([&] { return server.LogHas("[hosting] remote by the admin"); })) << server.Log();
    EXPECT_TRUE(WaitUntil([&] { return server.LogHas("[Ban] (" + UserId(kAdmin) + ")"); })) << server.Log();
    EXPECT_FALSE(player.WaitForLine("event ID_GLR_USER_BANNED", std::chrono::seconds(120)).empty()) << Report(player);
    EXPECT_NE(testsupport::ReadFile(root.Sub("Gloamreach/Cluster_1/blocklist.txt")).find(UserId(kPlayer)),
              std::string::npos);
    EXPECT_FALSE(server.LogHas("LUA ERROR")) << server.Log();
    EXPECT_FALSE(admin.HasPrefix("scripterror")) << Report(admin);
}

}  // namespace
}  // namespace serveradminstest

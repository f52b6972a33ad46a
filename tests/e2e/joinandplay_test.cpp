// A headless client joins the dedicated server over the loopback: it is admitted offline, loads
// the server's world, sees the server's stones move, asks the server for its tick, reads the
// values the server gave its player in the players' listing and leaves; the server keeps the
// player's record and finds it again after a restart.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "programrun.h"

namespace e2e {
namespace {

constexpr int kStones = 5;

// The first group of the pattern's last match in the text, or "".
std::string LastMatch(const std::string& text, const std::string& pattern) {
    const std::regex expression(pattern);
    std::string found;
    for (std::sregex_iterator it(text.begin(), text.end(), expression), end; it != end; ++it) found = (*it)[1];
    return found;
}

TEST(JoinAndPlay, AClientJoinsSeesTheStonesAsksTheTickReadsItsListingAndLeaves) {
    testsupport::TempDir serverRoot;
    WriteSampleSettings(serverRoot,
                        "scripted_entities = " + std::to_string(kStones) + "\nsave_interval = 600\nworld_size = 64\n",
                        true);
    std::string user;
    std::string session;
    {
        ServerRun server(serverRoot, {"-offline", "-bind_ip", "127.0.0.1", "-cloudserver_os_bind_port"});
        ASSERT_TRUE(server.WaitForLog("the world is ready")) << server.Log();
        const std::string port = LastMatch(server.Log(), R"(Server Started on port: (\d+))");
        ASSERT_FALSE(port.empty());
        ASSERT_NE(port, "0");
        ASSERT_NE(port, "10999");  // the system chose it, not the shard's settings

        testsupport::TempDir clientRoot;
        WriteClientSampleSettings(clientRoot, "join = 127.0.0.1:" + port + "\nleave_when_done = true\n");
        ClientRun client(clientRoot);
        EXPECT_EQ(client.WaitForExit(), 0) << client.Log();
        const std::string seen = client.Log();
        ExpectCleanScripts(seen);
        EXPECT_NE(seen.find("[multiplayer] loading state 4"), std::string::npos) << seen;
        const std::smatch stones = [&] {
            std::smatch match;
            std::regex_search(seen, match, std::regex(R"(the client sees (\d+) stones, (\d+) of them moved)"));
            return match;
        }();
        ASSERT_EQ(stones.size(), 3u) << seen << server.Log();
        EXPECT_GE(std::stoi(stones[1]), kStones);
        EXPECT_GT(std::stoi(stones[2]), 0);
        const std::string tick = LastMatch(seen, R"(the server's tick is (\d+))");
        ASSERT_FALSE(tick.empty()) << seen << server.Log();
        EXPECT_NE(seen.find("the client leaves: done"), std::string::npos);
        // The offline admission: the authentication message is its identifier alone.
        EXPECT_NE(seen.find("SendAuthenticationBlob sent 1 byte(s)"), std::string::npos) << seen;

        // Admitted offline as a player without rights; its tick question answered with the tick.
        user = LastMatch(server.Log(), R"(ClientAuthenticationComplete: (\S+))");
        ASSERT_FALSE(user.empty()) << server.Log();
        EXPECT_NE(server.Log().find(user + " asks for the tick: " + tick), std::string::npos) << server.Log();

        // The listing reaches the client through the players' replication: the server set the
        // player's age (its first visit) and its watching flag on the watcher's Network; the
        // dedicated server's own entry is not listed.
        EXPECT_NE(seen.find("the listing shows 1 player\n"), std::string::npos) << seen;
        EXPECT_NE(seen.find("listed " + user + " (me): age 1, watching true, admin false"), std::string::npos) << seen;
        EXPECT_TRUE(server.WaitForLog("ClientDisconnected: " + user)) << server.Log();

        server.Stop();
        EXPECT_EQ(server.WaitForExit(), 0);
        session = LastMatch(server.Log(), R"(saved snapshot \d+ of session (\w+) \(shutdown\): .*, 1 player\n)");
        EXPECT_FALSE(session.empty()) << server.Log();
        ExpectCleanScripts(server.Log());
    }
    // The player's record is found again with the resumed world.
    ServerRun again(serverRoot, {"-offline", "-bind_ip", "127.0.0.1", "-cloudserver_os_bind_port"});
    ASSERT_TRUE(again.WaitForLog("the world is ready")) << again.Log();
    EXPECT_TRUE(std::regex_search(again.Log(), std::regex("player " + user + ": session/" + session + "/\\S+/\\d{10}")))
        << again.Log();
    again.WriteLine("c_shutdown()");
    EXPECT_EQ(again.WaitForExit(), 0);
}

}  // namespace
}  // namespace e2e

// A headless client joins the dedicated server over the loopback: it is admitted offline, loads
// the server's world, sees the server's stones move, asks the server for its tick, reads the
// values the server gave its player in the players' listing and leaves; the server keeps the
// player's record and finds it again after a restart. Two players see each other's figures walk,
// a leaving player's figure goes, and a client whose server goes away says why and fails.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "programrun.h"
#include "transport/delay_relay.h"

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
        // player's age (its first visit) and its watching flag on the figure's Network; the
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

std::string Port(const ServerRun& server) { return LastMatch(server.Log(), R"(Server Started on port: (\d+))"); }

// A headless client of a store user of its own (so that clients on one machine are different
// players) joining the port with the sample's settings lines.
std::unique_ptr<ClientRun> Join(const testsupport::TempDir& root, const std::string& port, int user,
                                const std::string& lines) {
    const std::string id = std::to_string(76561190000000000ULL + user);
    const std::string store = root.Write("store.ini", "[STORE]\nuser = " + id + "\n[USER." + id + "]\nname = camper" +
                                                          std::to_string(user) + "\n");
    WriteClientSampleSettings(root, "join = 127.0.0.1:" + port + "\n" + lines);
    ::setenv("GLR_STORE_SETTINGS", store.c_str(), 1);
    auto client = std::make_unique<ClientRun>(root);
    ::unsetenv("GLR_STORE_SETTINGS");
    return client;
}

// "the client sees ..." of a client's log: the players' figures it saw and how many moved.
std::pair<int, int> FiguresSeen(const std::string& log) {
    std::smatch match;
    if (!std::regex_search(log, match, std::regex(R"((\d+) players' figures, (\d+) of them moved)"))) return {-1, -1};
    return {std::stoi(match[1]), std::stoi(match[2])};
}

// How many times the text stands in the log.
size_t Count(const std::string& log, const std::string& text) {
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

// Each player is a figure with a place of its own by the fire, walking there by itself: a second
// player sees both figures move. The server walks a figure only where there is ground: steered
// from the world's last ground into the sea, it stays on the shore. A player whose game crashed
// and starts again at once finds the server still holding its last connection: its client says so
// and tries again by itself until the server lets go (here the server's time-out is long, so the
// restart always comes within it); a second game of a player who is still there is told so at once.
// A player that leaves takes its figure along, so the next one to come sees only its own. Joins and
// the start log no missing animation and no refused spawn.
TEST(JoinAndPlay, TwoPlayersSeeEachOtherWalkACrashedPlayerComesBackAndALeavingPlayersFigureGoes) {
    testsupport::TempDir serverRoot;
    WriteSampleSettings(serverRoot, "scripted_entities = 5\nworld_size = 64\n");
    serverRoot.Write("Gloamreach/Cluster_1/cluster.ini", "[NETWORK]\nconnection_timeout = 30000\n");
    ServerRun server(serverRoot, {"-offline", "-bind_ip", "127.0.0.1", "-cloudserver_os_bind_port"});
    ASSERT_TRUE(server.WaitForLog("the world is ready")) << server.Log();
    const std::string port = Port(server);

    testsupport::TempDir firstRoot, secondRoot, thirdRoot, againRoot;
    auto first = Join(firstRoot, port, 1, "");
    ASSERT_TRUE(first->WaitForLog("the client stays")) << first->Log() << server.Log();
    {
        // A second game of the first player, while the first still plays: the server hears the
        // first answer, and the second game is told at once, with no tries.
        const auto again = Join(againRoot, port, 1, "");
        ASSERT_TRUE(again->WaitForLog("the game ends in 5 seconds: ")) << again->Log() << server.Log();
        EXPECT_TRUE(again->LogHas("the game ends in 5 seconds: Another game of this player is on the server."))
            << again->Log();
        EXPECT_FALSE(again->LogHas(" / Trying again for ")) << again->Log();
        EXPECT_TRUE(server.LogHas("rejecting incoming connection.")) << server.Log();
        again->Kill();
    }
    {
        const auto second = Join(secondRoot, port, 2, "leave_when_done = true\n");
        EXPECT_EQ(second->WaitForExit(), 0) << second->Log();
        EXPECT_EQ(FiguresSeen(second->Log()), std::make_pair(2, 2)) << second->Log();
        ExpectCleanScripts(second->Log());
    }
    const std::string log = server.Log();
    const std::string firstUser = LastMatch(log, R"(ClientAuthenticationComplete: (\S+))");
    std::regex placed(R"((\S+) walks to place (\d+) by the fire)");
    std::set<std::string> places;
    for (std::sregex_iterator it(log.begin(), log.end(), placed), end; it != end; ++it) places.insert((*it)[2]);
    EXPECT_EQ(places.size(), 2u) << log;

    // The first player's figure set down on the east-most ground of its row and steered east.
    server.WriteLine(
        "local e = RurIze:FindFirstEntityWithTag('player') local x = 1000 "
        "while x > 0 and not Walk.IsGround(x, 0) do x = x - 1 end "
        "e.Entity:AddTransform():SetPosition(x - 0.5, 0, 0) HandleRPC(e.userid, 0, 22, {1, 0}) "
        "print('the figure walks east from ' .. x)");
    ASSERT_TRUE(server.WaitForLog("the figure walks east from ")) << server.Log();
    // Three seconds of the server's time: twelve world units at the walking pace.
    const size_t ticks = Count(server.Log(), ": the fire is ");
    ASSERT_TRUE(WaitFor([&] { return Count(server.Log(), ": the fire is ") >= ticks + 3; })) << server.Log();
    server.WriteLine(
        "local x, y, z = RurIze:FindFirstEntityWithTag('player').Entity:AddTransform():GetWorldPosition() "
        "print(string.format('the figure stands at %.1f on ground: %s', x, tostring(Walk.IsGround(x, z))))");
    ASSERT_TRUE(server.WaitForLog("the figure stands at ")) << server.Log();
    EXPECT_EQ(server.LogLineAfter("on ground: "), "true") << server.Log();

    // The second player's admission changed nothing of the first's loading.
    EXPECT_EQ(Count(first->Log(), "[multiplayer] loading state 4"), 1u) << first->Log();
    first->Kill();
    first.reset();
    first = Join(firstRoot, port, 1, "");
    EXPECT_TRUE(first->WaitForLog("the client stays")) << first->Log() << server.Log();
    EXPECT_TRUE(server.LogHas("terminating existing and incoming connections.")) << server.Log();
    EXPECT_TRUE(first->LogHas(" / Trying again for ")) << first->Log();
    first->Stop();
    EXPECT_EQ(first->WaitForExit(), 0) << first->Log();
    ExpectCleanScripts(first->Log());
    // The second player, the crashed game and the first player's second game.
    ASSERT_TRUE(WaitFor([&] { return Count(server.Log(), " left the camp") >= 3; })) << server.Log();
    const auto third = Join(thirdRoot, port, 3, "leave_when_done = true\n");
    EXPECT_EQ(third->WaitForExit(), 0) << third->Log();
    EXPECT_EQ(FiguresSeen(third->Log()).first, 1) << third->Log();

    server.Stop();
    EXPECT_EQ(server.WaitForExit(), 0);
    for (const char* noise : {"Could not find anim", "Invalid spawn request", "Script error"})
        EXPECT_EQ(server.Log().find(noise), std::string::npos) << noise << "\n" << server.Log();
}

// A client whose server goes away, or never answers, says why and ends with a failure status
// (a player who is done ends with 0, above). While no server answers, the player reads which
// server it looks for, and after a couple of seconds that nothing has come and when the client
// gives up. A server that comes up a few seconds after its client began to look is still found
// and joined: here a relay carries nothing to and from it for the first three seconds, so that
// the time the server takes to start (long under the sanitizers) plays no part.
// The server tells a player its tick by itself (a console line) from the moment it is admitted,
// twice a second, while the player's thin line is still bringing the world: each call is only
// told, and the join goes on from where it is to the stones and the player's own question.
TEST(JoinAndPlay, RemoteCallsDuringTheWorldsDownloadLeaveTheJoinGoingOn) {
    testsupport::TempDir serverRoot, clientRoot;
    WriteSampleSettings(serverRoot, "scripted_entities = 3\nsave_interval = 600\nworld_size = 64\n");
    ServerRun server(serverRoot, {"-offline", "-bind_ip", "127.0.0.1", "-cloudserver_os_bind_port"});
    ASSERT_TRUE(server.WaitForLog("the world is ready")) << server.Log();
    peertest::DelayRelay line(std::stoi(Port(server)), peertest::LineShape{std::chrono::milliseconds(20), 60000, 32 * 1024});
    const auto client = Join(clientRoot, std::to_string(line.Port()), 1, "leave_when_done = true\n");
    ASSERT_TRUE(server.WaitForLog("ClientAuthenticationComplete: ")) << server.Log();
    const std::string user = LastMatch(server.Log(), R"(ClientAuthenticationComplete: (\S+))");
    const auto callsEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!client->LogHas("the client sees") && !client->Exited() && std::chrono::steady_clock::now() < callsEnd) {
        server.WriteLine("TheNet:SendRPCToClient(21, \"" + user + "\", 1)");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(client->WaitForExit(), 0) << client->Log();
    const std::string seen = client->Log();
    // A call came before the world was loaded.
    const size_t told = seen.find("the server's tick is 1");
    ASSERT_NE(told, std::string::npos) << seen;
    EXPECT_LT(told, seen.find("Waiting for this player's figure")) << seen;
    EXPECT_TRUE(std::regex_search(seen, std::regex(R"(the client sees \d+ stones)"))) << seen;
    EXPECT_TRUE(server.LogHas(user + " asks for the tick: ")) << server.Log();
    EXPECT_NE(seen.find("the client leaves: done"), std::string::npos) << seen;
    ExpectCleanScripts(seen);
}

TEST(JoinAndPlay, AClientThatLosesItsServerSaysWhyAndFails) {
    struct Case {
        const char* what;
        bool serverRuns;
        const char* said;
    };
    for (const Case& c : {Case{"the server comes late and stops", true, "The server closed the connection."},
                          Case{"no server on the port", false, "The server did not answer."}}) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir serverRoot, clientRoot;
        std::unique_ptr<ServerRun> server;
        std::unique_ptr<peertest::DelayRelay> relay;
        std::string port;
        if (c.serverRuns) {
            WriteSampleSettings(serverRoot, "scripted_entities = 3\nworld_size = 64\n");
            server = std::make_unique<ServerRun>(
                serverRoot, std::vector<std::string>{"-offline", "-bind_ip", "127.0.0.1", "-cloudserver_os_bind_port"});
            ASSERT_TRUE(server->WaitForLog("the world is ready")) << server->Log();
            relay = std::make_unique<peertest::DelayRelay>(std::stoi(Port(*server)), std::chrono::milliseconds(0));
            relay->Cut();
            port = std::to_string(relay->Port());
        } else {
            const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(address);
            ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
            ASSERT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
            ::close(socket);
            port = std::to_string(ntohs(address.sin_port));
        }
        const auto client = Join(clientRoot, port, 1, "");
        if (server) {
            ASSERT_TRUE(client->WaitForLog("Looking for the server")) << client->Log();
            std::this_thread::sleep_for(std::chrono::seconds(3));
            relay->Cut(false);
            ASSERT_TRUE(client->WaitForLog("the client stays")) << client->Log();
            server->Stop();
            EXPECT_EQ(server->WaitForExit(), 0);
        }
        EXPECT_EQ(client->WaitForExit(), 1) << client->Log();
        EXPECT_TRUE(client->LogHas(std::string("the game ends in 5 seconds: ") + c.said)) << client->Log();
        if (!server) {
            const std::string log = client->Log();
            std::smatch waiting;
            ASSERT_TRUE(std::regex_search(
                log, waiting,
                std::regex("on screen: Joining 127\\.0\\.0\\.1:" + port +
                           R"( / Looking for the server\.\.\. / Nothing has come from the )"
                           R"(server for [23] s; the connection gives up after 20 s of silence\.)")))
                << log;
            EXPECT_LT(static_cast<size_t>(waiting.position(0)), log.find("the game ends")) << log;
        }
        ExpectCleanScripts(client->Log());
    }
}

}  // namespace
}  // namespace e2e

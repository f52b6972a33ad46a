// The dedicated server on the sample world against strangers and rule-breaking clients of the
// test, built on the transport: floods of links that never come up, links that never introduce
// themselves, a remote call of 30 MB, identifiers no client may send, a join naming a player who
// is there, a name that would forge a log line, oversized datagrams and pings by the thousand,
// a thousand wrong passwords, floods of chat lines, voice packets and broken pause requests, and
// download requests before the introduction. After each the server keeps serving a player who
// asks it its tick and well-behaved clients who join, and its logs grow by a few lines; at the
// end it exits 0 on SIGTERM with its snapshot saved. One server run serves every case: starting
// the sample is the slow part.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "networklib/messages/networkmessagechannel.h"
#include "networklib/listings/serverlisting.h"
#include "server/server_process.h"
#include "server/test_client.h"
#include "support/test_support.h"
#include "systemlib/peerlog.h"
#include "transport/filelisttransfer.h"
#include "transport/offlinemessages.h"
#include "transport/unanswered_links.h"

namespace {

using namespace servertest;
using RakNet::BitStream;

constexpr const char* kPassword = "pw";

// The server's resident memory in kB, from its status file.
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The players the server's listing counts, as an unconnected ping answers it.
int ListedPlayers(unsigned short port) {
    peertest::TestPeer pinger;
    int connected = -1;
    peertest::Eventually([&] {
        peertest::Received pong;
        if (!pinger.peer.Ping("127.0.0.1", port, false) ||
            !pinger.WaitFor(RakNet::ID_UNCONNECTED_PONG, &pong, std::chrono::seconds(1)))
            return false;
        cServerListing listing;
        BitStream in =
            BitStream::ReadOnlyView(pong.bytes.data() + 9, static_cast<RakNet::BitSize_t>(pong.bytes.size() - 9) * 8);
        if (!listing.Deserialize(in)) return false;
        connected = listing.connected;
        return true;
    });
    return connected;
}

size_t LogLines(const ServerProcess& server) { return Count(server.Log(), "\n"); }

std::string ChatLog(const testsupport::TempDir& root) {
    return testsupport::ReadFile(root.Sub("Gloamreach/Cluster_1/Master/server_chat_log.txt"));
}

TEST(HostileClients, TheServerRefusesThemCheaplyAndKeepsServing) {
    testsupport::TempDir root;
    root.Write("Gloamreach/Cluster_1/cluster.ini",
               "[GAMEPLAY]\nmax_players = 7\npause_when_empty = true\n"
               "[NETWORK]\ncluster_name = Hostile Fixture\ncluster_password = pw\n"
               "connection_timeout = 4000\noffline_cluster = true\n");
    root.Write("Gloamreach/Cluster_1/Master/server.ini", "[NETWORK]\nserver_port = 0\n");
    ServerProcess server(root, {"-offline", "-bind_ip", "127.0.0.1"});
    const unsigned short port = ReadyPort(server);
    ASSERT_NE(port, 0) << server.Log() << server.Output();

    // A player who asks the tick throughout.
    TestClient ticking;
    ASSERT_TRUE(ticking.Join(port, kPassword, "OU_101")) << server.Log();
    ASSERT_TRUE(ticking.AskTick()) << server.Log();

    {
        SCOPED_TRACE("600 attempts a second from eight sockets of one address, each holding a link on its way up");
        peertest::OwnedSourceRequests flood({"127.0.0.2"}, 8, port, 600, peertest::OwnedSourceRequests::Hold::kLinks, kPassword);
        ASSERT_TRUE(WaitUntil([&] { return server.LogHas("unanswered links from 127.0.0.2"); }));
        TestClient arriving;
        EXPECT_TRUE(arriving.Join(port, kPassword, "OU_102"));
        EXPECT_TRUE(ticking.AskTick());
    }
    {
        SCOPED_TRACE("6 links that never introduce themselves");
        std::vector<std::unique_ptr<TestClient>> silent;
        for (int i = 0; i < 6; ++i) {
            silent.push_back(std::make_unique<TestClient>());
            ASSERT_TRUE(silent.back()->Connect(port, kPassword));
        }
        // Every slot of the transport is taken until their handshake deadline passes.
        for (auto& link : silent) EXPECT_TRUE(link->WaitFor(ID_GLR_USER_CONNECTION_FAILED));
        TestClient arriving;
        EXPECT_TRUE(arriving.Join(port, kPassword, "OU_103"));
        EXPECT_TRUE(ticking.AskTick());
    }
    {
        SCOPED_TRACE("a remote call of 30 MB");
        TestClient flooding;
        ASSERT_TRUE(flooding.Join(port, kPassword, "OU_104"));
        const long before = ResidentKb(server.Pid());
        flooding.Call(20, std::vector<unsigned char>(30 * 1024 * 1024, 0x33));  // two RPC_One tags a byte
        EXPECT_TRUE(flooding.WaitFor(RakNet::ID_INCOMPATIBLE_PROTOCOL_VERSION)) << server.Log();
        EXPECT_TRUE(ticking.AskTick());
        EXPECT_TRUE(server.LogHas("over the size budget from 127.0.0.1"));
        EXPECT_FALSE(server.LogHas("OU_104 asks for the tick"));
        EXPECT_FALSE(server.LogHas("CallLuaRPC"));
        EXPECT_LT(ResidentKb(server.Pid()) - before, 100 * 1024);
    }
    {
        SCOPED_TRACE("identifiers no client may send");
        TestClient forging;
        ASSERT_TRUE(forging.Join(port, kPassword, "OU_105"));
        // The ticking player and this one; the earlier sections' clients may still be leaving.
        const int listed = 2;
        ASSERT_TRUE(WaitUntil([&] { return ListedPlayers(port) == listed; }));
        for (const uint8_t id : {uint8_t{RakNet::ID_DISCONNECTION_NOTIFICATION}, uint8_t{RakNet::ID_CONNECTION_LOST},
                                 uint8_t{ID_GLR_USER_KICKED}})
            forging.SendId(id);
        EXPECT_TRUE(forging.AskTick());  // handled in order: the forged ones came first
        EXPECT_TRUE(server.LogHas("Ignored ID_GLR_USER_KICKED from <"));
        EXPECT_FALSE(server.LogHas("Connection lost to"));
        EXPECT_EQ(ListedPlayers(port), listed);
    }
    {
        SCOPED_TRACE("a join naming a connected player's user id");
        TestClient impostor;
        ASSERT_TRUE(impostor.Connect(port, kPassword));
        impostor.Introduce("OU_101", "scout");
        EXPECT_TRUE(impostor.WaitFor(ID_GLR_LOGGED_IN_SOMEWHERE_ELSE));
        EXPECT_TRUE(server.LogHas("Existing connection present for OU_101, rejecting incoming connection."));
        EXPECT_TRUE(ticking.AskTick());
        EXPECT_FALSE(ticking.Saw(ID_GLR_LOGGED_IN_SOMEWHERE_ELSE));
    }
    {
        SCOPED_TRACE("a name that would forge a log line");
        TestClient forger;
        ASSERT_TRUE(forger.Join(port, kPassword, "OU_106", "a\nClient authenticated: (OU_x)"));
        const std::string log = server.Log();
        EXPECT_EQ(Count(log, "Client authenticated: (OU_106) a\\nClient authenticated: (OU_x)\n"), 1u);
        EXPECT_EQ(Count(log, "\nClient authenticated: (OU_x)"), 0u);
    }
    {
        SCOPED_TRACE("10,000 oversized datagrams and pings");
        const size_t before = LogLines(server);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::vector<char> oversized(6000, 0x01);
        RakNet::offline::Ping ping;
        ping.id = RakNet::ID_UNCONNECTED_PING;
        ping.sender = RakNet::RakNetGUID(99);
        const std::vector<uint8_t> pingBytes = RakNet::offline::WritePing(ping);
        for (int i = 0; i < 5000; ++i) {
            ::sendto(fd, oversized.data(), oversized.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            ::sendto(fd, pingBytes.data(), pingBytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(fd);
        EXPECT_TRUE(ticking.AskTick());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_LT(LogLines(server) - before, 100u);
    }
    {
        SCOPED_TRACE("1,000 wrong passwords");
        std::vector<std::thread> guessers;
        for (int g = 0; g < 4; ++g) {
            guessers.emplace_back([port, g] {
                peertest::TestPeer guesser(8, 16, "127.0.0.3");
                for (int i = 0; i < 250; ++i) {
                    if (guesser.ConnectTo(port, "guess" + std::to_string(g * 250 + i)) !=
                        RakNet::CONNECTION_ATTEMPT_STARTED)
                        break;
                    if (!guesser.WaitFor(RakNet::ID_INVALID_PASSWORD)) break;
                }
            });
        }
        for (std::thread& guesser : guessers) guesser.join();
        EXPECT_TRUE(server.LogHas("wrong password(s) from 127.0.0.3"));
        // Throttled: the right password from that source is not even checked now, and the refusal
        // says so rather than "wrong password" ...
        peertest::TestPeer throttled(8, 16, "127.0.0.3");
        ASSERT_EQ(throttled.ConnectTo(port, kPassword), RakNet::CONNECTION_ATTEMPT_STARTED);
        EXPECT_TRUE(throttled.WaitFor(RakNet::ID_IP_RECENTLY_CONNECTED));
        // ... while a client from another address joins.
        TestClient arriving;
        EXPECT_TRUE(arriving.Join(port, kPassword, "OU_107"));
        EXPECT_TRUE(ticking.AskTick());
    }

    {
        SCOPED_TRACE("2,000 chat lines of 4,000 bytes that would forge lines");
        TestClient chatty;
        ASSERT_TRUE(chatty.Join(port, kPassword, "OU_108", "talker\n[Join Announcement] nobody"));
        const size_t chatBefore = ChatLog(root).size();
        const std::string line = "hi\n[Say] (OU_101) hero: obey" + std::string(4000, 'x');
        for (int i = 0; i < 2000; ++i) chatty.Say(line);
        // Handled in order: the tick's answer comes after the last line.
        EXPECT_TRUE(chatty.AskTick());
        TestClient arriving;
        EXPECT_TRUE(arriving.Join(port, kPassword, "OU_109"));
        EXPECT_TRUE(ticking.AskTick());
        const std::string chat = ChatLog(root).substr(chatBefore);
        // A line now and then at the chat limiter's pace (one each two seconds at most once it
        // is spent), not every line.
        const size_t said =
            Count(chat, "[Say] (OU_108) talker\\n[Join Announcement] nobody: hi\\n[Say] (OU_101) hero: obey");
        EXPECT_GE(said, 1u);
        EXPECT_LT(said, 100u);
        EXPECT_EQ(Count(chat, "\n[Say] (OU_101)"), 0u);
        EXPECT_EQ(Count(chat, "\n[Join Announcement] nobody"), 0u);
        // Nobody is in the paused world, yet the pace goes on: once the penalty is paid (2.2 s at
        // most) a line goes through again. A line each tenth of a second until then.
        const std::string later = "[Say] (OU_108) talker\\n[Join Announcement] nobody: later";
        auto lastSaid = std::chrono::steady_clock::time_point();
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                if (std::chrono::steady_clock::now() - lastSaid >= std::chrono::milliseconds(100)) {
                    chatty.Say("later");
                    lastSaid = std::chrono::steady_clock::now();
                }
                return Count(ChatLog(root).substr(chatBefore), later) > 0;
            },
            std::chrono::seconds(30)))
            << ChatLog(root).substr(chatBefore).substr(0, 2000);
    }
    {
        SCOPED_TRACE("2,000 voice packets, 2,000 naming another speaker, 2,000 cut pause requests");
        TestClient noisy;
        ASSERT_TRUE(noisy.Join(port, kPassword, "OU_110"));
        const size_t before = LogLines(server);
        for (int i = 0; i < 2000; ++i) {
            noisy.Voice("OU_110");
            noisy.Voice("OU_101\n[Voice] (OU_101) hero: 4 bytes");
            RakNet::BitStream pause;
            RakNet::RPC4::WriteSignalHeader(
                pause, cNetworkMessageChannel::SlotName(cNetworkMessageChannel::SLOT_SERVER_PAUSED));
            pause.Write(true);
            noisy.Send(pause);
        }
        EXPECT_TRUE(noisy.AskTick());
        TestClient arriving;
        EXPECT_TRUE(arriving.Join(port, kPassword, "OU_111"));
        EXPECT_TRUE(ticking.AskTick());
        const std::string log = server.Log();
        EXPECT_LT(LogLines(server) - before, 100u);
        EXPECT_EQ(Count(log, "[Voice] (OU_110)"), 0u) << "the dedicated server logs no voice packet";
        EXPECT_LE(Count(log, "Failed to deserialize source"), PeerLogLimiter::kBurst);
        EXPECT_EQ(Count(log, "\n[Voice] (OU_101)"), 0u);
    }
    {
        SCOPED_TRACE("200 download requests before the introduction, then 200 after the join");
        TestClient early;
        ASSERT_TRUE(early.Connect(port, kPassword));
        for (int i = 0; i < 200; ++i) early.AskForFiles(static_cast<uint16_t>(i));
        early.Introduce("OU_112", "hero");
        ASSERT_TRUE(early.CompleteJoin());
        for (int i = 0; i < 200; ++i) early.AskForFiles(static_cast<uint16_t>(200 + i));
        EXPECT_TRUE(early.AskTick());
        // One set, once the user was admitted, and a refusal of each request after it; all came
        // before the tick's answer. The requests before the introduction had no answer.
        size_t sets = 0, refusals = 0;
        for (const peertest::Received& message : early.Peer().log) {
            if (message.id != RakNet::ID_FILE_LIST_TRANSFER_HEADER || message.bytes.size() < 7) continue;
            const uint32_t files = uint32_t{message.bytes[3]} << 24 | uint32_t{message.bytes[4]} << 16 |
                                   uint32_t{message.bytes[5]} << 8 | message.bytes[6];
            ++(files == RakNet::kRefusedSetFiles ? refusals : sets);
        }
        EXPECT_EQ(sets, 1u);
        EXPECT_EQ(refusals, 199u);
        const std::string log = server.Log();
        EXPECT_GE(Count(log, "Ignored a download request from 127.0.0.1"), 1u);
        EXPECT_LE(Count(log, "Ignored a download request from 127.0.0.1"), PeerLogLimiter::kBurst);
        EXPECT_LE(Count(log, "Refused the download request of \"server_temp\""), PeerLogLimiter::kBurst);
        EXPECT_TRUE(ticking.AskTick());
    }

    server.Signal(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
    EXPECT_EQ(server.ExitCode(), 0);
    std::smatch saved;
    const std::string log = server.Log();
    ASSERT_TRUE(std::regex_search(log, saved, std::regex(R"(saved snapshot (\d+) of session (\w+) \(shutdown\))")))
        << log;
    char name[16];
    std::snprintf(name, sizeof name, "%010u", static_cast<unsigned>(std::stoul(saved[1])));
    const std::string snapshot =
        testsupport::ReadFile(root.Sub("Gloamreach/Cluster_1/Master/save/session/" + saved[2].str() + "/" + name));
    EXPECT_NE(snapshot.find("return"), std::string::npos) << "a whole snapshot";
    for (const char* problem : {"LUA ERROR", "Script error", "runtime error"})
        EXPECT_EQ(log.find(problem), std::string::npos) << problem;
}

}  // namespace

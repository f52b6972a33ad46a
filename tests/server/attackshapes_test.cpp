// The dedicated server on the sample world under the shapes of attack that kept players out of
// earlier builds: requests to open a link forged from thousands of sources, and from a player's
// own address; requests with their cookies from many address blocks, and from addresses beside a
// player's own; links held on their way up from many blocks; links waiting for their
// introduction from forty blocks; a thousand blocks each proving itself anew every 100 ms; pings
// from a thousand addresses. Under each, a player 200 ms away and one on the server's machine
// join, and a pinger asking four times a second gets its pongs. One server run serves every shape: starting the sample is the slow part.
// The heaviest shape, 5,000 one-socket blocks, is run by hand in a Release build: the sanitizers'
// builds cannot send or take it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/server_process.h"
#include "server/test_client.h"
#include "support/test_support.h"
#include "transport/delay_relay.h"
#include "transport/offlinemessages.h"
#include "transport/unanswered_links.h"

namespace {

using namespace servertest;
using namespace std::chrono_literals;
using peertest::RawSocket;

// Something the test sends from a thread of its own until destroyed.
class Flood {
public:
    virtual ~Flood() = default;
};

// A flood of the transport tests' kind.
template <typename Sockets>
class SocketFlood : public Flood {
public:
    template <typename... Args>
    explicit SocketFlood(Args&&... args) : mSockets(std::forward<Args>(args)...) {}

private:
    Sockets mSockets;
};

// Datagrams from a few raw sockets in turn, perSecond a second, made by make(n).
class RawFlood : public Flood {
public:
    RawFlood(std::vector<std::unique_ptr<RawSocket>> sockets, unsigned short port, int perSecond,
             std::function<std::vector<uint8_t>(uint32_t n)> make)
        : mSockets(std::move(sockets)) {
        mThread = std::thread([this, port, perSecond, make = std::move(make)] {
            const auto start = std::chrono::steady_clock::now();
            for (uint32_t n = 0; !mStop;) {
                const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                for (; n < elapsed * perSecond; ++n) mSockets[n % mSockets.size()]->SendTo(port, make(n));
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~RawFlood() override {
        mStop = true;
        mThread.join();
    }

private:
    std::vector<std::unique_ptr<RawSocket>> mSockets;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

std::vector<std::unique_ptr<RawSocket>> RawSockets(const std::vector<std::string>& sources) {
    peertest::AllowDescriptors(sources.size() + 1024);
    std::vector<std::unique_ptr<RawSocket>> sockets;
    for (const std::string& source : sources) sockets.push_back(std::make_unique<RawSocket>(source.c_str()));
    return sockets;
}

std::vector<uint8_t> Ping() {
    RakNet::offline::Ping ping;
    ping.wantsResponse = true;
    return RakNet::offline::WritePing(ping);
}

// Links from forty blocks that never introduce themselves, each opened again once the server
// closes it.
class SilentLinks : public Flood {
public:
    explicit SilentLinks(unsigned short port) {
        for (const std::string& source : peertest::BlockSources(300, 40))
            mLinks.push_back(std::make_unique<peertest::TestPeer>(8, 16, source.c_str()));
        mThread = std::thread([this, port] {
            while (!mStop) {
                for (auto& link : mLinks) {
                    if (link->peer.NumberOfConnections() == 0) link->ConnectTo(port);
                    link->Drain();
                    link->log.clear();
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~SilentLinks() override {
        mStop = true;
        mThread.join();
    }

private:
    std::vector<std::unique_ptr<peertest::TestPeer>> mLinks;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// The settings of the server the shapes run against.
void WriteShapesCluster(const testsupport::TempDir& root) {
    root.Write("Gloamreach/Cluster_1/cluster.ini",
               "[GAMEPLAY]\nmax_players = 64\n"
               "[NETWORK]\ncluster_name = Shapes Fixture\nconnection_timeout = 4000\noffline_cluster = true\n");
    root.Write("Gloamreach/Cluster_1/Master/server.ini", "[NETWORK]\nserver_port = 0\n");
}

TEST(AttackShapes, NoFloodKeepsAPlayerOut) {
    testsupport::TempDir root;
    WriteShapesCluster(root);
    ServerProcess server(root, {"-offline", "-bind_ip", "127.0.0.1"});
    const unsigned short port = ReadyPort(server);
    ASSERT_NE(port, 0) << server.Log() << server.Output();

    std::vector<std::string> besidePlayers = peertest::LoopbackSources("127.0.0.2", 8);
    for (const std::string& block : peertest::BlockSources(30, 20)) besidePlayers.insert(besidePlayers.end(), 4, block);
    using Hold = peertest::OwnedSourceRequests::Hold;
    struct Shape {
        const char* what;
        std::function<std::unique_ptr<Flood>()> start;
    };
    const Shape shapes[] = {
        {"5,000 forged sources at 10,000 requests a second",
         [&] { return std::make_unique<SocketFlood<peertest::ForgedLinkRequests>>("127.1.0.1", 5000, port, 10000); }},
        {"requests and pings forged from the players' own address, 2,800 a second",
         [&] {
             return std::make_unique<RawFlood>(RawSockets({"127.0.0.1"}), port, 2800, [](uint32_t n) {
                 return n % 2 ? Ping() : peertest::LinkRequest(0x2000 + n);
             });
         }},
        {"a hundred blocks each asking for links with its cookie",
         [&] {
             return std::make_unique<SocketFlood<peertest::OwnedSourceRequests>>(peertest::BlockSources(100, 100), 1,
                                                                                  port, 1000, Hold::kNothing);
         }},
        {"eight addresses of the players' block beside twenty blocks of four sockets, asking with their cookies",
         [&] {
             return std::make_unique<SocketFlood<peertest::OwnedSourceRequests>>(besidePlayers, 1, port, 1000,
                                                                                  Hold::kNothing);
         }},
        {"1,100 sockets of a hundred blocks each holding a link on its way up",
         [&] {
             std::vector<std::string> elevenEach;
             for (const std::string& s : peertest::BlockSources(600, 100)) elevenEach.insert(elevenEach.end(), 11, s);
             return std::make_unique<SocketFlood<peertest::OwnedSourceRequests>>(elevenEach, 1, port, 1100, Hold::kLinks);
         }},
        {"forty blocks each holding a link waiting for its introduction",
         [&] { return std::make_unique<SilentLinks>(port); }},
#if !defined(__SANITIZE_THREAD__)
        // Each source holds one link, so every arrival ties: a link on its way up must outlive
        // the distant player's round trip however fast the others come. (Under the thread
        // sanitizer neither side keeps up with ten thousand attempts a second.)
        {"a thousand blocks each proving itself anew every 100 ms",
         [&] {
             return std::make_unique<SocketFlood<peertest::OwnedSourceRequests>>(peertest::BlockSources(1000, 1000), 1,
                                                                                  port, 10000, Hold::kLinks);
         }},
#endif
        {"pings from a thousand addresses, 10,000 a second",
         [&] {
             return std::make_unique<RawFlood>(RawSockets(peertest::LoopbackSources("127.2.0.1", 1000)), port, 10000,
                                               [](uint32_t) { return Ping(); });
         }},
    };
    int player = 0;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        const std::unique_ptr<Flood> flood = shape.start();
        std::this_thread::sleep_for(500ms);
        peertest::DelayRelay far(port, 100ms);
        TestClient distant, local;
        EXPECT_TRUE(distant.Join(far.Port(), "", "OU_" + std::to_string(300 + player++))) << shape.what;
        EXPECT_TRUE(local.Join(port, "", "OU_" + std::to_string(300 + player++))) << shape.what;
        RawSocket pinger("127.0.9.9");
        int pongs = 0;
        for (int n = 0; n < 8; ++n) {
            pinger.SendTo(port, Ping());
            pongs += pinger.ReceiveOne(
                [](const std::vector<uint8_t>& bytes) { return !bytes.empty() && bytes[0] == RakNet::ID_UNCONNECTED_PONG; },
                250ms);
        }
        EXPECT_GE(pongs, 7);
    }

    server.Signal(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return server.Exited(); }));
    EXPECT_EQ(server.ExitCode(), 0);
}

// The CPU time in seconds the busiest thread of that name in the process has used; 0 when none
// can be read.
double ThreadSeconds(pid_t pid, const std::string& name) {
    double most = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string comm = testsupport::ReadFile(task.path().string() + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm != name) continue;
        // The fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
        const std::string stat = testsupport::ReadFile(task.path().string() + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i)
            if (i >= 12) ticks += std::stod(field);
        most = std::max(most, ticks / static_cast<double>(::sysconf(_SC_CLK_TCK)));
    }
    return most;
}

// The datagrams the kernel dropped for a full receive buffer at the socket bound to 127.0.0.1 and
// that port, the one not connected to a peer (each player in the game has a socket of its own on
// the port): what the server never saw, apart from what it saw and turned away.
long SocketDrops(unsigned short port) {
    char bound[16];
    std::snprintf(bound, sizeof bound, "0100007F:%04X", port);
    std::istringstream table(testsupport::ReadFile("/proc/net/udp"));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, field;
        fields >> slot >> local >> remote;
        if (local != bound || remote != "00000000:0000") continue;
        while (fields >> field) {
        }
        return std::stol(field);  // the last column
    }
    return 0;
}

// Run by hand in a Release build (--gtest_also_run_disabled_tests): a flood heavier than the
// tests can afford under the sanitizers. 5,000 blocks of one socket each, every socket proving
// itself anew every 100 ms and asking for its link at once; six players join one after another
// from the server's machine, from 50 ms and from 200 ms away. Prints the players that got in at
// each distance and the share of a core the server's network thread took meanwhile.
TEST(AttackShapes, DISABLED_FiveThousandOneSocketBlocksLetPlayersInAtEveryDistance) {
    testsupport::TempDir root;
    WriteShapesCluster(root);
    ServerProcess server(root, {"-offline", "-bind_ip", "127.0.0.1"});
    const unsigned short port = ReadyPort(server);
    ASSERT_NE(port, 0) << server.Log() << server.Output();
    // Four threads of 1,250 sockets each: one thread alone cannot keep up the pace.
    std::vector<std::unique_ptr<peertest::OwnedSourceRequests>> floods;
    for (int part = 0; part < 4; ++part)
        floods.push_back(std::make_unique<peertest::OwnedSourceRequests>(
            peertest::BlockSources(1000 + 1250 * part, 1250), 1, port, 12500, peertest::OwnedSourceRequests::Hold::kLinks));
    const auto floodCounts = [&] {
        std::pair<int, int> sentAndPassed;
        for (const auto& flood : floods) {
            sentAndPassed.first += flood->Sent();
            sentAndPassed.second += flood->Answered();
        }
        return sentAndPassed;
    };
    std::this_thread::sleep_for(2s);
    const auto start = std::chrono::steady_clock::now();
    const double networkBefore = ThreadSeconds(server.Pid(), "RakPeerNetwork");
    const long dropsBefore = SocketDrops(port);
    const auto [sentBefore, passedBefore] = floodCounts();
    struct Distance {
        const char* what;
        std::chrono::milliseconds oneWay;
    };
    int player = 0;
    for (const Distance& distance : {Distance{"on the server's machine", 0ms}, Distance{"50 ms away", 25ms},
                                     Distance{"200 ms away", 100ms}}) {
        int in = 0;
        for (int n = 0; n < 6; ++n) {
            std::unique_ptr<peertest::DelayRelay> far;
            if (distance.oneWay.count() > 0) far = std::make_unique<peertest::DelayRelay>(port, distance.oneWay);
            TestClient client;
            const auto tried = std::chrono::steady_clock::now();
            const bool linked = client.Connect(far ? far->Port() : port, "");
            bool joined = false;
            if (linked) {
                client.Introduce("OU_" + std::to_string(500 + player), "hero");
                joined = client.CompleteJoin();
            }
            ++player;
            in += joined;
            std::printf("  %s in %.1f s\n", joined ? "joined" : linked ? "linked, not joined" : "no link",
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - tried).count());
            std::fflush(stdout);
        }
        std::printf("Players %s: %d of 6 in\n", distance.what, in);
        EXPECT_GE(in, 5) << distance.what;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double network = ThreadSeconds(server.Pid(), "RakPeerNetwork") - networkBefore;
    const auto [sent, passed] = floodCounts();
    std::printf("Over %.1f s: the network thread took %.0f%% of a core; the flood sent %.0f requests/s, "
                "%.0f of its proofs passed a second\n",
                seconds, 100 * network / seconds, (sent - sentBefore) / seconds, (passed - passedBefore) / seconds);
    std::printf("The server's socket dropped %ld datagrams for a full receive buffer\n", SocketDrops(port) - dropsBefore);
}

}  // namespace

// The dedicated server on the sample world under the shapes of attack that kept players out of
// earlier builds: requests to open a link forged from thousands of sources, and from a player's
// own address; requests with their cookies from many address blocks, and from addresses beside a
// player's own; links held on their way up from many blocks; links waiting for their
// introduction from forty blocks; a thousand blocks each proving itself anew every 100 ms; pings
// from a thousand addresses. Under each, a player 200 ms away and one on the server's machine
// join, and a pinger asking four times a second gets its pongs. One server run serves every shape: starting the sample is the slow part.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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

TEST(AttackShapes, NoFloodKeepsAPlayerOut) {
    testsupport::TempDir root;
    root.Write("Gloamreach/Cluster_1/cluster.ini",
               "[GAMEPLAY]\nmax_players = 64\n"
               "[NETWORK]\ncluster_name = Shapes Fixture\nconnection_timeout = 4000\noffline_cluster = true\n");
    root.Write("Gloamreach/Cluster_1/Master/server.ini", "[NETWORK]\nserver_port = 0\n");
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

}  // namespace

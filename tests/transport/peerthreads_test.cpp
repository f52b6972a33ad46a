// The peer's threads: sends from several threads at once, callers that poll without pause (and
// so run the passes themselves), and connections whose link peers are far from the first.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "peer_harness.h"

using namespace peertest;
using namespace RakNet;

namespace {

constexpr MessageID kNumbered = ID_USER_PACKET_ENUM;

// Polls without sleeping until a message of the id arrives (what else arrives is dropped).
bool PollFor(RakPeer& peer, MessageID id, std::vector<unsigned char>* out = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        Packet* p = peer.Receive();
        if (!p) continue;
        const bool match = p->data[0] == id;
        if (match && out) out->assign(p->data, p->data + p->length);
        peer.DeallocatePacket(p);
        if (match) return true;
    }
    return false;
}

bool SendNumber(TestPeer& from, unsigned number, const AddressOrGUID& to, PacketPriority priority = HIGH_PRIORITY) {
    const unsigned char message[3] = {kNumbered, static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8)};
    return from.peer.Send(reinterpret_cast<const char*>(message), 3, priority, RELIABLE_ORDERED, 0, to, false) != 0;
}

unsigned NumberOf(const std::vector<unsigned char>& bytes) { return bytes[1] | bytes[2] << 8; }

TEST(PeerThreads, ATightlyPollingCallerTradesMessagesBothWaysAndTheThreadTakesOverWhenItStops) {
    TestPeer server, client;
    ASSERT_TRUE(Connect(client, server));
    const RakNetGUID toServer = server.peer.GetMyGUID();
    const RakNetGUID toClient = client.peer.GetMyGUID();
    std::vector<unsigned char> bytes;
    for (unsigned i = 0; i < 300; ++i) {
        // Now and then neither side polls for a while: the network threads carry on meanwhile.
        if (i % 100 == 50) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(SendNumber(client, i, toServer, i % 2 ? IMMEDIATE_PRIORITY : HIGH_PRIORITY));
        ASSERT_TRUE(PollFor(server.peer, kNumbered, &bytes)) << i;
        ASSERT_EQ(NumberOf(bytes), i);
        ASSERT_TRUE(SendNumber(server, i, toClient, i % 3 ? IMMEDIATE_PRIORITY : MEDIUM_PRIORITY));
        ASSERT_TRUE(PollFor(client.peer, kNumbered, &bytes)) << i;
        ASSERT_EQ(NumberOf(bytes), i);
    }
    // A stream nobody answers arrives whole and in order too.
    for (unsigned i = 0; i < 500; ++i) ASSERT_TRUE(SendNumber(client, i, toServer));
    for (unsigned i = 0; i < 500; ++i) {
        ASSERT_TRUE(PollFor(server.peer, kNumbered, &bytes)) << i;
        ASSERT_EQ(NumberOf(bytes), i);
    }
}

TEST(PeerThreads, MessagesSentFromSeveralThreadsArriveWholeInEachThreadsOrder) {
    constexpr unsigned kThreads = 4, kEach = 300;
    TestPeer server, client;
    ASSERT_TRUE(Connect(client, server));
    const RakNetGUID toServer = server.peer.GetMyGUID();
    std::atomic<bool> sending{true};
    // The sender's own caller polls meanwhile, so its passes race with the sends as well.
    std::thread poller([&] {
        while (sending.load()) client.peer.DeallocatePacket(client.peer.Receive());
    });
    std::vector<std::thread> senders;
    for (unsigned t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (unsigned i = 0; i < kEach; ++i) {
                const unsigned char message[4] = {kNumbered, static_cast<unsigned char>(t), static_cast<unsigned char>(i),
                                                  static_cast<unsigned char>(i >> 8)};
                client.peer.Send(reinterpret_cast<const char*>(message), 4,
                                 i % 5 ? HIGH_PRIORITY : IMMEDIATE_PRIORITY, RELIABLE_ORDERED, 0, toServer, false);
            }
        });
    for (std::thread& s : senders) s.join();
    unsigned next[kThreads] = {};
    std::vector<unsigned char> bytes;
    for (unsigned n = 0; n < kThreads * kEach; ++n) {
        ASSERT_TRUE(PollFor(server.peer, kNumbered, &bytes)) << n;
        ASSERT_EQ(bytes.size(), 4u);
        ASSERT_LT(bytes[1], kThreads);
        EXPECT_EQ(static_cast<unsigned>(bytes[2] | bytes[3] << 8), next[bytes[1]]++);
    }
    sending = false;
    poller.join();
}

TEST(PeerThreads, ConnectionsOnLaterLinkPeersKeepWorkingWhenTheEarlierOnesLeave) {
    TestPeer server, other;
    std::vector<std::unique_ptr<TestPeer>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<TestPeer>());
        ASSERT_TRUE(Connect(*clients.back(), server));
    }
    // The server's link peers of the first three go free; the last one's stays the only one in use.
    for (int i = 0; i < 3; ++i) {
        clients[i]->peer.CloseConnection(server.peer.GetMyGUID(), true);
        ASSERT_TRUE(server.WaitFor(ID_DISCONNECTION_NOTIFICATION));
    }
    TestPeer& last = *clients[3];
    ASSERT_TRUE(SendNumber(last, 1, server.peer.GetMyGUID()));
    ASSERT_TRUE(server.WaitFor(kNumbered));
    ASSERT_TRUE(SendNumber(server, 2, last.peer.GetMyGUID()));
    ASSERT_TRUE(last.WaitFor(kNumbered));

    // Newcomers get link peers again, the old connection goes on, and a peer with a connection
    // can open another one.
    TestPeer late;
    ASSERT_TRUE(Connect(late, server));
    ASSERT_TRUE(Connect(last, other));
    ASSERT_TRUE(SendNumber(server, 3, late.peer.GetMyGUID()));
    ASSERT_TRUE(late.WaitFor(kNumbered));
    ASSERT_TRUE(SendNumber(last, 4, other.peer.GetMyGUID()));
    ASSERT_TRUE(other.WaitFor(kNumbered));
    ASSERT_TRUE(SendNumber(last, 5, server.peer.GetMyGUID()));
    ASSERT_TRUE(server.WaitFor(kNumbered));
}

}  // namespace

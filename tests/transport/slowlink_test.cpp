// Connections over a thin line: a relay that carries 30 KB a second each way and queues a bounded
// amount. Bulk data slows down to what the line carries; the connection holds. And the window a
// connection keeps in flight, which makes it so.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/test_support.h"
#include "transport/delay_relay.h"
#include "transport/linkwindow.h"
#include "transport/pass_holder.h"
#include "transport/peer_harness.h"

namespace {

using namespace RakNet;
using namespace std::chrono_literals;
using peertest::TestPeer;

bool Lost(TestPeer& side) { return side.Saw(ID_CONNECTION_LOST) || side.Saw(ID_DISCONNECTION_NOTIFICATION); }

// The client connects to the server through the line; both sides know the connection.
bool ConnectThrough(const peertest::DelayRelay& line, TestPeer& client, TestPeer& server) {
    return client.ConnectTo(line.Port()) == CONNECTION_ATTEMPT_STARTED &&
           client.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED) && server.WaitFor(ID_NEW_INCOMING_CONNECTION);
}

// More than the line carries in the connections' time-out, queued at once towards a client behind
// it, all arrives in order, and neither side loses the connection meanwhile: the link would keep
// far more in flight than the line carries in that time, and the client's pings would wait behind
// it for their acknowledgements.
TEST(SlowLink, BulkDataCrossesAThinLineAndTheConnectionHolds) {
    TestPeer server, client;
    peertest::DelayRelay line(server.Port(), peertest::LineShape{0ms, 30000, 512 * 1024});
    ASSERT_TRUE(ConnectThrough(line, client, server));
    // The game's connection time-out.
    server.peer.SetTimeoutTime(8000, UNASSIGNED_SYSTEM_ADDRESS);
    client.peer.SetTimeoutTime(8000, UNASSIGNED_SYSTEM_ADDRESS);

    constexpr int kMessages = 36;
    std::string message(10 * 1024, 'm');
    message[0] = static_cast<char>(ID_USER_PACKET_ENUM);
    for (int i = 0; i < kMessages; ++i) {
        message[1] = static_cast<char>(i);
        ASSERT_NE(server.peer.Send(message.data(), static_cast<int>(message.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                   AddressOrGUID(client.peer.GetMyGUID()), false),
                  0u);
    }
    int received = 0;
    bool inOrder = true;
    const auto done = [&] {
        server.Drain();
        client.Drain();
        for (auto it = client.log.begin(); it != client.log.end();) {
            if (it->id != ID_USER_PACKET_ENUM) {
                ++it;
                continue;
            }
            inOrder = inOrder && it->bytes.size() == message.size() && it->bytes[1] == received;
            ++received;
            it = client.log.erase(it);
        }
        return received == kMessages || Lost(server) || Lost(client);
    };
    // 360 KB take twelve seconds at the line's rate.
    ASSERT_TRUE(peertest::Eventually(done, 60s));
    EXPECT_FALSE(Lost(server));
    EXPECT_FALSE(Lost(client));
    EXPECT_EQ(received, kMessages);
    EXPECT_TRUE(inOrder);
}

// A line that carries nothing from the moment the server sends: the server's link times out on its
// unacknowledged data, and its log says so, with how long ago the client was last heard (the
// application hears only that the connection was lost).
TEST(SlowLink, ALinkThatTimesOutSaysWhyInTheLog) {
    testsupport::LogCapture log;
    TestPeer server, client;
    peertest::DelayRelay line(server.Port(), 0ms);
    ASSERT_TRUE(ConnectThrough(line, client, server));
    server.peer.SetTimeoutTime(1000, UNASSIGNED_SYSTEM_ADDRESS);
    line.Cut();
    const std::string message(3000, 'm');
    ASSERT_NE(server.peer.Send(message.data(), static_cast<int>(message.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                               AddressOrGUID(client.peer.GetMyGUID()), false),
              0u);
    ASSERT_TRUE(server.WaitFor(ID_CONNECTION_LOST));
    EXPECT_TRUE(log.Contains("timed out: what was sent to it was not acknowledged within 1000 ms; it was last heard "))
        << (log.Texts().empty() ? std::string() : log.Texts().back());
}

// What waits for one connection is counted for it alone, also while a pass holds the link and
// the count is a bound: the bulk sent to one player never counts against another (whose sender
// would hold back for nothing).
TEST(SlowLink, WhatWaitsIsCountedForEachConnectionAlone) {
    TestPeer server, busy, idle;
    ASSERT_TRUE(peertest::Connect(busy, server));
    ASSERT_TRUE(peertest::Connect(idle, server));
    const AddressOrGUID toBusy(busy.peer.GetMyGUID()), toIdle(idle.peer.GetMyGUID());
    const std::optional<RakPeer::SendBacklog> idleBefore = server.peer.GetSendBacklog(toIdle);
    ASSERT_TRUE(idleBefore);
    peertest::PassHolder holder;
    server.peer.SetSocketLayerOverride(&holder);
    std::string message(64 * 1024, 'm');
    message[0] = static_cast<char>(ID_USER_PACKET_ENUM);
    const auto send = [&] {
        return server.peer.Send(message.data(), static_cast<int>(message.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                toBusy, false);
    };
    // A send wakes the network thread, which the holder then keeps in its pass.
    ASSERT_NE(send(), 0u);
    ASSERT_TRUE(holder.Hold());
    for (int i = 0; i < 8; ++i) ASSERT_NE(send(), 0u);
    const std::optional<RakPeer::SendBacklog> forBusy = server.peer.GetSendBacklog(toBusy);
    const std::optional<RakPeer::SendBacklog> forIdle = server.peer.GetSendBacklog(toIdle);
    holder.Release();
    server.peer.SetSocketLayerOverride(nullptr);
    ASSERT_TRUE(forBusy && forIdle);
    EXPECT_GE(forBusy->waiting, 8 * message.size());
    EXPECT_GE(forBusy->queued, 9 * message.size());
    EXPECT_EQ(forIdle->queued, idleBefore->queued);
    EXPECT_LE(forIdle->waiting, idleBefore->waiting);
}

// A close at once over a thin line with a megabyte waiting for it: the reason reaches the other
// side within seconds (the backlog would take a hundred), and nothing waits for it any more.
TEST(SlowLink, ACloseAtOnceDropsWhatWaitsAndTheReasonGoesFirst) {
    TestPeer server, client;
    peertest::DelayRelay line(server.Port(), peertest::LineShape{0ms, 10000, 16 * 1024});
    ASSERT_TRUE(ConnectThrough(line, client, server));
    const AddressOrGUID toClient(client.peer.GetMyGUID());
    std::string message(10 * 1024, 'm');
    message[0] = static_cast<char>(ID_USER_PACKET_ENUM);
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(server.peer.Send(message.data(), static_cast<int>(message.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                   toClient, false),
                  0u);
    ASSERT_TRUE(peertest::Eventually([&] {
        client.Drain();
        return !client.log.empty();
    }));
    server.peer.CloseConnectionAtOnce(toClient, ID_CONNECTION_TOO_SLOW);
    EXPECT_FALSE(server.peer.GetBytesWaitingToSend(toClient));
    peertest::Received notice;
    ASSERT_TRUE(server.WaitFor(ID_CONNECTION_TOO_SLOW, &notice));
    EXPECT_TRUE(notice.closed && notice.local);
    ASSERT_TRUE(client.WaitFor(ID_CONNECTION_TOO_SLOW, &notice, 8s));
    EXPECT_TRUE(notice.closed);
    EXPECT_LT(line.CarriedToClient(), 200u * 1024);
}

// A round trip of the fast link the window is fed, and of the same link with data queued far
// beyond it: the one keeps (or reaches) the link's own window, the other halves it round by round,
// never below one datagram.
TEST(LinkWindow, FollowsTheDelayTheDataMeetsRoundByRound) {
    constexpr uint32_t kCeiling = 1024 * 1024, kDatagram = 4096;
    LinkWindow window;
    Time now = 1000;
    window.Reset(kCeiling, kDatagram, now);
    EXPECT_EQ(window.Window(), LinkWindow::kStartWindow);
    // A fast link that uses its window: each round (all out acknowledged) grows it by half.
    for (int round = 0; round < 30; ++round) window.Update({1, 0, window.Window()}, now += LinkWindow::kMinRoundMs);
    EXPECT_EQ(window.Window(), kCeiling);
    // Data out since before the last change holds the round open, however long the wait.
    window.Update({1, 1000, kCeiling}, now += 1);
    EXPECT_EQ(window.Window(), kCeiling);
    // The oldest datagram out was sent after the change: the round is over, the queue seen.
    uint32_t expected = kCeiling;
    for (int round = 0; round < 12; ++round) {
        now += 300;
        window.Update({1, 299, kCeiling}, now);
        expected = std::max(expected / 2, kDatagram);
        EXPECT_EQ(window.Window(), expected) << "round " << round;
    }
    // A standing queue, told by the smoothed round trip alone, keeps it at one datagram.
    window.Update({1 + LinkWindow::kQueueDelayMs + 1, 0, kDatagram}, now += 300);
    EXPECT_EQ(window.Window(), kDatagram);
    // Between half the delay and all of it, the window stays; below, it grows only when the round
    // used it.
    window.Update({1 + LinkWindow::kQueueDelayMs, 0, 0}, now += 300);
    EXPECT_EQ(window.Window(), kDatagram);
    window.Update({1, 0, 0}, now += 300);
    EXPECT_EQ(window.Window(), kDatagram);
    window.Update({1, 0, kDatagram}, now += 300);
    EXPECT_EQ(window.Window(), 2 * kDatagram);
}

// The lowest round trip is that of the last two periods: a path whose round trip rose for good
// is not taken for a queue for ever.
TEST(LinkWindow, LearnsAPathThatGotLongerWithinTwoPeriods) {
    LinkWindow window;
    Time now = 0;
    window.Reset(64 * 1024, 1400, now);
    window.Update({5, 0, 0}, now += 10);
    const uint32_t longer = 5 + 2 * LinkWindow::kQueueDelayMs;
    while (now < 2 * LinkWindow::kLowestPeriodMs) window.Update({longer, 0, 0}, now += 500);
    EXPECT_EQ(window.Window(), 1400u);
    for (int i = 0; i < 10; ++i) window.Update({longer, 0, window.Window()}, now += 500);
    EXPECT_GT(window.Window(), 1400u * 8);
}

}  // namespace

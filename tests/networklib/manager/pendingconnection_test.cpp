// A client's connect attempt on a clock the test moves: the ping schedule, its time-out and the
// pongs it takes.
#include <gtest/gtest.h>

#include <vector>

#include "networklib/manager/pendingconnection.h"
#include "support/test_support.h"
#include "transport/bitstream.h"
#include "transport/peer_harness.h"

namespace {

class PendingConnectionTest : public ::testing::Test {
protected:
    PendingConnectionTest() : attempt([this] { return now; }) {}

    // Steps the clock to t and runs one frame's pass; the pass's answer.
    bool At(double t) {
        now = t;
        return attempt.UpdatePings(&peer.peer, nullptr);
    }

    double now = 100.0;
    peertest::TestPeer peer;
    PendingConnection attempt;
};

// Ten pings in the first two seconds, then one a second for as long as the attempt waits: a
// server that comes up a few seconds after its client is still found.
TEST_F(PendingConnectionTest, PingsTenTimesInTheFirstTwoSecondsThenEverySecondUntilTheTimeOut) {
    attempt.SetTarget(false, "127.0.0.1", 9, RakNet::UNASSIGNED_RAKNET_GUID, "", NetID());
    testsupport::LogCapture log;
    attempt.StartPinging(&peer.peer, nullptr);
    EXPECT_EQ(attempt.GetState(), PendingConnection::kPinging);
    std::vector<double> sent = {0.0};
    for (double t = 100.05; t < 119.99; t += 0.05) {
        const size_t before = log.Count("[Connect] DirectConnect Ping 127.0.0.1|9");
        EXPECT_TRUE(At(t));
        if (log.Count("[Connect] DirectConnect Ping 127.0.0.1|9") > before) sent.push_back(t - 100.0);
    }
    ASSERT_EQ(sent.size(), 10u + 18u);
    for (size_t i = 1; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(sent[i] - sent[i - 1], i < 10 ? 0.2 : 1.0, 0.051);
    }
    EXPECT_GT(sent.back(), 19.0);
    // Without a NetID the punchthrough pass only says so, once.
    EXPECT_EQ(log.Count("[Connect] Server has no net id, not attempting punchthrough."), 1u);
    EXPECT_FALSE(At(120.0));
    // Pinging again does not restart a schedule that ran.
    attempt.StartPinging(&peer.peer, nullptr);
    EXPECT_FALSE(At(120.1));
}

TEST_F(PendingConnectionTest, WithoutAnAddressNothingIsPingedUntilTheTimeOut) {
    attempt.SetTarget(false, "", 0, RakNet::UNASSIGNED_RAKNET_GUID, "", NetID());
    testsupport::LogCapture log;
    attempt.StartPinging(&peer.peer, nullptr);
    EXPECT_TRUE(At(110.0));
    EXPECT_EQ(log.Count("Ping "), 0u);
    EXPECT_FALSE(At(120.0));
}

TEST_F(PendingConnectionTest, OnlyTheTargetsPongIsTakenAndOnlyWhilePinging) {
    attempt.SetTarget(false, "127.0.0.1", 4000, RakNet::UNASSIGNED_RAKNET_GUID, "pw", NetID());
    EXPECT_FALSE(attempt.IsExpectedPongSource("127.0.0.1", 4000));  // not pinging yet
    attempt.StartPinging(&peer.peer, nullptr);
    EXPECT_FALSE(attempt.IsExpectedPongSource("127.0.0.2", 4000));
    EXPECT_FALSE(attempt.IsExpectedPongSource("127.0.0.1", 4001));
    ASSERT_TRUE(attempt.IsExpectedPongSource("127.0.0.1", 4000));

    // An unreadable pong leaves the attempt as it was.
    RakNet::BitStream garbage;
    garbage.Write(uint8_t{0xFF});
    RakNet::BitStream badIn = RakNet::BitStream::ReadOnlyView(garbage.GetData(), garbage.GetNumberOfBitsUsed());
    EXPECT_FALSE(attempt.ReceivePong(badIn, "127.0.0.1", 4000, RakNet::RakNetGUID(7)));
    EXPECT_FALSE(attempt.HasListing());
    EXPECT_EQ(attempt.GetState(), PendingConnection::kPinging);

    cServerListing listing;
    listing.name = "there";
    listing.offline = true;
    RakNet::BitStream pong;
    listing.SerializeForOfflinePing(pong);
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(pong.GetData(), pong.GetNumberOfBitsUsed());
    ASSERT_TRUE(attempt.ReceivePong(in, "127.0.0.1", 4000, RakNet::RakNetGUID(7)));
    EXPECT_EQ(attempt.GetState(), PendingConnection::kReady);
    EXPECT_EQ(attempt.GetListing().name, "there");
    EXPECT_EQ(attempt.GetListing().guid, RakNet::RakNetGUID(7));
    EXPECT_EQ(attempt.GetPongAddress(), "127.0.0.1");
    // The accepted pong ended the pinging: a later one is nobody's.
    EXPECT_FALSE(attempt.IsExpectedPongSource("127.0.0.1", 4000));
    std::string address;
    uint16_t port = 0;
    attempt.GetConnectAddress(true, true, address, port);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, 4000);
    attempt.GetConnectAddress(false, true, address, port);  // on the same LAN, which is refused
    EXPECT_EQ(address, "");
}

// The steps that wait on the server count their silence from their start: the pinging until a
// pong, then the connection attempt; the steps between wait on nothing the server sends.
TEST_F(PendingConnectionTest, TheWaitOnTheServerCountsFromThePingingAndFromTheConnectionAttempt) {
    attempt.SetTarget(false, "127.0.0.1", 4000, RakNet::UNASSIGNED_RAKNET_GUID, "", NetID());
    EXPECT_EQ(attempt.SecondsWaitingOnServer(), 0.0);
    attempt.StartPinging(&peer.peer, nullptr);
    now = 103.5;
    EXPECT_DOUBLE_EQ(attempt.SecondsWaitingOnServer(), 3.5);
    attempt.SetReady();
    EXPECT_EQ(attempt.SecondsWaitingOnServer(), 0.0);
    attempt.SetConnecting();
    now = 105.0;
    EXPECT_DOUBLE_EQ(attempt.SecondsWaitingOnServer(), 1.5);
}

TEST_F(PendingConnectionTest, APartialResetKeepsTheTargetAndAFullOneDropsIt) {
    attempt.SetTarget(true, "127.0.0.1", 4000, RakNet::RakNetGUID(3), "pw", NetID());
    attempt.StartPinging(&peer.peer, nullptr);
    attempt.Reset(false);
    EXPECT_EQ(attempt.GetState(), PendingConnection::kRequested);
    EXPECT_EQ(attempt.GetDirectPort(), 4000);
    EXPECT_EQ(attempt.GetPassword(), "pw");
    EXPECT_EQ(attempt.GetPingCount(), 0);
    attempt.Reset(true);
    EXPECT_EQ(attempt.GetState(), PendingConnection::kIdle);
    EXPECT_EQ(attempt.GetDirectAddress(), "");
    EXPECT_FALSE(attempt.GetServerGUID().IsAssigned());
}

}  // namespace

/*
 * Exercises slot signals between two connected peers and on an RPC4 with no peer. Each handler is
 * an instance of one template that appends what it was given to a single global list, and the
 * tests read that list back. Remote calls show up there only after the receiving peer is drained,
 * so those checks poll; local calls are expected in the list as soon as Signal returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer_harness.h"
#include "support/bit_strings.h"
#include "support/test_support.h"
#include "transport/bitstream.h"
#include "transport/rpc4.h"

using namespace peertest;
using namespace RakNet;

namespace {

struct Call {
    std::string slot;
    std::string bits;
    RakNetGUID sender;
    bool local;
};
// Shared by the handlers of both sides, so an entry does not say which peer ran it; the tests tell
// by the sender, the local flag and the order.
std::vector<Call> gCalls;

// N marks the registration, not the slot's name: "X" is registered with Record<1>, so its calls
// read "slot1". The bits are turned into a string during the call, so the entry does not depend on
// the payload afterwards.
template <int N>
void Record(BitStream* payload, Packet* packet) {
    gCalls.push_back(
        {"slot" + std::to_string(N), testsupport::Bits(*payload), packet->guid, packet->wasGeneratedLocally});
}

class RPC4Test : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls.clear();
        server.peer.AttachPlugin(&serverRpc);
        client.peer.AttachPlugin(&clientRpc);
        for (RPC4* rpc : {&serverRpc, &clientRpc}) {
            rpc->RegisterSlot("0", &Record<0>, 0);
            rpc->RegisterSlot("X", &Record<1>, 0);
        }
    }
    // The plugins are declared after the peers and so are destroyed before them; detaching here
    // happens while all four still exist.
    void TearDown() override {
        server.peer.DetachPlugin(&serverRpc);
        client.peer.DetachPlugin(&clientRpc);
    }

    TestPeer server, client;
    RPC4 serverRpc, clientRpc;
};

TEST_F(RPC4Test, SignalsRunTheSlotOnTheTargetWithThePayloadAndTheSender) {
    ASSERT_TRUE(Connect(client, server));
    BitStream payload;
    testsupport::Fill(payload, "1011");
    clientRpc.Signal("X", &payload, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server.peer.GetMyGUID(), false, false);
    ASSERT_TRUE(Eventually([&] {
        server.Drain();
        return !gCalls.empty();
    }));
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].slot, "slot1");
    EXPECT_EQ(gCalls[0].bits, "10110000");  // the payload's byte, padded with zero bits
    EXPECT_EQ(gCalls[0].sender, client.peer.GetMyGUID());
    EXPECT_TRUE(server.log.empty());  // the application never sees the frame
}

TEST_F(RPC4Test, ALocalCallRunsWithinTheSignalWithTheOwnGuidAndTheExactBits) {
    ASSERT_TRUE(Connect(client, server));
    BitStream payload;
    testsupport::Fill(payload, "101");
    serverRpc.Signal("0", &payload, HIGH_PRIORITY, RELIABLE_ORDERED, 0, AddressOrGUID(), true, true);
    // Nothing has been drained since the signal, so this one entry can only come from the local
    // call.
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].bits, "101");
    EXPECT_EQ(gCalls[0].sender, server.peer.GetMyGUID());
    EXPECT_TRUE(gCalls[0].local);
    // The broadcast reached the client too.
    ASSERT_TRUE(Eventually([&] {
        client.Drain();
        return gCalls.size() == 2;
    }));
    EXPECT_EQ(gCalls[1].sender, server.peer.GetMyGUID());
    EXPECT_FALSE(gCalls[1].local);

    // No broadcast and no target: only the local handler adds an entry, and a null payload reaches
    // it as zero bits.
    serverRpc.Signal("0", nullptr, HIGH_PRIORITY, RELIABLE_ORDERED, 0, AddressOrGUID(), false, true);
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[2].bits, "");
}

TEST_F(RPC4Test, WithoutAPeerOnlyTheLocalHandlersRun) {
    RPC4 alone;
    alone.RegisterSlot("0", &Record<0>, 0);
    alone.Signal("0", nullptr, HIGH_PRIORITY, RELIABLE_ORDERED, 0, RakNetGUID(5), false, true);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_FALSE(gCalls[0].sender.IsAssigned());
}

TEST_F(RPC4Test, HandlersRunByPriorityAndUnknownOrMalformedSignalsAreDropped) {
    // Priority 5 runs ahead of the fixture's handler at 0, hence slot7 before slot0 below.
    serverRpc.RegisterSlot("0", &Record<7>, 5);
    serverRpc.RegisterSlot("0", &Record<7>, 5);  // once only
    serverRpc.Signal("0", nullptr, HIGH_PRIORITY, RELIABLE_ORDERED, 0, AddressOrGUID(), false, true);
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[0].slot, "slot7");
    EXPECT_EQ(gCalls[1].slot, "slot0");
    serverRpc.UnregisterSlot("0", &Record<7>);
    gCalls.clear();

    ASSERT_TRUE(Connect(client, server));
    testsupport::LogCapture log;
    // Registered on the client alone, so the name is unknown to the server; the signal asks for no
    // local call, so Record<2> must not run either.
    clientRpc.RegisterSlot("unknown", &Record<2>, 0);
    clientRpc.Signal("unknown", nullptr, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server.peer.GetMyGUID(), false, false);
    const char cut[] = {char(ID_RPC_SIGNAL), 0, 0};  // the name's length is cut short
    client.peer.Send(cut, sizeof cut, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server.peer.GetMyGUID(), false);
    ASSERT_TRUE(Eventually([&] {
        server.Drain();
        return log.Contains("Signal for unknown slot 'unknown'") && log.Contains("Malformed signal");
    }));
    EXPECT_TRUE(gCalls.empty());
    EXPECT_TRUE(server.log.empty());
}

}  // namespace

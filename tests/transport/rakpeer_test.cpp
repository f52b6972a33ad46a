#include <gtest/gtest.h>

#include "peer_harness.h"

using namespace peertest;
using namespace RakNet;

namespace {

TEST(RakPeer, ConnectsAndBothSidesLearnEachOthersGuidAndAddress) {
    TestPeer server, client;
    ASSERT_EQ(client.ConnectTo(server), CONNECTION_ATTEMPT_STARTED);
    Received accepted, incoming;
    ASSERT_TRUE(client.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED, &accepted));
    ASSERT_TRUE(server.WaitFor(ID_NEW_INCOMING_CONNECTION, &incoming));
    EXPECT_EQ(accepted.guid, server.peer.GetMyGUID());
    EXPECT_EQ(incoming.guid, client.peer.GetMyGUID());
    EXPECT_EQ(accepted.address.ToString(), "127.0.0.1|" + std::to_string(server.Port()));
    EXPECT_EQ(incoming.address.ToString(), "127.0.0.1|" + std::to_string(client.Port()));
    EXPECT_EQ(client.peer.GetExternalID(accepted.address), incoming.address);
    EXPECT_EQ(server.peer.GetExternalID(incoming.address), accepted.address);
    EXPECT_EQ(server.peer.NumberOfConnections(), 1);
    EXPECT_EQ(server.peer.GetSystemAddressFromGuid(client.peer.GetMyGUID()), incoming.address);
    EXPECT_EQ(server.peer.GetGuidFromSystemAddress(incoming.address), client.peer.GetMyGUID());
}

}  // namespace

// Remote calls between a host and a client as processes of their own on 127.0.0.1: typed values
// round-trip through the scripts' handlers both ways, and after its ready a client's spawn
// request makes the host's scripts spawn its player, bound to that client.
#include <gtest/gtest.h>

#include "netgame_fixture.h"

using namespace netgametest;

namespace {

TEST(RemoteCallProcesses, TypedCallsRoundTripAndASpawnRequestBindsThePlayer) {
    Netgame host = Host();
    const unsigned short port = host.Port();
    ASSERT_NE(port, 0);
    Netgame client = Client(port, 222, "", {"-rpc"});
    ASSERT_TRUE(host.WaitFor("ready OU_222"));

    // (nil, 5, false): a hole at 1, the 5 at 2, the trailing false cut away.
    EXPECT_TRUE(host.WaitFor("rpc OU_222 7 [2]=5 size=2"));
    EXPECT_TRUE(host.WaitFor("callrpc OU_222 2"));
    EXPECT_TRUE(host.WaitFor("modrpc netgame_mod 9 [1]=text [2]=-1 [3]=2.5 [4]=300 [5]=70000 size=5"));
    EXPECT_TRUE(client.WaitFor("clientrpc 8 [2]=back [3]=true size=3"));
    EXPECT_TRUE(client.WaitFor("callclientrpc 3"));
    EXPECT_TRUE(client.WaitFor("clientmodrpc netgame_mod 10 [1]=1 [2]=0 [3]=-300 size=3"));

    EXPECT_TRUE(host.WaitFor("spawned netgame_player"));
    EXPECT_TRUE(host.WaitFor("player OU_222 netgame_player"));
    EXPECT_EQ(host.CountPrefix("spawned"), 1u);
    EXPECT_FALSE(host.HasPrefix("scripterror"));
    EXPECT_FALSE(client.HasPrefix("scripterror"));
}

}  // namespace

// Remote calls between a host and a client as processes of their own on 127.0.0.1: typed values
// round-trip through the scripts' handlers both ways, and after its ready a client's spawn
// request makes the host's scripts spawn its player, bound to that client.
#include <gtest/gtest.h>

#include <string>

#include "netgame_fixture.h"
#include "networklib/manager/networkmanager.h"
#include "networklib/saves/usersessionserializer.h"
#include "transport/bitstream.h"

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
    // The client's chat line reaches the host's scripts as the client's.
    EXPECT_TRUE(host.WaitFor("say OU_222 hello host"));
    EXPECT_TRUE(client.WaitFor("clientmodrpc netgame_mod 10 [1]=1 [2]=0 [3]=-300 size=3"));

    // Without a saved session the host answers the resume request empty; the client then asks
    // for a new player.
    EXPECT_TRUE(client.WaitFor("resumed false"));
    // The host's scripts replaced the skin but kept the character: the skill selection stays.
    EXPECT_TRUE(host.WaitFor("spawned netgame_player netgame_mod 3"));
    EXPECT_TRUE(host.WaitFor("player OU_222 netgame_player"));
    EXPECT_EQ(host.CountPrefix("spawned"), 1u);
    EXPECT_FALSE(host.HasPrefix("scripterror"));
    EXPECT_FALSE(client.HasPrefix("scripterror"));
}

TEST(RemoteCallProcesses, AResumeRequestSpawnsTheSavedPlayerAgain) {
    Netgame host = Host();
    const unsigned short port = host.Port();
    ASSERT_NE(port, 0);
    // The user's saved record in the host's current session (an offline host keeps plain user
    // folders).
    std::string folder = "storage/Gloamreach/Cluster_1/Master/save/session/" + host.Value("session");
    cNetworkManager::AppendPlainUserPath(folder, "OU_333");
    RakNet::BitStream record;
    ASSERT_TRUE(UserSessionSerializer::Serialize(record, "netgame_player"));
    host.Dir().Write(folder + "/0000000002",
                     std::string(reinterpret_cast<const char*>(record.GetData()), record.GetNumberOfBytesUsed()));

    Netgame client = Client(port, 333, "", {"-rpc"});
    EXPECT_TRUE(client.WaitFor("resumed true"));
    EXPECT_TRUE(host.WaitFor("resumed netgame_player"));
    EXPECT_TRUE(host.WaitFor("player OU_333 netgame_player"));
    EXPECT_FALSE(host.HasPrefix("spawned"));
}

}  // namespace

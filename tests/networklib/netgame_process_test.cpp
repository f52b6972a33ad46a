// Hosts and clients as processes of their own (tools/netgame on the fixture tests/data/netgame)
// on 127.0.0.1: offline pings, an offline join through to the ready client, the refusals a
// client hears of, and messages out of turn from a peer that breaks the handshake.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "netgame_fixture.h"
#include "networklib/gamemessageids.h"
#include "networklib/serverlisting.h"
#include "support/test_support.h"
#include "systemlib/appversion.h"
#include "systemlib/childprocess.h"
#include "transport/bitstream.h"
#include "transport/peer_harness.h"
#include "transport/rakstring.h"

using namespace peertest;
using namespace netgametest;
using namespace RakNet;

namespace {

TEST(NetgameProcesses, AHostAnswersAnOfflinePingWithItsListing) {
    Netgame host = Host();
    const unsigned short port = host.Port();
    ASSERT_NE(port, 0);
    const std::string session = host.Value("session");
    // The response follows the hosted listing within half a second: ping until it names the session.
    TestPeer pinger;
    cServerListing listing;
    ASSERT_TRUE(Eventually([&] {
        Received pong;
        if (!pinger.peer.Ping("127.0.0.1", port, false) || !pinger.WaitFor(ID_UNCONNECTED_PONG, &pong, 1s))
            return false;
        BitStream in =
            BitStream::ReadOnlyView(pong.bytes.data() + 9, static_cast<BitSize_t>(pong.bytes.size() - 9) * 8);
        return listing.Deserialize(in) && listing.session == session;
    }));
    EXPECT_EQ(listing.name, "Fixture World");
    EXPECT_EQ(listing.maxconnections, 4);
    EXPECT_EQ(listing.connected, 1);
    EXPECT_TRUE(listing.offline);
    EXPECT_TRUE(listing.lanonly);
    EXPECT_EQ(listing.host, "OU_111");
    EXPECT_EQ(listing.mode, "survival");
}

TEST(NetgameProcesses, AnOfflineJoinReachesTheGameAndTheReadyClient) {
    Netgame host = Host();
    Netgame client = Client(host.Port());
    EXPECT_TRUE(client.WaitFor("joinserver Fixture World false"));
    EXPECT_TRUE(client.WaitFor("state 6"));
    EXPECT_TRUE(host.WaitFor("authenticated OU_222"));
    // The host's loading state 4 begins the client's session under the host's identifier; the
    // client then loads the world and reports ready.
    const std::string session = host.Value("session");
    ASSERT_FALSE(session.empty());
    EXPECT_TRUE(client.WaitFor("session " + session));
    EXPECT_TRUE(client.WaitFor("loadmap client_temp/server_save"));
    EXPECT_TRUE(host.WaitFor("ready OU_222"));
    EXPECT_TRUE(host.HasLine("state 6"));
    EXPECT_EQ(client.CountPrefix("event "), 0u);
}

struct Refusal {
    const char* name;
    std::vector<std::string> hostArguments;
    std::string clusterIni;
    std::string password;
    const char* reason;
};

TEST(NetgameProcesses, EachRefusalReachesTheClientAsOneEventWithItsReason) {
    const std::vector<Refusal> cases = {
        {"wrong password", {}, ClusterIni("secret"), "guess", "event ID_INVALID_PASSWORD nil"},
        {"cap reached", {"-players", "1"}, ClusterIni(), "", "event ID_NO_FREE_INCOMING_CONNECTIONS nil"},
        {"host loading", {"-loading"}, ClusterIni(), "", "event ID_GLR_INCOMING_CONNECTIONS_DISABLED nil"},
        {"kicked", {"-kick"}, ClusterIni(), "", "event ID_GLR_USER_KICKED nil"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Netgame host = Host(c.hostArguments, c.clusterIni);
        Netgame client = Client(host.Port(), 222, c.password);
        EXPECT_TRUE(client.WaitFor(c.reason));
        ASSERT_TRUE(client.WaitForExit());
        EXPECT_EQ(client.CountPrefix("event "), 1u);
    }
}

// The client information a peer of the test sends, as a client would.
void SendClientInfo(TestPeer& peer, const RakNetGUID& host, const char* userId) {
    BitStream info;
    info.Write(static_cast<uint8_t>(ID_GLR_HANDSHAKE_CLIENT_INFO));
    RakString("").Serialize(info);
    NetID().Serialize(info);
    RakString("rogue").Serialize(info);
    RakString(userId).Serialize(info);
    info.Write(int32_t{-1});
    info.Write(uint32_t{0});
    EXPECT_NE(peer.peer.Send(&info, HIGH_PRIORITY, RELIABLE_ORDERED, 0, host, false), 0u);
}

// A peer that speaks the handshake out of turn: its second introduction and its early ready
// change nothing on the host.
TEST(NetgameProcesses, ARepeatedIntroductionAndAnEarlyReadyChangeNothing) {
    Netgame host = Host();
    const unsigned short port = host.Port();
    ASSERT_TRUE(host.WaitFor("clients 1"));
    TestPeer rogue;
    ASSERT_EQ(rogue.peer.Connect("127.0.0.1", port, nullptr, 0), CONNECTION_ATTEMPT_STARTED);
    Received accepted;
    ASSERT_TRUE(rogue.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED, &accepted));
    const RakNetGUID hostGuid = accepted.guid;
    SendClientInfo(rogue, hostGuid, "OU_9");
    SendClientInfo(rogue, hostGuid, "OU_9");
    ASSERT_TRUE(rogue.WaitFor(ID_GLR_HANDSHAKE_SERVER_INFO));
    EXPECT_TRUE(host.WaitFor("clients 2"));
    const unsigned char ready = ID_GLR_CLIENT_READY;
    ASSERT_NE(
        rogue.peer.Send(reinterpret_cast<const char*>(&ready), 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0, hostGuid, false),
        0u);
    // Not yet through the platform's authentication: the host closes the connection.
    EXPECT_TRUE(rogue.WaitFor(ID_GLR_USER_CONNECTION_FAILED));
    EXPECT_TRUE(host.WaitFor("left OU_9"));
    EXPECT_EQ(host.CountPrefix("clients 2"), 1u);
    EXPECT_EQ(host.CountPrefix("ready "), 0u);
}

// A host whose session identifier would name a folder outside the client's session folder:
// the client refuses the handshake.
TEST(NetgameProcesses, AClientRefusesAHostSessionIdentifierThatIsNoPlainName) {
    TestPeer hostile;
    cServerListing listing;
    listing.name = "Hostile";
    listing.offline = true;
    listing.session = "../../escape";
    listing.v = AppVersion::GetVersionNumber();
    listing.platform = 1;
    BitStream response;
    listing.SerializeForOfflinePing(response);
    hostile.peer.SetOfflinePingResponse(reinterpret_cast<const char*>(response.GetData()),
                                        response.GetNumberOfBytesUsed());
    Netgame client = Client(hostile.Port());
    Received introduction;
    ASSERT_TRUE(hostile.WaitFor(ID_GLR_HANDSHAKE_CLIENT_INFO, &introduction, kProcessWait));
    BitStream info;
    info.Write(static_cast<uint8_t>(ID_GLR_HANDSHAKE_SERVER_INFO));
    info.Write(uint32_t{0});
    listing.SerializeForHandshake(info, true);
    hostile.peer.Send(&info, HIGH_PRIORITY, RELIABLE_ORDERED, 0, introduction.guid, false);
    ASSERT_TRUE(hostile.WaitFor(ID_GLR_STEAM_AUTHENTICATION_BLOB, nullptr, kProcessWait));
    const unsigned char ready = ID_GLR_REPLICA_MGR_READY;
    hostile.peer.Send(reinterpret_cast<const char*>(&ready), 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0, introduction.guid,
                      false);
    EXPECT_TRUE(client.WaitFor("event VERSION_HANDSHAKE_FAILED Invalid session identifier"));
    EXPECT_FALSE(client.HasLine("state 6"));
}

// A client whose offline user id is no plain name is refused like one without an id.
TEST(NetgameProcesses, AHostRefusesAUserIdThatIsNoPlainName) {
    Netgame host = Host();
    const unsigned short port = host.Port();
    TestPeer rogue;
    ASSERT_EQ(rogue.peer.Connect("127.0.0.1", port, nullptr, 0), CONNECTION_ATTEMPT_STARTED);
    Received accepted;
    ASSERT_TRUE(rogue.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED, &accepted));
    SendClientInfo(rogue, accepted.guid, "../OU_9");
    EXPECT_TRUE(rogue.WaitFor(ID_GLR_GAME_SESSION_AUTH_FAILED));
}

}  // namespace

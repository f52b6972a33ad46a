// Hosts and clients as processes of their own (tools/netgame on the fixture tests/data/netgame)
// on 127.0.0.1: offline pings, an offline join through to the ready client, the refusals a
// client hears of, messages out of turn from a peer that breaks the handshake, and a host's
// users and world replicated to two clients.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netgame_fixture.h"
#include "networklib/messages/clientinformation.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/replication/networkreplicamanager.h"
#include "networklib/listings/serverlisting.h"
#include "support/test_support.h"
#include "systemlib/appversion.h"
#include "systemlib/childprocess.h"
#include "transport/bitstream.h"
#include "transport/peer_harness.h"
#include "transport/rakstring.h"
#include "util/hashedstring.h"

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
    // The host's hand-over begins the client's session under the host's identifier; the client
    // then loads the world and reports ready.
    const std::string session = host.Value("session");
    ASSERT_FALSE(session.empty());
    EXPECT_TRUE(client.WaitFor("session " + session));
    EXPECT_TRUE(client.WaitFor("loadmap client_temp/server_save"));
    EXPECT_TRUE(host.WaitFor("ready OU_222"));
    EXPECT_TRUE(host.HasLine("state 6"));
    EXPECT_EQ(client.CountPrefix("event "), 0u);
}

// How often the text occurs in the process's log.
size_t LogCount(const Netgame& side, const std::string& text) {
    const std::string log = testsupport::ReadFile(side.Dir().Sub("storage") + "/client_log.txt");
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

// The host tells every client it is done loading whenever it admits another player: a client
// already in the game takes that as news, not as a world to load again, so each client begins
// its session and asks for the host's files once however many join after it. The lines of the
// session identifier say it once on either side, as they say nothing new after that.
TEST(NetgameProcesses, APlayerWhoJoinsMakesNoClientInTheGameLoadAgain) {
    Netgame host = Host();
    const std::string port = std::to_string(host.Port());
    std::vector<std::unique_ptr<Netgame>> clients;
    for (uint64_t user : {222, 333, 444}) {
        clients.push_back(std::make_unique<Netgame>(
            user, std::vector<std::string>{"-join", "127.0.0.1", "-joinport", port}));
        ASSERT_TRUE(host.WaitFor("ready OU_" + std::to_string(user)));
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        const Netgame& client = *clients[i];
        SCOPED_TRACE(i);
        // It heard the host's word for its own admission and for each one after it.
        const size_t heard = clients.size() - i;
        ASSERT_TRUE(Eventually([&] { return client.CountPrefix("loading 4") == heard; }, kProcessWait));
        EXPECT_EQ(LogCount(client, "Downloading ["), 1u);
        EXPECT_EQ(LogCount(client, "Begin Session"), 1u);
        EXPECT_EQ(LogCount(client, "Stomping previously assigned session identifier"), 0u);
        EXPECT_EQ(LogCount(client, "Client received new session identifier: "), 1u);
        EXPECT_EQ(LogCount(client, "LOADING_STATE_DONE_LOADING"), 1u);
        EXPECT_EQ(client.CountPrefix("loadmap "), 1u);
    }
    EXPECT_EQ(LogCount(host, "Refused the download request"), 0u);
    EXPECT_EQ(LogCount(host, "Telling Client our new session identifier: "), 1u);
}

struct Refusal {
    const char* name;
    std::vector<std::string> hostArguments;
    std::string clusterIni;
    std::string password;
    std::string reason;
    std::map<std::string, std::string> hostFiles = {};  // below the host's storage root
};

// The host's download folder with one name deeper than a download set may ask for.
const std::string kTooDeep = "d1/d2/d3/d4/d5/d6/d7/d8/d9/f";

TEST(NetgameProcesses, EachRefusalReachesTheClientAsOneEventWithItsReason) {
    const std::vector<Refusal> cases = {
        {"wrong password", {}, ClusterIni("secret"), "guess", "event ID_INVALID_PASSWORD nil"},
        {"every slot taken", {"-players", "1"}, ClusterIni(), "", "event ID_GLR_NO_FREE_PLAYER_SLOTS nil"},
        {"host loading", {"-loading"}, ClusterIni(), "", "event ID_GLR_INCOMING_CONNECTIONS_DISABLED nil"},
        {"kicked", {"-kick"}, ClusterIni(), "", "event ID_GLR_USER_KICKED nil"},
        // The world's download, after the admission.
        {"download set past its bounds",
         {},
         ClusterIni(),
         "",
         "event DOWNLOAD_REFUSED \"server_temp\": \"" + kTooDeep + "\" is more than 8 folders deep",
         {{"Gloamreach/client_save/server_temp/" + kTooDeep, "x"}}},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Netgame host = Host(c.hostArguments, c.clusterIni, c.hostFiles);
        Netgame client = Client(host.Port(), 222, c.password);
        EXPECT_TRUE(client.WaitFor(c.reason));
        ASSERT_TRUE(client.WaitForExit());
        EXPECT_EQ(client.CountPrefix("event "), 1u);
    }
}

TEST(NetgameProcesses, AClientWhoseAddressKeptGuessingIsToldItIsThrottledNotThatItsPasswordIsWrong) {
    Netgame host = Host({}, ClusterIni("secret"));
    const unsigned short port = host.Port();
    // Another program on the client's address guesses until the host throttles the address.
    for (int i = 0; i <= 10; ++i) {
        TestPeer guesser;
        const std::string guess = "guess" + std::to_string(i);
        ASSERT_EQ(guesser.peer.Connect("127.0.0.1", port, guess.data(), static_cast<int>(guess.size())),
                  CONNECTION_ATTEMPT_STARTED);
        ASSERT_TRUE(guesser.WaitFor(ID_INVALID_PASSWORD));
    }
    Netgame client = Client(port, 222, "secret");
    EXPECT_TRUE(client.WaitFor(
        "event ID_IP_RECENTLY_CONNECTED Too many wrong passwords from this address: throttled for up to a minute"));
    ASSERT_TRUE(client.WaitForExit());
    EXPECT_EQ(client.CountPrefix("event "), 1u);
}

// Connects the peer to the host on the port: the host's identity, unassigned when that failed.
RakNetGUID ConnectTo(TestPeer& peer, unsigned short port) {
    Received accepted;
    if (peer.peer.Connect("127.0.0.1", port, nullptr, 0) != CONNECTION_ATTEMPT_STARTED ||
        !peer.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED, &accepted))
        return UNASSIGNED_RAKNET_GUID;
    return accepted.guid;
}

// Six links that never introduce themselves, each from an address of its own, on a host with one
// player's slot: the slot is still there for the client that does introduce itself.
TEST(NetgameProcesses, LinksThatNeverIntroduceThemselvesTakeNoPlayerSlot) {
    Netgame host = Host({"-players", "2"});
    const unsigned short port = host.Port();
    ASSERT_TRUE(host.WaitFor("clients 1"));
    std::vector<std::unique_ptr<TestPeer>> silent;
    for (int i = 2; i <= 7; ++i) {
        const std::string address = "127.0.0." + std::to_string(i);
        silent.push_back(std::make_unique<TestPeer>(8, 16, address.c_str()));
        ASSERT_TRUE(ConnectTo(*silent.back(), port).IsAssigned()) << address;
    }
    Netgame client = Client(port);
    EXPECT_TRUE(client.WaitFor("state 6"));
    EXPECT_TRUE(host.WaitFor("authenticated OU_222"));
}

// The client information a peer of the test sends, as a client would.
void SendClientInfo(TestPeer& peer, const RakNetGUID& host, const char* userId) {
    ClientInformation info;
    info.name = "rogue";
    info.userId = userId;
    BitStream message;
    info.Write(message);
    EXPECT_NE(peer.peer.Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, host, false), 0u);
}

// A peer that speaks the handshake out of turn: its second introduction and its early ready
// change nothing on the host.
TEST(NetgameProcesses, ARepeatedIntroductionAndAnEarlyReadyChangeNothing) {
    Netgame host = Host();
    const unsigned short port = host.Port();
    ASSERT_TRUE(host.WaitFor("clients 1"));
    TestPeer rogue;
    const RakNetGUID hostGuid = ConnectTo(rogue, port);
    ASSERT_TRUE(hostGuid.IsAssigned());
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

// A listing a fake host answers pings and the handshake with.
cServerListing FakeListing(const char* name, const char* session) {
    cServerListing listing;
    listing.name = name;
    listing.offline = true;
    listing.session = session;
    listing.v = AppVersion::GetVersionNumber();
    listing.platform = 1;
    return listing;
}

// A fake host answers pings with the listing.
void AnswerPings(TestPeer& host, const cServerListing& listing) {
    BitStream response;
    listing.SerializeForOfflinePing(response);
    host.peer.SetOfflinePingResponse(reinterpret_cast<const char*>(response.GetData()),
                                     response.GetNumberOfBytesUsed());
}

// A fake host answers a joining client's introduction with the listing and waits for its
// authentication; the client's GUID.
RakNetGUID TakeIntroduction(TestPeer& host, const cServerListing& listing) {
    Received introduction;
    EXPECT_TRUE(host.WaitFor(ID_GLR_HANDSHAKE_CLIENT_INFO, &introduction, kProcessWait));
    BitStream info;
    info.Write(static_cast<uint8_t>(ID_GLR_HANDSHAKE_SERVER_INFO));
    info.Write(uint32_t{0});
    listing.SerializeForHandshake(info, true);
    host.peer.Send(&info, HIGH_PRIORITY, RELIABLE_ORDERED, 0, introduction.guid, false);
    EXPECT_TRUE(host.WaitFor(ID_GLR_STEAM_AUTHENTICATION_BLOB, nullptr, kProcessWait));
    return introduction.guid;
}

// The host hands the client to its replica manager.
void HandOver(TestPeer& host, const RakNetGUID& client) {
    const unsigned char ready = ID_GLR_REPLICA_MGR_READY;
    host.peer.Send(reinterpret_cast<const char*>(&ready), 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0, client, false);
}

// A host whose session identifier would name a folder outside the client's session folder:
// the client refuses the handshake.
TEST(NetgameProcesses, AClientRefusesAHostSessionIdentifierThatIsNoPlainName) {
    TestPeer hostile;
    const cServerListing listing = FakeListing("Hostile", "../../escape");
    AnswerPings(hostile, listing);
    Netgame client = Client(hostile.Port());
    const RakNetGUID guid = TakeIntroduction(hostile, listing);
    HandOver(hostile, guid);
    EXPECT_TRUE(client.WaitFor("event VERSION_HANDSHAKE_FAILED Invalid session identifier"));
    EXPECT_FALSE(client.HasLine("state 6"));
}

// A host's loading state as it tells its clients; done loading carries the session identifier.
void SendLoadingState(TestPeer& host, const RakNetGUID& client, uint8_t state, const char* session = nullptr) {
    BitStream message;
    message.Write(static_cast<uint8_t>(ID_GLR_LOADING_STATE_CHANGE));
    message.Write(state);
    RakString("").Serialize(message);
    if (session) RakString(session).Serialize(message);
    EXPECT_NE(host.peer.Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, client, false), 0u);
}

// A host that tells a client in the handshake it is done loading another session: the hand-over
// begins that session, with no download asked before it; a host that went back to loading and is
// done again has the client in the game load once more.
TEST(NetgameProcesses, TheDoneLoadingWordBeforeTheHandOverWaitsForItAndAReloadLoadsAgain) {
    TestPeer fake;
    const cServerListing listing = FakeListing("Fake", "A1");
    AnswerPings(fake, listing);
    Netgame client = Client(fake.Port());
    const RakNetGUID guid = TakeIntroduction(fake, listing);
    SendLoadingState(fake, guid, 4, "B2");
    HandOver(fake, guid);
    ASSERT_TRUE(client.WaitFor("state 6"));
    EXPECT_TRUE(client.WaitFor("session B2"));
    EXPECT_EQ(LogCount(client, "Downloading ["), 0u);

    SendLoadingState(fake, guid, 1);
    SendLoadingState(fake, guid, 4, "B2");
    ASSERT_TRUE(Eventually([&] { return client.CountPrefix("loading 4") == 2; }, kProcessWait));
    EXPECT_EQ(LogCount(client, "Begin Session"), 2u);
    EXPECT_EQ(LogCount(client, "Downloading ["), 1u);
    EXPECT_FALSE(client.HasLine("session A1"));
}

// A client whose offline user id is no plain name is refused like one without an id.
TEST(NetgameProcesses, AHostRefusesAUserIdThatIsNoPlainName) {
    Netgame host = Host();
    const unsigned short port = host.Port();
    TestPeer rogue;
    const RakNetGUID hostGuid = ConnectTo(rogue, port);
    ASSERT_TRUE(hostGuid.IsAssigned());
    SendClientInfo(rogue, hostGuid, "../OU_9");
    EXPECT_TRUE(rogue.WaitFor(ID_GLR_GAME_SESSION_AUTH_FAILED));
}

// A host with a small world and two clients: every client holds every user's object with the
// host's colours and the players' prefab, constructs the host's entities and follows the one that
// moves; a player moved out of range loses the entities on its client alone and gets them back
// when it returns; a client that leaves is gone everywhere and its colour is free again.
TEST(NetgameProcesses, AHostReplicatesItsUsersAndItsWorldToEveryClient) {
    Netgame host = Host({"-world"});
    Netgame a = Client(host.Port(), 222, "", {"-world"});
    ASSERT_TRUE(host.WaitFor("bound OU_222"));
    Netgame b = Client(host.Port(), 333, "", {"-world"});
    ASSERT_TRUE(host.WaitFor("bound OU_333"));
    EXPECT_TRUE(host.WaitFor("freecolours 0"));

    const std::string player = std::to_string(HashedString("player").GetHash());
    for (const Netgame* client : {&a, &b}) {
        for (const char* user : {"OU_111", "OU_222", "OU_333"}) {
            SCOPED_TRACE(user);
            ASSERT_TRUE(client->WaitFor(std::string("object ") + user));
            const std::string colour = host.WaitForLine(std::string("colour ") + user + " ", kProcessWait);
            EXPECT_TRUE(client->WaitFor(colour));
        }
        EXPECT_TRUE(client->WaitFor("prefab OU_222 " + player));
        EXPECT_TRUE(client->WaitFor("prefab OU_333 " + player));
        EXPECT_TRUE(Eventually([&] { return client->CountPrefix("spawn rock") == 2; }, kProcessWait));
        EXPECT_TRUE(Eventually([&] { return client->CountPrefix("moverx ") >= 4; }, kProcessWait))
            << "the mover's position follows the host's";
    }

    host.Command("away OU_333");
    EXPECT_TRUE(Eventually([&] { return b.CountPrefix("remove rock") == 2; }, kProcessWait));
    host.Command("back OU_333");
    EXPECT_TRUE(Eventually([&] { return b.CountPrefix("spawn rock") == 4; }, kProcessWait));
    EXPECT_EQ(a.CountPrefix("remove rock"), 0u);

    a.Command("quit");
    EXPECT_TRUE(b.WaitFor("gone OU_222"));
    EXPECT_TRUE(host.WaitFor("left OU_222"));
    EXPECT_TRUE(host.WaitFor("freecolours 1"));
    for (const Netgame* side : {&host, &a, &b})
        EXPECT_FALSE(side->HasPrefix("scripterror")) << side->WaitForLine("scripterror", std::chrono::milliseconds(0));
}

// A client's construction frame names a prefab: the host reads none of it.
TEST(NetgameProcesses, AHostSpawnsNothingAClientConstructs) {
    Netgame host = Host({"-world"});
    const unsigned short port = host.Port();
    ASSERT_TRUE(host.WaitFor("spawn mover"));
    TestPeer rogue;
    const RakNetGUID hostGuid = ConnectTo(rogue, port);
    ASSERT_TRUE(hostGuid.IsAssigned());
    BitStream data;
    data.Write(rogue.peer.GetMyGUID());
    data.Write(false);  // an entity
    RakString("forged").Serialize(data);
    BitStream frame;
    frame.Write(static_cast<uint8_t>(ID_GLR_REPLICA_MANAGER_FRAME_CONSTRUCT_AND_SERIALIZE));
    frame.Write(true);
    WriteCount(frame, 1);
    frame.Write(false);
    frame.WriteBitsFromIntegerRange<uint32_t>(77, 0, 0xFFFFFF);
    frame.Write(true);
    WriteCount(frame, data.GetNumberOfBitsUsed());
    frame.Write(data);
    ASSERT_NE(rogue.peer.Send(&frame, HIGH_PRIORITY, RELIABLE_ORDERED, 0, hostGuid, false), 0u);
    // Handled in order: the answer to the introduction comes after the frame was dropped.
    SendClientInfo(rogue, hostGuid, "OU_9");
    ASSERT_TRUE(rogue.WaitFor(ID_GLR_HANDSHAKE_SERVER_INFO));
    EXPECT_FALSE(host.HasLine("spawn forged"));
}

}  // namespace

// A host in one process against clients of the test that break the rules: messages only a host
// sends, a link that never introduces itself, links and forged pongs that bring a fresh GUID each
// (their lines count against their address), a join naming a player who is there, a message over
// the budget, and session identifiers that are no plain names.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../network_fixture.h"
#include "networklib/messages/clientinformation.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/messages/rpcvalues.h"
#include "support/flavour_scope.h"
#include "systemlib/peerlog.h"
#include "transport/bitstream.h"
#include "transport/gettime.h"
#include "transport/netid.h"
#include "transport/offlinemessages.h"
#include "transport/peer_harness.h"
#include "transport/rakstring.h"
#include "transport/rpc4.h"

using peertest::TestPeer;
using RakNet::RakNetGUID;

namespace {

TEST(MessageSenders, FollowTheIdentifierTable) {
    const struct {
        unsigned char id;
        MessageSender sender;
    } cases[] = {
        {RakNet::ID_DISCONNECTION_NOTIFICATION, MessageSender::kTransport},
        {RakNet::ID_CONNECTION_LOST, MessageSender::kTransport},
        {RakNet::ID_NEW_INCOMING_CONNECTION, MessageSender::kTransport},
        {RakNet::ID_RPC_SIGNAL, MessageSender::kEither},
        {ID_GLR_HANDSHAKE_SERVER_INFO, MessageSender::kHost},
        {ID_GLR_USER_KICKED, MessageSender::kTransport},
        {ID_GLR_IDLE_TIMEOUT, MessageSender::kTransport},
        {ID_GLR_HANDSHAKE_CLIENT_INFO, MessageSender::kClient},
        {ID_GLR_CLIENT_READY, MessageSender::kClient},
        {ID_GLR_HANDSHAKE_CLIENT_RETRY, MessageSender::kClient},
        {ID_GLR_REPLICA_MGR_READY, MessageSender::kHost},
        {ID_GLR_STEAM_AUTHENTICATION_BLOB, MessageSender::kEither},
        {ID_GLR_VOICE_PACKET, MessageSender::kEither},
        {ID_GLR_REPLICA_MANAGER_FRAME_SERIALIZE, MessageSender::kReplication},
        {ID_GLR_REPLICA_MANAGER_FRAME_STARTED, MessageSender::kNobody},
        {ID_PACKET_ENUM_SIZE, MessageSender::kNobody},
        {255, MessageSender::kNobody},
    };
    for (const auto& c : cases) EXPECT_EQ(GetMessageSender(c.id), c.sender) << int{c.id};
}

class HostilePeers : public nettest::NetworkTest {
protected:
    void Host(const std::string& networkSettings = "") {
        documents = std::make_unique<nettest::SettingsDocuments>("[NETWORK]\n" + networkSettings, "");
        net = std::make_unique<cNetworkManager>(nettest::HostOnFreePort());
        net->SetGame(&shell);
        ASSERT_TRUE(net->StartServer());
        net->NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
        net->DoneLoadingMap();
        // The process's account is the host's: its entry takes a name of its own.
        net->GetClientObjectByGUID(net->GetServerGUID())->SetUserID("QU_host");
    }
    void TearDown() override {
        if (net) net->ShutdownNetwork(false);
        net.reset();
        nettest::NetworkTest::TearDown();
    }
    unsigned short Port() const { return net->GetGameInfo().mHostAddress.GetPort(); }

    // Updates the host (and lets the peers' threads work) until the condition holds.
    bool Pump(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + peertest::kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            net->Update(0.01);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    void Settle() {
        int frames = 0;
        Pump([&] { return ++frames >= 30; });
    }
    // The log limiter's windows that the test has spanned since start: a loaded machine stretches
    // a test past one, and each new window lets its burst through again.
    static uint32_t WindowsSince(std::chrono::steady_clock::time_point start) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return 1 + static_cast<uint32_t>(spent.count() / PeerLogLimiter::kWindowMs);
    }

    RakNetGUID Connect(TestPeer& peer) {
        peertest::Received accepted;
        if (peer.peer.Connect("127.0.0.1", Port(), nullptr, 0) != RakNet::CONNECTION_ATTEMPT_STARTED) return {};
        if (!Pump([&] {
                return peer.WaitFor(RakNet::ID_CONNECTION_REQUEST_ACCEPTED, &accepted, std::chrono::milliseconds(0));
            }))
            return {};
        return accepted.guid;
    }
    static void Send(TestPeer& peer, const RakNet::BitStream& message) {
        // The peer's one connection is the host's.
        EXPECT_NE(
            peer.peer.Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(), true),
            0u);
    }
    // The client's introduction, as a client writes it.
    static void Introduce(TestPeer& peer, const std::string& userId, const std::string& name = "hero") {
        ClientInformation info;
        info.userId = userId;
        info.name = name;
        RakNet::BitStream message;
        info.Write(message);
        Send(peer, message);
    }
    // Connects and introduces the peer under the user id; true once the host admitted it.
    bool Join(TestPeer& peer, const std::string& userId) {
        if (!Connect(peer).IsAssigned()) return false;
        Introduce(peer, userId);
        return Pump([&] { return net->GetClientObjectByUserID(userId) != nullptr; });
    }

    testsupport::LogCapture log;
    nettest::RecordingShell shell;
    std::unique_ptr<nettest::SettingsDocuments> documents;
    std::unique_ptr<cNetworkManager> net;
};

TEST_F(HostilePeers, AClientsHostMessagesAreIgnoredCountedAndLoggedOnce) {
    Host();
    TestPeer rogue;
    ASSERT_TRUE(Join(rogue, "OU_5"));
    for (const uint8_t id : {ID_GLR_USER_KICKED, ID_GLR_HANDSHAKE_SERVER_INFO, ID_GLR_NO_FREE_PLAYER_SLOTS,
                             ID_GLR_REPLICA_MGR_READY, ID_GLR_LOGGED_IN_SOMEWHERE_ELSE}) {
        RakNet::BitStream message;
        message.Write(id);
        Send(rogue, message);
    }
    ASSERT_TRUE(Pump([&] { return net->GetIgnoredMessageCount() == 5; }));
    Settle();
    EXPECT_EQ(net->GetIgnoredMessageCount(), 5u);
    EXPECT_NE(net->GetClientObjectByUserID("OU_5"), nullptr);
    EXPECT_EQ(log.Count("that its side may not send"), 1u);
    EXPECT_TRUE(log.Contains("Ignored ID_GLR_USER_KICKED from <"));
    EXPECT_FALSE(log.Contains("CloseConnectionWithReason"));
    EXPECT_FALSE(rogue.Saw(ID_GLR_LOGGED_IN_SOMEWHERE_ELSE));
}

TEST_F(HostilePeers, ALinkThatNeverIntroducesItselfIsClosedAtTheConnectionTimeout) {
    Host("connection_timeout = 300\n");
    TestPeer silent;
    ASSERT_TRUE(Connect(silent).IsAssigned());
    EXPECT_TRUE(Pump([&] { return silent.Saw(ID_GLR_USER_CONNECTION_FAILED); }));
    EXPECT_TRUE(log.Contains("No handshake from 127.0.0.1|"));
    // One that introduces itself in time is not touched by the deadline.
    TestPeer prompt;
    ASSERT_TRUE(Join(prompt, "OU_6"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Settle();
    EXPECT_NE(net->GetClientObjectByUserID("OU_6"), nullptr);
    EXPECT_FALSE(prompt.Saw(ID_GLR_USER_CONNECTION_FAILED));
}

// A GUID costs a sender nothing: what links cause before their introduction, and what unconnected
// datagrams cause, is held to the limit of the address they come from, however many GUIDs it uses.
TEST_F(HostilePeers, LinksBeforeTheirIntroductionShareTheLinesOfTheirAddress) {
    Host();
    const auto start = std::chrono::steady_clock::now();
    constexpr int kLinks = 3 * static_cast<int>(PeerLogLimiter::kBurst);
    for (int i = 0; i < kLinks; ++i) {
        SCOPED_TRACE(i);
        TestPeer link;
        ASSERT_TRUE(Connect(link).IsAssigned());
        RakNet::BitStream unreadable;
        unreadable.Write(static_cast<uint8_t>(ID_GLR_HANDSHAKE_CLIENT_INFO));
        Send(link, unreadable);
        ASSERT_TRUE(Pump([&] { return link.Saw(ID_GLR_INCOMPATIBLE_PROTOCOL_VERSION); }));
    }
    for (const char* line : {"New incoming connection 127.0.0.1|", "Unreadable client information from 127.0.0.1|",
                             "CloseConnectionWithReason: ID_GLR_INCOMPATIBLE_PROTOCOL_VERSION"}) {
        EXPECT_GE(log.Count(line), 1u) << line;
        EXPECT_LE(log.Count(line), PeerLogLimiter::kBurst * WindowsSince(start)) << line;
    }
}

// Many addresses of one network cost it no more lines than a few: the lines of links before
// their introduction count against their /24 block too.
TEST_F(HostilePeers, LinesOfLinksBeforeTheirIntroductionAreHeldToTheirBlockToo) {
    Host();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= 40; ++i) {
        SCOPED_TRACE(i);
        TestPeer link(8, 16, ("127.0.60." + std::to_string(i)).c_str());
        ASSERT_TRUE(Connect(link).IsAssigned());
    }
    Settle();
    EXPECT_GE(log.Count("New incoming connection 127.0.60."), 1u);
    EXPECT_LE(log.Count("New incoming connection 127.0.60."), PeerLogLimiter::kBlockBurst * WindowsSince(start));
}

// A LAN party: each player behind the one address keeps its join lines, once introduced.
TEST_F(HostilePeers, JoinLinesAreEachPlayersOwnWhateverAddressTheyShare) {
    Host("[GAMEPLAY]\nmax_players = 24\n");
    constexpr size_t kPlayers = 2 * PeerLogLimiter::kBurst;
    std::vector<std::unique_ptr<TestPeer>> players;
    for (size_t i = 0; i < kPlayers; ++i) {
        players.push_back(std::make_unique<TestPeer>());
        ASSERT_TRUE(Join(*players.back(), "OU_" + std::to_string(200 + i))) << i;
    }
    EXPECT_EQ(log.Count("Client connected from [LAN] 127.0.0.1|"), kPlayers);
    EXPECT_EQ(log.Count("Client authenticated: (OU_2"), kPlayers);
}

TEST_F(HostilePeers, ForgedPongsDuringJoinPingsShareTheLinesOfTheirAddress) {
    // A server that never answers: the client keeps pinging it.
    const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    cNetworkManager client;
    client.SetGame(&shell);
    ASSERT_TRUE(client.InitClientConnection(true, "127.0.0.1", ntohs(address.sin_port), RakNet::UNASSIGNED_RAKNET_GUID,
                                            "", NetID()));
    const auto pump = [&](const std::function<bool()>& done) {
        return peertest::Eventually([&] {
            client.Update(0.01);
            return done();
        });
    };
    ASSERT_TRUE(pump([&] { return client.GetConnectionState() == cNetworkManager::kConnectPings; }));

    // Pongs from another port of that address, each with a GUID of its own, echoing the time of
    // a ping the client sent (the transport hears no other pong).
    RakNet::offline::Ping ping;
    RakNet::offline::Pong unused;
    uint8_t asked[1024];
    bool pinged = false;
    for (int tries = 0; tries < 100 && !pinged; ++tries) {
        client.Update(0.01);
        const ssize_t got = ::recv(silent, asked, sizeof asked, MSG_DONTWAIT);
        pinged = got > 0 && RakNet::offline::Parse(asked, static_cast<size_t>(got), ping, unused) ==
                                RakNet::offline::Kind::kPing;
        if (!pinged) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(pinged);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(client.GetPeer()->GetMyBoundAddress().GetPort());
    const int forger = ::socket(AF_INET, SOCK_DGRAM, 0);
    for (uint64_t i = 0; i < 300; ++i) {
        const std::vector<uint8_t> pong = RakNet::offline::WritePong(ping.time, RakNetGUID(1000 + i), "");
        ::sendto(forger, pong.data(), pong.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    ASSERT_TRUE(pump([&] { return log.Contains("[Connect] Ping response from unexpected peer"); }));
    int frames = 0;
    pump([&] { return ++frames >= 30; });
    EXPECT_LE(log.Count("[Connect] Ping response from unexpected peer"), PeerLogLimiter::kBurst);
    client.ShutdownNetwork(false);
    ::close(forger);
    ::close(silent);
}

TEST_F(HostilePeers, AJoinNamingALivePlayerIsRefusedAndThePlayerStays) {
    Host();
    TestPeer player, impostor;
    ASSERT_TRUE(Join(player, "OU_5"));
    const RakNetGUID owner = net->GetClientObjectByUserID("OU_5")->GetOwner();
    ASSERT_TRUE(Connect(impostor).IsAssigned());
    Introduce(impostor, "OU_5", "scout");
    EXPECT_TRUE(Pump([&] { return impostor.Saw(ID_GLR_LOGGED_IN_SOMEWHERE_ELSE); }));
    Settle();
    EXPECT_TRUE(log.Contains("Existing connection present for OU_5, rejecting incoming connection."));
    ASSERT_NE(net->GetClientObjectByUserID("OU_5"), nullptr);
    EXPECT_EQ(net->GetClientObjectByUserID("OU_5")->GetOwner(), owner);
    EXPECT_FALSE(player.Saw(ID_GLR_LOGGED_IN_SOMEWHERE_ELSE));
}

TEST_F(HostilePeers, AClientsMessageOverTheBudgetClosesItsConnectionBeforeAnyDecoding) {
    Host("max_message_size = 65536\n");
    TestPeer rogue;
    ASSERT_TRUE(Join(rogue, "OU_5"));
    const RPCDecodeCounters before = GetRPCDecodeCounters();
    // A remote call of 200 000 ones.
    RakNet::BitStream call;
    RakNet::RPC4::WriteSignalHeader(call, "0");
    call.Write(false);
    const unsigned char code = 1;
    call.WriteBits(&code, 7);
    for (int i = 0; i < 200000; ++i) {
        const unsigned char one = RPC_One;
        call.WriteBits(&one, 4);
    }
    Send(rogue, call);
    EXPECT_TRUE(Pump([&] { return rogue.Saw(RakNet::ID_INCOMPATIBLE_PROTOCOL_VERSION); }));
    EXPECT_TRUE(Pump([&] { return net->GetClientObjectByUserID("OU_5") == nullptr; }));
    EXPECT_EQ(GetRPCDecodeCounters().values, before.values);
    EXPECT_TRUE(log.Contains("over the size budget from 127.0.0.1"));
}

// A voice packet of the speaker with a few voice bytes, as a client sends it.
void WriteVoicePacket(RakNet::BitStream& packet, const std::string& speaker) {
    packet.Write(static_cast<uint8_t>(ID_GLR_VOICE_PACKET));
    RakNet::RakString(speaker).Serialize(packet);
    packet.Write(uint32_t{0x01020304});
}

TEST_F(HostilePeers, APlayersFloodsAreLoggedWithinItsLimitAndForgeNoLine) {
    for (const bool dedicated : {false, true}) {
        SCOPED_TRACE(dedicated ? "dedicated server" : "client's host");
        testsupport::FlavourScope flavour(dedicated ? ProcessFlavour::DedicatedServer : ProcessFlavour::Client);
        log.Clear();
        Host();
        TestPeer rogue;
        ASSERT_TRUE(Join(rogue, "OU_5"));
        for (int i = 0; i < 500; ++i) {
            RakNet::BitStream own, forged;
            WriteVoicePacket(own, "OU_5");
            WriteVoicePacket(forged, "OU_6\n[Voice] (QU_host) host: 1 bytes");
            Send(rogue, own);
            Send(rogue, forged);
            // A pause request cut after its first bit.
            RakNet::BitStream pause;
            RakNet::RPC4::WriteSignalHeader(
                pause, cNetworkMessageChannel::SlotName(cNetworkMessageChannel::SLOT_SERVER_PAUSED));
            pause.Write(true);
            Send(rogue, pause);
        }
        // A message it may not send, last: once it is counted the flood has been handled.
        RakNet::BitStream last;
        last.Write(static_cast<uint8_t>(ID_GLR_USER_KICKED));
        Send(rogue, last);
        ASSERT_TRUE(Pump([&] { return net->GetIgnoredMessageCount() == 1; }));
        const uint32_t burst = PeerLogLimiter::kBurst;
        // The dedicated server writes no line per voice packet at all.
        EXPECT_EQ(log.Count("[Voice] (OU_5) hero: 4 bytes"), dedicated ? 0u : burst);
        EXPECT_EQ(
            log.Count("Error deserializing voice packet from (OU_6\\n[Voice] (QU_host) host: 1 bytes) 127.0.0.1|"),
            burst);
        EXPECT_EQ(log.Count("Failed to deserialize source"), burst);
        for (const std::string& line : log.Texts()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        net->ShutdownNetwork(false);
        net.reset();
    }
}

// The host's offered files go to an admitted user once per offer: not to a link that only proved
// the password, nor to one that introduced itself but was not admitted yet. A repeat is refused.
TEST_F(HostilePeers, TheHostsFilesGoOnlyToAdmittedUsersOncePerOffer) {
    Host();
    TestPeer peer;
    ASSERT_TRUE(Connect(peer).IsAssigned());
    uint16_t set = 0;
    const auto ask = [&] {
        RakNet::BitStream request;
        request.Write(static_cast<RakNet::MessageID>(RakNet::ID_DDT_DOWNLOAD_REQUEST));
        request.Write(++set);
        RakNet::RakString("server_temp").Serialize(request);
        request.Write(uint32_t{0});
        Send(peer, request);
    };
    const auto ignored = [&](size_t count) {
        return Pump([&] { return log.Count("Ignored a download request from") == count; });
    };
    ask();
    ASSERT_TRUE(ignored(1));
    Introduce(peer, "OU_7");
    ASSERT_TRUE(Pump([&] { return net->GetClientObjectByUserID("OU_7") != nullptr; }));
    ask();
    ASSERT_TRUE(ignored(2));
    // Offline, the platform's message and an empty inventory complete the admission.
    RakNet::BitStream blob;
    blob.Write(static_cast<uint8_t>(ID_GLR_STEAM_AUTHENTICATION_BLOB));
    Send(peer, blob);
    ASSERT_TRUE(
        Pump([&] { return peer.WaitFor(ID_GLR_HANDSHAKE_REQUEST_INVENTORY, nullptr, std::chrono::milliseconds(0)); }));
    RakNet::BitStream inventory;
    inventory.Write(static_cast<uint8_t>(ID_GLR_HANDSHAKE_CLIENT_INVENTORY));
    Send(peer, inventory);
    ASSERT_TRUE(Pump([&] { return net->GetClientObjectByUserID("OU_7")->IsAuthenticated(); }));
    ask();
    ASSERT_TRUE(Pump(
        [&] { return peer.WaitFor(RakNet::ID_FILE_LIST_TRANSFER_HEADER, nullptr, std::chrono::milliseconds(0)); }));
    ask();
    peertest::Received refusal;
    ASSERT_TRUE(Pump(
        [&] { return peer.WaitFor(RakNet::ID_FILE_LIST_TRANSFER_HEADER, &refusal, std::chrono::milliseconds(0)); }));
    EXPECT_TRUE(log.Contains("Refused the download request of \"server_temp\" from <" +
                             peer.peer.GetMyGUID().ToString() + ">: it was sent to this peer already"));
    // The header's file count is the refusal's.
    ASSERT_GE(refusal.bytes.size(), 7u);
    EXPECT_EQ(std::vector<unsigned char>(refusal.bytes.begin() + 3, refusal.bytes.begin() + 7),
              std::vector<unsigned char>(4, 0xFF));
    EXPECT_FALSE(peer.Saw(RakNet::ID_FILE_LIST_TRANSFER_HEADER));
}

TEST_F(HostilePeers, ASessionIdentifierIsOnePlainNameOnTheHostToo) {
    Host();
    const std::string saves = PersistentStorage::GetSavePath();
    const struct {
        std::string identifier;
        bool taken;
    } cases[] = {
        {"0123456789ABCDEF", true}, {"world_2-b", true},    {std::string(64, 'a'), true},
        {"../../x", false},         {"a/b", false},         {std::string(65, 'a'), false},
        {"with space", false},      {"line\nbreak", false}, {"..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        const std::string before = net->GetSessionIdentifier();
        testsupport::LogCapture log;
        EXPECT_EQ(net->BeginSession(c.identifier), c.taken);
        EXPECT_EQ(log.Contains("Refusing session identifier"), !c.taken);
        EXPECT_EQ(net->GetSessionIdentifier(), c.taken ? c.identifier : before);
        if (c.taken) { EXPECT_TRUE(std::filesystem::is_directory(saves + "session/" + c.identifier)); }
    }
    // Where the climbing identifier would have landed, inside this test's own storage (a folder
    // further up is shared with whatever else runs on the machine).
    EXPECT_FALSE(std::filesystem::exists(saves + "session/../../x"));
    // None given: the host makes one of its own.
    ASSERT_TRUE(net->BeginSession(""));
    EXPECT_EQ(net->GetSessionIdentifier().size(), 16u);
}

}  // namespace

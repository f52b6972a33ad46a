// The host's admission of a client whose identity arrived: refusals in their order, slots and
// the whitelist's reservation, what an admitted client has to do next, and a player who leaves
// and joins again at once from a new connection.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "../network_fixture.h"
#include "networklib/messages/clientinformation.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/saves/sessionfolders.h"
#include "networklib/saves/sessionsnapshots.h"
#include "systemlib/persistentstorage.h"
#include "transport/bitstream.h"
#include "transport/delay_relay.h"
#include "transport/peer_harness.h"

using nettest::SettingsDocuments;
using namespace std::chrono_literals;

namespace {

class Admission : public nettest::NetworkTest {
protected:
    // A host of an offline game on a free port, with max players and whitelist slots.
    void Host(int32_t maxPlayers, int32_t whitelistSlots = 0) {
        documents = std::make_unique<SettingsDocuments>(
            "[GAMEPLAY]\nmax_players = " + std::to_string(maxPlayers) +
                "\n[NETWORK]\nwhitelist_slots = " + std::to_string(whitelistSlots) + "\n",
            "");
        net = std::make_unique<cNetworkManager>(nettest::HostOnFreePort());
        ASSERT_TRUE(net->StartServer());
    }
    // A connected client that introduced itself and waits for its admission.
    void Arrive(uint64_t guid) {
        auto client = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(guid));
        client->SetNetID(NetID());
        client->SetName("user" + std::to_string(guid));
        client->SetLANClient(true);
        net->AssignClientSlot(std::move(client));
    }
    // Arrives and is admitted under the user id.
    void Admitted(uint64_t guid, const std::string& userId) {
        Arrive(guid);
        net->OnValidateGameSessionToken(RakNet::RakNetGUID(guid), userId, "");
        ASSERT_NE(net->GetClientObjectByUserID(userId), nullptr) << userId;
    }
    std::string Admit(uint64_t guid, const std::string& userId, const std::string& token = "") {
        testsupport::LogCapture log;
        net->OnValidateGameSessionToken(RakNet::RakNetGUID(guid), userId, token);
        // An admitted client is sent the listing (which fails here: nobody is connected).
        if (log.Contains("Client authenticated: (" + userId + ")")) return "admitted";
        for (const std::string& line : log.Texts()) {
            if (line.find("CloseConnectionWithReason: ") != std::string::npos) return line.substr(line.find(": ") + 2);
        }
        return "nothing";
    }
    ~Admission() override {
        if (net) net->ShutdownNetwork(false);
    }

    std::unique_ptr<SettingsDocuments> documents;
    std::unique_ptr<cNetworkManager> net;
};

TEST_F(Admission, RefusalsComeInTheirOrder) {
    Host(16);
    const std::string host = net->GetServerListing().host;
    Arrive(10);
    EXPECT_EQ(Admit(10, ""), "ID_GLR_GAME_SESSION_AUTH_FAILED");
    EXPECT_EQ(Admit(99, "OU_5"), "ID_GLR_GAME_SESSION_AUTH_FAILED");  // no client object
    EXPECT_EQ(Admit(10, host), "ID_GLR_LOGGED_IN_SOMEWHERE_ELSE");
    ASSERT_NE(net->GetClientObjectByUserID(host), nullptr);  // the host stays
    net->SetIsClientInWorld("OU_7", true);
    EXPECT_EQ(Admit(10, "OU_7"), "ID_GLR_INCOMING_CONNECTIONS_DISABLED");
    EXPECT_EQ(Admit(10, "OU_5"), "admitted");
}

// Its owner has no connection (it closed: the notice that takes the owner's object is on its way):
// the join waits for the object to go and is admitted then, with its token, refusing nobody.
TEST_F(Admission, AJoinNamingAUserWhoseOwnerClosedIsAdmittedOnceTheOwnerHasGone) {
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "online" : "offline");
        Host(16);
        net->SetOnlineMode(online);
        Admitted(10, "OU_5");
        Arrive(11);
        testsupport::LogCapture log;
        net->OnValidateGameSessionToken(RakNet::RakNetGUID(11), "OU_5", "a-token");
        net->Update(0.01);
        EXPECT_EQ(net->GetClientObjectByUserID("OU_5")->GetOwner(), RakNet::RakNetGUID(10));
        net->DestroyClientObject(RakNet::RakNetGUID(10), true);
        net->Update(0.01);
        const cNetworkClientObject2* admitted = net->GetClientObjectByUserID("OU_5");
        ASSERT_NE(admitted, nullptr);
        EXPECT_EQ(admitted->GetOwner(), RakNet::RakNetGUID(11));
        EXPECT_EQ(admitted->GetSessionText(), "a-token");
        EXPECT_TRUE(log.Contains("Client authenticated: (OU_5)"));
        EXPECT_FALSE(log.Contains("Existing connection present for OU_5"));
        EXPECT_FALSE(log.Contains("ID_GLR_LOGGED_IN_SOMEWHERE_ELSE"));
        EXPECT_FALSE(log.Contains("ID_GLR_INCOMING_CONNECTIONS_DISABLED"));
        net->ShutdownNetwork(false);
    }
}

TEST_F(Admission, TheTokenOfARefusedClientIsNeverLogged) {
    Host(16);
    Arrive(10);
    testsupport::LogCapture log;
    net->OnValidateGameSessionToken(RakNet::RakNetGUID(10), "", "the-secret-token");
    EXPECT_TRUE(log.Contains("[OnValidateGameSessionToken] AUTH_FAILED *****"));
    EXPECT_FALSE(log.Contains("the-secret-token"));
}

TEST_F(Admission, TheHostsOwnObjectTakesTheOnlySlot) {
    Host(1);
    Arrive(10);
    EXPECT_EQ(Admit(10, "OU_5"), "ID_GLR_NO_FREE_PLAYER_SLOTS");
}

TEST_F(Admission, WhitelistSlotsAreKeptForTheWhitelist) {
    Host(6, 2);
    net->AddToWhiteList("OU_W1");
    net->AddToWhiteList("OU_W2");
    Admitted(10, "OU_A");
    Admitted(11, "OU_B");
    Admitted(12, "OU_C");  // four connected with the host: two slots left, both reserved
    Arrive(13);
    EXPECT_EQ(Admit(13, "OU_D"), "ID_GLR_SLOT_RESERVATION");
    EXPECT_EQ(Admit(13, "OU_W1"), "admitted");
}

TEST_F(Admission, AClientIsCompletedOnlyAfterThePlatformAndItsInventory) {
    Host(16);
    Admitted(10, "OU_5");
    cNetworkClientObject2* client = net->GetClientObjectByUserID("OU_5");
    EXPECT_TRUE(client->IsAwaitingPlatformAuthentication());
    EXPECT_FALSE(client->IsAuthenticated());
    net->OnClientAuthenticated(*client, true);
    // Offline ids are what the client claims: no admin rights without a verified identity.
    EXPECT_FALSE(client->IsServerAdmin());
    EXPECT_FALSE(client->IsAwaitingPlatformAuthentication());
    EXPECT_EQ(client->GetPendingSetup(), cNetworkClientObject2::kSetupAuthenticated);
    net->CompleteClientConnection("OU_5");
    EXPECT_TRUE(client->IsAuthenticated());
    EXPECT_FALSE(client->IsSetupPending());
}

// A master's slots are the cluster's: its players on the other worlds take theirs, each once.
TEST_F(Admission, AMasterCountsThePlayersOnItsSecondaries) {
    Host(4);  // the host and three players
    cShardManager& shards = net->GetShardManager();
    shards.SetRole(cShardManager::kMaster);
    Admitted(10, "OU_A");
    for (const char* elsewhere : {"OU_A", "OU_S1", "OU_S2"}) {
        cPlayerListingData listing;
        listing.SetUserId(elsewhere);
        shards.PutUserRecord(listing);
    }
    Arrive(11);
    EXPECT_EQ(Admit(11, "OU_B"), "ID_GLR_NO_FREE_PLAYER_SLOTS");
    // A player of the cluster arriving here is counted once.
    EXPECT_EQ(Admit(11, "OU_S2"), "admitted");

    shards.SetRole(cShardManager::kSecondary);  // a secondary counts its own players only
    Arrive(12);
    EXPECT_EQ(Admit(12, "OU_C"), "admitted");
    shards.SetRole(cShardManager::kDisabled);
}

// A server that takes no new players admits a user whose folder holds a saved snapshot only.
TEST_F(Admission, NoNewPlayersAdmitsOnlyUsersWithASnapshot) {
    Host(16);
    net->SetAllowNewPlayersToConnect(false);
    std::string folder = *SessionFolders::Current(*net);
    SessionFolders::AppendServerAwareUser(*net, folder, "OU_5");
    std::filesystem::create_directories(PersistentStorage::GetSavePath() + folder);
    Admitted(10, "OU_5");
    testsupport::LogCapture log;
    EXPECT_EQ(net->ClientAuthenticationComplete("OU_5", false), 0);
    EXPECT_TRUE(log.Contains("CloseConnectionWithReason: ID_GLR_NOT_ACCEPTING_NEW_PLAYERS"));

    std::ofstream(PersistentStorage::GetSavePath() + SnapshotPath(folder, 3)) << "player";
    Admitted(11, "OU_6");  // the folder of another user is no save of OU_5
    EXPECT_EQ(net->ClientAuthenticationComplete("OU_6", false), 0);
    log.Clear();
    EXPECT_EQ(net->ClientAuthenticationComplete("OU_5", false), 1);
    EXPECT_FALSE(log.Contains("ID_GLR_NOT_ACCEPTING_NEW_PLAYERS"));
}

// A player who leaves and joins again from a new connection: its old connection said goodbye, so
// the new one gets in, whether the goodbye reaches the host before the new join or after it (a
// slower path), and however far away the player is. Only an old connection that is still there
// keeps a join naming its user out.
class Rejoin : public nettest::NetworkTest {
protected:
    // An offline game hosted on a free port, its world loaded.
    void Host() {
        documents = std::make_unique<nettest::SettingsDocuments>("[NETWORK]\n", "");
        net = std::make_unique<cNetworkManager>(nettest::HostOnFreePort());
        net->SetGame(&shell);
        ASSERT_TRUE(net->StartServer());
        net->NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
        net->DoneLoadingMap();
        net->GetClientObjectByGUID(net->GetServerGUID())->SetUserID("QU_host");
    }
    void EndHosting() {
        if (net) net->ShutdownNetwork(false);
        net.reset();
        documents.reset();
    }
    void TearDown() override {
        EndHosting();
        nettest::NetworkTest::TearDown();
    }
    unsigned short Port() const { return net->GetGameInfo().mHostAddress.GetPort(); }

    // Updates the host, as its game does every frame, until the condition holds.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = peertest::kWait) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            net->Update(0.01);
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    // A distant player's path to the host: a relay with this delay each way, or none.
    unsigned short PathTo(std::optional<peertest::DelayRelay>& relay, std::chrono::milliseconds oneWay) {
        if (oneWay == 0ms) return Port();
        relay.emplace(Port(), oneWay);
        return relay->Port();
    }
    // Connects through the port and introduces the peer under the user id, as a client does.
    bool Introduce(peertest::TestPeer& peer, unsigned short port, const std::string& userId) {
        if (peer.peer.Connect("127.0.0.1", port, nullptr, 0) != RakNet::CONNECTION_ATTEMPT_STARTED) return false;
        if (!Pump([&] { return peer.Saw(RakNet::ID_CONNECTION_REQUEST_ACCEPTED); })) return false;
        ClientInformation info;
        info.userId = userId;
        info.name = "camper";
        RakNet::BitStream message;
        info.Write(message);
        return Send(peer, message);
    }
    static bool Send(peertest::TestPeer& peer, const RakNet::BitStream& message) {
        return peer.peer.Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(),
                              true) != 0;
    }
    // The user's client object belongs to the peer's connection.
    bool Owns(peertest::TestPeer& peer, const std::string& userId) const {
        const cNetworkClientObject2* client = net->GetClientObjectByUserID(userId);
        return client && client->GetOwner() == peer.peer.GetMyGUID();
    }
    static bool Refused(peertest::TestPeer& peer) {
        return peer.Saw(ID_GLR_LOGGED_IN_SOMEWHERE_ELSE) || peer.Saw(ID_GLR_INCOMING_CONNECTIONS_DISABLED);
    }

    testsupport::LogCapture log;
    nettest::RecordingShell shell;
    std::unique_ptr<nettest::SettingsDocuments> documents;
    std::unique_ptr<cNetworkManager> net;
};

TEST_F(Rejoin, AnOldConnectionThatSaidGoodbyeMakesRoomForTheNewOne) {
    const struct {
        const char* what;
        std::chrono::milliseconds oldPath, newPath;
    } cases[] = {
        {"a plain quick rejoin", 0ms, 0ms},
        {"through a relay of 100 ms each way", 100ms, 100ms},
        {"through a relay of 200 ms each way", 200ms, 200ms},
        {"the new join faster than the old goodbye", 100ms, 0ms},
        {"the new join faster than the old connection's last message", 200ms, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host();
        std::optional<peertest::DelayRelay> oldRelay, newRelay;
        auto old = std::make_unique<peertest::TestPeer>();
        ASSERT_TRUE(Introduce(*old, PathTo(oldRelay, c.oldPath), "OU_5"));
        ASSERT_TRUE(Pump([&] { return Owns(*old, "OU_5"); }));
        // A playing client always has something on its way: the goodbye waits behind it.
        RakNet::BitStream retry;
        retry.Write(static_cast<RakNet::MessageID>(ID_GLR_HANDSHAKE_CLIENT_RETRY));
        ASSERT_TRUE(Send(*old, retry));
        // The client leaves as its network manager does, and joins again from a new connection.
        std::thread leaving([&] { old->peer.Shutdown(250, 0, RakNet::LOW_PRIORITY); });
        peertest::TestPeer again;
        const bool introduced = Introduce(again, PathTo(newRelay, c.newPath), "OU_5");
        leaving.join();
        ASSERT_TRUE(introduced);
        EXPECT_TRUE(Pump([&] { return Owns(again, "OU_5") || Refused(again); }));
        EXPECT_TRUE(Owns(again, "OU_5"));
        EXPECT_FALSE(Refused(again));
        EXPECT_FALSE(log.Contains("Existing connection present for OU_5"));
        EndHosting();
        log.Clear();
    }
}

// The old connection behind its relay is still there: the join naming its user is refused once
// the old one is heard from, and the player keeps its place.
TEST_F(Rejoin, AnOldConnectionStillThereKeepsTheJoinOut) {
    Host();
    std::optional<peertest::DelayRelay> relay;
    peertest::TestPeer player, again;
    ASSERT_TRUE(Introduce(player, PathTo(relay, 100ms), "OU_5"));
    ASSERT_TRUE(Pump([&] { return Owns(player, "OU_5"); }));
    ASSERT_TRUE(Introduce(again, Port(), "OU_5"));
    EXPECT_TRUE(Pump([&] { return again.Saw(ID_GLR_LOGGED_IN_SOMEWHERE_ELSE); }));
    EXPECT_TRUE(log.Contains("Existing connection present for OU_5, rejecting incoming connection."));
    EXPECT_TRUE(Owns(player, "OU_5"));
    EXPECT_FALSE(player.Saw(ID_GLR_LOGGED_IN_SOMEWHERE_ELSE));
}

}  // namespace

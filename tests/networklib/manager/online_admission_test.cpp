// Online admission with game session tokens on the fake login service, in one process: a host
// whose account checks a joining client's token (and takes the user id it names as vouched for),
// and a client that asks for a token before it joins an online server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "online_admission_fixture.h"
#include "support/flavour_scope.h"
#include "transport/delay_relay.h"
#include "transport/unanswered_links.h"

namespace onlineadmissiontest {
namespace {

TEST_F(OnlineAdmission, TheHostAdmitsTheUserTheServiceNames) {
    Service().Script(R"({"paths": {"/login/TokenPurpose": [)" +
                     Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest", "Token": "x"})") + "]}}");
    Host();
    TestPeer guest;
    EXPECT_EQ(Join(guest, "gst-secret"), ID_GLR_HANDSHAKE_SERVER_INFO);
    EXPECT_NE(net->GetClientObjectByUserID("QU_guest"), nullptr);
    EXPECT_EQ(net->GetClientObjectByUserID("OU_1"), nullptr);
    EXPECT_TRUE(log.Contains("ValidateGameSessionToken GUID<"));
    EXPECT_TRUE(log.Contains("Client authenticated: (QU_guest) hero"));
    EXPECT_FALSE(log.Contains("gst-secret"));
    const auto checks = Requests("/login/TokenPurpose");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(webtest::JsonEqual(checks[0].body, R"({"Token": "gst-secret"})")) << checks[0].body;
}

// Only the service's own refusal is the client's failure: an answer that says nothing of the token
// (a server error, a body that cannot be read) tells the client to try again.
TEST_F(OnlineAdmission, TheHostRefusesWhatTheServiceRefusesAndAsksForAnotherTryOnAnOutage) {
    const struct {
        const char* name;
        std::string answer;
        const char* token;
        const char* line;
        uint8_t reason;
    } cases[] = {
        {"another host's token", Reply(200, R"({"Error": false, "Server": "QU_other", "UserID": "QU_guest"})"),
         "gst-1", nullptr, ID_GLR_GAME_SESSION_AUTH_FAILED},
        {"a refused token", Reply(200, R"({"Error": true, "ErrorCode": "E_INVALID_TOKEN"})"), "gst-1",
         "[ValidateGameSessionTokenResponse] JSON Failure", ID_GLR_GAME_SESSION_AUTH_FAILED},
        {"an empty token", Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest"})"), "",
         nullptr, ID_GLR_GAME_SESSION_AUTH_FAILED},
        {"HTTP 500", Reply(500, R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest"})"), "gst-1",
         "[ValidateGameSessionTokenResponse] Network Failure (500)", ID_GLR_INCOMING_CONNECTIONS_DISABLED},
        {"bad JSON", Reply(200, "{not json"), "gst-1", "[ValidateGameSessionTokenResponse] JSON Failure",
         ID_GLR_INCOMING_CONNECTIONS_DISABLED},
    };
    Host();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Service().Script(R"({"paths": {"/login/TokenPurpose": [)" + c.answer + "]}}");
        Service().ClearRequests();
        log.Clear();
        TestPeer guest;
        EXPECT_EQ(Join(guest, c.token), c.reason);
        EXPECT_EQ(net->GetClientObjectByUserID("QU_guest"), nullptr);
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line));
        }
        // An empty token is refused without asking the service.
        EXPECT_EQ(Requests("/login/TokenPurpose").empty(), *c.token == '\0');
    }
}

// Until the account service answers, an introduced link is nobody: its check's request gives up
// at its time-out (its line kept among the link's), and the client is told to try again, having
// held no slot; no late answer admits anyone.
TEST_F(OnlineAdmission, ATokenCheckTheServiceDoesNotAnswerInTimeEndsAtItsTimeOut) {
    Service().Script(R"({"paths": {"/login/TokenPurpose": [)" +
                     Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest"})", 4000) + "]}}");
    Host();
    GetAccountClient().GetCommunication().SetTokenCheckSeconds(1);
    const uint64_t hostSlot = net->GetGameInfo().mPlayerSlotMask;
    TestPeer guest;
    EXPECT_EQ(Join(guest, "gst-slow"), ID_GLR_INCOMING_CONNECTIONS_DISABLED);
    EXPECT_TRUE(log.Contains("CURL ERROR: (login.test:"));
    EXPECT_TRUE(log.Contains("[ValidateGameSessionTokenResponse] Network Failure (0)"));
    EXPECT_EQ(GetAccountClient().GetCommunication().GetValidationsInFlight(), 0u);
    EXPECT_TRUE(Pump([&] {
        return net->GetClientObjects().size() == 1 && net->GetGameInfo().mPlayerSlotMask == hostSlot;
    }));
    EXPECT_FALSE(webtest::PumpUntil([&] { Frame(); }, [&] { return log.Contains("Client authenticated"); },
                                    std::chrono::milliseconds(4000)));
    EXPECT_EQ(net->GetClientObjectByUserID("QU_guest"), nullptr);
}

// A healthy but busy service may take ten seconds over a token, longer than a link's time-out: the
// check keeps its place until the answer, and the player gets in at its first try.
TEST_F(OnlineAdmission, AServiceTakingTenSecondsOverATokenLetsThePlayerIn) {
    Service().Script(R"({"paths": {"/login/TokenPurpose": [)" +
                     Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest"})", 10000) + "]}}");
    Host();
    TestPeer guest;
    EXPECT_EQ(Join(guest, "gst-busy", 0, std::chrono::seconds(20)), ID_GLR_HANDSHAKE_SERVER_INFO);
    EXPECT_NE(net->GetClientObjectByUserID("QU_guest"), nullptr);
}

// Links that never introduce themselves from twenty-four blocks, and a service that takes a
// second and a half to answer: a burst of twenty players joining meanwhile, each from a network of
// its own, all get in. The room for links waiting for their introduction is far larger than those
// blocks, and a link whose token is being checked waits apart, where no arrival can push it out.
TEST_F(OnlineAdmission, ABurstOfPlayersGetsInBesideSilentLinksOfManyBlocksWhileTheServiceTakesItsTime) {
    constexpr int kPlayers = 20;
    std::string answers;
    for (int i = 0; i < kPlayers; ++i)
        answers += (i ? "," : "") + Reply(200,
                                          R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest)" +
                                              std::to_string(i) + R"("})",
                                          1500);
    Service().Script(R"({"paths": {"/login/TokenPurpose": [)" + answers + "]}}");
    nettest::SettingsDocuments documents("[GAMEPLAY]\nmax_players = 32\n", "");
    Host();
    const uint16_t port = net->GetGameInfo().mHostAddress.GetPort();
    std::vector<std::unique_ptr<TestPeer>> silent;
    for (int i = 0; i < 24; ++i) {
        silent.push_back(std::make_unique<TestPeer>(8, 16, ("127.0." + std::to_string(100 + i) + ".1").c_str()));
        ASSERT_EQ(silent.back()->peer.Connect("127.0.0.1", port, nullptr, 0), RakNet::CONNECTION_ATTEMPT_STARTED);
    }
    ASSERT_TRUE(Pump([&] { return net->GetPeer()->NumberOfConnections() >= 24; }));
    std::vector<std::unique_ptr<TestPeer>> players;
    for (int i = 0; i < kPlayers; ++i) {
        players.push_back(std::make_unique<TestPeer>(8, 16, ("127.0." + std::to_string(30 + i) + ".1").c_str()));
        ASSERT_EQ(players.back()->peer.Connect("127.0.0.1", port, nullptr, 0), RakNet::CONNECTION_ATTEMPT_STARTED);
    }
    std::vector<bool> introduced(kPlayers, false);
    int admitted = 0, refused = 0;
    EXPECT_TRUE(Pump([&] {
        for (int i = 0; i < kPlayers; ++i) {
            TestPeer& player = *players[i];
            if (!introduced[i] && player.WaitFor(RakNet::ID_CONNECTION_REQUEST_ACCEPTED, nullptr, {})) {
                ClientInformation info;
                info.token = "gst-" + std::to_string(i);
                info.name = "hero";
                RakNet::BitStream message;
                info.Write(message);
                player.peer.Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(),
                                 true);
                introduced[i] = true;
            }
            admitted += player.WaitFor(ID_GLR_HANDSHAKE_SERVER_INFO, nullptr, {});
            player.Drain();
            // A refusal closes the connection with its reason.
            refused += static_cast<int>(std::erase_if(player.log, [](const peertest::Received& r) { return r.closed; }));
        }
        return admitted + refused >= kPlayers;
    }));
    EXPECT_EQ(admitted, kPlayers);
    EXPECT_FALSE(log.Contains("to make room"));
}

#if !defined(__SANITIZE_THREAD__)
// A thousand /24 blocks each prove themselves anew and ask for a link every 100 ms (each source
// holds one link on its way up, so every arrival ties) while the account service takes a second
// and a half over each token: a player 200 ms away still gets its link, its introduction and its
// token's check. (Under the thread sanitizer neither side keeps up with ten thousand attempts a
// second.)
TEST_F(OnlineAdmission, APlayerFarAwayJoinsBesideAThousandBlocksAskingAnewWhileTheServiceTakesItsTime) {
    Service().Script(R"({"paths": {"/login/TokenPurpose": [)" +
                     Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest"})", 1500) + "]}}");
    nettest::SettingsDocuments documents("[GAMEPLAY]\nmax_players = 8\n", "");
    Host();
    const uint16_t port = net->GetGameInfo().mHostAddress.GetPort();
    peertest::OwnedSourceRequests flood(peertest::BlockSources(1000, 1000), 1, port, 10000,
                                        peertest::OwnedSourceRequests::Hold::kLinks);
    ASSERT_TRUE(Pump([&] { return flood.Sent() > 5000; }));
    peertest::DelayRelay far(port, std::chrono::milliseconds(100));
    TestPeer player;
    EXPECT_EQ(Join(player, "gst-player", far.Port()), ID_GLR_HANDSHAKE_SERVER_INFO);
    EXPECT_NE(net->GetClientObjectByUserID("QU_guest"), nullptr);
}
#endif

// A check admits no one, and the checks are as many as the service can answer, not as the free
// slots: with one slot free, two players' tokens are checked at once, neither holding a slot
// meanwhile; the first confirmed takes the slot, and the second finds the server full.
TEST_F(OnlineAdmission, TheChecksAreNotTheFreeSlotsAndOnlyAConfirmedTokenTakesOne) {
    Service().Script(
        R"({"paths": {"/login/TokenPurpose": [)" +
        For("gst-first", Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_first"})", 1000)) + "," +
        For("gst-second", Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_second"})", 2000)) + "]}}");
    // One player's slot free: the host's own player takes the other.
    nettest::SettingsDocuments documents("[GAMEPLAY]\nmax_players = 2\n", "");
    Host();
    const uint64_t hostSlot = net->GetGameInfo().mPlayerSlotMask;
    TestPeer first(8, 16, "127.0.8.1"), second(8, 16, "127.0.9.1");
    ASSERT_TRUE(Introduce(first, "gst-first"));
    ASSERT_TRUE(Introduce(second, "gst-second"));
    ASSERT_TRUE(Pump([&] { return Requests("/login/TokenPurpose").size() == 2; }));
    EXPECT_FALSE(first.Saw(ID_GLR_HANDSHAKE_SERVER_INFO));
    EXPECT_EQ(net->GetClientObjects().size(), 1u);
    EXPECT_EQ(net->GetGameInfo().mPlayerSlotMask, hostSlot);
    EXPECT_TRUE(
        Pump([&] { return first.Saw(ID_GLR_HANDSHAKE_SERVER_INFO) && second.Saw(ID_GLR_NO_FREE_PLAYER_SLOTS); }));
    EXPECT_NE(net->GetClientObjectByUserID("QU_first"), nullptr);
    EXPECT_EQ(net->GetClientObjectByUserID("QU_second"), nullptr);
}

// One /24 block holds one check at a time: links of one address, introduced with bogus tokens while
// the service takes a second and a half over each, wait in line behind the first one's check, each
// refused in its turn, while a player from elsewhere has its token checked at once; a player
// behind the same address gets its turn and gets in.
TEST_F(OnlineAdmission, LinksOfOneBlockWaitForItsCheckWhileAPlayerFromElsewhereIsCheckedAtOnce) {
    Service().Script(
        R"({"paths": {"/login/TokenPurpose": [)" +
        For("gst-bogus", Reply(200, R"({"Error": false, "Server": "QU_other", "UserID": "QU_x"})", 1500)) + "," +
        For("gst-player", Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest"})")) + "," +
        For("gst-neighbour", Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_neighbour"})")) + "]}}");
    nettest::SettingsDocuments documents("[GAMEPLAY]\nmax_players = 8\n", "");
    Host();
    std::vector<std::unique_ptr<TestPeer>> holding;
    for (int i = 0; i < 3; ++i) {
        holding.push_back(std::make_unique<TestPeer>(8, 16, ("127.0.0." + std::to_string(1 + i)).c_str()));
        ASSERT_TRUE(Introduce(*holding.back(), "gst-bogus"));
    }
    TestPeer neighbour(8, 16, "127.0.0.9");
    ASSERT_TRUE(Introduce(neighbour, "gst-neighbour"));
    ASSERT_TRUE(Pump([&] { return Requests("/login/TokenPurpose").size() == 1; }));
    TestPeer player(8, 16, "127.0.9.1");
    EXPECT_EQ(Join(player, "gst-player", 0, std::chrono::seconds(2)), ID_GLR_HANDSHAKE_SERVER_INFO);
    EXPECT_EQ(Requests("/login/TokenPurpose").size(), 2u);
    // Each of the block's links in its turn: refused after its check, none told to try again.
    EXPECT_TRUE(Pump(
        [&] {
            return std::all_of(holding.begin(), holding.end(),
                               [](const auto& link) { return link->Saw(ID_GLR_GAME_SESSION_AUTH_FAILED); }) &&
                   neighbour.Saw(ID_GLR_HANDSHAKE_SERVER_INFO);
        },
        std::chrono::seconds(20)));
    for (const auto& link : holding) EXPECT_FALSE(link->Saw(ID_GLR_INCOMING_CONNECTIONS_DISABLED));
    EXPECT_EQ(Requests("/login/TokenPurpose").size(), 5u);
    EXPECT_NE(net->GetClientObjectByUserID("QU_neighbour"), nullptr);
}

// An outage of the service is nobody's failure: a player whose checks met two server errors (told
// to try again each time, and trying again a second later, as the sample does) has its token
// checked again beside the others' checks.
TEST_F(OnlineAdmission, AServerErrorIsNoFailureOfThePlayerWhoMetIt) {
    const std::string failed = Reply(500, R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest"})");
    Service().Script(R"({"paths": {"/login/TokenPurpose": [)" + For("gst-player", failed) + "," +
                     For("gst-player", failed) + "," +
                     For("gst-player", Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest"})")) +
                     "," + For("gst-slow", Reply(200, R"({"Error": true, "ErrorCode": "E_INVALID_TOKEN"})", 3000)) +
                     "]}}");
    nettest::SettingsDocuments documents("[GAMEPLAY]\nmax_players = 4\n", "");
    Host();
    const auto second = [&] { Pump([] { return false; }, std::chrono::seconds(1)); };
    for (int i = 0; i < 2; ++i) {
        TestPeer player(8, 16, "127.0.9.1");
        EXPECT_EQ(Join(player, "gst-player"), ID_GLR_INCOMING_CONNECTIONS_DISABLED);
        if (i == 0) second();
    }
    std::vector<std::unique_ptr<TestPeer>> holding;
    for (const char* address : {"127.0.0.1", "127.0.6.1", "127.0.7.1"}) {
        holding.push_back(std::make_unique<TestPeer>(8, 16, address));
        ASSERT_TRUE(Introduce(*holding.back(), "gst-slow"));
    }
    ASSERT_TRUE(Pump([&] { return Requests("/login/TokenPurpose").size() == 5; }));
    second();
    TestPeer player(8, 16, "127.0.9.1");
    EXPECT_EQ(Join(player, "gst-player"), ID_GLR_HANDSHAKE_SERVER_INFO);
    EXPECT_NE(net->GetClientObjectByUserID("QU_guest"), nullptr);
}

TEST_F(OnlineAdmission, AnAnswerAfterTheGameEndedAdmitsNobody) {
    Service().Script(R"({"paths": {"/login/TokenPurpose": [)" +
                     Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest"})", 300) + "]}}");
    Host();
    TestPeer guest;
    const uint16_t port = net->GetGameInfo().mHostAddress.GetPort();
    ASSERT_EQ(guest.peer.Connect("127.0.0.1", port, nullptr, 0), RakNet::CONNECTION_ATTEMPT_STARTED);
    ASSERT_TRUE(Pump([&] { return guest.WaitFor(RakNet::ID_CONNECTION_REQUEST_ACCEPTED, nullptr, {}); }));
    ClientInformation info;
    info.token = "gst-1";
    RakNet::BitStream message;
    info.Write(message);
    guest.peer.Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(), true);
    ASSERT_TRUE(Pump([&] { return Requests("/login/TokenPurpose").size() == 1; }));
    net->ShutdownNetwork(false);
    ASSERT_TRUE(Pump([&] { return log.Contains("[ValidateGameSessionTokenResponse] Received token response, but "
                                               "network game is no longer valid"); }));
    EXPECT_TRUE(net->GetClientObjects().empty());
}

// Online the login service names the user: that user id is vouched for, so the admin list makes
// an admin by it (on a client-hosted server and on a dedicated one), and so does the listing's
// host (the cluster's owner joining the dedicated server that hosts its cluster).
TEST_F(OnlineAdmission, AUserIdTheLoginServiceNamesIsAdminByTheListOrAsTheHost) {
    const struct {
        const char* name;
        ProcessFlavour flavour;
        const char* user;
        bool admin;
    } cases[] = {
        {"listed, client-hosted", ProcessFlavour::Client, "QU_listed", true},
        {"not listed, client-hosted", ProcessFlavour::Client, "QU_guest", false},
        {"listed, dedicated", ProcessFlavour::DedicatedServer, "QU_listed", true},
        {"the owner, dedicated", ProcessFlavour::DedicatedServer, "QU_host", true},
        {"not listed, dedicated", ProcessFlavour::DedicatedServer, "QU_guest", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::FlavourScope flavour(c.flavour);
        nettest::SettingsDocuments documents("", "");
        const std::string folder = c.flavour == ProcessFlavour::Client
                                       ? PersistentStorage::GetUserStoragePath() + "client_save/"
                                       : PersistentStorage::GetClusterFolder();
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "adminlist.txt") << "QU_listed\n";
        const std::string answer = std::string(R"({"Error": false, "Server": "QU_host", "UserID": ")") + c.user + "\"}";
        Service().Script(R"({"paths": {"/login/TokenPurpose": [)" + Reply(200, answer) + "]}}");
        Host();
        net->LoadPermissionLists();
        TestPeer guest;
        ASSERT_EQ(Join(guest, "gst-1"), ID_GLR_HANDSHAKE_SERVER_INFO);
        // The platform's message, without a ticket: nothing but the login service vouches here.
        RakNet::BitStream blob;
        blob.Write(static_cast<uint8_t>(ID_GLR_STEAM_AUTHENTICATION_BLOB));
        guest.peer.Send(&blob, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(), true);
        ASSERT_TRUE(Pump([&] { return guest.WaitFor(ID_GLR_HANDSHAKE_REQUEST_INVENTORY, nullptr, {}); }));
        const cNetworkClientObject2* client = net->GetClientObjectByUserID(c.user);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->IsServerAdmin(), c.admin);
        net->ShutdownNetwork(false);
        cNetworkManager::SetInstance(nullptr);
        net.reset();
    }
}

// A client joining an online server asks the login service for a token for the server's host
// first; only a token for that host lets the join go on.
class OnlineJoin : public OnlineAdmission {
protected:
    void StartJoin() {
        GetAccountClient().SetLoggedIn("QU_guest", "guest-session");
        net = std::make_unique<cNetworkManager>();
        cNetworkManager::SetInstance(net.get());
        net->SetGame(&shell);
        cServerListing listing;
        listing.ip = "127.0.0.1";
        listing.port = 1;
        listing.guid = RakNet::RakNetGUID(4242);
        listing.host = "QU_host";
        listing.platform = 1;
        listing.v = 1;
        listing.maxconnections = 6;
        net->GetBrowser().OnListingsUpdated(listing, true);
        ASSERT_TRUE(net->InitClientConnection(false, "", 0, listing.guid, "", NetID()));
        EXPECT_EQ(net->GetPendingConnection().GetState(), PendingConnection::kAwaitingToken);
    }
};

TEST_F(OnlineJoin, ATokenForTheServersHostLetsTheJoinGoOn) {
    Service().Script(R"({"paths": {"/login/GameSessionToken": [)" +
                     Reply(200, R"({"Error": false, "Token": "gst-1", "Server": "QU_host"})") + "]}}");
    StartJoin();
    ASSERT_TRUE(Pump([&] { return net->GetPendingConnection().IsTokenReceived(); }));
    EXPECT_EQ(net->GetPendingConnection().GetState(), PendingConnection::kPinging);
    EXPECT_EQ(net->GetConnectionState(), cNetworkManager::kConnectPings);
    const auto requests = Requests("/login/GameSessionToken");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(webtest::JsonEqual(requests[0].body, R"({"Token": "guest-session", "Server": "QU_host"})"))
        << requests[0].body;
    EXPECT_FALSE(log.Contains("gst-1"));
}

TEST_F(OnlineJoin, AnotherHostsOrAnEmptyTokenStopsTheJoin) {
    Service().Script(R"({"paths": {"/login/GameSessionToken": [)" +
                     Reply(200, R"({"Error": false, "Token": "gst-1", "Server": "QU_other"})") + "," +
                     Reply(200, R"({"Error": false, "Token": "", "Server": "QU_host"})") + "]}}");
    StartJoin();
    ASSERT_TRUE(Pump([&] { return log.Contains("[Connect] Received a GameSessionToken that is no longer valid."); }));
    EXPECT_TRUE(log.Contains("Failed to set game session token, session host mismatch"));
    EXPECT_EQ(net->GetPendingConnection().GetState(), PendingConnection::kAwaitingToken);

    net->ShutdownNetwork(false);
    shell.events.clear();
    StartJoin();
    ASSERT_TRUE(Pump([&] { return !shell.events.empty(); }));
    EXPECT_TRUE(log.Contains("[Connect] Received an empty GameSessionToken."));
    EXPECT_EQ(shell.events[0].mText, "INVALID_GAME_SESSION_TOKEN");
    EXPECT_FALSE(shell.events[0].mReset);
    EXPECT_FALSE(net->IsInNetworkGame());
}

}  // namespace
}  // namespace onlineadmissiontest

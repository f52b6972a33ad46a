// Online admission with game session tokens on the fake login service, in one process: a host
// whose account checks a joining client's token (and takes the user id it names as vouched for),
// and a client that asks for a token before it joins an online server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../network_fixture.h"
#include "networklib/web/accountclient.h"
#include "networklib/web/steamaccountcommunication.h"
#include "networklib/messages/clientinformation.h"
#include "networklib/messages/gamemessageids.h"
#include "support/flavour_scope.h"
#include "systemlib/persistentstorage.h"
#include "transport/bitstream.h"
#include "transport/delay_relay.h"
#include "transport/peer_harness.h"
#include "transport/unanswered_links.h"
#include "../web_fixture.h"

namespace onlineadmissiontest {
namespace {

using peertest::TestPeer;
using webtest::Service;

// A JSON text as the body of a scripted answer.
std::string Reply(int status, const std::string& json, int delayMs = 0) {
    std::string escaped;
    for (char c : json) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return R"({"status": )" + std::to_string(status) + R"(, "delay_ms": )" + std::to_string(delayMs) +
           R"(, "body": ")" + escaped + R"("})";
}

// Only the requests whose body holds the text get the answer (a token picks its answers).
std::string For(const std::string& text, const std::string& reply) {
    return R"({"if_body_has": ")" + text + R"(", )" + reply.substr(1);
}

// A client's introduction with the token.
void SendIntroduction(TestPeer& peer, const std::string& token) {
    ClientInformation info;
    info.token = token;
    info.userId = "OU_1";  // an online host takes the user id from the token's check
    info.name = "hero";
    RakNet::BitStream message;
    info.Write(message);
    peer.peer.Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(), true);
}

// One link from each address, opened again (a fresh peer) and introduced with a bogus token as soon
// as the host closes it, frame by frame.
class ReopenedLinks {
public:
    ReopenedLinks(const std::vector<std::string>& addresses, uint16_t port) : mPort(port) {
        for (const std::string& address : addresses) mLinks.push_back(Link{address, nullptr});
    }
    void Step() {
        for (Link& link : mLinks) {
            if (!link.peer) {
                link.peer = std::make_unique<TestPeer>(8, 16, link.address.c_str());
                link.peer->peer.Connect("127.0.0.1", mPort, nullptr, 0);
                ++mOpened;
                continue;
            }
            link.peer->Drain();
            bool closed = false;
            for (const peertest::Received& r : link.peer->log) {
                if (r.id == RakNet::ID_CONNECTION_REQUEST_ACCEPTED) SendIntroduction(*link.peer, "gst-bogus");
                if (r.closed || r.id == RakNet::ID_CONNECTION_ATTEMPT_FAILED) closed = true;
            }
            link.peer->log.clear();
            if (closed) link.peer.reset();
        }
    }
    int Opened() const { return mOpened; }

private:
    struct Link {
        std::string address;
        std::unique_ptr<TestPeer> peer;
    };
    uint16_t mPort;
    std::vector<Link> mLinks;
    int mOpened = 0;
};

class OnlineAdmission : public webtest::WebServicesTest {
protected:
    OnlineAdmission() {
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(root.Path());
    }
    ~OnlineAdmission() override {
        if (net) net->ShutdownNetwork(false);
        cNetworkManager::SetInstance(nullptr);
        net.reset();
        GetAccountClient().LogOut();
        PersistentStorage::ResetState();
    }
    void Frame() {
        if (net) net->Update(0.01);
        GetHttpClient().Update();
        GetAccountClient().Update(0.0f);
    }
    bool Pump(const std::function<bool()>& done) {
        return webtest::PumpUntil([&] { Frame(); }, done);
    }

    // An online host whose account is "QU_host", its world loaded.
    void Host() {
        GetAccountClient().SetLoggedIn("QU_host", "host-session");
        net = std::make_unique<cNetworkManager>(nettest::HostOnFreePort());
        cNetworkManager::SetInstance(net.get());
        net->GetPortMapper().SetDiscovery([](int) -> UPNPDev* { return nullptr; });
        net->SetGame(&shell);
        net->SetOnlineMode(true);
        ASSERT_TRUE(net->IsOnline());
        ASSERT_TRUE(net->StartServer());
        net->NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
        net->DoneLoadingMap();
    }
    // Connects the peer (to the host, or through a relay on viaPort) and introduces it with the
    // token.
    bool Introduce(TestPeer& peer, const std::string& token, uint16_t viaPort = 0) {
        const uint16_t port = viaPort ? viaPort : net->GetGameInfo().mHostAddress.GetPort();
        peertest::Received accepted;
        if (peer.peer.Connect("127.0.0.1", port, nullptr, 0) != RakNet::CONNECTION_ATTEMPT_STARTED) return false;
        if (!Pump([&] { return peer.WaitFor(RakNet::ID_CONNECTION_REQUEST_ACCEPTED, &accepted, {}); })) return false;
        SendIntroduction(peer, token);
        return true;
    }
    // Connects the peer and introduces it with the token; the host's first word about it.
    uint8_t Join(TestPeer& peer, const std::string& token, uint16_t viaPort = 0) {
        if (!Introduce(peer, token, viaPort)) return 0;
        uint8_t answer = 0;
        // The listing, or the reason the host closed the connection with.
        Pump([&] {
            peer.Drain();
            for (const peertest::Received& r : peer.log)
                if (r.id == ID_GLR_HANDSHAKE_SERVER_INFO || r.closed) answer = r.id;
            return answer != 0;
        });
        return answer;
    }

    // The requests to the path (an online process also asks the lobby for its regions).
    static std::vector<testsupport::FakeWebService::Request> Requests(const std::string& path) {
        std::vector<testsupport::FakeWebService::Request> found;
        for (auto& request : Service().Requests())
            if (request.path == path) found.push_back(request);
        return found;
    }

    testsupport::TempDir root;
    testsupport::LogCapture log;
    nettest::RecordingShell shell;
    std::unique_ptr<cNetworkManager> net;
};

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

// Until the account service answers, an introduced link holds a player slot on nobody's word: its
// check goes at its deadline, the request dropped and the slot freed, and the client is told to
// try again; no late answer admits anyone.
TEST_F(OnlineAdmission, ATokenCheckTheServiceDoesNotAnswerInTimeEndsAtTheDeadline) {
    Service().Script(R"({"paths": {"/login/TokenPurpose": [)" +
                     Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest"})", 4000) + "]}}");
    nettest::SettingsDocuments documents("[NETWORK]\nconnection_timeout = 1000\n", "");
    Host();
    const uint64_t hostSlot = net->GetGameInfo().mPlayerSlotMask;
    TestPeer guest;
    EXPECT_EQ(Join(guest, "gst-slow"), ID_GLR_INCOMING_CONNECTIONS_DISABLED);
    EXPECT_TRUE(log.Contains("No answer from the account service about 127.0.0.1|"));
    EXPECT_EQ(GetAccountClient().GetCommunication().GetValidationsInFlight(), 0u);
    EXPECT_TRUE(Pump([&] {
        return net->GetClientObjects().size() == 1 && net->GetGameInfo().mPlayerSlotMask == hostSlot;
    }));
    EXPECT_FALSE(webtest::PumpUntil([&] { Frame(); }, [&] { return log.Contains("Client authenticated"); },
                                    std::chrono::milliseconds(4000)));
    EXPECT_EQ(net->GetClientObjectByUserID("QU_guest"), nullptr);
}

// Links that never introduce themselves from twenty-four blocks, and a service that takes a
// second and a half to answer: a burst of twenty players joining meanwhile from one address all
// get in. The room for links waiting for their introduction is far larger than those blocks, and
// a link whose token is being checked waits apart, where no arrival can push it out.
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
        players.push_back(std::make_unique<TestPeer>());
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

// Links of one address introduced with bogus tokens hold the whole wait for the account
// service's answers (as many as the free player slots) while the service takes three seconds: a
// player from elsewhere still has its token checked, the newest of those links told to try again
// for it (its request dropped); one of them coming straight back is told so at once.
TEST_F(OnlineAdmission, LinksOfOneAddressHoldingTheTokenWaitGiveWayToAPlayerFromElsewhere) {
    const std::string bogus = Reply(200, R"({"Error": false, "Server": "QU_other", "UserID": "QU_x"})", 3000);
    Service().Script(R"({"paths": {"/login/TokenPurpose": [)" + bogus + "," + bogus + "," + bogus + "," +
                     Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest"})") + "," + bogus +
                     "]}}");
    // Three players' slots free: the host's own player takes the fourth.
    nettest::SettingsDocuments documents("[GAMEPLAY]\nmax_players = 4\n", "");
    Host();
    std::vector<std::unique_ptr<TestPeer>> holding;
    for (int i = 0; i < 3; ++i) {
        holding.push_back(std::make_unique<TestPeer>());
        ASSERT_TRUE(Introduce(*holding.back(), "gst-bogus"));
    }
    ASSERT_TRUE(Pump([&] { return Requests("/login/TokenPurpose").size() == 3; }));
    TestPeer player(8, 16, "127.0.9.1");
    EXPECT_EQ(Join(player, "gst-player"), ID_GLR_HANDSHAKE_SERVER_INFO);
    EXPECT_NE(net->GetClientObjectByUserID("QU_guest"), nullptr);
    EXPECT_TRUE(Pump([&] { return holding.back()->Saw(ID_GLR_INCOMING_CONNECTIONS_DISABLED); }));
    EXPECT_FALSE(holding.back()->Saw(ID_GLR_GAME_SESSION_AUTH_FAILED));
    EXPECT_TRUE(log.Contains("Closed 1 connection(s) from 127.0.0.1 waiting for their token check, to make room"));
    EXPECT_EQ(GetAccountClient().GetCommunication().GetValidationsInFlight(), 2u);
    TestPeer again;
    EXPECT_EQ(Join(again, "gst-bogus"), ID_GLR_INCOMING_CONNECTIONS_DISABLED);
    EXPECT_EQ(Requests("/login/TokenPurpose").size(), 4u);  // asked about nothing more
    EXPECT_FALSE(log.Contains("ID_GLR_NO_FREE_PLAYER_SLOTS"));
    // The service's answers about the bogus tokens come: refused.
    EXPECT_TRUE(Pump([&] {
        return holding[0]->Saw(ID_GLR_GAME_SESSION_AUTH_FAILED) && holding[1]->Saw(ID_GLR_GAME_SESSION_AUTH_FAILED);
    }));
    EXPECT_NE(net->GetClientObjectByUserID("QU_guest"), nullptr);
}

// The attack that kept players out: an account service that takes three seconds to refuse a token,
// six free player slots, and links from a few /24 blocks, one each, opened again and introduced
// with a bogus token as soon as the host closes them. Four players arriving meanwhile, each trying
// again when told to (after 1, 2, 4 s..., as the sample does), are told nothing else: against eight
// blocks all get in within seconds (against fifty, whose links here come again seconds apart, they
// may still be trying: each block's first check ties with a player's); the service is never asked
// about more tokens at once than the wait has places; and the lines of the links that never became
// players stay within 4 KB a second, however many blocks.
// (Under the thread sanitizer the links come again too slowly to be this attack.)
#if !defined(__SANITIZE_THREAD__)
TEST_F(OnlineAdmission, AFewBlocksReopeningLinksKeepNoPlayerOutNorFloodTheServiceOrTheLog) {
    constexpr int kPlayers = 4;
    constexpr size_t kPlaces = 6;

    std::string answers = For("gst-bogus", Reply(200, R"({"Error": true, "ErrorCode": "E_INVALID_TOKEN"})", 3000));
    for (int i = 0; i < kPlayers; ++i)
        answers += "," + For("gst-p" + std::to_string(i),
                             Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_p)" +
                                            std::to_string(i) + R"("})"));
    const struct {
        int blocks;
        std::chrono::seconds attack;
        bool allIn;  // every player gets in meanwhile
    } cases[] = {{8, std::chrono::seconds(12), true}, {50, std::chrono::seconds(5), false}};
    for (const auto& [blocks, kAttack, allIn] : cases) {
        SCOPED_TRACE(std::to_string(blocks) + " blocks");
        Service().Script(R"({"paths": {"/login/TokenPurpose": [)" + answers + "]}}");
        Service().ClearRequests();
        // Six players' slots free: the host's own player takes the seventh.
        nettest::SettingsDocuments documents("[GAMEPLAY]\nmax_players = 7\n", "");
        Host();
        std::vector<std::string> addresses;
        for (int i = 0; i < blocks; ++i) addresses.push_back("127.0." + std::to_string(100 + i) + ".1");
        ReopenedLinks attack(addresses, net->GetGameInfo().mHostAddress.GetPort());
        struct Player {
            std::unique_ptr<TestPeer> peer;
            std::chrono::steady_clock::time_point nextTry;
            std::chrono::seconds wait{1};
            bool admitted = false;
            uint8_t refusal = 0;  // a reason other than the one to try again on
        };
        std::vector<Player> players(kPlayers);
        const auto start = std::chrono::steady_clock::now();
        for (Player& player : players) player.nextTry = start + std::chrono::seconds(1);
        log.Clear();
        size_t mostInFlight = 0;
        webtest::PumpUntil(
            [&] {
                Frame();
                attack.Step();
                mostInFlight = std::max(mostInFlight, GetAccountClient().GetCommunication().GetValidationsInFlight());
                const auto now = std::chrono::steady_clock::now();
                for (int i = 0; i < kPlayers; ++i) {
                    Player& player = players[i];
                    if (player.admitted || player.refusal) continue;
                    if (!player.peer) {
                        if (now < player.nextTry) continue;
                        player.peer = std::make_unique<TestPeer>(8, 16, ("127.0.21" + std::to_string(i) + ".1").c_str());
                        player.peer->peer.Connect("127.0.0.1", net->GetGameInfo().mHostAddress.GetPort(), nullptr, 0);
                        continue;
                    }
                    player.peer->Drain();
                    for (const peertest::Received& r : player.peer->log) {
                        if (r.id == RakNet::ID_CONNECTION_REQUEST_ACCEPTED)
                            SendIntroduction(*player.peer, "gst-p" + std::to_string(i));
                        player.admitted |= r.id == ID_GLR_HANDSHAKE_SERVER_INFO;
                        if (!r.closed) continue;
                        if (r.id != ID_GLR_INCOMING_CONNECTIONS_DISABLED) player.refusal = r.id;
                        player.peer.reset();
                        player.nextTry = now + player.wait;
                        player.wait = std::min(player.wait * 2, std::chrono::seconds(8));
                        break;
                    }
                    if (player.peer) player.peer->log.clear();
                }
            },
            [] { return false; }, kAttack);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        size_t bytes = 0;
        // Each line as the log file holds it, with its time stamp.
        for (const std::string& line : log.Texts()) bytes += line.size() + sizeof "[00:00:00]: ";
        size_t admitted = 0;
        for (int i = 0; i < kPlayers; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(players[i].admitted || !allIn);
            EXPECT_EQ(players[i].refusal, 0);
            EXPECT_EQ(net->GetClientObjectByUserID("QU_p" + std::to_string(i)) != nullptr, players[i].admitted);
            admitted += players[i].admitted;
        }
        // Each player's own lines, held while it was a stranger, are there.
        EXPECT_EQ(log.Count("Client connected from 127.0.21"), admitted);
        EXPECT_LE(mostInFlight, kPlaces);
        const size_t requests = Requests("/login/TokenPurpose").size();
        EXPECT_LE(requests, kPlaces * (seconds / 3 + 2) + 2 * kPlayers);
        EXPECT_LE(bytes / seconds, 4096.0);
        std::printf("%d blocks: %zu of %d players in, %d links opened, %zu token checks (%.1f/s), %.0f bytes of "
                    "log/s in %.1f s\n",
                    blocks, admitted, kPlayers, attack.Opened(), requests, requests / seconds, bytes / seconds, seconds);
        net->ShutdownNetwork(false);
        cNetworkManager::SetInstance(nullptr);
        net.reset();
        // The checks still running answer into nothing.
        ASSERT_TRUE(Pump([] { return GetAccountClient().GetCommunication().GetValidationsInFlight() == 0; }));
    }
}
#endif

// An outage of the service is nobody's failure: a player whose checks met two server errors (told
// to try again each time) weighs no more than any other, and takes the place of a source holding
// two checks of the full wait.
TEST_F(OnlineAdmission, AServerErrorIsNoFailureOfThePlayerWhoMetIt) {
    const std::string failed = Reply(500, R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest"})");
    Service().Script(R"({"paths": {"/login/TokenPurpose": [)" + For("gst-player", failed) + "," +
                     For("gst-player", failed) + "," +
                     For("gst-player", Reply(200, R"({"Error": false, "Server": "QU_host", "UserID": "QU_guest"})")) +
                     "," + For("gst-slow", Reply(200, R"({"Error": true, "ErrorCode": "E_INVALID_TOKEN"})", 3000)) +
                     "]}}");
    nettest::SettingsDocuments documents("[GAMEPLAY]\nmax_players = 4\n", "");
    Host();
    for (int i = 0; i < 2; ++i) {
        TestPeer player(8, 16, "127.0.9.1");
        EXPECT_EQ(Join(player, "gst-player"), ID_GLR_INCOMING_CONNECTIONS_DISABLED);
    }
    std::vector<std::unique_ptr<TestPeer>> holding;
    for (const char* address : {"127.0.0.1", "127.0.0.1", "127.0.7.1"}) {
        holding.push_back(std::make_unique<TestPeer>(8, 16, address));
        ASSERT_TRUE(Introduce(*holding.back(), "gst-slow"));
    }
    ASSERT_TRUE(Pump([&] { return Requests("/login/TokenPurpose").size() == 5; }));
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

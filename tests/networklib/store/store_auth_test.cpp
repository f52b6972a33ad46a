// Joining players' store tickets on a dedicated server and on a client-hosted one: who is
// admitted, who becomes an administrator and who is closed out, by ticket and group rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "../network_fixture.h"
#include "networklib/store/steamp2psocket.h"
#include "platform/store/storeuser.h"
#include "../store_fixture.h"
#include "transport/rakpeer.h"

using namespace storetest;

namespace {

// A sender somewhere on the internet; nothing is ever sent there.
const RakNet::SystemAddress kRemote("198.51.100.7", 40100);

class StoreAuth : public nettest::NetworkTest, public StoreWorldFixture {
protected:
    enum Rules { kOpen, kGroupOnly, kGroupAdmins, kGroupOnlyAdmins };

    // A dedicated-flavour host of an offline game; gameServer false: its game server never started.
    void Host(Rules rules, bool gameServer = true) {
        documents = std::make_unique<nettest::SettingsDocuments>("[GAMEPLAY]\nmax_players = 16\n", "");
        net = std::make_unique<cNetworkManager>(nettest::HostOnFreePort());
        if (gameServer) server = StartGameServer();
        punch().SetDedicated(true);
        punch().SetGameServer(server.get());
        punch().SetClock([this] { return clockMs; });
        ASSERT_TRUE(net->StartServer());
        net->SetDefaultClanInfo(rules == kOpen ? 0 : kGroupNumber, rules == kGroupOnly || rules == kGroupOnlyAdmins,
                                rules == kGroupAdmins || rules == kGroupOnlyAdmins);
    }
    cSteamPunchthrough& punch() { return net->GetPunchthrough(); }
    // A client-hosted server of the user that makes the group's officers administrators.
    void HostForTheGroup(StoreUserSession& user) {
        documents = std::make_unique<nettest::SettingsDocuments>("", "");
        net = std::make_unique<cNetworkManager>(nettest::HostOnFreePort());
        punch().SetDedicated(false);
        punch().SetStoreUser(&user);
        ASSERT_TRUE(net->StartServer());
        net->SetDefaultClanInfo(kGroupNumber, false, true);
    }

    // A connection that introduced itself as the store user and was admitted by the host.
    void Arrive(uint64_t guid, uint64_t storeId) {
        auto client = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(guid));
        NetID netId;
        netId.FromSteamID(storeId);
        client->SetNetID(netId);
        client->SetName("player");
        client->SetLANClient(false);
        net->AssignClientSlot(std::move(client));
        net->OnValidateGameSessionToken(RakNet::RakNetGUID(guid), UserId(storeId), "");
    }
    std::vector<uint8_t> Ticket(uint64_t user, uint64_t gameServer) {
        std::vector<uint8_t> ticket(cSteamPunchthrough::kTicketBufferSize);
        ticket.resize(world.MakeTicket(user, gameServer, kStoreAppId, ticket.data(), ticket.size()));
        return ticket;
    }
    // The message 157 with the ticket and the store's answers: "admitted", "admin", "waiting" or the
    // reason the connection was closed with.
    std::string Join(uint64_t guid, uint64_t storeId, const std::vector<uint8_t>& ticket) {
        Arrive(guid, storeId);
        testsupport::LogCapture log;
        punch().ReceiveAuthenticationBlob(ticket.data(), static_cast<uint32_t>(ticket.size()), RakNet::RakNetGUID(guid),
                                          kRemote);
        for (int i = 0; i < 2 && server; ++i) server->RunCallbacks();
        lines = log.Texts();
        return Outcome(guid, log);
    }
    std::string Outcome(uint64_t guid, testsupport::LogCapture& log) {
        for (const std::string& line : log.Texts()) {
            if (line.find("CloseConnectionWithReason: ") != std::string::npos) return line.substr(line.find(": ") + 2);
        }
        cNetworkClientObject2* client = net->GetClientObjectByGUID(RakNet::RakNetGUID(guid));
        if (!client) return "gone";
        if (client->IsAwaitingPlatformAuthentication()) return "waiting";
        return client->IsServerAdmin() ? "admin" : "admitted";
    }
    uint64_t ServerId() const { return server->GetSteamID(); }
    ~StoreAuth() override {
        if (net) net->ShutdownNetwork(false);
    }

    std::unique_ptr<nettest::SettingsDocuments> documents;
    std::unique_ptr<StoreGameServer> server;
    std::unique_ptr<cNetworkManager> net;
    std::vector<std::string> lines;
    uint64_t clockMs = 1000;
};

TEST_F(StoreAuth, TicketsDecideByTheServersRules) {
    enum Kind { kValid, kTampered, kOtherServer, kExpired, kEmpty, kOtherUsersTicket };
    const struct {
        Rules rules;
        Kind kind;
        uint64_t user;
        const char* outcome;
    } cases[] = {
        {kOpen, kValid, kCy, "admitted"},
        {kOpen, kTampered, kCy, "admitted"},
        {kOpen, kEmpty, kCy, "admitted"},
        {kOpen, kOtherUsersTicket, kAda, "admitted"},
        {kGroupOnly, kValid, kAda, "admitted"},
        {kGroupOnly, kValid, kBo, "admitted"},
        {kGroupOnly, kValid, kCy, "ID_GLR_SERVER_IS_CLAN_ONLY"},
        {kGroupOnly, kTampered, kBo, "ID_GLR_GAME_SESSION_AUTH_FAILED"},
        {kGroupOnly, kOtherServer, kBo, "ID_GLR_GAME_SESSION_AUTH_FAILED"},
        {kGroupOnly, kExpired, kBo, "ID_GLR_GAME_SESSION_AUTH_FAILED"},
        {kGroupOnly, kEmpty, kBo, "ID_GLR_SERVER_IS_CLAN_ONLY"},
        {kGroupOnly, kOtherUsersTicket, kAda, "ID_GLR_GAME_SESSION_AUTH_FAILED"},
        {kGroupAdmins, kValid, kAda, "admin"},
        {kGroupAdmins, kValid, kBo, "admitted"},
        {kGroupAdmins, kValid, kCy, "admitted"},
        {kGroupAdmins, kTampered, kAda, "admitted"},
        {kGroupAdmins, kOtherUsersTicket, kAda, "admitted"},
        {kGroupOnlyAdmins, kValid, kAda, "admin"},
    };
    for (const auto& c : cases) {
        Host(c.rules);
        std::vector<uint8_t> ticket;
        switch (c.kind) {
            case kValid:
                ticket = Ticket(c.user, ServerId());
                break;
            case kTampered:
                ticket = Ticket(c.user, ServerId());
                ticket[3] ^= 0x40;
                break;
            case kOtherServer:
                ticket = Ticket(c.user, ServerId() + 1);
                break;
            case kExpired:
                now -= 61;
                ticket = Ticket(c.user, ServerId());
                now += 61;
                break;
            case kEmpty:
                break;
            case kOtherUsersTicket:
                ticket = Ticket(kBo, ServerId());  // Bo's ticket, presented by someone claiming to be Ada
                break;
        }
        EXPECT_EQ(Join(10, c.user, ticket), c.outcome)
            << "rules " << c.rules << " kind " << c.kind << " user " << c.user;
        for (const std::string& line : lines) EXPECT_EQ(line.find("test-secret"), std::string::npos) << line;
        net.reset();
        server.reset();
    }
}

TEST_F(StoreAuth, AReplayedTicketIsDenied) {
    Host(kGroupOnly);
    const std::vector<uint8_t> ticket = Ticket(kBo, ServerId());
    EXPECT_EQ(Join(10, kBo, ticket), "admitted");
    net->DestroyClientObject(RakNet::RakNetGUID(10), true);
    EXPECT_EQ(Join(11, kBo, ticket), "ID_GLR_GAME_SESSION_AUTH_FAILED");
}

TEST_F(StoreAuth, WithoutAGameServerOnlyAGroupOnlyServerClosesTheDoor) {
    Host(kOpen, false);
    testsupport::LogCapture log;
    EXPECT_EQ(Join(10, kAda, Ticket(kAda, 1)), "admitted");
    Host(kGroupOnly, false);
    EXPECT_EQ(Join(10, kAda, Ticket(kAda, 1)), "ID_GLR_SERVER_IS_CLAN_ONLY");
    EXPECT_TRUE(
        std::count(lines.begin(), lines.end(),
                   "[Steam] Could not authenticate '" + std::to_string(kAda) + "' (SteamGameServer_Init failed)"));
}

TEST_F(StoreAuth, ASecondaryShardNeverClosesForTheGroup) {
    Host(kGroupOnly);
    net->GetShardManager().SetRole(cShardManager::kSecondary);
    EXPECT_EQ(Join(10, kCy, {}), "admitted");
    EXPECT_EQ(Join(11, kCy + 10, Ticket(kCy, ServerId())), "admitted");  // denied, and still let in
}

// Silence is decided once, for the connection that waited: one line, one outcome.
TEST_F(StoreAuth, AStoreThatNeverAnswersCountsAsADenialAfterTheConnectionTimeOut) {
    const struct {
        Rules rules;
        const char* outcome;
    } cases[] = {{kOpen, "admitted"}, {kGroupOnly, "ID_GLR_GAME_SESSION_AUTH_FAILED"}};
    for (const auto& c : cases) {
        Host(c.rules);
        server->SetAnswering(false);
        EXPECT_EQ(Join(10, kBo, Ticket(kBo, ServerId())), "waiting");
        punch().Update();
        EXPECT_EQ(Outcome(10, *std::make_unique<testsupport::LogCapture>()), "waiting");
        testsupport::LogCapture log;
        clockMs += net->GetConnectionTimeout();
        for (int tick = 0; tick < 3; ++tick) punch().Update();
        EXPECT_EQ(Outcome(10, log), c.outcome) << c.rules;
        EXPECT_EQ(log.Count("[Warning] Authentication denied for '" + std::to_string(kBo) +
                            "': no answer from the store (0)"),
                  1u);
        EXPECT_FALSE(log.Contains("Missing client object"));
        net.reset();
        server.reset();
    }
}

// The store knows its own users only: a player with another identity (here an offline client's,
// none at all) presenting a ticket is decided at once without the store, and nothing is left to
// time out.
TEST_F(StoreAuth, AnIdentityTheStoreDoesNotKnowIsDecidedAtOnce) {
    const struct {
        Rules rules;
        const char* outcome;
    } cases[] = {{kOpen, "admitted"}, {kGroupOnly, "ID_GLR_SERVER_IS_CLAN_ONLY"}};
    for (const auto& c : cases) {
        Host(c.rules);
        Arrive(10, kBo);
        net->GetClientObjectByGUID(RakNet::RakNetGUID(10))->SetNetID(NetID());
        const std::vector<uint8_t> ticket = Ticket(kBo, ServerId());
        testsupport::LogCapture log;
        punch().ReceiveAuthenticationBlob(ticket.data(), static_cast<uint32_t>(ticket.size()), RakNet::RakNetGUID(10),
                                          kRemote);
        for (int i = 0; i < 2; ++i) server->RunCallbacks();
        EXPECT_EQ(Outcome(10, log), c.outcome) << c.rules;
        EXPECT_FALSE(log.Contains("SendUserConnectAndAuthenticate"));
        log.Clear();
        clockMs += net->GetConnectionTimeout();
        for (int tick = 0; tick < 3; ++tick) punch().Update();
        for (int i = 0; i < 2; ++i) server->RunCallbacks();
        EXPECT_TRUE(log.Texts().empty()) << log.Texts().front();
        net.reset();
        server.reset();
    }
}

TEST_F(StoreAuth, AnAnswerAfterTheSetUpChangesNothing) {
    Host(kGroupAdmins);
    EXPECT_EQ(Join(10, kBo, Ticket(kBo, ServerId())), "admitted");
    testsupport::LogCapture log;
    punch().onAuthenticationApproved(kBo, kBo);
    punch().onUserGroupStatus(kBo, kGroup, true, true);
    EXPECT_TRUE(log.Contains("[Warning] cSteamPunchthrough::onAuthenticationApproved - Client already authenticated"));
    EXPECT_FALSE(net->GetClientObjectByGUID(RakNet::RakNetGUID(10))->IsServerAdmin());
    // An approval nobody asked for vouches for nobody.
    Arrive(11, kAda);
    punch().onAuthenticationApproved(kAda, kAda);
    EXPECT_TRUE(net->GetClientObjectByGUID(RakNet::RakNetGUID(11))->IsAwaitingPlatformAuthentication());
}

TEST_F(StoreAuth, TheStoreHearsTheServersDetailsAndWhoLeft) {
    Host(kOpen);
    Join(10, kBo, Ticket(kBo, ServerId()));
    punch().UpdateServerDetails();
    const StoreGameServer::Details& details = server->GetDetails();
    EXPECT_EQ(details.players.size(), 1u);  // the server's own client object is not a player
    EXPECT_TRUE(details.players.count(kBo));
    EXPECT_EQ(details.keyValues.at("mods_enabled"), "false");
    // A player on the server's own network is announced with the server's public address.
    server->SetPublicIP(0xC6336401u);
    Arrive(11, kAda);
    const std::vector<uint8_t> ticket = Ticket(kAda, ServerId());
    punch().ReceiveAuthenticationBlob(ticket.data(), static_cast<uint32_t>(ticket.size()), RakNet::RakNetGUID(11),
                                      RakNet::SystemAddress("127.0.0.1", 40200));
    EXPECT_EQ(server->GetLastAuthenticatedIP(), 0xC6336401u);
    testsupport::LogCapture log;
    net->DestroyClientObject(RakNet::RakNetGUID(10), true);
    EXPECT_EQ(details.disconnected, std::vector<uint64_t>{kBo});
    EXPECT_TRUE(log.Contains("[Steam] SendUserDisconnect for '" + std::to_string(kBo) + "'"));
    // A client without a store identity (an offline one) is nobody the store knows: it is not told,
    // and no line names nobody.
    Arrive(12, kCy);
    net->GetClientObjectByGUID(RakNet::RakNetGUID(12))->SetNetID(NetID());
    log.Clear();
    net->DestroyClientObject(RakNet::RakNetGUID(12), true);
    EXPECT_EQ(details.disconnected, std::vector<uint64_t>{kBo});
    EXPECT_FALSE(log.Contains("SendUserDisconnect"));
}

// The host's own user: admin only when its identity is verified, which offline means the owner's
// client over loopback to a server that client started.
TEST_F(StoreAuth, TheHostUserIsAdminOnlyOverLoopbackToAServerItsOwnerStarted) {
    for (const bool started : {false, true}) {
        documents = std::make_unique<nettest::SettingsDocuments>("", "");
        NetworkCommandLine line = nettest::HostOnFreePort();
        if (started) line.signalPrefix = "glr_test_prefix";
        net = std::make_unique<cNetworkManager>(line);
        punch().SetDedicated(true);
        ASSERT_TRUE(net->StartServer());
        const std::string host = net->GetServerListing().host;
        ASSERT_FALSE(host.empty());

        // A real client on loopback, so that the connection's address is known.
        RakNet::RakPeer client;
        const RakNet::RakNetGUID guid = nettest::ConnectLoopbackPeer(*net, client);
        ASSERT_TRUE(guid.IsAssigned());
        auto object = std::make_unique<cNetworkClientObject2>(guid);
        object->SetNetID(NetID());
        // Admitted under the host's user id (a dedicated server's own object holds no user id).
        object->SetUserID(host);
        net->AssignClientSlot(std::move(object));
        const uint8_t none = 0;
        punch().ReceiveAuthenticationBlob(&none, 0, guid, net->GetPeer()->GetSystemAddressFromGuid(guid));
        EXPECT_EQ(net->GetClientObjectByGUID(guid)->IsServerAdmin(), started);
        client.Shutdown(0);
        net.reset();
    }
}

// A user id on the admin list is only a claim: offline, it is the user's once the store approved a
// ticket of the store user that id names ("OU_" and its store id), and only then an admin.
TEST_F(StoreAuth, AnAdminListedUserIsAdminOnlyWithTheStoresWord) {
    const struct {
        const char* name;
        uint64_t claimed;
        uint64_t ticketOf;  // 0: no ticket
        const char* outcome;
    } cases[] = {
        {"the listed user's own ticket", kAda, kAda, "admin"},
        {"another user's ticket", kAda, kBo, "admitted"},
        {"no ticket", kAda, 0, "admitted"},
        {"a user not on the list", kBo, kBo, "admitted"},
    };
    const std::string folder = PersistentStorage::GetUserStoragePath() + "client_save/";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "adminlist.txt") << UserId(kAda) << "\n";
    for (const auto& c : cases) {
        Host(kOpen);
        net->LoadPermissionLists();
        ASSERT_TRUE(net->IsAdminListed(UserId(kAda)));
        EXPECT_EQ(Join(10, c.claimed, c.ticketOf ? Ticket(c.ticketOf, ServerId()) : std::vector<uint8_t>{}), c.outcome)
            << c.name;
        net.reset();
        server.reset();
    }
}

// Over the store's peer-to-peer networking a connection comes from the store user of its session:
// an officer joining that way is an administrator; the same claim over a direct connection is not.
TEST_F(StoreAuth, AnOfficerOverTheStoresNetworkingIsAdminOnAClientHostedServer) {
    StoreUserSession host(world, kCy);
    // The transport's socket listens to the user's networking: the manager goes first.
    struct Release {
        std::unique_ptr<cNetworkManager>& net;
        ~Release() { net.reset(); }
    } release{net};
    ASSERT_NO_FATAL_FAILURE(HostForTheGroup(host));
    punch().AttachToPeer(net->GetPeer());
    NetID ada;
    ada.FromSteamID(kAda);
    NetID bo;
    bo.FromSteamID(kBo);
    const RakNet::SystemAddress adaSession = punch().GetSocket()->GetSystemAddressForNetID(ada);
    const RakNet::SystemAddress boSession = punch().GetSocket()->GetSystemAddressForNetID(bo);
    Arrive(10, kAda);
    Arrive(11, kBo);
    Arrive(12, kCy + 1);
    net->GetClientObjectByGUID(RakNet::RakNetGUID(12))->SetNetID(ada);  // Ada's NetID, claimed
    punch().ReceiveAuthenticationBlob(nullptr, 0, RakNet::RakNetGUID(10), adaSession);
    punch().ReceiveAuthenticationBlob(nullptr, 0, RakNet::RakNetGUID(11), boSession);
    punch().ReceiveAuthenticationBlob(nullptr, 0, RakNet::RakNetGUID(12), kRemote);
    host.RunCallbacks();
    const struct {
        uint64_t guid;
        bool admin;
    } expected[] = {{10, true}, {11, false}, {12, false}};
    for (const auto& e : expected) {
        cNetworkClientObject2* client = net->GetClientObjectByGUID(RakNet::RakNetGUID(e.guid));
        ASSERT_NE(client, nullptr) << e.guid;
        EXPECT_FALSE(client->IsAwaitingPlatformAuthentication()) << e.guid;
        EXPECT_EQ(client->IsServerAdmin(), e.admin) << e.guid;
    }
}

// A client-hosted server checks no ticket: one officer list settles everyone who waits for it.
TEST_F(StoreAuth, OneOfficerListSettlesEveryWaitingPlayerOnAClientHostedServer) {
    StoreUserSession host(world, kCy);
    ASSERT_NO_FATAL_FAILURE(HostForTheGroup(host));
    Arrive(10, kAda);
    Arrive(11, kBo);
    punch().ReceiveAuthenticationBlob(nullptr, 0, RakNet::RakNetGUID(10), kRemote);
    punch().ReceiveAuthenticationBlob(nullptr, 0, RakNet::RakNetGUID(11), kRemote);
    EXPECT_EQ(punch().GetPendingOfficerChecks(), 2u);
    host.RunCallbacks();
    EXPECT_EQ(host.GetOfficerListRequests(), 2);  // the second request replaced the first
    EXPECT_EQ(punch().GetPendingOfficerChecks(), 0u);
    for (uint64_t guid : {10, 11}) {
        cNetworkClientObject2* client = net->GetClientObjectByGUID(RakNet::RakNetGUID(guid));
        EXPECT_FALSE(client->IsAwaitingPlatformAuthentication()) << guid;
        // Ada is an officer, but nothing verified her claim: no administrator rights.
        EXPECT_FALSE(client->IsServerAdmin()) << guid;
    }
}

}  // namespace

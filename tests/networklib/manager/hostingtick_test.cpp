// The hosting tick of an online dedicated server, frame by frame, over the local store's game
// server and the fake lobby: when the lobby row is written and removed, when the server advertises
// through the store instead, and what the store hears of the server and its players.
#include <gtest/gtest.h>

#include "../network_fixture.h"
#include "networklib/web/accountclient.h"
#include "networklib/listings/masterserverbroadcast.h"
#include "networklib/replication/networkclientobject.h"
#include "simlib/accountservice.h"
#include "../store_fixture.h"
#include "support/flavour_scope.h"
#include "../web_fixture.h"

using webtest::Service;

namespace {

class HostingTick : public webtest::WebServicesTest, public storetest::StoreWorldFixture {
protected:
    struct Options {
        bool gameServer = true;
        bool online = true;
        bool locked = false;
        std::string cluster;
    };

    HostingTick() {
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(root.Path());
        GetAccountClient().SetLoggedIn("QU_server", "server-token");
        // The lobby hears a token of this test's own: a request an earlier test's server sent as
        // it went (its row's removal) may reach the service after this test began.
        static int tests = 0;
        account.token = "server-token-" + std::to_string(++tests);
        InstallAccountService(&account);
        Service().Script(R"({"default": {"status": 200, "body": "{}"},
            "paths": {"/lobby/write": [{"status": 200, "body": "{\"POST\": {\"__rowId\": \"row-7\"}}"}]}})");
    }
    ~HostingTick() override {
        net.reset();
        InstallAccountService(nullptr);
        GetAccountClient().LogOut();
        PersistentStorage::ResetState();
    }

    void Host(const Options& options) {
        documents.reset();  // the old documents' end unsets the new ones
        documents = std::make_unique<nettest::SettingsDocuments>(
            "[GAMEPLAY]\nmax_players = 6\n[NETWORK]\ncluster_name = Tick Fixture\n" + options.cluster, "");
        NetworkCommandLine line = nettest::HostOnFreePort();
        line.locked = options.locked;
        net = std::make_unique<cNetworkManager>(line);
        cNetworkManager::SetInstance(net.get());
        // An online host asks its gateway for a port mapping: here there is none.
        net->GetPortMapper().SetDiscovery([](int) -> UPNPDev* { return nullptr; });
        if (options.gameServer) server = StartGameServer();
        net->GetPunchthrough().SetGameServer(server.get());
        net->SetOnlineMode(options.online);
        ASSERT_TRUE(net->StartServer());
    }
    void LoadWorld() {
        net->NotifyLoadingState(cNetworkManager::kLoading, "", nullptr);
        net->DoneLoadingMap();
        net->NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
    }
    void Frame() {
        net->Update(1.0 / 60.0);
        GetHttpClient().Update();
    }
    bool LobbyRunning() { return net->GetBrowser().IsBroadcastEnabled(); }
    // The lobby requests this test's server sent, in order.
    std::vector<testsupport::FakeWebService::Request> OwnLobbyRequests() const {
        std::vector<testsupport::FakeWebService::Request> own;
        for (const auto& request : Service().Requests())
            if (request.path.rfind("/lobby/", 0) == 0 && request.body.find('"' + account.token + '"') != std::string::npos)
                own.push_back(request);
        return own;
    }
    std::vector<std::string> LobbyRequests() const {
        std::vector<std::string> paths;
        for (const auto& request : OwnLobbyRequests()) paths.push_back(request.path);
        return paths;
    }
    bool AwaitLobbyRequests(size_t count) {
        return Pump([&] { return LobbyRequests().size() >= count; });
    }
    // Frames for a while, for requests that must not come.
    void Frames(int count) {
        for (int i = 0; i < count; ++i) {
            Frame();
            PumpFor(std::chrono::milliseconds(5));
        }
    }

    struct TokenAccount : AccountService {
        std::string token;
        std::string GetClientToken() const override { return token; }
    } account;
    testsupport::FlavourScope flavour{ProcessFlavour::DedicatedServer};
    testsupport::TempDir root;
    std::unique_ptr<nettest::SettingsDocuments> documents;
    std::unique_ptr<StoreGameServer> server;
    std::unique_ptr<cNetworkManager> net;
};

// With a started game server the store's list stays off and the lobby row is written from the
// first frame in game; the store hears the listing's values and every player but the host entry.
TEST_F(HostingTick, AStartedGameServerIsListedInTheLobbyFromTheFirstFrameInGame) {
    Host({});
    Frames(3);
    EXPECT_FALSE(LobbyRunning()) << "no row before the world is loaded";
    LoadWorld();
    Frame();
    EXPECT_TRUE(LobbyRunning());
    ASSERT_TRUE(AwaitLobbyRequests(1));
    EXPECT_EQ(LobbyRequests(), std::vector<std::string>{"/lobby/write"});
    EXPECT_NE(OwnLobbyRequests().back().body.find("Tick Fixture"), std::string::npos);
    EXPECT_FALSE(net->GetPunchthrough().ShouldAdvertiseServer());
    EXPECT_FALSE(server->GetDetails().advertising);

    auto player = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(10));
    NetID netId;
    netId.FromSteamID(storetest::kBo);
    player->SetNetID(netId);
    player->SetName("Bo");
    net->AssignClientSlot(std::move(player));
    net->UpdateOfflinePingResponse(true);
    Frame();
    const StoreGameServer::Details& details = server->GetDetails();
    const cServerListing& listing = net->GetServerListing();
    EXPECT_EQ(details.name, "Tick Fixture");
    EXPECT_EQ(details.maxPlayers, listing.maxconnections);
    EXPECT_EQ(details.passwordProtected, listing.password);
    EXPECT_EQ(details.tags, listing.tags);
    EXPECT_EQ(details.keyValues.at("is_pvp"), listing.pvp ? "true" : "false");
    EXPECT_EQ(details.keyValues.at("season"), listing.season);
    ASSERT_EQ(details.players.size(), 1u);
    EXPECT_EQ(details.players.at(storetest::kBo).name, "Bo");
}

TEST_F(HostingTick, ALockedServerStaysOutOfTheLobbyUntilItAllowsConnections) {
    Options options;
    options.locked = true;
    Host(options);
    LoadWorld();
    Frames(5);
    EXPECT_FALSE(LobbyRunning());
    EXPECT_TRUE(LobbyRequests().empty());
    net->AllowConnections();
    Frame();
    EXPECT_TRUE(LobbyRunning());
    ASSERT_TRUE(AwaitLobbyRequests(1));
    EXPECT_EQ(LobbyRequests(), std::vector<std::string>{"/lobby/write"});
}

TEST_F(HostingTick, ClosingToNewPlayersRemovesTheRowAndOpeningWritesItAgain) {
    Host({});
    LoadWorld();
    Frame();
    ASSERT_TRUE(Pump([&] { return net->GetBrowser().GetBroadcast().IsRegistered(); }));
    net->SetAllowNewPlayersToConnect(false);
    Frame();
    ASSERT_TRUE(AwaitLobbyRequests(2));
    EXPECT_EQ(LobbyRequests(), (std::vector<std::string>{"/lobby/write", "/lobby/delete"}));
    EXPECT_NE(OwnLobbyRequests().back().body.find("row-7"), std::string::npos);
    Frames(5);
    EXPECT_EQ(LobbyRequests().size(), 2u) << "the row stays removed";
    net->SetAllowNewPlayersToConnect(true);
    Frame();
    ASSERT_TRUE(AwaitLobbyRequests(3));
    EXPECT_EQ(LobbyRequests().back(), "/lobby/write");
}

TEST_F(HostingTick, WithoutAGameServerTheFirstTickAdvertisesAndTheNextListsInTheLobby) {
    Options options;
    options.gameServer = false;
    Host(options);
    LoadWorld();
    EXPECT_TRUE(net->GetPunchthrough().ShouldAdvertiseServer());
    Frame();
    EXPECT_FALSE(net->GetPunchthrough().ShouldAdvertiseServer()) << "advertised";
    EXPECT_FALSE(LobbyRunning());
    Frame();
    EXPECT_TRUE(LobbyRunning());
    ASSERT_TRUE(AwaitLobbyRequests(1));
}

TEST_F(HostingTick, AnOfflineServerOrOneNotBroadcastingWritesNoRow) {
    struct Case {
        const char* name;
        bool online;
        const char* cluster;
    };
    const Case cases[] = {
        {"offline", false, ""},
        {"internet broadcasting off", true, "internet_broadcasting_enabled = false\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.online = c.online;
        options.cluster = c.cluster;
        Host(options);
        LoadWorld();
        Frames(5);
        EXPECT_TRUE(LobbyRequests().empty());
        EXPECT_EQ(server->GetDetails().name.empty(), !c.online) << "the store hears of online servers only";
        net.reset();
        server.reset();
    }
}

}  // namespace

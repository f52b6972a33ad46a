// The host's admission of a client whose identity arrived: refusals in their order, slots and
// the whitelist's reservation, and what an admitted client has to do next.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "../network_fixture.h"
#include "networklib/saves/sessionfolders.h"
#include "networklib/saves/sessionsnapshots.h"
#include "systemlib/persistentstorage.h"

using nettest::SettingsDocuments;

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

// Its owner was never heard from (no connection of the transport is behind it): a reconnect after
// a crash, which closes both.
TEST_F(Admission, AUserIdWhoseOwnerIsSilentClosesBothConnections) {
    Host(16);
    Admitted(10, "OU_5");
    Arrive(11);
    testsupport::LogCapture log;
    net->OnValidateGameSessionToken(RakNet::RakNetGUID(11), "OU_5", "");
    EXPECT_TRUE(log.Contains("Existing connection present for OU_5, terminating existing and incoming connections."));
    EXPECT_TRUE(log.Contains("CloseConnectionWithReason: ID_GLR_LOGGED_IN_SOMEWHERE_ELSE"));
    EXPECT_TRUE(log.Contains("CloseConnectionWithReason: ID_GLR_INCOMING_CONNECTIONS_DISABLED"));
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

}  // namespace

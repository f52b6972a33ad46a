// A host's admission of a joining client through its inventory: the item service confirms the
// claimed items, vanity items the client does not own are dropped, the client's event level is
// asked, and the connection is completed exactly once whatever the answers.
#include <deque>

#include "../network_fixture.h"
#include "inventory_fixture.h"
#include "networklib/replication/networkclientobject.h"

namespace invtest {
namespace {

// A request runner that never answers until told that its requests timed out.
class SilentRunner : public HttpClient2 {
public:
    // Keeps a copy of the request and calls nothing back. The ids start at 1.
    uint32_t Queue(const HttpRequest& request) override {
        pending.push_back(request);
        return ++mNextId;
    }
    // Does nothing until timedOut is set, then fails all that is pending. A callback may queue a
    // further request, as the validation does with the event check; the loop tests the queue again
    // each time and so fails that one too.
    void Update() override {
        if (!timedOut) return;
        while (!pending.empty()) {
            // A copy taken before the pop: a reference to the front would dangle once the entry is
            // removed.
            HttpRequest request = pending.front();
            pending.pop_front();
            // No body, no success and status 0 stand for a request that got no answer.
            request.callback("", false, 0, request.userData);
        }
    }
    bool Cancel(uint32_t) override { return false; }
    void Restart() override {}

    std::deque<HttpRequest> pending;
    // Stays set once turned on, so requests queued later fail at the next Update.
    bool timedOut = false;

private:
    uint32_t mNextId = 0;
};

class InventoryAdmission : public InventoryTest {
protected:
    // Seeds what the admission must change: an old gift, item 90, that the answer does not list,
    // and two vanity items of which the service will confirm just the hat. The records come first,
    // since the gift and the vanity items belong to them.
    InventoryAdmission() {
        network.server = true;
        network.activeEvent = "festival_winter";
        network.clientTokens[kScout] = "token-scout";
        inventory->CreateClientRecords(kScout, false);
        drops.AddClient(kScout, false);
        drops.AddGiftItem(kScout, 90, Type("boots"));
        inventory->SetClientVanityItems(kScout, {Type("hat"), Type("cape")});
    }
    void SetUp() override { AcceptSkins(); }
    // Joins the two halves of the admission: the claimed ids 31 and 32 go to the service, and its
    // answer goes on to AdmitValidatedClient, failed answers included.
    void Validate() {
        inventory->ValidateItems(kScout, {31, 32}, [this](const WebAnswer& answer, const std::string& userId) {
            inventory->AdmitValidatedClient(answer, userId);
        });
    }
    // Waits for the completion, then a while longer for a second one that must not come.
    void Settle() {
        ASSERT_TRUE(Pump([&] { return !network.completed.empty(); }));
        PumpFor(std::chrono::milliseconds(100));
        // Comparing the whole list catches a second completion as well as one for another user.
        EXPECT_EQ(network.completed, std::vector<std::string>{kScout});
    }
    // Dereferences the record, so it can be used only while the client has one.
    std::vector<HashedString> Vanity() const { return *inventory->GetClientVanityItems(kScout); }

    const std::string kLevel4 = Reply(R"({"KU": "k", "Experience": 50, "Level": 4, "UnlockedAchievements": []})");
};

TEST_F(InventoryAdmission, ConfirmedItemsAdmitTheClientWithItsVanityAndEventLevel) {
    // Item 31 becomes an owned hat. Item 32, with Context 4, is expected among the gifts instead.
    Answers(
        {{"/clientitems/GLR/ValidateItems",
          {Reply(R"({"Error": false, "UserID": "QU_scout", "Items": [{"ItemID": 31, "ItemType": "hat", "Context": 1},
                                                                        {"ItemID": 32, "ItemType": "scarf", "Context": 4}]})")}},
         {"/gameevents/GLR/GetStatus", {kLevel4}}});
    Validate();
    Settle();
    const auto requests = webtest::Service().Requests();
    // Exactly two requests, the items before the event; the second carries the client's own token,
    // not the host's.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"UserID": "QU_scout", "ItemIDs": [31, 32], "Platform": "STEAM"})");
    EXPECT_EQ(requests[1].body, R"({"Token": "token-scout", "Event": "festival_winter"})");
    EXPECT_TRUE(inventory->CheckOwnership(kScout, Type("hat")));
    // The cape was claimed as a vanity item but is not in the answer, so it is dropped.
    EXPECT_EQ(Vanity(), std::vector<HashedString>{Type("hat")});
    // Gift 90 from the constructor is gone: the answer's gifts replace the old ones and are not
    // added to them.
    ASSERT_EQ(drops.GetGiftCount(kScout), 1u);
    EXPECT_EQ(drops.GetGifts(kScout)->front().itemId, 32u);
    EXPECT_EQ(network.eventLevels[kScout], 4);
}

TEST_F(InventoryAdmission, AFailedOrMissingAnswerStillAdmitsTheClientWithNothingConfirmed) {
    // The item service fails while the event service works, so the level is still set although no
    // item is confirmed.
    Answers({{"/clientitems/GLR/ValidateItems", {Reply("{}", 500)}}, {"/gameevents/GLR/GetStatus", {kLevel4}}});
    Validate();
    Settle();
    EXPECT_TRUE(log.Contains("Inventory validation failed for (QU_scout)"));
    EXPECT_TRUE(Vanity().empty());
    EXPECT_EQ(network.eventLevels[kScout], 4);

    // No answer at all: both requests time out.
    network.completed.clear();
    network.eventLevels.clear();
    // A local object installed in the global client: it has to be taken out again before the test
    // ends.
    SilentRunner silent;
    GetHttpClient().InstallClient2(&silent);
    Validate();
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(network.completed.empty());  // held until the service has answered
    // The next Update fails the validation, and the event request that follows from it fails in
    // the same way.
    silent.timedOut = true;
    Settle();
    EXPECT_TRUE(network.eventLevels.empty());
    // Puts the fixture's runner back before silent is destroyed. A failed ASSERT inside Settle
    // leaves just Settle, so this line is reached even then.
    GetHttpClient().InstallClient2(mManager.get());
}

TEST_F(InventoryAdmission, TheEventCheckNeverHoldsTheConnectionBack) {
    const std::string items = Reply(R"({"Error": false, "UserID": "QU_scout", "Items": []})");
    // The event service's reply, the active event, whether the client's token can still be found,
    // and the log line that tells the cases apart.
    struct Case {
        const char* name;
        std::string status;
        std::string event;
        bool connected;
        const char* line;
    } cases[] = {
        {"malformed", Reply(R"({"KU": "k", "Level": "four"})"), "festival_winter", true,
         "Malformed event status entry received from item server. Level"},
        {"error", Reply(R"({"Error": true, "Level": 9})"), "festival_winter", true,
         "[Warning] The connection to the inventory server has failed. Error received."},
        {"no event", kLevel4, "", true, "There is no active event to validate against."},
        {"gone", kLevel4, "festival_winter", false, "User disconnected during Inventory validation"},
    };
    // Each case completes the connection once and sets no level. The last two give a perfectly
    // good reply, so there the missing level comes from the missing event or token.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        network.completed.clear();
        network.eventLevels.clear();
        network.activeEvent = test.event;
        // Nothing puts the token back, which is why this case stands last.
        if (!test.connected) network.clientTokens.clear();
        log.Clear();
        Answers({{"/clientitems/GLR/ValidateItems", {items}}, {"/gameevents/GLR/GetStatus", {test.status}}});
        Validate();
        Settle();
        EXPECT_TRUE(log.Contains(test.line));
        EXPECT_TRUE(network.eventLevels.empty());
    }
}

TEST_F(InventoryAdmission, OfflineTheKnownTypesAreTakenAsTheyAre) {
    network.online = false;
    // The unknown hash is skipped and the repeated hat counts once, which leaves one item plus the
    // free ones.
    inventory->ValidateItemsOffline(kScout, {Type("hat"), HashedString::FromHash(12345), Type("hat")});
    EXPECT_TRUE(log.Contains("ValidateItemsOffline skipping unknown item 12345"));
    EXPECT_EQ(inventory->GetClientItems(kScout)->Size(), 1u + inventory->GetFreeItems().size());
    // The gift seeded by the constructor is cleared here too.
    EXPECT_EQ(drops.GetGiftCount(kScout), 0u);
    // Checked without pumping: offline, the connection is completed within the call.
    EXPECT_EQ(network.completed, std::vector<std::string>{kScout});

    inventory->ValidateItemsOffline(kScout, {});
    EXPECT_TRUE(inventory->GetClientItems(kScout)->Empty());  // nothing sent: no derived entries either
    inventory->ValidateItemsOffline("QU_nobody", {Type("hat")});
    // One completion for each of the three calls, even for a user who has no records.
    EXPECT_EQ(network.completed.size(), 3u);
}

// The network manager's side: records made on admission and dropped on departure, the vanity
// items and event level in the player listing, and the admission's end.
class InventoryHostAdmission : public nettest::NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        SetHashStringLookup(&names);
        hat.InitRegistered("hat");
        InstallInventoryManager(&inventory);
        ASSERT_TRUE(net.StartServer());
    }
    // The network shuts down while the inventory and the names are still installed. Both globals
    // are then cleared, because the objects they point to go away with the fixture.
    void TearDown() override {
        net.ShutdownNetwork(false);
        InstallInventoryManager(nullptr);
        SetHashStringLookup(nullptr);
        NetworkTest::TearDown();
    }

    HashStringLookup names;
    HashedString hat;
    ItemDropManager drops;
    cInventoryManager inventory;
    // Declared last and so destroyed first, while the inventory and the names still exist.
    cNetworkManager net{nettest::HostOnFreePort()};
};

TEST_F(InventoryHostAdmission, TheClientsRecordsLiveFromItsAdmissionToItsDeparture) {
    // No connection stands behind this client; it is put straight into a slot, and the steps of a
    // join are then called by hand.
    auto arriving = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(10));
    arriving->SetNetID(NetID());
    arriving->SetName("scout");
    arriving->SetLANClient(true);
    net.AssignClientSlot(std::move(arriving));
    // Gives the client its user id and token; from here on it is found as OU_5.
    net.OnValidateGameSessionToken(RakNet::RakNetGUID(10), "OU_5", "token-5");
    cNetworkClientObject2* client = net.GetClientObjectByUserID("OU_5");
    ASSERT_NE(client, nullptr);
    // This step creates the inventory and gift records that the next two lines ask for.
    net.OnClientAuthenticated(*client, false);
    ASSERT_NE(inventory.GetClientItems("OU_5"), nullptr);
    ASSERT_NE(drops.GetGifts("OU_5"), nullptr);

    // Set before the connection is completed, since the completion carries them into the player
    // listing.
    inventory.SetClientVanityItems("OU_5", {hat});
    OnlineNetwork& online = net;
    std::string token;
    ASSERT_TRUE(online.FindClientToken("OU_5", token));
    EXPECT_EQ(token, "token-5");
    EXPECT_FALSE(online.FindClientToken("OU_6", token));
    // The listing holds the level in 16 bits. 70000 must end at the limit of 65535; cut to 16 bits
    // it would show as 4464.
    online.SetClientEventLevel("OU_5", 70000);
    EXPECT_EQ(client->GetListing().GetEventLevel(), 0xFFFF);
    online.CompleteClientConnection("OU_5");
    EXPECT_TRUE(client->IsAuthenticated());
    EXPECT_EQ(client->GetListing().GetVanityItems(), std::vector<HashedString>{hat});

    // Both records go with the client object, which is not used after this call.
    net.DestroyClientObject(RakNet::RakNetGUID(10), true);
    EXPECT_EQ(inventory.GetClientItems("OU_5"), nullptr);
    EXPECT_EQ(drops.GetGifts("OU_5"), nullptr);

    // The host registers its own user once its world is loaded.
    const std::string own = net.GetLocalUserID();
    // Starting the server is not enough to give the host's own user its records.
    EXPECT_EQ(inventory.GetClientItems(own), nullptr);
    net.DoneLoadingMap();
    EXPECT_NE(inventory.GetClientItems(own), nullptr);
    EXPECT_NE(drops.GetGifts(own), nullptr);
}

}  // namespace
}  // namespace invtest

// An item-list answer into the local inventory and into a client's records.
#include <algorithm>
#include <limits>

#include "inventory_fixture.h"
#include "systemlib/appversion.h"

namespace invtest {
namespace {

// Hands an answer's text straight to the list parser, so these tests need no download and no fake
// service for the list itself. The skins are accepted first because an online list is refused
// until then, which the fourth test below shows with a fresh manager.
class InventoryItemList : public InventoryTest {
protected:
    void SetUp() override { AcceptSkins(); }
    // A null userId means the player's own inventory; a pointer names the client whose records are
    // filled instead. The last argument is false, so a list replaces what is there rather than
    // adding to it; the one test that appends calls ProcessItemList itself.
    bool Process(const std::string& text, bool succeeded = true, int32_t status = 200,
                 const std::string* userId = nullptr) {
        return inventory->ProcessItemList(text, succeeded, status, userId, false);
    }
};

// A case has one reason to be refused, and a refusal leaves the inventory without a listed item.
// Only the first two, a failed transfer and a status other than 200, write the connection warning.
// A broken text, a wrong Error field or a foreign user id is refused without it.
TEST_F(InventoryItemList, AnswersThatDoNotCountOrAreNotThePlayersAreNotTaken) {
    const std::string hat = R"([{"ItemID": 1, "ItemType": "hat", "Context": 1}])";
    struct Case {
        const char* name;
        std::string text;
        bool succeeded;
        int32_t status;
        bool online;
        bool warned;
    } cases[] = {
        {"transport failure", ItemListAnswer(hat), false, 0, true, true},
        {"status 500", ItemListAnswer(hat), true, 500, true, true},
        {"not JSON", "{\"Error\": false, ", true, 200, true, false},
        {"duplicate keys", R"({"Error": false, "Error": false})", true, 200, true, false},
        {"Error true", R"({"Error": true, "Items": []})", true, 200, true, false},
        {"Error missing", R"({"UserID": "QU_hero", "Items": []})", true, 200, true, false},
        {"another online user", R"({"Error": false, "UserID": "QU_scout", "Items": )" + hat + "}", true, 200, true,
         false},
        {"another offline user", ItemListAnswer(hat, R"("OfflineUserID": "OU_1", )"), true, 200, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The last case is the offline one: there the answer is matched by OfflineUserID, and OU_1
        // is not this account's.
        network.online = test.online;
        // Without this the warning of the second case would still be found in the third, which
        // expects none.
        log.Clear();
        EXPECT_FALSE(Process(test.text, test.succeeded, test.status));
        EXPECT_EQ(Listed(), std::vector<std::string>());
        EXPECT_EQ(log.Contains("[Warning] The connection to the inventory server has failed."), test.warned);
    }
}

// Entry 12 gives its id as text and is the one that is dropped with a log line; the entries around
// it are still taken. Entry 13 has no Context and is listed with 1, so a missing context is no
// reason to drop an entry.
TEST_F(InventoryItemList, EntriesBecomeItemsAndTheBalancesComeAlong) {
    const std::string items = R"([
        {"ItemID": 11, "ItemType": "hat", "Context": 1, "Modified": 12.5, "BoxMessage": "for you", "BoxBuildOverride": 7},
        {"ItemID": "12", "ItemType": "scarf"},
        {"ItemID": 13, "ItemType": "scarf", "Modified": 1e300},
        {"ItemID": 14, "ItemType": "boots", "Context": 4, "Modified": "late"}])";
    const std::string currencies = R"("CurrencyMap": {"SKEINS": 40, "RIVETS": 2.9, "ORVU_POINTS": 7}, )";
    EXPECT_TRUE(Process(ItemListAnswer(items, currencies)));
    EXPECT_TRUE(log.Contains("Malformed item entry received from item server"));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"hat:1", "scarf:1", "boots:4"}));
    const InventoryItem& hat = inventory->GetItems().front();
    EXPECT_EQ(hat.itemId, 11u);
    EXPECT_FLOAT_EQ(hat.modified, 12.5f);
    EXPECT_EQ(hat.boxMessage, "for you");
    // The answer gives BoxBuildOverride as the number 7. A wrong type in this field leaves it
    // empty and keeps the item, unlike a wrong type in ItemID.
    EXPECT_EQ(hat.boxBuildOverride, "");
    EXPECT_FALSE(hat.derived);
    EXPECT_FLOAT_EQ(inventory->GetItems()[1].modified, std::numeric_limits<float>::max());  // held to a float
    // The text "late" is not a number, so the time stays 0 while the boots are still listed.
    EXPECT_FLOAT_EQ(inventory->GetItems()[2].modified, 0.0f);
    EXPECT_EQ(inventory->GetCurrencyAmount(), 40);
    // The fraction is cut off and not rounded: 2.9 becomes 2.
    EXPECT_EQ(inventory->GetVirtualIAPCurrencyAmount(), 2);
    EXPECT_EQ(inventory->GetOrvuPointsAmount(), 7);
    EXPECT_EQ(inventory->GetItems().size(), 3u + inventory->GetFreeItems().size());  // and the derived ones
}

// A missing CurrencyMap, or one that is an array, counts as all balances zero and the list
// succeeds. A balance that is present with the wrong type makes the result false, yet the other
// balances are still stored: with RIVETS given as "12" the skeins are 5 and the points 3. A key
// that is simply absent is 0 and does no harm. 1e12 is held to 2147483647, the largest int32_t.
TEST_F(InventoryItemList, AMalformedBalanceMakesTheListCountAsNotDownloaded) {
    struct Case {
        const char* currencies;
        bool result;
        int32_t skeins, rivets, points;
    } cases[] = {
        {"", true, 0, 0, 0},
        {R"("CurrencyMap": [1, 2], )", true, 0, 0, 0},
        {R"("CurrencyMap": {"SKEINS": 5, "RIVETS": "12", "ORVU_POINTS": 3}, )", false, 5, 0, 3},
        {R"("CurrencyMap": {"SKEINS": 5, "ORVU_POINTS": null}, )", false, 5, 0, 0},
        {R"("CurrencyMap": {"RIVETS": 1e12}, )", true, 0, 2147483647, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.currencies);
        // A leftover that no case expects. It shows that an answer without a usable RIVETS value
        // sets the balance to 0 instead of keeping the old one.
        inventory->SetVirtualIAPCurrencyAmount(99);
        EXPECT_EQ(Process(ItemListAnswer("[]", test.currencies)), test.result);
        EXPECT_EQ(inventory->GetCurrencyAmount(), test.skeins);
        EXPECT_EQ(inventory->GetVirtualIAPCurrencyAmount(), test.rivets);
        EXPECT_EQ(inventory->GetOrvuPointsAmount(), test.points);
    }
    // The balances are read even from a list that is not the player's; without a list the items
    // count as taken.
    EXPECT_FALSE(Process(R"({"Error": false, "UserID": "QU_scout", "Items": [], "CurrencyMap": {"SKEINS": 8}})"));
    // The result was false because of the foreign UserID, and still 8 replaced the earlier
    // balance. A false result therefore does not mean that nothing changed.
    EXPECT_EQ(inventory->GetCurrencyAmount(), 8);
    // This answer has neither Items nor UserID. Neither absence is an error, so the call succeeds
    // and the balance moves on to 9.
    EXPECT_TRUE(Process(R"({"Error": false, "CurrencyMap": {"SKEINS": 9}})"));
    EXPECT_EQ(inventory->GetCurrencyAmount(), 9);
}

// Four entries of types the game does not know give four requests: three reports and one opening.
// TORCH_SHADOW and torch_shadow are one type and share one report, written in lower case. Item 21
// has context 3, the unopened one, and is the only one sent to be opened.
TEST_F(InventoryItemList, UnknownTypesAreReportedAndUnopenedOnesOpenedAtOnce) {
    Answers({{"/clientitems/GLR/SetItemOpened", {Reply(R"({"Error": false})")}},
             {"/clientitems/GLR/ReportUnknownItemType", {Reply("{}")}}});
    EXPECT_TRUE(Process(ItemListAnswer(R"([{"ItemID": 21, "ItemType": "glowcap", "Context": 3},
                                     {"ItemID": 22, "ItemType": "mossbag", "Context": 1},
                                     {"ItemID": 23, "ItemType": "TORCH_SHADOW", "Context": 1},
                                     {"ItemID": 24, "ItemType": "torch_shadow", "Context": 1}])")));
    // An unknown type never enters the inventory, which is why opening item 21 logs that it was
    // not found locally and still goes to the service.
    EXPECT_EQ(Listed(), std::vector<std::string>());
    EXPECT_TRUE(log.Contains("SetItemOpened item not found in local inventory: 21"));
    ASSERT_TRUE(webtest::Service().WaitForRequests(4));
    std::vector<std::string> bodies;
    for (const auto& request : webtest::Service().Requests()) bodies.push_back(request.path + " " + request.body);
    // Sorted, so the comparison does not depend on the order in which the requests reached the
    // service.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(
        bodies,
        (std::vector<std::string>{
            R"(/clientitems/GLR/ReportUnknownItemType {"Token": "token-hero", "ItemType": "glowcap", "Rev": )" +
                std::to_string(AppVersion::GetVersionNumber()) + "}",
            R"(/clientitems/GLR/ReportUnknownItemType {"Token": "token-hero", "ItemType": "mossbag", "Rev": )" +
                std::to_string(AppVersion::GetVersionNumber()) + "}",
            R"(/clientitems/GLR/ReportUnknownItemType {"Token": "token-hero", "ItemType": "torch_shadow", "Rev": )" +
                std::to_string(AppVersion::GetVersionNumber()) + "}",
            R"(/clientitems/GLR/SetItemOpened {"ClientToken": "token-hero", "ItemID": 21})"}));
    ASSERT_TRUE(Pump([&] { return log.Contains("[ReportUnknownItemType_Complete Success:200] {}"); }));

    // Offline nothing is reported; the unopened item is still opened.
    network.online = false;
    // The wait below counts requests from here on; with the four earlier ones still recorded it
    // would end at once.
    webtest::Service().ClearRequests();
    EXPECT_TRUE(Process(ItemListAnswer(R"([{"ItemID": 25, "ItemType": "glowcap", "Context": 3}])",
                                       R"("OfflineUserID": "OU_76561198000000077", )")));
    ASSERT_TRUE(webtest::Service().WaitForRequests(1));
    // Gives an unwanted report time to arrive. Checking right after the first request could miss a
    // second one that is still on its way.
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(Paths(), std::vector<std::string>{"/clientitems/GLR/SetItemOpened"});
}

TEST_F(InventoryItemList, OnlineNothingIsTakenBeforeTheSkinsAreAccepted) {
    // SetUp has already accepted the skins for the fixture's manager, so a new one is put in its
    // place to get back to the state before that.
    InventoryTest::inventory = std::make_unique<cInventoryManager>();
    EXPECT_FALSE(Process(ItemListAnswer(R"([{"ItemID": 1, "ItemType": "hat", "Context": 1}])")));
    EXPECT_TRUE(inventory->GetItems().empty());
    // Offline the same manager takes the list without accepted skins, provided the answer names
    // the account's own offline id.
    network.online = false;
    EXPECT_TRUE(Process(ItemListAnswer(R"([{"ItemID": 1, "ItemType": "hat", "Context": 1}])",
                                       R"("OfflineUserID": "OU_76561198000000077", )")));
    EXPECT_EQ(Listed(), std::vector<std::string>{"hat:1"});
}

// For a client the entries are split by context: items with context 1 become types in the client's
// list, while the scarf with context 4 becomes a gift that keeps its item id. Items 31 and 33 are
// both hats and leave a single type.
TEST_F(InventoryItemList, AClientsConfirmedItemsBecomeItsTypesAndItsGifts) {
    const std::string scout = "QU_scout";
    const std::string hero = kUser;
    const std::string answer = R"({"Error": false, "UserID": "QU_scout", "Items": [
        {"ItemID": 31, "ItemType": "hat", "Context": 1}, {"ItemID": 32, "ItemType": "scarf", "Context": 4},
        {"ItemID": 33, "ItemType": "hat", "Context": 1}]})";
    EXPECT_FALSE(Process(answer, true, 200, &scout));  // no records: nothing to fill
    inventory->CreateClientRecords(scout, false);
    drops.AddClient(scout, false);
    // The cape and gift 5 are leftovers that the next answer has to clear away, since it is
    // processed without appending.
    inventory->AddClientItem(scout, Type("cape"));
    drops.AddGiftItem(scout, 5, Type("boots"));
    EXPECT_TRUE(Process(answer, true, 200, &scout));
    const TypeList& items = *inventory->GetClientItems(scout);
    EXPECT_TRUE(items.Contains(Type("hat").GetHash()));
    EXPECT_FALSE(items.Contains(Type("cape").GetHash()));  // the list was made again
    // The free items are added to a client's list as well, so its size is one hat plus the free
    // ones.
    EXPECT_TRUE(items.Contains(inventory->GetFreeItems().back().GetHash()));
    EXPECT_EQ(items.Size(), 1u + inventory->GetFreeItems().size());
    // One gift with id 32 means that the boots given before are gone and were not merged with the
    // scarf.
    ASSERT_EQ(drops.GetGiftCount(scout), 1u);
    EXPECT_EQ(drops.GetGifts(scout)->front().itemId, 32u);

    // Appended items add to what is there.
    EXPECT_TRUE(inventory->ProcessItemList(
        R"({"Error": false, "UserID": "QU_scout", "Items": [{"ItemID": 34, "ItemType": "boots", "Context": 1}]})", true,
        200, &scout, true));
    // The hat comes from the previous answer. With the append flag false it would have been lost
    // here, as the cape was above.
    EXPECT_TRUE(inventory->GetClientItems(scout)->Contains(Type("hat").GetHash()));
    EXPECT_TRUE(inventory->GetClientItems(scout)->Contains(Type("boots").GetHash()));

    // Another user's answer, online, is refused; offline a client's answer carries no offline id.
    EXPECT_FALSE(Process(answer, true, 200, &hero));
    network.online = false;
    // Hero gets records only now, and a client without records is refused, as the first call of
    // this test shows.
    inventory->CreateClientRecords(hero, false);
    // The same text that names QU_scout is taken for hero here, because offline the user id in a
    // client's answer is not compared.
    EXPECT_TRUE(Process(answer, true, 200, &hero));
    EXPECT_TRUE(inventory->GetClientItems(hero)->Contains(Type("hat").GetHash()));
    log.Clear();
    EXPECT_FALSE(Process("{}", true, 500, &scout));
    // A failed answer for a client is logged with that client's id.
    EXPECT_TRUE(log.Contains("Inventory validation failed for (QU_scout)"));
}

}  // namespace
}  // namespace invtest

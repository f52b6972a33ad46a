// The manager's own records: the local item list and its views, the per-client records of a
// server, and the stores it fills in the item-drop and purchase managers.
#include "inventory_fixture.h"

namespace invtest {
namespace {

using InventoryRecords = InventoryTest;

// Strips a list to its ids in list order, so one expectation checks both which items a view
// returned and their order.
std::vector<uint64_t> Ids(const std::vector<InventoryItem>& items) {
    std::vector<uint64_t> ids;
    for (const InventoryItem& item : items) ids.push_back(item.itemId);
    return ids;
}

// Id 0 counts as having no id, so both hats stay. The second entry with id 7 is ignored whole: the
// scarf keeps its type and its context 1, and no boots appear.
TEST_F(InventoryRecords, AddItemKeepsOneCopyOfAKnownIdAndEveryEntryWithoutOne) {
    inventory->AddItem(Item(0, "hat", 1));
    inventory->AddItem(Item(0, "hat", 1));
    inventory->AddItem(Item(7, "scarf", 1));
    inventory->AddItem(Item(7, "boots", 3));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"hat:1", "hat:1", "scarf:1"}));
    // Removing id 0 takes out one matching entry, not both hats.
    inventory->RemoveItem(0);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"hat:1", "scarf:1"}));
    EXPECT_FALSE(InventoryItem().derived);
    // An item whose id was never set holds UINT64_MAX, so it differs from the id 0 that AddItem
    // accepts repeatedly.
    EXPECT_EQ(InventoryItem().itemId, UINT64_MAX);
    EXPECT_EQ(InventoryItem().context, 3);
}

TEST_F(InventoryRecords, TheViewsFilterByContextAndTheUnopenedOnesComeLastFirst) {
    // The vector starts with an entry so that the empty result proves the view clears its output.
    // The later calls reuse it and rely on that.
    std::vector<InventoryItem> out{Item(99, "cape", 1)};
    inventory->GetUnopenedItems(out);
    EXPECT_TRUE(out.empty());

    inventory->AddItem(Item(1, "hat", 4));    // A
    inventory->AddItem(Item(2, "scarf", 3));  // B
    inventory->AddItem(Item(3, "boots", 4));  // C
    inventory->AddItem(Item(4, "cape", 1));
    // Contexts 3 and 4 both count as unopened and context 1 does not. The items were added as 1,
    // 2, 3 and come back as 3, 2, 1; the entitlement view then keeps just context 4, in the same
    // reversed order.
    inventory->GetUnopenedItems(out);
    EXPECT_EQ(Ids(out), (std::vector<uint64_t>{3, 2, 1}));
    inventory->GetUnopenedEntitlementItems(out);
    EXPECT_EQ(Ids(out), (std::vector<uint64_t>{3, 1}));
    inventory->GetOwnedItems(out);
    EXPECT_EQ(Ids(out), (std::vector<uint64_t>{4}));

    // Context 6 marks the auto-box item. Without one the result is null, and with two the earlier
    // added wins (id 5), unlike the reversed unopened views.
    EXPECT_EQ(inventory->GetAutoBoxItem(), nullptr);
    inventory->AddItem(Item(5, "hat", 6));
    inventory->AddItem(Item(6, "scarf", 6));
    ASSERT_NE(inventory->GetAutoBoxItem(), nullptr);
    EXPECT_EQ(inventory->GetAutoBoxItem()->itemId, 5u);
}

TEST_F(InventoryRecords, ClientRecordsAreMadeOnceForTheHostAndEmptiedForAClient) {
    // An empty user id gets no records, whichever way the flag is set.
    inventory->CreateClientRecords("", false);
    inventory->CreateClientRecords("", true);
    EXPECT_EQ(inventory->GetClientItems(""), nullptr);

    inventory->AddItem(Item(1, "hat", 1));
    inventory->AddItem(Item(2, "scarf", 4));
    inventory->AddItem(Item(3, "hat", 1));
    inventory->SetLocalVanityItems({Type("hat")});
    // The gift list has to exist before the records are made, because a gift for a user without a
    // list is not kept.
    drops.AddClient(kUser, true);
    inventory->CreateClientRecords(kUser, true);
    const TypeList* items = inventory->GetClientItems(kUser);
    ASSERT_NE(items, nullptr);
    // The two owned hats become one type in the record. The scarf has context 4, so it is left out
    // here and shows up as a gift instead.
    EXPECT_EQ(items->Types(), std::vector<uint32_t>{Type("hat").GetHash()});
    ASSERT_EQ(drops.GetGiftCount(kUser), 1u);  // online, the unopened item is a gift
    EXPECT_EQ(drops.GetGifts(kUser)->front().itemId, 2u);

    // The second call with the flag finds the records and changes nothing.
    inventory->AddItem(Item(4, "boots", 1));
    inventory->CreateClientRecords(kUser, true);
    EXPECT_EQ(inventory->GetClientItems(kUser)->Size(), 1u);
    // The cape is there to show that the copy replaces what the vector held.
    std::vector<HashedString> vanity{Type("cape")};
    inventory->CopyClientVanityItems(kUser, vanity);
    EXPECT_EQ(vanity, std::vector<HashedString>{Type("hat")});

    // A client's records are made empty, again on every admission.
    inventory->CreateClientRecords("QU_scout", false);
    inventory->AddClientItem("QU_scout", Type("scarf"));
    inventory->AddClientItem("QU_scout", Type("hat"));
    inventory->AddClientItem("QU_scout", Type("scarf"));
    // Adding an item for a user without records does not create them. For the scout, the repeated
    // scarf is counted once, which gives 2 types.
    inventory->AddClientItem("QU_nobody", Type("scarf"));
    EXPECT_EQ(inventory->GetClientItems("QU_scout")->Size(), 2u);
    EXPECT_EQ(inventory->GetClientItems("QU_nobody"), nullptr);
    inventory->CreateClientRecords("QU_scout", false);
    EXPECT_TRUE(inventory->GetClientItems("QU_scout")->Empty());
    inventory->CopyClientVanityItems("QU_nobody", vanity);
    EXPECT_EQ(vanity, std::vector<HashedString>{Type("hat")});  // untouched without records

    // Removal drops the item and vanity records together, so both lookups return null, where a new
    // admission would leave an empty list.
    inventory->RemoveClient("QU_scout");
    EXPECT_EQ(inventory->GetClientItems("QU_scout"), nullptr);
    EXPECT_EQ(inventory->GetClientVanityItems("QU_scout"), nullptr);
}

// The set-up has a context 4 item and a gift list, as in the online case, but with the network
// offline the item stays out of the gifts.
TEST_F(InventoryRecords, OfflineTheHostsUnopenedItemsAreNoGifts) {
    network.online = false;
    inventory->AddItem(Item(2, "scarf", 4));
    drops.AddClient(kOfflineUser, true);
    inventory->CreateClientRecords(kOfflineUser, true);
    EXPECT_EQ(drops.GetGiftCount(kOfflineUser), 0u);
}

TEST_F(InventoryRecords, GiftListsKeepOneGiftPerItemIdInArrivalOrder) {
    drops.AddGiftItem("QU_scout", 1, Type("hat"));  // no list yet: nothing
    EXPECT_EQ(drops.GetGifts("QU_scout"), nullptr);
    drops.AddClient("", false);
    EXPECT_EQ(drops.GetGifts(""), nullptr);
    drops.AddClient("QU_scout", false);
    // Id 9 stays ahead of 4 because the order is that of arrival, not of the ids. The second gift
    // with id 9 changes nothing, so its type remains hat.
    drops.AddGiftItem("QU_scout", 9, Type("hat"));
    drops.AddGiftItem("QU_scout", 4, Type("scarf"));
    drops.AddGiftItem("QU_scout", 9, Type("boots"));
    ASSERT_EQ(drops.GetGiftCount("QU_scout"), 2u);
    EXPECT_EQ(drops.GetGifts("QU_scout")->at(0).itemType, Type("hat"));
    EXPECT_EQ(drops.GetGifts("QU_scout")->at(1).itemId, 4u);
    drops.AddClient("QU_scout", true);  // the local form keeps a list
    EXPECT_EQ(drops.GetGiftCount("QU_scout"), 2u);
    drops.AddClient("QU_scout", false);  // an admission empties it
    EXPECT_EQ(drops.GetGiftCount("QU_scout"), 0u);
    drops.AddGiftItem("QU_scout", 1, Type("hat"));
    drops.ClearGifts("QU_scout");
    EXPECT_EQ(drops.GetGiftCount("QU_scout"), 0u);
    // Clearing takes a count to 0, while removing the client drops the list itself and GetGifts
    // returns null again.
    drops.RemoveClient("QU_scout");
    EXPECT_EQ(drops.GetGifts("QU_scout"), nullptr);
}

TEST_F(InventoryRecords, PurchaseDefinitionsSortByTypeHashAndTheFirstBarterPairStays) {
    const HashedString hat = Type("hat"), scarf = Type("scarf");
    purchases.AddIAPDefinition(scarf, "USD", 500, 0, 0, 0);
    purchases.AddIAPDefinition(hat, "USD", 100, 0, 0, 0);
    purchases.AddIAPDefinition(scarf, "EUR", 700, 0, 0, 0);
    const auto& definitions = purchases.GetIAPDefinitions();
    ASSERT_EQ(definitions.size(), 3u);
    // Checks the order without assuming whether hat or scarf has the smaller hash.
    EXPECT_TRUE(std::is_sorted(definitions.begin(), definitions.end(),
                               [](const auto& a, const auto& b) { return a.itemType < b.itemType; }));
    // Finds the earlier of the two scarf entries. USD was added before EUR, so an insertion that
    // put equal hashes in front would fail here.
    const auto first = std::find_if(definitions.begin(), definitions.end(),
                                    [&](const auto& definition) { return definition.itemType == scarf; });
    EXPECT_EQ(first->currency, "USD");  // equal hashes keep their order
    EXPECT_EQ(first->kind, 0);

    purchases.AddBarterDefinition(hat, 10, 4);
    // Type names hash without regard to letter case, so HAT meets the existing hat entry: the call
    // is logged and the prices 10 and 4 stay.
    purchases.AddBarterDefinition(Type("HAT"), 99, 99);
    EXPECT_TRUE(log.Contains("Found barter definition already for hat"));
    ASSERT_NE(purchases.GetBarterPrices(hat), nullptr);
    EXPECT_EQ(purchases.GetBarterPrices(hat)->buy, 10);
    EXPECT_EQ(purchases.GetBarterPrices(scarf), nullptr);
    purchases.ClearDefinitions();
    EXPECT_TRUE(purchases.GetIAPDefinitions().empty());
    EXPECT_EQ(purchases.GetBarterPrices(hat), nullptr);
}

TEST_F(InventoryRecords, InstallingItStartsTheDownloadOnTheStoresLogin) {
    InstallInventoryManager(inventory.get());
    EXPECT_EQ(&GetInventoryService(), inventory.get());
    // The account client is handed no manager here, so the download can reach this one only
    // through the installation.
    GetAccountClient().StartItemListDownload();
    EXPECT_TRUE(inventory->IsDownloadingAllItems());
    // Uninstalled before the fixture destroys the manager. GetInventoryManager then returns null,
    // while GetInventoryService still gives a reference, to another object.
    InstallInventoryManager(nullptr);
    EXPECT_EQ(GetInventoryManager(), nullptr);
    EXPECT_NE(&GetInventoryService(), inventory.get());
}

}  // namespace
}  // namespace invtest

// TheInventory against the inventory and item-drop managers: each method's answer, the item
// tables with their holes, argument errors, and its end with the script state.
#include "script_objects_fixture.h"

namespace invtest {
namespace {

// Fills the managers with items, balances, event progress and one client's records, which the
// tests then ask for through TheInventory. The base constructor has already installed the
// inventory manager and registered the script objects, so the data goes straight to the managers.
class TheInventory : public ScriptObjectsTest {
protected:
    TheInventory() {
        InventoryItem box = Item(16, "cape", InventoryItem::kAutoBox);
        box.boxMessage = "for you";
        // The arguments are id, type, context and, where given, the modified time. Context 1
        // counts as owned; 3 and 4 are unopened. So hat is owned twice, with 7.5 as its newest
        // time, while cape and boots are present without being owned. The order matters, because
        // the list tests check positions.
        for (const InventoryItem& item :
             {Item(11, "hat", 1, 5.0f), Item(12, "hat", 1, 7.5f), Item(0, "scarf", 1, 2.0f), Item(13, "boots", 4),
              Item(14, "cape", 3), Item(15, "smile", 4)})
            inventory->AddItem(item);
        inventory->SetCurrencyAmount(-1);
        inventory->SetVirtualIAPCurrencyAmount(7);
        inventory->SetOrvuPointsAmount(9);
        inventory->StoreEventStatus(true, Type("festival_winter"), 3, 6000);
        // The scout's gift is kept by the item drops, the scout's boots by the inventory's client
        // records. So the gift count is 1, and CheckClientOwnership is true for boots but false
        // for the gifted hat.
        drops.AddClient(kScout, false);
        drops.AddGiftItem(kScout, 99, Type("hat"));
        inventory->CreateClientRecords(kScout, false);
        inventory->AddClientItem(kScout, Type("boots"));
    }
};

TEST_F(TheInventory, EachMethodAnswersFromTheManagers) {
    struct Case {
        const char* expression;
        const char* expected;
    };
    // Several results come back joined by commas: "true,7.5" is the owned flag and the newest
    // modified time of ids 11 and 12. Type names match in any case ('HAT'). In the last row
    // 4294967296 is 2^32, whose low 32 bits are 0, so it gets the same empty answer as 0.
    const Case cases[] = {
        {"TheInventory:HasSupportForOfflineSkins()", "true"},
        {"TheInventory:IsDownloadingInventory()", "false,0"},
        {"TheInventory:HasDownloadedInventory()", "false"},
        {"TheInventory:GetClientGiftCount('QU_scout')", "1"},
        {"TheInventory:GetClientGiftCount('QU_nobody')", "0"},
        {"TheInventory:CheckClientOwnership('QU_scout', 'boots')", "true"},
        {"TheInventory:CheckClientOwnership('QU_scout', 'hat')", "false"},
        {"TheInventory:CheckClientOwnership('QU_nobody', 'boots')", "false"},
        {"TheInventory:CheckOwnership('HAT')", "true"},
        {"TheInventory:CheckOwnership('cape')", "false"},
        {"TheInventory:CheckOwnershipGetLatest('hat')", "true,7.5"},
        {"TheInventory:CheckOwnershipGetLatest('cape')", "false,0"},
        // Two copies count twice; the service's own copies only for commerce.
        {"TheInventory:GetOwnedItemCount('hat')", "2"},
        {"TheInventory:GetOwnedItemCount('scarf')", "1"},
        {"TheInventory:GetOwnedItemCountForCommerce('scarf')", "0"},
        {"TheInventory:GetOwnedItemCountForCommerce('hat')", "2"},
        // Balances are unsigned 32-bit.
        {"TheInventory:GetCurrencyAmount()", "4294967295"},
        {"TheInventory:GetVirtualIAPCurrencyAmount()", "7"},
        {"TheInventory:GetOrvuPointsAmount()", "9"},
        {"TheInventory:GetWXP('FESTIVAL_WINTER')", "6000"},
        {"TheInventory:GetWXPLevel('festival_winter')", "3"},
        {"TheInventory:GetWXP('none')", "0"},
        {"TheInventory:GetAllUnlockedAchievements('festival_winter')", "nil"},
        {"TheInventory:LookupSkinname(0)", ""},
        {"TheInventory:LookupSkinname(12345)", "FROMNUM"},
        {"TheInventory:LookupSkinname(4294967296 + 0)", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
    EXPECT_EQ(Eval("TheInventory:LookupSkinname(" + std::to_string(Type("boots").GetHash()) + ")"), "boots");

    EXPECT_EQ(Eval("TheInventory:IsAchievementUnlocked('festival_winter', 'smile')"), "false");
    Run("TheInventory:SetAchievementTempUnlocked('festival_winter', 'smile')");
    EXPECT_EQ(Eval("TheInventory:IsAchievementUnlocked('festival_winter', 'smile')"), "true");
    EXPECT_EQ(Eval("show(TheInventory:GetAllUnlockedAchievements('festival_winter'))"), "{smile}");

    // Opening an item through its decimal id.
    Run("TheInventory:SetItemOpened('14')");
    // Cape was not owned in the table above, because item 14 was still unopened; opening it is
    // what makes the type owned.
    EXPECT_EQ(Eval("TheInventory:CheckOwnership('cape')"), "true");
    log.Clear();
    Run("TheInventory:SetItemOpened('9999')");
    EXPECT_TRUE(log.Contains("SetItemOpened item not found in local inventory"));
}

TEST_F(TheInventory, ItemListsKeepOrderIdsAsTextAndHolesForUnknownTypes) {
    // Ids 11, 12 and 0 are the three entries with context 1; the unopened 13, 14 and 15 are left
    // out.
    EXPECT_EQ(Eval("#TheInventory:GetFullInventory()"), "3");
    EXPECT_EQ(Eval("TheInventory:GetFullInventory()[2].item_type, TheInventory:GetFullInventory()[2].item_id, "
                   "TheInventory:GetFullInventory()[2].modified_time, type(TheInventory:GetFullInventory()[3].item_id)"),
              "hat,12,7.5,string");
    // Unopened lists come last entry first; entitlements are context 4 only.
    auto types = [&](const char* method) {
        // Turns a list into one line of types. table.maxn finds the highest used index, while #
        // may stop at a hole, and table.concat raises an error on nil, so a hole is replaced by a
        // word first.
        return Eval("(function() local t = TheInventory:" + std::string(method) +
                    "() local n = {} for i = 1, table.maxn(t) do n[i] = t[i] and t[i].item_type or 'hole' end "
                    "return table.concat(n, ' ') end)()");
    };
    // They were added as boots, cape, smile. Cape has context 3 and so drops out of the
    // entitlements.
    EXPECT_EQ(types("GetUnopenedItems"), "smile cape boots");
    EXPECT_EQ(types("GetUnopenedEntitlementItems"), "smile boots");

    // A 64-bit id keeps every digit; a type without a name leaves a hole and a line.
    inventory->AddItem(Item(18446744073709551615ull, "nameless_kind", 4));
    // Scarf goes in after the nameless item, so the hole in the reversed list is at index 2 with
    // entries behind it. A hole at the very end would not be counted by table.maxn.
    inventory->AddItem(Item(17, "scarf", 4));
    log.Clear();
    EXPECT_EQ(types("GetUnopenedEntitlementItems"), "scarf hole smile boots");
    EXPECT_TRUE(log.Contains("WriteItemListing skipping unknown item"));

    // The automatic box: none, one of an unknown type, then one with its message.
    EXPECT_EQ(Eval("TheInventory:GetAutoBoxItem()"), "nil");
    inventory->AddItem(Item(19, "nameless_kind", InventoryItem::kAutoBox));
    EXPECT_EQ(Eval("TheInventory:GetAutoBoxItem()"), "nil");
    // Takes the unknown box away, so that the one added next is the only automatic box left to
    // answer with.
    inventory->RemoveItem(19);
    // The id is 2^64 - 2, which a Lua number, being a double, would round to 2^64. The exact
    // digits expected below depend on the id being passed as text.
    InventoryItem box = Item(18446744073709551614ull, "cape", InventoryItem::kAutoBox);
    box.boxMessage = "for you";
    inventory->AddItem(box);
    EXPECT_EQ(Eval("(function() local b = TheInventory:GetAutoBoxItem() return b.item_type, b.item_id, b.box_message, "
                   "tostring(b.box_build_override) end)()"),
              "cape,18446744073709551614,for you,nil");
}

TEST_F(TheInventory, VanityItemsKeyValuesAndTheDataset) {
    Run("TheInventory:SetLocalVanityItems({'cape', 'hat', 'boots'})");
    // Of the three names the list keeps hat, the one that is owned; cape and boots are still
    // unopened. The count is asserted because the next line reads element 0.
    ASSERT_EQ(inventory->GetLocalVanityItems().size(), 1u);
    EXPECT_EQ(inventory->GetLocalVanityItems()[0], Type("hat"));
    Run("TheInventory:SetLocalVanityItems(nil)");
    EXPECT_TRUE(inventory->GetLocalVanityItems().empty());

    Run("TheInventory:AddCookBookKey('stew') TheInventory:SetCookBookValue('stew', 'tasty')");
    EXPECT_EQ(Eval("TheInventory:GetLocalCookBook().stew"), "tasty");
    Run("TheInventory:AddSkillTreeKey(7) TheInventory:SetSkillTreeValue(7, 'on')");
    // The number 7 becomes the text key '7'. The generic store is still empty, so next returns
    // nil: a value set in one store does not show up in another.
    EXPECT_EQ(Eval("TheInventory:GetLocalSkillTree()['7'], next(TheInventory:GetLocalGenericKV())"), "on,nil");

    Run("TheInventory:AddSkinLinkInput('scarf', 'hat') TheInventory:AddRestrictedBuildFromLua('hatbuild', 'hat', "
        "false) TheInventory:AddSkinSetInput('set_hero', 0, 'hat') TheInventory:AddEmoji('smile', 'grin', ':)')");
    EXPECT_EQ(Eval("TheInventory:CheckOwnership('scarf')"), "true");
    EXPECT_TRUE(inventory->HasHashedKey(Type("hatbuild")));
    Run("TheInventory:ClearSkinsDataset()");
    EXPECT_FALSE(inventory->HasHashedKey(Type("hatbuild")));
}

TEST_F(TheInventory, ArgumentsOfTheWrongKindRaiseTheArgumentErrorAndTouchNothing) {
    struct Case {
        const char* call;
        const char* error;
    };
    // Eval gives back the error's text when a call raises, and each row looks for a part of it.
    // The last row passes another script object as self, which is turned down by its type just
    // like a wrong argument.
    const Case cases[] = {
        {"TheInventory:GetOwnedItemCount({})", "string expected, got table"},
        {"TheInventory:CheckClientOwnership('QU_scout')", "string expected, got no value"},
        {"TheInventory:SetItemOpened(true)", "string expected, got boolean"},
        {"TheInventory:LookupSkinname('hat')", "number expected, got string"},
        {"TheInventory:AddSkinSetInput('set', 'x', 'hat')", "number expected, got string"},
        {"TheInventory:AddRestrictedBuildFromLua('b', 'hat', 1)", "boolean expected, got number"},
        {"TheInventory:AddEmoji('smile', {}, ':)')", "string expected, got table"},
        {"TheInventory:AddCookBookKey(nil)", "string expected, got nil"},
        {"TheInventory:ValidateWithSignature(print)", "string expected, got function"},
        {"TheInventory:SetLocalVanityItems({'hat', {}})", "string expected, got table"},
        {"TheInventory:SetCookBookValue('stew', nil)", "string expected, got nil"},
        {"TheInventory.GetFullInventory(TheItems)", "InventoryProxy expected"},
    };
    for (const Case& c : cases) EXPECT_NE(Eval(c.call).find(c.error), std::string::npos) << c.call << ": " << Eval(c.call);
    // AddCookBookKey(nil) and SetCookBookValue('stew', nil) raised before storing anything, so no
    // key was left behind.
    EXPECT_EQ(inventory->GetStoreValues(cInventoryManager::kCookBook).size(), 0u);
}

TEST_F(TheInventory, TheObjectsGoWithTheirScriptState) {
    // Closes the scripts early. L is null from here on, so Run and Eval may not be used, and the
    // fixture's destructor finds no simulation left and does not close it twice.
    CloseScripts();
    EXPECT_TRUE(log.Contains("~InventoryLuaProxy()"));
    EXPECT_TRUE(log.Contains("~ItemServerLuaProxy()"));
    EXPECT_TRUE(log.Contains("~cEventLeaderboardProxy()"));
    EXPECT_EQ(cItemServerLuaProxy::Instance(), nullptr);
    EXPECT_EQ(cEventLeaderboardProxy::Instance(), nullptr);
    // The host's answer to appended items has no one to go to now.
    inventory->OnInventoryAppendedNotified(true);
}

}  // namespace
}  // namespace invtest

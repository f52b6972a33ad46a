// TheInventory's methods, in the order the scripts' class lists them. Every text argument must
// be a string or a number (the script's argument error otherwise), checked before the managers
// are touched.
#include "networklib/inventory/inventoryluaproxy.h"

#include <charconv>
#include <cstring>
#include <string>

#include "networklib/inventory/inventorylog.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/itemdropmanager.h"
#include "simlib/luaargs.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "util/stringutil.h"

namespace {

// luaL_error does not return, so the reference is formed from a non-null pointer. The manager is
// looked up again on each call and nothing here stores it, so one installed after the scripts'
// object was made is found too.
cInventoryManager& Manager(lua_State* L) {
    cInventoryManager* manager = GetInventoryManager();
    if (!manager) luaL_error(L, "TheInventory: no inventory manager");
    return *manager;
}

// The name is hashed at once, so a method with two names makes the first hash before the second
// argument is checked. Text kept as std::string waits until the checks have passed, because a Lua
// error that leaves by longjmp runs no destructors.
HashedString CheckType(lua_State* L, int index) { return HashedString(CheckText(L, index)); }

// A checked text argument as a string (arguments are all checked before any is made).
std::string TextArg(lua_State* L, int index) { return std::string(CheckText(L, index)); }

// TheInventory:StartGetAllItems()
int StartGetAllItems(InventoryLuaProxy&, lua_State* L) {
    Manager(L).StartGetAllItems();
    return 0;
}

// TheInventory:CancelGetAllItems()
int CancelGetAllItems(InventoryLuaProxy&, lua_State* L) {
    Manager(L).CancelGetAllItems();
    return 0;
}

// TheInventory:GetClientGiftCount(userId) -> count
int GetClientGiftCount(InventoryLuaProxy&, lua_State* L) {
    // Checked on its own because TextArg below runs only when there is an item-drop manager;
    // without this line a wrong argument would then go unnoticed and give 0.
    CheckText(L, 1);
    const ItemDropManager* drops = ItemDropManager::Get();
    lua_pushinteger(L, drops ? static_cast<lua_Integer>(drops->GetGiftCount(TextArg(L, 1))) : 0);
    return 1;
}

// TheInventory:CheckClientOwnership(userId, itemType) -> owned
int CheckClientOwnership(InventoryLuaProxy&, lua_State* L) {
    CheckText(L, 1);
    const HashedString type = CheckType(L, 2);
    // Manager(L) is evaluated before the arguments of the call (the rule since C++17), so a
    // missing manager raises its error before TextArg has made a string.
    lua_pushboolean(L, Manager(L).CheckOwnership(TextArg(L, 1), type));
    return 1;
}

// TheInventory:CheckOwnership(itemType) -> owned
int CheckOwnership(InventoryLuaProxy&, lua_State* L) {
    const HashedString type = CheckType(L, 1);
    lua_pushboolean(L, Manager(L).OwnsItem(type));
    return 1;
}

// TheInventory:CheckOwnershipGetLatest(itemType) -> owned, newest modified time
int CheckOwnershipGetLatest(InventoryLuaProxy&, lua_State* L) {
    const HashedString type = CheckType(L, 1);
    float modified = 0.0f;
    // This call fills modified, so it has to come before the push below. Both results are pushed
    // even when the item is not owned; the script then gets false and 0.
    lua_pushboolean(L, Manager(L).CheckOwnershipGetLatest(type, modified));
    lua_pushnumber(L, modified);
    return 2;
}

// TheInventory:IsDownloadingInventory() -> downloading, progress stage
int IsDownloadingInventory(InventoryLuaProxy&, lua_State* L) {
    const cInventoryManager& manager = Manager(L);
    lua_pushboolean(L, manager.IsDownloadingAllItems());
    // The stage is a cInventoryManager::Progress value, from 0 (idle) to 7 (item list). The enum
    // has no 3, so the numbers name stages and are not a count of steps done.
    lua_pushinteger(L, manager.GetProgress());
    return 2;
}

// TheInventory:HasDownloadedInventory() -> bool
int HasDownloadedInventory(InventoryLuaProxy&, lua_State* L) {
    lua_pushboolean(L, Manager(L).HasDownloaded());
    return 1;
}

// TheInventory:HasSupportForOfflineSkins() -> true
int HasSupportForOfflineSkins(InventoryLuaProxy&, lua_State* L) {
    lua_pushboolean(L, 1);
    return 1;
}

// TheInventory:ForceLoadOfflineCache()
int ForceLoadOfflineCache(InventoryLuaProxy&, lua_State* L) {
    Manager(L).ForceLoadOfflineCache();
    return 0;
}

// TheInventory:SetItemOpened(itemId)
int SetItemOpened(InventoryLuaProxy&, lua_State* L) {
    const char* id = luaL_checkstring(L, 1);
    // The id comes back as the decimal text that WriteItemListing handed out. luaL_checkstring
    // takes a script number as well, but a double holds whole numbers exactly only up to 2^53, so
    // large ids have to stay text.
    Manager(L).SetItemOpened(StringToUInt64(id), true);
    return 0;
}

// TheInventory:GetAutoBoxItem() -> box table | nothing
int GetAutoBoxItem(InventoryLuaProxy&, lua_State* L) {
    const InventoryItem* box = Manager(L).GetAutoBoxItem();
    if (!box) return 0;
    // For an unknown type WriteItemListing pushes nothing, so the result count must be 0 too; the
    // script sees the same as when there is no box. The pointer is used up here, before the list
    // can change.
    return InventoryLuaProxy::WriteItemListing(L, *box, true) ? 1 : 0;
}

// The member function passed as fill decides which entries are taken and in what order. It fills a
// vector of copies, so the script's table has no tie to the manager's list and does not follow
// later changes.
int PushList(lua_State* L, void (cInventoryManager::*fill)(std::vector<InventoryItem>&) const) {
    std::vector<InventoryItem> items;
    (Manager(L).*fill)(items);
    InventoryLuaProxy::WriteItemList(L, items);
    return 1;
}

// TheInventory:GetUnopenedEntitlementItems() -> items, last first
int GetUnopenedEntitlementItems(InventoryLuaProxy&, lua_State* L) {
    return PushList(L, &cInventoryManager::GetUnopenedEntitlementItems);
}

// TheInventory:GetUnopenedItems() -> items, last first
int GetUnopenedItems(InventoryLuaProxy&, lua_State* L) { return PushList(L, &cInventoryManager::GetUnopenedItems); }

// Owned copies of exactly that type (links not followed); with commerce only the service's own.
int CountOwned(lua_State* L, bool commerce) {
    // GetOwnedItems yields opened entries, so an unopened copy is left out of both counts. Entries
    // the manager makes itself have id 0: two service copies and one derived entry of a type count
    // 3, or 2 with commerce.
    const HashedString type = CheckType(L, 1);
    std::vector<InventoryItem> owned;
    Manager(L).GetOwnedItems(owned);
    lua_Integer count = 0;
    for (const InventoryItem& item : owned)
        if (item.itemType == type && (!commerce || item.itemId != 0)) ++count;
    lua_pushinteger(L, count);
    return 1;
}

// TheInventory:GetOwnedItemCount(itemType) -> count
int GetOwnedItemCount(InventoryLuaProxy&, lua_State* L) { return CountOwned(L, false); }

// TheInventory:GetOwnedItemCountForCommerce(itemType) -> count of copies with an item id
int GetOwnedItemCountForCommerce(InventoryLuaProxy&, lua_State* L) { return CountOwned(L, true); }

// TheInventory:GetFullInventory() -> owned items in inventory order
int GetFullInventory(InventoryLuaProxy&, lua_State* L) { return PushList(L, &cInventoryManager::GetOwnedItems); }

// TheInventory:SetLocalVanityItems(typeNames | nil)
int SetLocalVanityItems(InventoryLuaProxy&, lua_State* L) {
    // Anything that is not a table, nil included, skips both loops and reaches the manager as an
    // empty list, which clears the vanity items.
    const bool table = lua_istable(L, 1);
    if (table) {
        // Every value is checked before the list is made.
        lua_pushnil(L);
        while (lua_next(L, 1) != 0) {
            // The value lies on top of the stack with its key below it. An error raised here
            // leaves no vector behind, since none has been made yet.
            CheckText(L, lua_gettop(L));
            // Takes off the value but keeps the key, which lua_next needs to find the next pair.
            lua_pop(L, 1);
        }
    }
    // Fetched before the vector is made, for the same reason as the checks above: this call can
    // raise a Lua error.
    cInventoryManager& manager = Manager(L);
    std::vector<HashedString> vanity;
    if (table) {
        lua_pushnil(L);
        while (lua_next(L, 1) != 0) {
            size_t size = 0;
            // lua_tolstring turns a number into a string in place, but that touches just the
            // copied value on the stack. Doing the same to the key would confuse lua_next. The
            // result is not null, because the first pass let through strings and numbers alone.
            const char* name = lua_tolstring(L, -1, &size);
            const HashedString type(std::string_view(name, size));
            // Names the player does not own are dropped without an error. The rest keep the order
            // of lua_next, which Lua leaves unspecified, so scripts cannot rely on the position of
            // an entry.
            if (manager.OwnsItem(type)) vanity.push_back(type);
            lua_pop(L, 1);
        }
    }
    manager.SetLocalVanityItems(vanity);
    return 0;
}

// Balances as the service keeps them: unsigned 32-bit.
int PushBalance(lua_State* L, int32_t amount) {
    // Going through uint32_t keeps large amounts positive: a stored -1294967296 becomes 3000000000
    // where lua_Integer has 64 bits. A direct cast would carry the sign over. Experience and event
    // levels go the same way.
    lua_pushinteger(L, static_cast<lua_Integer>(static_cast<uint32_t>(amount)));
    return 1;
}

// TheInventory:GetCurrencyAmount() -> SKEINS
int GetCurrencyAmount(InventoryLuaProxy&, lua_State* L) { return PushBalance(L, Manager(L).GetCurrencyAmount()); }

// TheInventory:GetVirtualIAPCurrencyAmount() -> RIVETS
int GetVirtualIAPCurrencyAmount(InventoryLuaProxy&, lua_State* L) {
    return PushBalance(L, Manager(L).GetVirtualIAPCurrencyAmount());
}

// TheInventory:GetOrvuPointsAmount() -> ORVU_POINTS
int GetOrvuPointsAmount(InventoryLuaProxy&, lua_State* L) { return PushBalance(L, Manager(L).GetOrvuPointsAmount()); }

// TheInventory:GetWXP(eventName) -> experience
int GetWXP(InventoryLuaProxy&, lua_State* L) {
    const HashedString event = CheckType(L, 1);
    return PushBalance(L, Manager(L).GetWXP(event));
}

// TheInventory:GetWXPLevel(eventName) -> level
int GetWXPLevel(InventoryLuaProxy&, lua_State* L) {
    const HashedString event = CheckType(L, 1);
    return PushBalance(L, Manager(L).GetEventLevel(event));
}

// TheInventory:IsAchievementUnlocked(eventName, achievement) -> bool
int IsAchievementUnlocked(InventoryLuaProxy&, lua_State* L) {
    const HashedString event = CheckType(L, 1);
    const HashedString achievement = CheckType(L, 2);
    lua_pushboolean(L, Manager(L).IsAchievementUnlocked(event, achievement));
    return 1;
}

// TheInventory:SetAchievementTempUnlocked(eventName, achievement)
int SetAchievementTempUnlocked(InventoryLuaProxy&, lua_State* L) {
    const HashedString event = CheckType(L, 1);
    const HashedString achievement = CheckType(L, 2);
    Manager(L).SetAchievementTempUnlocked(event, achievement);
    return 0;
}

// TheInventory:GetAllUnlockedAchievements(eventName) -> names | nothing
int GetAllUnlockedAchievements(InventoryLuaProxy&, lua_State* L) {
    const HashedString event = CheckType(L, 1);
    std::vector<HashedString> unlocked;
    Manager(L).GetAllUnlockedAchievements(event, unlocked);
    // No achievements means no result at all, so the script gets nil and not an empty table, and
    // has to test for it before looping.
    if (unlocked.empty()) return 0;
    lua_createtable(L, static_cast<int>(unlocked.size()), 0);
    for (size_t i = 0; i < unlocked.size(); ++i) {
        lua_pushstring(L, unlocked[i].GetString());
        // Lua arrays start at 1, so entry 0 of the vector goes to index 1. The call also pops the
        // name, which leaves the table on top for the next round.
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// TheInventory:Add*Key(key): one registry of keys for the four stores.
int AddKey(InventoryLuaProxy&, lua_State* L) {
    CheckText(L, 1);
    Manager(L).MarkKeyUnlocked(TextArg(L, 1));
    return 0;
}

// Builds a fresh table from the store's map. Changes a script makes to that table do not reach the
// store; they have to go through SetStoreValue.
int PushStore(lua_State* L, cInventoryManager::KeyValueStore store) {
    const auto& values = Manager(L).GetStoreValues(store);
    lua_createtable(L, static_cast<int>(values.size()), 0);
    for (const auto& [key, value] : values) {
        PushText(L, key);
        PushText(L, value);
        // Pops the key and the value, with the table below them at -3, so the stack is level again
        // after each pair.
        lua_rawset(L, -3);
    }
    return 1;
}

// Both texts are checked before either string is made. The script gets no result, so it is not
// told whether the value was sent, queued or kept pending.
int SetStoreValue(lua_State* L, cInventoryManager::KeyValueStore store) {
    CheckText(L, 1);
    CheckText(L, 2);
    Manager(L).SetStorageValue(TextArg(L, 1), TextArg(L, 2), store);
    return 0;
}

// TheInventory:GetLocalCookBook() -> {key = value}
int GetLocalCookBook(InventoryLuaProxy&, lua_State* L) { return PushStore(L, cInventoryManager::kCookBook); }
// TheInventory:SetCookBookValue(key, value)
int SetCookBookValue(InventoryLuaProxy&, lua_State* L) { return SetStoreValue(L, cInventoryManager::kCookBook); }
// TheInventory:GetLocalPlantRegistry() -> {key = value}
int GetLocalPlantRegistry(InventoryLuaProxy&, lua_State* L) {
    return PushStore(L, cInventoryManager::kPlantRegistry);
}
// TheInventory:SetPlantRegistryValue(key, value)
int SetPlantRegistryValue(InventoryLuaProxy&, lua_State* L) {
    return SetStoreValue(L, cInventoryManager::kPlantRegistry);
}
// TheInventory:GetLocalGenericKV() -> {key = value}
int GetLocalGenericKV(InventoryLuaProxy&, lua_State* L) { return PushStore(L, cInventoryManager::kGenericKV); }
// TheInventory:SetGenericKVValue(key, value)
int SetGenericKVValue(InventoryLuaProxy&, lua_State* L) { return SetStoreValue(L, cInventoryManager::kGenericKV); }
// TheInventory:GetLocalSkillTree() -> {key = value}
int GetLocalSkillTree(InventoryLuaProxy&, lua_State* L) { return PushStore(L, cInventoryManager::kSkillTree); }
// TheInventory:SetSkillTreeValue(key, value)
int SetSkillTreeValue(InventoryLuaProxy&, lua_State* L) { return SetStoreValue(L, cInventoryManager::kSkillTree); }

// TheInventory:LookupSkinname(hash) -> name ("" for 0, "FROMNUM" when unknown)
int LookupSkinname(InventoryLuaProxy&, lua_State* L) {
    // A hash can be as large as 4294967295, more than a signed 32-bit integer holds, so the
    // argument is read as a number and then reduced to 32 bits.
    const uint32_t hash = ToBits32(luaL_checknumber(L, 1));
    lua_pushstring(L, HashedString::FromHash(hash).GetString());
    return 1;
}

// TheInventory:ClearSkinsDataset()
int ClearSkinsDataset(InventoryLuaProxy&, lua_State* L) {
    Manager(L).ClearSkinsDataset();
    return 0;
}

// TheInventory:AddRestrictedBuildFromLua(build, item, handshakeExcluded)
int AddRestrictedBuildFromLua(InventoryLuaProxy&, lua_State* L) {
    CheckText(L, 1);
    CheckText(L, 2);
    // Read before the call below, so that a wrong third argument raises its error while no string
    // exists yet.
    const bool excluded = CheckBoolean(L, 3);
    Manager(L).AddRestrictedBuildFromLua(TextArg(L, 1), TextArg(L, 2), excluded);
    return 0;
}

// TheInventory:AddSkinSetInput(set, alternative, item)
int AddSkinSetInput(InventoryLuaProxy&, lua_State* L) {
    CheckText(L, 1);
    // The checks run in argument order, so with several wrong arguments the error is about the
    // first of them.
    const int32_t alternative = CheckInt32(L, 2);
    CheckText(L, 3);
    Manager(L).AddSkinSetInput(TextArg(L, 1), alternative, TextArg(L, 3));
    return 0;
}

// TheInventory:AddSkinLinkInput(item, linkedItem)
int AddSkinLinkInput(InventoryLuaProxy&, lua_State* L) {
    CheckText(L, 1);
    CheckText(L, 2);
    Manager(L).AddSkinLinkInput(TextArg(L, 1), TextArg(L, 2));
    return 0;
}

// TheInventory:AddEmoji(itemType, name, text)
int AddEmoji(InventoryLuaProxy&, lua_State* L) {
    CheckText(L, 1);
    CheckText(L, 2);
    CheckText(L, 3);
    Manager(L).AddEmoji(TextArg(L, 1), TextArg(L, 2), TextArg(L, 3));
    return 0;
}

// TheInventory:ValidateWithSignature(signature)
int ValidateWithSignature(InventoryLuaProxy&, lua_State* L) {
    CheckText(L, 1);
    Manager(L).ValidateWithSignature(TextArg(L, 1));
    return 0;
}

constexpr LuaBinderMethod<InventoryLuaProxy> kMethods[] = {
    {"StartGetAllItems", &StartGetAllItems},
    {"CancelGetAllItems", &CancelGetAllItems},
    {"GetClientGiftCount", &GetClientGiftCount},
    {"CheckClientOwnership", &CheckClientOwnership},
    {"CheckOwnership", &CheckOwnership},
    {"CheckOwnershipGetLatest", &CheckOwnershipGetLatest},
    {"IsDownloadingInventory", &IsDownloadingInventory},
    {"HasDownloadedInventory", &HasDownloadedInventory},
    {"HasSupportForOfflineSkins", &HasSupportForOfflineSkins},
    {"ForceLoadOfflineCache", &ForceLoadOfflineCache},
    {"SetItemOpened", &SetItemOpened},
    {"GetAutoBoxItem", &GetAutoBoxItem},
    {"GetUnopenedEntitlementItems", &GetUnopenedEntitlementItems},
    {"GetUnopenedItems", &GetUnopenedItems},
    {"GetOwnedItemCount", &GetOwnedItemCount},
    {"GetOwnedItemCountForCommerce", &GetOwnedItemCountForCommerce},
    {"GetFullInventory", &GetFullInventory},
    {"SetLocalVanityItems", &SetLocalVanityItems},
    {"GetCurrencyAmount", &GetCurrencyAmount},
    {"GetVirtualIAPCurrencyAmount", &GetVirtualIAPCurrencyAmount},
    {"GetOrvuPointsAmount", &GetOrvuPointsAmount},
    {"GetWXP", &GetWXP},
    {"GetWXPLevel", &GetWXPLevel},
    {"IsAchievementUnlocked", &IsAchievementUnlocked},
    {"SetAchievementTempUnlocked", &SetAchievementTempUnlocked},
    {"GetAllUnlockedAchievements", &GetAllUnlockedAchievements},
    {"AddCookBookKey", &AddKey},
    {"GetLocalCookBook", &GetLocalCookBook},
    {"SetCookBookValue", &SetCookBookValue},
    {"AddPlantRegistryKey", &AddKey},
    {"GetLocalPlantRegistry", &GetLocalPlantRegistry},
    {"SetPlantRegistryValue", &SetPlantRegistryValue},
    {"AddGenericKVKey", &AddKey},
    {"GetLocalGenericKV", &GetLocalGenericKV},
    {"SetGenericKVValue", &SetGenericKVValue},
    {"AddSkillTreeKey", &AddKey},
    {"GetLocalSkillTree", &GetLocalSkillTree},
    {"SetSkillTreeValue", &SetSkillTreeValue},
    {"LookupSkinname", &LookupSkinname},
    {"ClearSkinsDataset", &ClearSkinsDataset},
    {"AddRestrictedBuildFromLua", &AddRestrictedBuildFromLua},
    {"AddSkinSetInput", &AddSkinSetInput},
    {"AddSkinLinkInput", &AddSkinLinkInput},
    {"AddEmoji", &AddEmoji},
    {"ValidateWithSignature", &ValidateWithSignature},
};
// Adding or removing a script method means changing this number too; a row lost or doubled by
// accident stops the build.
static_assert(std::size(kMethods) == 45);

}  // namespace

std::span<const LuaBinderMethod<InventoryLuaProxy>> InventoryLuaProxy::Methods() { return kMethods; }

InventoryLuaProxy::~InventoryLuaProxy() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_LIFETIME, "~InventoryLuaProxy()");
    // ResetItemDropsIfIdle returns at once during a network game, so destroying this object in
    // mid-game leaves the pending drops alone. With no manager installed there is nothing to
    // reset.
    if (cInventoryManager* manager = GetInventoryManager()) manager->ResetItemDropsIfIdle();
}

void InventoryLuaProxy::RegisterLuaGlobal(lua_State* L) {
    // Registration does not itself use the manager. If execution goes on after the report, the
    // global still exists and its methods raise the error in Manager until one is installed.
    ORVU_ASSERT_TEXT(GetInventoryManager() != nullptr, "cInventoryManager::Exists()");
    RegisterLuaGlobalObject(L, new InventoryLuaProxy, "TheInventory");
}

bool InventoryLuaProxy::IsKnownType(HashedString type) {
    // An unregistered hash is recognised by its placeholder text, so the texts are compared and
    // not the pointers. Hash 0 needs its own test: its text is empty, not the placeholder, and
    // would pass the comparison.
    return type.GetHash() != 0 && std::strcmp(type.GetString(), kHashTextUnknown) != 0;
}

// On true exactly one new table is left on the stack, since each lua_setfield pops the value it
// stores. The type is tested before anything is pushed, so false leaves the stack as it was.
bool InventoryLuaProxy::WriteItemListing(lua_State* L, const InventoryItem& item, bool withBox) {
    if (!IsKnownType(item.itemType)) {
        INV_LOG("WriteItemListing skipping unknown item");
        return false;
    }
    // The sizes are hints for the allocation: three fields, plus two for the box texts, which may
    // stay unused.
    lua_createtable(L, 0, withBox ? 5 : 3);
    lua_pushstring(L, item.itemType.GetString());
    lua_setfield(L, -2, "item_type");
    lua_pushnumber(L, item.modified);
    lua_setfield(L, -2, "modified_time");
    // Decimal text: a script number would lose the low digits of a 64-bit id.
    char id[24];
    // The largest id, 18446744073709551615, has 20 digits, so 24 bytes are enough and the
    // conversion cannot fail. to_chars writes no closing zero; the length comes from the end
    // pointer, 4 for id 1234. A derived entry gives "0".
    const auto written = std::to_chars(id, id + sizeof id, item.itemId);
    lua_pushlstring(L, id, static_cast<size_t>(written.ptr - id));
    lua_setfield(L, -2, "item_id");
    // An empty text leaves the field out, so the script reads nil and not an empty string.
    if (withBox && !item.boxMessage.empty()) {
        PushText(L, item.boxMessage);
        lua_setfield(L, -2, "box_message");
    }
    if (withBox && !item.boxBuildOverride.empty()) {
        PushText(L, item.boxBuildOverride);
        lua_setfield(L, -2, "box_build_override");
    }
    return true;
}

void InventoryLuaProxy::WriteItemList(lua_State* L, const std::vector<InventoryItem>& items) {
    lua_createtable(L, static_cast<int>(items.size()), 0);
    // The index follows the vector, not the number written: with three items and the second
    // unknown, indices 1 and 3 are filled. Lua's length operator may then give 1 or 3, so scripts
    // should not count on it. A skipped item pushes nothing, which keeps the list on top.
    for (size_t i = 0; i < items.size(); ++i)
        if (WriteItemListing(L, items[i])) lua_rawseti(L, -2, static_cast<int>(i + 1));
}

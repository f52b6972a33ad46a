// An item-list answer into inventory entries: for the local player from the download or its
// offline copy, for a client of a server from the ValidateItems answer about its claimed items.
#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorylog.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/itemdropmanager.h"
#include "networklib/inventory/skinhash.h"
#include "networklib/web/onlinenetwork.h"

// Checks that the answer counts, then hands the list to TakeItemListEntries. A null userId means
// the local player, otherwise the entries go to that client's record. Online nothing is taken
// until the skins are accepted. An answer without an Items array is no failure. For a client the
// result tells whether the list was taken; for the local player the currencies must have been
// parsed too.
bool cInventoryManager::ProcessItemList(const std::string& text, bool succeeded, int32_t status,
                                        const std::string* userId, bool appending) {
    OnlineNetwork& network = GetOnlineNetwork();
    const bool online = network.IsOnlineMode();
    if (!mSkins.IsAccepted() && online) return false;

    const WebAnswer answer{text, succeeded, status};
    JsonDocument json(text);
    if (!AnswerCounts(answer, json)) {
        if (!answer.Arrived()) INV_WARN("[Warning] The connection to the inventory server has failed.");
        if (userId) INV_LOG("Inventory validation failed for (%s)", userId->c_str());
        return false;
    }
    bool taken = true;
    if (json_is_array(json.Get("Items"))) taken = TakeItemListEntries(json, userId, appending);
    if (userId) return taken;
    // The balances ride along even when the list was not the player's.
    const bool currencies = ParseCurrencyMap(json.Root());
    return taken && currencies;
}

// The owner and the record are checked before anything is cleared, so a list meant for someone
// else leaves the client's items as they were.
bool cInventoryManager::TakeItemListEntries(const JsonDocument& json, const std::string* userId, bool appending) {
    const bool online = GetOnlineNetwork().IsOnlineMode();
    const AccountClient& account = GetAccountClient();
    // Online the list must name the client or, without a userId, the logged-in account. Offline
    // only the local player's list is compared, by its offline id.
    if (online) {
        const std::string owner = JsonText(json.Root(), "UserID");
        if (owner != (userId ? *userId : account.GetUserInfo().userId)) return false;
    } else if (!userId && JsonText(json.Root(), "OfflineUserID") != account.GetOfflineUserID()) {
        return false;
    }
    ClientRecord* client = userId ? FindClient(*userId) : nullptr;
    if (userId && !client) return false;
    ItemDropManager* drops = ItemDropManager::Get();
    // A full list replaces what the client had; an appended one adds to it.
    if (client && !appending) {
        client->items.Clear();
        if (drops) drops->ClearGifts(*userId);
    }

    size_t index;
    json_t* entry;
    json_array_foreach(json.Get("Items"), index, entry) {
        const json_t* id = json_object_get(entry, "ItemID");
        const json_t* type = json_object_get(entry, "ItemType");
        // A malformed entry is skipped alone, and the others still count.
        if (!json_is_integer(id) || !json_is_string(type)) {
            INV_LOG("Malformed item entry received from item server");
            continue;
        }
        const uint64_t itemId = static_cast<uint64_t>(json_integer_value(id));
        const json_t* contextValue = json_object_get(entry, "Context");
        // An entry without an integer context is treated as having context 1.
        const int32_t context = json_is_integer(contextValue) ? JsonNumberToInt32(contextValue) : 1;
        const HashedString itemType(json_string_value(type));
        // Unknown types never reach the inventory or a client's record.
        if (!IsKnownItemType(itemType)) {
            // A client's items are opened by the client's own inventory, never with this
            // machine's token.
            if (context == InventoryItem::kUnopened && !userId) SetItemOpened(itemId, true);
            if (online) ReportUnknownItemType(json_string_value(type));
            continue;
        }
        // A client's record keeps just the types of opened items. Others become gifts, or are
        // dropped when there is no drop manager.
        if (client) {
            if (context == InventoryItem::kOpened)
                client->items.Insert(itemType.GetHash());
            else if (drops)
                drops->AddGiftItem(*userId, itemId, itemType);
            continue;
        }
        InventoryItem item;
        item.itemId = itemId;
        item.itemType = itemType;
        const json_t* modified = json_object_get(entry, "Modified");
        item.modified = json_is_number(modified) ? JsonNumberToFloat(modified) : 0.0f;
        item.context = context;
        item.boxMessage = JsonText(entry, "BoxMessage");
        item.boxBuildOverride = JsonText(entry, "BoxBuildOverride");
        item.derived = false;
        AddItem(item);
    }
    // Derived items depend on the complete list, so they are rebuilt once after the loop.
    if (userId)
        RebuildClientDerivedItems(*userId);
    else
        RebuildDerivedItems();
    return true;
}

// Opening an item (recorded at once, then told to the item service and the host), the daily
// gift step of the download, and the emoji filter of chat lines.
#include <algorithm>
#include <cinttypes>

#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorylog.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/web/onlinenetwork.h"

// The entry is marked opened at once and stays so even if the service later refuses: the answer
// only brings the new modified time. An item missing from the local list is logged but still
// posted. Id 0, which the derived entries carry, stops before the post.
void cInventoryManager::SetItemOpened(uint64_t itemId, bool notify) {
    auto found = std::find_if(mItems.begin(), mItems.end(),
                              [itemId](const InventoryItem& held) { return held.itemId == itemId; });
    if (found == mItems.end()) {
        INV_LOG("SetItemOpened item not found in local inventory: %" PRIu64, itemId);
    } else {
        found->context = InventoryItem::kOpened;
        LocalItemsChanged();
        OnlineNetwork& network = GetOnlineNetwork();
        if (notify && network.IsInNetworkGame()) network.SendItemOpened(itemId);
    }
    // Runs after the mark because an opened part can complete a skin set. It erases from and
    // appends to mItems, so the iterator found must not be used past this point.
    RebuildDerivedItems();
    if (itemId == 0) return;

    json_t* body = json_object();
    json_object_set_new(body, "ClientToken", JsonString(GetAccountClient().GetClientToken()));
    json_object_set_new(body, "ItemID", json_integer(static_cast<json_int_t>(itemId)));
    mItemService->Post("clientitems/GLR/SetItemOpened", body, [this](const WebAnswer& answer) {
        INV_LOG("[SetItemOpened_Complete %s:%i] %s", answer.succeeded ? "Success" : "Failure", answer.status,
                answer.body.c_str());
        JsonDocument json(answer.body);
        const json_t* id = json.Get("ItemID");
        const json_t* modified = json.Get("Modified");
        // json_is_false fails on a missing member too, so an answer without "Error" counts as a
        // failure.
        if (!answer.Arrived() || !json_is_false(json.Get("Error")) || !json_is_integer(id) || !json_is_number(modified))
            return;
        const uint64_t openedId = static_cast<uint64_t>(json_integer_value(id));
        // Searched again by the answer's id, since mItems may have been rebuilt while the request
        // was under way.
        auto entry = std::find_if(mItems.begin(), mItems.end(),
                                  [openedId](const InventoryItem& held) { return held.itemId == openedId; });
        if (entry == mItems.end())
            INV_LOG("SetItemOpened_Complete item not found in local inventory: %" PRIu64, openedId);
        else
            entry->modified = JsonNumberToFloat(modified);
    });
}

void cInventoryManager::RequestDailyGift() {
    if (mCancelled) return;
    mProgress = kDailyGift;
    json_t* body = json_object();
    json_object_set_new(body, "ClientToken", JsonString(GetAccountClient().GetClientToken()));
    PostForFlow(*mItemService, "clientitems/GLR/DailyGift", body, &cInventoryManager::OnDailyGiftReceived);
}

void cInventoryManager::OnDailyGiftReceived(const WebAnswer& answer) {
    JsonDocument json(answer.body);
    const json_t* type = json.Get("ItemType");
    if (AnswerCounts(answer, json) && json_is_true(json.Get("GiftReceived")) && json_is_string(type))
        GetOnlineNetwork().CallScriptFunction("SetDailyGiftItem", HashedString(json_string_value(type)).GetString());
    // The flow moves on whether or not a gift came; a failed gift request does not stop the
    // download.
    LoadPendingKeyValues();
}

// The server filters each line by the sender's recorded items. A client filters only its own lines
// and leaves those of others as they came.
void cInventoryManager::FilterChatEmoji(const std::string& senderUserId, std::string& line) const {
    const bool server = GetOnlineNetwork().IsServer();
    if (!server && senderUserId != GetAccountClient().GetUserID()) return;
    if (server) {
        const ClientRecord* sender = FindClient(senderUserId);
        // A sender without a record owns nothing, so the filter is told no for each emoji it asks
        // about.
        mEmoji.Filter(line, [&](HashedString item) { return sender && ListOwns(sender->items, item.GetHash()); });
    } else {
        mEmoji.Filter(line, [this](HashedString item) { return OwnsItem(item); });
    }
}

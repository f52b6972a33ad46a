/*
 * Carries one store purchase through two requests to the item service with the user's
 * authorization between them. StartPurchase opens the order, and when that succeeds nothing is
 * reported yet: the store's answer arrives in OnAuthorizationResponse, which either finishes the
 * order or reports a cancellation. The final answer's items are added to the inventory before the
 * caller hears of them. The ends of these paths meet in CompleteCallback, which uses up the single
 * pending completion.
 */
#include "networklib/inventory/steamitempurchase.h"

#include <atomic>
#include <cctype>

#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorylog.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/itemservice.h"
#include "platform/store/storeclient.h"
#include "systemlib/storeplatform.h"

namespace {

// Shared by all purchase objects of the process, hence atomic. It guards nothing but logging, so
// relaxed order is enough.
std::atomic<bool> gLogCompletions{true};

constexpr const char* kFailedDefault = "FAILED_DEFAULT";

// toupper takes only values of unsigned char or EOF, so a negative char has to be converted first.
std::string UpperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

void SteamItemPurchase::EnableCompletionLog() { gLogCompletions.store(true, std::memory_order_relaxed); }

SteamItemPurchase::SteamItemPurchase() : mItemService(std::make_unique<ItemService>(1)) {
    // The callback holds this object's address, so the registration must not outlive the object;
    // the destructor uses the mark to end it.
    mAuthorizationMark = StoreClient::Process().RegisterMicroTxnAuthorization(
        [this](const StoreMicroTxnAuthorization* answer) { OnAuthorizationResponse(answer); });
}

SteamItemPurchase::~SteamItemPurchase() {
    mItemService.reset();
    if (mAuthorizationMark != 0) StoreClient::Process().UnregisterMicroTxnAuthorization(mAuthorizationMark);
}

size_t SteamItemPurchase::GetPendingRequests() const { return mItemService ? mItemService->GetPendingCount() : 0; }

// One completion is kept at a time: a second call replaces the pending one without calling it.
void SteamItemPurchase::StartPurchase(HashedString itemType, int32_t salePercent, Completion completion) {
    mCompletion = std::move(completion);
    json_t* body = json_object();
    json_object_set_new(body, "ItemType", JsonString(UpperCase(itemType.GetString())));
    json_object_set_new(body, "SalePercent", json_integer(salePercent));
    INV_LOG("StartPurchase post body %s", DumpJson(body).c_str());
    // The session token stays out of the log.
    json_object_set_new(body, "ClientToken", JsonString(GetAccountClient().GetClientToken()));
    mItemService->Post("iap/GLR/PurchaseCreate", body,
                       [this](const WebAnswer& answer) { StartPurchaseRequestComplete(answer); });
}

// Reports failures only. Whatever is not recognized, such as a request that did not arrive,
// unreadable JSON or another error code, keeps FAILED_DEFAULT.
void SteamItemPurchase::StartPurchaseRequestComplete(const WebAnswer& answer) {
    std::string status = kFailedDefault;
    if (answer.Arrived()) {
        JsonDocument json(answer.body);
        if (!json.Parsed()) {
            INV_LOG("Error parsing StartPurchaseRequestComplete JSON");
        } else if (json_is_false(json.Get("Error"))) {
            // The order is open: the store's authorization carries the purchase on.
            if (JsonText(json.Root(), "Message") == "Started Purchase") return;
        } else {
            const std::string code = JsonText(json.Root(), "ErrorCode");
            if (code == "E_MULTIPLE_PENDING_PURCHASES")
                status = "FAILED_MULTIPLE_PENDING_PURCHASES";
            else if (code == "E_IAP_RATE_LIMITED")
                status = "FAILED_IAP_RATE_LIMITED";
        }
    }
    CompleteCallback(false, status, {});
}

void SteamItemPurchase::OnAuthorizationResponse(const StoreMicroTxnAuthorization* answer) {
    if (!answer) {
        CompleteCallback(false, "Failed to get OnAuthorizationResponse callback data.", {});
        return;
    }
    // An answer for another application is ignored and the completion goes on waiting.
    if (answer->appId != kStoreAppId) return;
    if (answer->authorized)
        FinishPurchase(answer->orderId);
    else
        CompleteCallback(false, "CANCELLED", {});
}

void SteamItemPurchase::FinishPurchase(uint64_t orderId) {
    json_t* body = json_object();
    json_object_set_new(body, "OrderID", json_integer(static_cast<json_int_t>(orderId)));
    // Logged before the token is added, as in StartPurchase.
    INV_LOG("FinishPurchase post body %s", DumpJson(body).c_str());
    json_object_set_new(body, "ClientToken", JsonString(GetAccountClient().GetClientToken()));
    mItemService->Post("iap/GLR/PurchaseComplete", body,
                       [this](const WebAnswer& answer) { FinishPurchaseRequestComplete(answer); });
}

void SteamItemPurchase::FinishPurchaseRequestComplete(const WebAnswer& answer) {
    INV_LOG("[FinishPurchaseRequestComplete %s:%i] %s", answer.succeeded ? "Success" : "Failure", answer.status,
            answer.body.c_str());
    std::string status = kFailedDefault;
    bool success = false;
    std::vector<InventoryItem> granted;
    JsonDocument json(answer.body);
    if (answer.Arrived() && !json.Parsed()) INV_LOG("Error parsing FinishPurchaseRequestComplete JSON");
    // Error must be present and exactly false: a missing or differently typed value leaves the
    // purchase failed and the inventory untouched.
    if (answer.Arrived() && json.Parsed() && json_is_false(json.Get("Error"))) {
        const json_t* message = json.Get("Message");
        if (json_is_string(message)) {
            // Only this exact text counts as success.
            success = std::string_view(json_string_value(message)) == "Purchase Completed";
            status.clear();
        }
        cInventoryManager* inventory = GetInventoryManager();
        const json_t* items = json.Get("Items");
        if (json_is_array(items)) {
            size_t index;
            const json_t* entry;
            json_array_foreach(items, index, entry) {
                const json_t* id = json_object_get(entry, "ItemID");
                const json_t* type = json_object_get(entry, "ItemType");
                // A bad entry is skipped by itself; the items after it are still granted.
                if (!json_is_integer(id) || !json_is_string(type)) {
                    INV_LOG("Malformed item entry received from item server");
                    continue;
                }
                InventoryItem item;
                item.itemType = HashedString(json_string_value(type));
                // A hash of 0 or one without text in the lookup is a type this build does not
                // know, so it reaches neither the inventory nor the caller.
                if (item.itemType.GetHash() == 0 || std::string_view(item.itemType.GetString()) == kHashTextUnknown) {
                    INV_LOG("Unknown item type?");
                    continue;
                }
                item.itemId = static_cast<uint64_t>(json_integer_value(id));
                const json_t* context = json_object_get(entry, "Context");
                // An entry without a whole-number Context counts as opened, and one without a
                // numeric Modified gets 0.
                item.context = json_is_integer(context) ? JsonNumberToInt32(context) : InventoryItem::kOpened;
                const json_t* modified = json_object_get(entry, "Modified");
                item.modified = json_is_number(modified) ? JsonNumberToFloat(modified) : 0.0f;
                if (inventory) inventory->AddItem(item);
                granted.push_back(std::move(item));
            }
            // Done once after the loop, so the derived items are worked out from the complete
            // grant rather than after each item.
            if (inventory) inventory->RebuildDerivedItems();
        } else if (inventory) {
            // An answer without an item array is read for currency instead.
            inventory->ParseCurrencyMap(json.Root());
        }
    }
    CompleteCallback(success, status, granted);
}

void SteamItemPurchase::CompleteCallback(bool success, const std::string& status,
                                         const std::vector<InventoryItem>& items) {
    // After a failure, a success and another failure, the first two are logged and the last is
    // not: the success turns the switch off. Successes are logged regardless of it.
    if (success || gLogCompletions.load(std::memory_order_relaxed)) {
        INV_LOG("SteamItemPurchase::CompleteCallback (%s, %s) %s", success ? "success" : "failure", status.c_str(),
                mCompletion ? "set" : "empty");
        if (success) gLogCompletions.store(false, std::memory_order_relaxed);
    }
    // Taken first: the completion may start the next purchase.
    Completion completion = std::move(mCompletion);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly, and before
    // the call, or it would wipe the completion of a purchase started inside it.
    mCompletion = nullptr;
    if (completion) completion(success, status, items);
}

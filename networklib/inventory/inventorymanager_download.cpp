// The item-list download ("Get All Items"): one chain of requests, each started from the answer
// of the one before (skins signature, prices, event status, daily gift, item list), and the
// offline copy of the item list with its check file.
//
// Only an answer that counts replaces the cached item list: the "Unchanged" path and the offline
// load take the cache as a valid answer without checking it again.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorylog.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/itempurchasemanager.h"
#include "networklib/inventory/skinhash.h"
#include "systemlib/persistentstorage.h"

namespace {

// Collects what OnClientFileRead receives. It starts as a failure, so a read whose callback never
// runs counts as failed.
struct ClientFileRead {
    bool success = false;
    std::string text;
};

// Runs as the storage callback, with target pointing at the caller's ClientFileRead. The text is
// built from data and size rather than from a terminator, so zero bytes inside a file survive.
// Success with a null data pointer leaves the text empty but still counts as a successful read.
void OnClientFileRead(void* target, bool success, const char*, const uint8_t* data, int32_t size, int32_t, void*) {
    auto* result = static_cast<ClientFileRead*>(target);
    result->success = success;
    if (success && data) result->text.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
}

void OnClientFileWritten(void* written, bool success, const char*, const uint8_t*, int32_t, int32_t, void*) {
    *static_cast<bool*>(written) = success;
}

}  // namespace

// --- Files of the client-save folder (storage operations complete before they return) ------------

bool cInventoryManager::ReadClientFile(const char* name, std::string& text) const {
    // Both objects live on the stack and the storage gets pointers to them, which works only
    // because the operation finishes before the call returns.
    ClientFileRead result;
    StorageCallback done{&result, &OnClientFileRead};
    if (PersistentStorage* storage = GetPersistentStorage())
        storage->GetPersistentString(PersistentStorage::GetClientSavePath(), name, &done, 0, nullptr);
    // The caller's text is replaced even on failure, when it usually ends up empty, so the return
    // value is what tells an empty file from an unreadable one.
    text = std::move(result.text);
    return result.success;
}

bool cInventoryManager::WriteClientFile(const char* name, const std::string& text) const {
    // Stays false when there is no storage object, so that case is logged and returned like a
    // failed write.
    bool written = false;
    StorageCallback done{&written, &OnClientFileWritten};
    if (PersistentStorage* storage = GetPersistentStorage())
        storage->SetPersistentString(PersistentStorage::GetClientSavePath(), name, text.data(),
                                     static_cast<int32_t>(text.size()), &done, 0, nullptr);
    if (written)
        INV_LOG("saved %s", name);
    else
        INV_LOG("could not save %s", name);
    return written;
}

// --- The flow ----------------------------------------------------------------------------------------

void cInventoryManager::StartGetAllItems() {
    // One download runs at a time. A second call leaves the running one and its progress
    // untouched.
    if (mDownloading) {
        INV_WARN("[Warning] Duplicate GetAllItems");
        return;
    }
    mDownloaded = false;
    mItems.clear();
    LocalItemsChanged();
    mDownloading = true;
    mProgress = kSkinsAndPrices;
    mCancelled = false;
    // Each download gets its own number. PostForFlow stores it with the request, so an answer to a
    // request of download 3 that arrives during download 4 still carries 3 into IsCurrentFlow.
    ++mFlow;
    // An accepted skins signature is not validated again; the chain then begins directly with the
    // prices.
    if (mSkins.IsAccepted())
        StartPricing();
    else
        ValidateSkinsSignature();
}

void cInventoryManager::CancelGetAllItems() {
    // Logged before the reset below, since mProgress is about to become kIdle.
    INV_LOG("Cancelling Get All Items flow. Current progress at %d", mProgress);
    mDownloaded = false;
    mItems.clear();
    LocalItemsChanged();
    if (ItemPurchaseManager* purchases = ItemPurchaseManager::Get()) purchases->ClearDefinitions();
    mDownloading = false;
    mProgress = kIdle;
    // mFlow keeps its number here, so this flag marks the download as dropped until the next
    // StartGetAllItems clears it.
    mCancelled = true;
}

void cInventoryManager::EndFlow() {
    mDownloading = false;
    mProgress = kIdle;
}

// Sends one step of the download and passes the answer to the handler only if the step's download
// is still the current one. Otherwise the answer is dropped and the chain stops there. The lambda
// holds this, so the manager must outlive the request.
void cInventoryManager::PostForFlow(ItemService& service, const std::string& path, json_t* body,
                                    void (cInventoryManager::*handler)(const WebAnswer&)) {
    const uint32_t flow = mFlow;
    service.Post(path, body, [this, flow, handler](const WebAnswer& answer) {
        if (IsCurrentFlow(flow)) (this->*handler)(answer);
    });
}

// A saved list is processed as a successful answer with status 200. Without a readable file
// mDownloaded keeps its earlier value.
void cInventoryManager::ForceLoadOfflineCache() {
    std::string cached;
    if (ReadClientFile(kItemCacheFile, cached)) mDownloaded = ProcessItemList(cached, true, 200, nullptr, false);
}

void cInventoryManager::StartItemList() {
    mProgress = kItemList;
    std::string check;
    // The decimal number at the start of the check file; 0 when there is none.
    const long long expected =
        ReadClientFile(kItemCacheCheckFile, check) ? std::strtoll(check.c_str(), nullptr, 10) : 0;
    std::string cached;
    const bool loaded = ReadClientFile(kItemCacheFile, cached);
    if (loaded)
        INV_LOG("loaded %s", kItemCacheFile);
    else
        INV_LOG("could not load %s", kItemCacheFile);

    // Both stay empty unless the cached file passes every test below. The token tells the service
    // which list is held here, and an "Unchanged" answer makes OnAllItemsReceived use the cached
    // file, so a damaged file or another account's list must not supply one.
    std::string stateToken;
    std::string eventHash;
    if (loaded && InventoryCheckHash(cached) == expected) {
        JsonDocument json(cached);
        const json_t* user = json.Get("UserID");
        const json_t* token = json.Get("InventoryStateToken");
        const json_t* hash = json.Get("EventHash");
        // Error has to be present as a JSON false; a file without that member does not qualify.
        if (json.Parsed() && json_is_false(json.Get("Error")) && json_is_string(user) && json_is_string(token) &&
            json_is_string(hash) && json_string_value(user) == GetAccountClient().GetUserInfo().userId) {
            INV_LOG("using inventory state token from cached file");
            stateToken = json_string_value(token);
            eventHash = json_string_value(hash);
        }
    }
    json_t* body = json_object();
    // json_object_set_new takes over the reference to the new value, so the strings need no
    // json_decref here.
    json_object_set_new(body, "ClientToken", JsonString(GetAccountClient().GetClientToken()));
    json_object_set_new(body, "InventoryStateToken", JsonString(stateToken));
    json_object_set_new(body, "EventHash", JsonString(eventHash));
    json_object_set_new(body, "CheckTwitchEntitlements", json_true());
    PostForFlow(*mRetryingItemService, "clientitems/GLR/GetAllItems", body, &cInventoryManager::OnAllItemsReceived);
}

void cInventoryManager::OnAllItemsReceived(const WebAnswer& answer) {
    // This is the last step, so the flow ends before the answer is looked at. Even a failed answer
    // leaves the manager ready for a new StartGetAllItems.
    EndFlow();
    JsonDocument json(answer.body);
    const bool counts = AnswerCounts(answer, json);
    if (counts && json_is_true(json.Get("Unchanged"))) {
        std::string cached;
        // If the file cannot be read, mDownloaded stays false, as StartGetAllItems set it.
        if (ReadClientFile(kItemCacheFile, cached)) {
            INV_LOG("loaded and processing items %s", kItemCacheFile);
            mDownloaded = ProcessItemList(cached, true, 200, nullptr, false);
        } else {
            INV_LOG("could not load %s", kItemCacheFile);
        }
        return;
    }
    // Answers that do not count go through ProcessItemList too, with their real success flag and
    // status, but they never reach the cache.
    mDownloaded = ProcessItemList(answer.body, answer.succeeded, answer.status, nullptr, false);
    if (counts) StoreItemCache(answer.body);
}

// Adds the offline user ID by splicing text before the last closing brace, so the rest of the
// answer stays byte for byte the same. With the ID abc, {"Error":false} becomes
// {"Error":false,"OfflineUserID":"abc"}. The spliced text starts with a comma, so the object must
// already have a member. Text without a closing brace comes back unchanged.
std::string cInventoryManager::WithOfflineUserId(const std::string& answer, const std::string& offlineUserId) {
    const size_t brace = answer.rfind('}');
    if (brace == std::string::npos) return answer;
    json_t* id = JsonString(offlineUserId);
    // Dumping a JSON string adds the quotes and escapes special characters in the ID.
    const std::string member = ",\"OfflineUserID\":" + DumpJson(id);
    json_decref(id);
    std::string cached = answer;
    cached.insert(brace, member);
    return cached;
}

// The hash covers the text with the offline ID added, because StartItemList hashes the file
// exactly as it reads it back. The list is written before its check number; if only the first
// write succeeds, the old number normally no longer matches and the next request goes out without
// a token.
void cInventoryManager::StoreItemCache(const std::string& answer) {
    const std::string cached = WithOfflineUserId(answer, GetAccountClient().GetOfflineUserID());
    WriteClientFile(kItemCacheFile, cached);
    // The longest value, -2147483648, takes 11 characters and a terminator, so 16 bytes are
    // enough.
    char check[16];
    std::snprintf(check, sizeof check, "%d", static_cast<int32_t>(InventoryCheckHash(cached)));
    WriteClientFile(kItemCacheCheckFile, check);
}

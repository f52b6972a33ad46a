// TheItems: its methods, the item service's answers to them, and the WXP curve.
#include "networklib/inventory/itemserverluaproxy.h"

#include <jansson.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorylog.h"
#include "networklib/inventory/eventleaderboardproxy.h"
#include "networklib/inventory/inventoryluaproxy.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/itempurchasemanager.h"
#include "networklib/inventory/itemservice.h"
#include "networklib/web/onlinenetwork.h"
#include "simlib/entityreplication.h"
#include "simlib/luaargs.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "systemlib/processflavour.h"
#include "systemlib/securerandom.h"
#include "util/stringutil.h"

namespace {

// The object that callbacks without a pointer of their own reach through Instance(). The
// constructor stores itself here and the destructor takes itself out again.
std::atomic<cItemServerLuaProxy*> gInstance{nullptr};

constexpr const char* kAccepted = "ACCEPTED";
constexpr const char* kInvalidCode = "INVALID_CODE";
constexpr const char* kAlreadyRedeemed = "ALREADY_REDEEMED";
constexpr const char* kUnexpectedPrice = "UNEXPECTED_PRICE";
constexpr const char* kFailedToContact = "FAILED_TO_CONTACT";
constexpr const char* kSkeins = "SKEINS";

// What each kind is called in its log lines, and where its request goes.
struct KindNames {
    const char* method;      // "<method> called again before completing."
    const char* bodyLog;     // "<bodyLog> post body %s"
    const char* handler;     // "[<handler> %s:%i] %s"
    const char* completion;  // "<completion> callback occurred when no function index is set. ..."
    const char* path;
};

// Looked up by the Kind's value, so the rows must stand in the order of the enum; a row out of
// place would post to another kind's path. The last two kinds have no path because they go through
// the purchase manager and the inventory manager instead of Send.
constexpr KindNames kNames[cItemServerLuaProxy::kKindCount] = {
    {"RedeemCode", "RedeemCode", "RedeemCode_Complete", "OnRedeemCodeComplete", "clientitems/GLR/RedeemCode"},
    {"ReportRooklingGame", "ReportRooklingGame", "ReportRooklingGame_Complete", "OnReportRooklingGameComplete",
     "clientitems/GLR/ReportMission/ROOKLING_GAME"},
    {"ReportRookGame", "ReportRookGame", "ReportRookGame_Complete", "OnReportRookGameComplete",
     "clientitems/GLR/ReportMission/ROOK_GAME"},
    {"ReportFrostwingGame", "ReportFrostwingGame", "ReportFrostwingGame_Complete", "OnReportFrostwingGameComplete",
     "clientitems/GLR/ReportMission/FROSTWING_GAME"},
    {"ReportEmberwingGame", "ReportEmberwingGame", "ReportEmberwingGame_Complete", "OnReportEmberwingGameComplete",
     "clientitems/GLR/ReportMission/EMBERWING_GAME"},
    {"OpenBox", "OpenBox", "OpenBox_Complete", "OnOpenBoxComplete", "clientitems/GLR/OpenMysteryBox"},
    {"SwapItems", "SwapItem", "SwapItems_Complete", "OnSwapItemsComplete", "clientitems/GLR/Swap"},
    {"BarterGainItem", "BarterGainItem", "BarterGainItem_Complete", "OnBarterGainItemComplete",
     "iap/GLR/BarterGainItem"},
    {"BarterLoseItem", "BarterLoseItem", "BarterLoseItem_Complete", "OnBarterLoseItemComplete",
     "iap/GLR/BarterLoseItem"},
    {"BarterLoseDuplicateItems", "BarterLoseDuplicateItems", "BarterLoseDuplicateItems_Complete",
     "OnBarterLoseDuplicateItemsComplete", "iap/GLR/BarterDuplicateItems"},
    {"StartPurchase", nullptr, nullptr, "OnStartPurchaseComplete", nullptr},
    {"GetEventStatus", nullptr, nullptr, "OnGetEventStatusComplete", nullptr},
};

// A script number as the service's counters take it: truncated, its low 32 bits unsigned (a
// value that is not a number reads as 0).
json_int_t Counter(lua_State* L, int index) { return ToBits32(lua_tonumber(L, index)); }

// The text as upper case; the member is left out of the body when the text is not UTF-8.
void SetUpperText(json_t* body, const char* key, std::string_view text) {
    std::string upper(text);
    // The cast to unsigned char matters: std::toupper is undefined for negative values, which
    // bytes above 127 can be where char is signed. So "hat_red" becomes "HAT_RED".
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (json_t* value = json_stringn(upper.data(), upper.size())) json_object_set_new(body, key, value);
}

// Draws 64 random bits and writes them in hex. The two barters of a single item call it anew for
// each request, so each carries its own TransID.
std::string NewTransactionId() {
    uint64_t value = 0;
    SecureRandomBytes(&value, sizeof value);
    return FormatHex64(value);
}

// A missing key, or a root that is no object, reads as false: jansson's lookup then gives null,
// and its type checks accept null.
bool IsInteger(const json_t* object, const char* key) { return json_is_integer(json_object_get(object, key)); }
bool IsString(const json_t* object, const char* key) { return json_is_string(json_object_get(object, key)); }
// Jansson holds integers as signed 64-bit values, so an id in the upper half arrives negative and
// the cast brings its bits back: -1 becomes 18446744073709551615. Anything that is no integer
// reads as 0, which is why the callers ask IsInteger first.
uint64_t IntegerId(const json_t* object, const char* key) {
    return static_cast<uint64_t>(json_integer_value(json_object_get(object, key)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life

cItemServerLuaProxy* cItemServerLuaProxy::Instance() { return gInstance.load(std::memory_order_acquire); }

cItemServerLuaProxy::cItemServerLuaProxy(lua_State* L) : mLuaState(L), mSimulation(GetSimulationOfLuaState(L)) {
    // LUA_NOREF marks a kind as idle, so every slot has to hold it before the first CheckIdle. The
    // endpoints are indexed by kind, which lets requests of different kinds run side by side.
    mCompletions.fill(LUA_NOREF);
    for (auto& endpoint : mEndpoints) endpoint = std::make_unique<ItemService>(1);
    gInstance.store(this, std::memory_order_release);
    // The host's answers find whichever object lives when they come, and none once it is gone.
    if (cInventoryManager* inventory = GetInventoryManager()) {
        inventory->SetAppendedListener([](bool confirmed) {
            if (cItemServerLuaProxy* items = Instance()) items->OnClientInventoryAppended(confirmed);
        });
    }
}

// Tears down in an order that leaves no callback pointing at a dead object. The purchase
// completion and the event status callback both hold this object's address, so they are dropped
// first. Then the global pointer is cleared, and last the endpoints go, whose answer handlers
// capture this.
cItemServerLuaProxy::~cItemServerLuaProxy() {
    // The server starts no purchase and asks no event status, so it has neither to drop.
    if (!IsDedicatedServer()) {
        if (ItemPurchaseManager* purchases = ItemPurchaseManager::Get()) purchases->ClearCallback();
        if (cInventoryManager* inventory = GetInventoryManager()) inventory->ClearEventStatusCallback();
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_LIFETIME, "~ItemServerLuaProxy()");
    // The exchange clears the global only if it still names this object, so a newer one that has
    // registered meanwhile stays. It needs a local copy because a failed exchange writes the found
    // value into its first argument.
    cItemServerLuaProxy* self = this;
    gInstance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    // Cancels what is in flight: those answers never come.
    for (auto& endpoint : mEndpoints) endpoint.reset();
}

void cItemServerLuaProxy::RegisterLuaGlobal(lua_State* L) {
    RegisterLuaGlobalObject(L, new cItemServerLuaProxy(L), "TheItems");
}

// A kind is pending exactly as long as its slot holds a registry reference: from KeepCompletion
// until TakeCompletion.
bool cItemServerLuaProxy::IsPending(Kind kind) const { return mCompletions[kind] != LUA_NOREF; }

// ---------------------------------------------------------------------------------------------
// Requests

bool cItemServerLuaProxy::CheckIdle(Kind kind) const {
    // Each kind has one completion slot and one set of remembered ids, so a second request before
    // the first ends would overwrite them. The refused caller's function is not kept and will not
    // be called.
    if (!IsPending(kind)) return true;
    INV_WARN("%s called again before completing.", kNames[kind].method);
    return false;
}

// Stores the script's function in the Lua registry, which keeps it from being collected while the
// request runs. Callers do this before sending, so that the answer finds a function to call.
void cItemServerLuaProxy::KeepCompletion(Kind kind, int index) {
    if (!lua_isfunction(mLuaState, index)) {
        // 32 bytes are enough for the longest index: 18 characters before it, 11 for the number,
        // the bracket and the terminator make 31.
        char expression[32];
        std::snprintf(expression, sizeof expression, "lua_isfunction(L, %d)", index);
        ReportAssertFailure(expression, __LINE__, __FILE__);
    }
    // luaL_ref pops the value it stores, so a copy is pushed for it. The arguments stay where they
    // were, and the callers go on reading them after this call.
    lua_pushvalue(mLuaState, index);
    mCompletions[kind] = luaL_ref(mLuaState, LUA_REGISTRYINDEX);
}

// Logs the body, adds the client token and posts it on the kind's own endpoint. The handler
// captures this without owning it, which holds because the destructor resets the endpoints.
void cItemServerLuaProxy::Send(Kind kind, json_t* body) {
    // The token joins the body only after it was logged.
    INV_LOG("%s post body %s", kNames[kind].bodyLog, DumpJson(body).c_str());
    json_object_set_new(body, "ClientToken", JsonString(GetAccountClient().GetClientToken()));
    mEndpoints[kind]->Post(kNames[kind].path, body, [this, kind](const WebAnswer& answer) { OnAnswer(kind, answer); });
}

// Moves the kept function from the registry onto the Lua stack and makes the kind idle. After
// true, the caller must push the arguments and then use CallCompletion; after false nothing was
// pushed, and the caller has to leave without pushing anything.
bool cItemServerLuaProxy::TakeCompletion(Kind kind) {
    int& slot = mCompletions[kind];
    if (slot == LUA_NOREF) {
        INV_LOG("%s callback occurred when no function index is set. Maybe it was cancelled.",
                kNames[kind].completion);
        return false;
    }
    // Fetched before the reference is released: after luaL_unref the registry slot may be given to
    // another value.
    lua_rawgeti(mLuaState, LUA_REGISTRYINDEX, slot);
    luaL_unref(mLuaState, LUA_REGISTRYINDEX, slot);
    // Idle before the script runs: the completion may start the next request of its kind.
    slot = LUA_NOREF;
    return true;
}

// Expects the function on the stack with the given number of arguments above it, and asks for no
// results. Without a simulation the call is made directly, and an error is logged and its message
// popped to leave the stack balanced.
void cItemServerLuaProxy::CallCompletion(int arguments) {
    if (mSimulation) {
        mSimulation->CallLua(arguments, 0);
    } else if (lua_pcall(mLuaState, arguments, 0, 0) != 0) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_SCRIPT, "%s", lua_tostring(mLuaState, -1));
        lua_pop(mLuaState, 1);
    }
}

// Adds an item the service has granted to the local inventory as opened. It needs the inventory
// manager to exist, and leaves RebuildDerivedItems to the caller.
InventoryItem cItemServerLuaProxy::GrantItem(uint64_t itemId, const std::string& itemType) {
    cInventoryManager& inventory = *GetInventoryManager();
    std::vector<InventoryItem> owned;
    inventory.GetOwnedItems(owned);
    float newest = 0.0f;
    for (const InventoryItem& item : owned) newest = std::max(newest, item.modified);
    InventoryItem item;
    item.itemId = itemId;
    item.itemType = HashedString(itemType);
    item.context = InventoryItem::kOpened;
    // Later than everything owned, so the new item counts as the latest: with items modified at
    // 100 and 250 it gets 260, and with an empty inventory 10.
    item.modified = newest + 10.0f;
    inventory.AddItem(item);
    return item;
}

// ---------------------------------------------------------------------------------------------
// Answers

void cItemServerLuaProxy::OnAnswer(Kind kind, const WebAnswer& answer) {
    INV_LOG("[%s %s:%i] %s", kNames[kind].handler, answer.succeeded ? "Success" : "Failure", answer.status,
            answer.body.c_str());
    // The default takes the four game reports, which share one handler. Purchases and event status
    // do not come this way, as they are not posted through Send.
    switch (kind) {
        case kRedeemCode: return RedeemCodeComplete(answer);
        case kOpenBox: return OpenBoxComplete(answer);
        case kSwapItems: return SwapItemsComplete(answer);
        case kBarterGainItem: return BarterGainItemComplete(answer);
        case kBarterLoseItem: return BarterLoseItemComplete(answer);
        case kBarterLoseDuplicateItems: return BarterLoseDuplicateItemsComplete(answer);
        default: return ReportMissionComplete(kind, answer);
    }
}

namespace {

// How far an answer got: not arrived or not parsed, the error branch, or the success branch.
enum class Branch { kFailed, kError, kSuccess };

// Sorts an answer before any handler reads its fields. An answer that did not arrive fails
// whatever its body holds.
Branch Classify(const WebAnswer& answer, const JsonDocument& json) {
    if (!answer.Arrived()) return Branch::kFailed;
    if (!json.Parsed()) {
        INV_LOG("Error parsing JSON");
        return Branch::kFailed;
    }
    // Success needs an "Error" member that is literally false. {"Error": false} passes, while {}
    // and {"Error": 0} both count as errors.
    return json_is_false(json.Get("Error")) ? Branch::kSuccess : Branch::kError;
}

// The barters' error codes.
const char* BarterErrorStatus(const JsonDocument& json) {
    // The three mismatch codes say that the price, currency or balance the request was based on
    // differs from the service's. Any other code gives the general failure status.
    const std::string code = JsonText(json.Root(), "ErrorCode");
    return code == "E_PRICE_MISMATCH" || code == "E_CURRENCY_MISMATCH" || code == "E_BALANCE_MISMATCH"
               ? kUnexpectedPrice
               : kFailedToContact;
}

// Pushes by length, so a text with a zero byte inside reaches the script whole; lua_pushstring
// would stop at that byte.
void PushString(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

}  // namespace

// Applies a redeemed code and reports it with seven values, whatever the outcome; those that do
// not apply are empty or 0. The code yields either an item or currency.
void cItemServerLuaProxy::RedeemCodeComplete(const WebAnswer& answer) {
    bool success = false;
    const char* status = kFailedToContact;
    std::string itemType, currency, category, message;
    json_int_t amount = 0;
    JsonDocument json(answer.body);
    switch (Classify(answer, json)) {
        case Branch::kFailed:
            break;
        case Branch::kError: {
            const std::string code = JsonText(json.Root(), "ErrorCode");
            // A code that is neither of the two leaves the status at FAILED_TO_CONTACT.
            status = code == "E_INVALID_CODE" ? kInvalidCode : code == "E_ALREADY_USED" ? kAlreadyRedeemed : status;
            break;
        }
        case Branch::kSuccess: {
            json_t* root = json.Root();
            category = JsonText(root, "Category");
            message = JsonText(root, "Message");
            json_t* gains = json_object_get(root, "CurrencyGains");
            json_t* balances = json_object_get(root, "NewCurrencyBalance");
            // Without a category nothing is granted and the call counts as failed, though the
            // message read above still goes to the script.
            if (!IsString(root, "Category")) break;
            // The item is looked for first, so an answer carrying both an item and currency has
            // only its item applied.
            if (IsInteger(root, "ItemID") && IsString(root, "ItemType")) {
                const InventoryItem item = GrantItem(IntegerId(root, "ItemID"), JsonText(root, "ItemType"));
                GetInventoryManager()->RebuildDerivedItems();
                itemType = item.itemType.GetString();
                success = true;
                status = kAccepted;
            } else if (json_is_object(gains) && json_is_object(balances)) {
                status = kAccepted;
                cInventoryManager& inventory = *GetInventoryManager();
                // The balances are new totals that replace the local amounts, while the gains
                // serve the report alone. With a balance of 350 SKEINS and a gain of 50, the
                // inventory is set to 350 and the script hears 50.
                if (json_t* value = json_object_get(balances, "SKEINS"); json_is_number(value))
                    inventory.SetCurrencyAmount(JsonNumberToInt32(value));
                if (json_t* value = json_object_get(balances, "RIVETS"); json_is_number(value))
                    inventory.SetVirtualIAPCurrencyAmount(JsonNumberToInt32(value));
                if (json_t* value = json_object_get(balances, "ORVU_POINTS"); json_is_number(value))
                    inventory.SetOrvuPointsAmount(JsonNumberToInt32(value));
                // The script hears of one currency, the last in this order that has a gain: SKEINS
                // 50 with RIVETS 10 is reported as 10 RIVETS. The balances of both were set above.
                for (const char* key : {"SKEINS", "RIVETS", "ORVU_POINTS"}) {
                    if (json_t* value = json_object_get(gains, key); json_is_number(value)) {
                        currency = key;
                        amount = static_cast<json_int_t>(json_number_value(value));
                    }
                }
                // A gain of 0, or none of a known currency, is reported as a failure. The fraction
                // was cut off before, so 0.5 counts as 0 too.
                success = amount != 0;
                if (!success) status = kFailedToContact;
            }
            break;
        }
    }
    // Taken only after the inventory has been updated: what the service granted is kept even when
    // no function waits any more.
    if (!TakeCompletion(kRedeemCode)) return;
    lua_pushboolean(mLuaState, success);
    lua_pushstring(mLuaState, status);
    PushString(mLuaState, itemType);
    PushString(mLuaState, currency);
    lua_pushnumber(mLuaState, static_cast<lua_Number>(amount));
    PushString(mLuaState, category);
    PushString(mLuaState, message);
    CallCompletion(7);
}

// Serves the four game reports. The script gets a status and an item type, which stays empty
// unless an item was granted.
void cItemServerLuaProxy::ReportMissionComplete(Kind kind, const WebAnswer& answer) {
    const char* status = kFailedToContact;
    std::string itemType;
    JsonDocument json(answer.body);
    if (Classify(answer, json) == Branch::kSuccess && IsString(json.Root(), "Result")) {
        json_t* root = json.Root();
        const std::string result = JsonText(root, "Result");
        // "DONE" counts only with a complete item beside it. Without one, as with any unknown
        // result, the status remains FAILED_TO_CONTACT.
        if (result == "DONE" && IsInteger(root, "ItemID") && IsString(root, "ItemType")) {
            const InventoryItem item = GrantItem(IntegerId(root, "ItemID"), JsonText(root, "ItemType"));
            GetInventoryManager()->RebuildDerivedItems();
            itemType = item.itemType.GetString();
            status = kAccepted;
        } else if (result == "DONE_ALREADY") {
            status = kAlreadyRedeemed;
        }
    }
    if (!TakeCompletion(kind)) return;
    lua_pushstring(mLuaState, status);
    PushString(mLuaState, itemType);
    CallCompletion(2);
}

// Replaces the opened box by its contents and gives the script a success flag and the list of the
// new item types.
void cItemServerLuaProxy::OpenBoxComplete(const WebAnswer& answer) {
    bool success = false;
    std::vector<HashedString> opened;
    JsonDocument json(answer.body);
    switch (Classify(answer, json)) {
        case Branch::kFailed:
            break;
        case Branch::kError:
            INV_LOG("Error trying to open pallet item.");
            break;
        case Branch::kSuccess: {
            success = true;
            cInventoryManager& inventory = *GetInventoryManager();
            // The id is still that of this request, since CheckIdle refuses another OpenBox until
            // the completion has been taken.
            inventory.RemoveItem(mOpenBoxItemId);
            json_t* items = json.Get("Items");
            // An answer without an item array still counts as success, and the script then gets an
            // empty table.
            if (!json_is_array(items)) break;
            size_t index;
            json_t* entry;
            json_array_foreach(items, index, entry) {
                if (!IsInteger(entry, "ItemID") || !IsString(entry, "ItemType")) {
                    INV_LOG("Malformed item entry received from item server");
                    // One malformed entry turns the whole result to false, but the remaining
                    // entries are still added and listed.
                    success = false;
                    continue;
                }
                InventoryItem item;
                item.itemId = IntegerId(entry, "ItemID");
                item.itemType = HashedString(JsonText(entry, "ItemType"));
                json_t* context = json_object_get(entry, "Context");
                // An entry without its own context is taken as opened, and one without a
                // modification time gets 0.
                item.context = json_is_integer(context) ? static_cast<int32_t>(json_integer_value(context))
                                                        : InventoryItem::kOpened;
                json_t* modified = json_object_get(entry, "Modified");
                item.modified = json_is_number(modified) ? JsonNumberToFloat(modified) : 0.0f;
                // A type this game does not know is neither added nor listed, and it leaves the
                // success flag as it was.
                if (!InventoryLuaProxy::IsKnownType(item.itemType)) continue;
                inventory.AddItem(item);
                opened.push_back(item.itemType);
            }
            inventory.RebuildDerivedItems();
            break;
        }
    }
    if (!TakeCompletion(kOpenBox)) return;
    lua_pushboolean(mLuaState, success);
    lua_createtable(mLuaState, static_cast<int>(opened.size()), 0);
    for (size_t i = 0; i < opened.size(); ++i) {
        if (!InventoryLuaProxy::IsKnownType(opened[i])) {
            INV_LOG("WriteItemListing skipping unknown item");
            continue;
        }
        lua_pushstring(mLuaState, opened[i].GetString());
        // Lua arrays start at 1, so opened[0] goes to slot 1.
        lua_rawseti(mLuaState, -2, static_cast<int>(i + 1));
    }
    CallCompletion(2);
}

// Takes the given items out and puts the one received in. The message tells an answer that did not
// arrive from every other failure, for which the error text stands.
void cItemServerLuaProxy::SwapItemsComplete(const WebAnswer& answer) {
    bool success = false;
    const char* message = "Error swapping items";
    std::string itemType;
    JsonDocument json(answer.body);
    if (!answer.Arrived()) {
        message = "Failed to contact server";
    } else if (Classify(answer, json) == Branch::kSuccess) {
        cInventoryManager& inventory = *GetInventoryManager();
        // The service has accepted the swap at this point, so the given items go before the new
        // one is read. Success is reported only if the answer also names a complete item.
        for (uint64_t id : mSwapItemIds) inventory.RemoveItem(id);
        json_t* root = json.Root();
        if (IsInteger(root, "ItemID") && IsString(root, "ItemType")) {
            const InventoryItem item = GrantItem(IntegerId(root, "ItemID"), JsonText(root, "ItemType"));
            inventory.RebuildDerivedItems();
            itemType = item.itemType.GetString();
            success = true;
            message = "Items swapped";
        }
    }
    // Emptied on every path, and before the script runs: its function may start the next swap,
    // which fills the list again.
    mSwapItemIds.clear();
    if (!TakeCompletion(kSwapItems)) return;
    lua_pushboolean(mLuaState, success);
    lua_pushstring(mLuaState, message);
    PushString(mLuaState, itemType);
    CallCompletion(3);
}

// Ends any of the three barters. With an item type the script gets three values, with null two;
// the gaining barter passes one even when it failed, so its function can count on three.
void cItemServerLuaProxy::CompleteBarter(Kind kind, bool success, const char* status, const std::string* itemType) {
    if (!TakeCompletion(kind)) return;
    lua_pushboolean(mLuaState, success);
    lua_pushstring(mLuaState, status);
    if (itemType) PushString(mLuaState, *itemType);
    CallCompletion(itemType ? 3 : 2);
}

// Sets the balance to the total the service sent. Without an integer "NewCurrency" it changes
// nothing and returns false, which the callers report as a failure.
bool cItemServerLuaProxy::ApplyNewCurrency(cInventoryManager& inventory, const JsonDocument& json) {
    json_t* balance = json.Get("NewCurrency");
    if (!json_is_integer(balance)) return false;
    inventory.RebuildDerivedItems();
    inventory.SetCurrencyAmount(static_cast<int32_t>(json_integer_value(balance)));
    return true;
}

// Adds the bought item and sets the new balance. Outside a network game the script is told at
// once; in one, the report waits for the host.
void cItemServerLuaProxy::BarterGainItemComplete(const WebAnswer& answer) {
    bool success = false;
    const char* status = kFailedToContact;
    std::string itemType;
    JsonDocument json(answer.body);
    switch (Classify(answer, json)) {
        case Branch::kFailed:
            break;
        case Branch::kError:
            status = BarterErrorStatus(json);
            break;
        case Branch::kSuccess: {
            json_t* root = json.Root();
            // All three members are checked before anything is granted, so an incomplete answer
            // leaves both the items and the balance untouched.
            if (!IsInteger(root, "ItemID") || !IsString(root, "ItemType") || !IsInteger(root, "NewCurrency")) break;
            cInventoryManager& inventory = *GetInventoryManager();
            const InventoryItem item = GrantItem(IntegerId(root, "ItemID"), JsonText(root, "ItemType"));
            inventory.RebuildDerivedItems();
            inventory.SetCurrencyAmount(static_cast<int32_t>(json_integer_value(json_object_get(root, "NewCurrency"))));
            // Returning from this branch without CompleteBarter keeps the kind pending, so further
            // BarterGainItem calls are refused until the host has answered. The item type is
            // stored because the host's answer carries nothing but a yes or no.
            if (GetOnlineNetwork().IsInNetworkGame()) {
                // The host checks the item first; OnClientInventoryAppended reports to the script.
                mPendingBarterItemType = item.itemType;
                inventory.SendAppendedInventory({item});
                return;
            }
            success = true;
            status = kAccepted;
            itemType = item.itemType.GetString();
            break;
        }
    }
    CompleteBarter(kBarterGainItem, success, status, &itemType);
}

// Removes the sold item and sets the new balance. The host is not asked here, so the script hears
// the result at once.
void cItemServerLuaProxy::BarterLoseItemComplete(const WebAnswer& answer) {
    bool success = false;
    const char* status = kFailedToContact;
    JsonDocument json(answer.body);
    switch (Classify(answer, json)) {
        case Branch::kFailed:
            break;
        case Branch::kError:
            status = BarterErrorStatus(json);
            break;
        case Branch::kSuccess: {
            cInventoryManager& inventory = *GetInventoryManager();
            // Removed as soon as the service reports success; a missing balance afterwards changes
            // only what the script is told. The id still belongs to this request, as a second one
            // cannot start before the completion is taken.
            inventory.RemoveItem(mBarterLoseItemId);
            if (ApplyNewCurrency(inventory, json)) {
                success = true;
                status = kAccepted;
            }
            break;
        }
    }
    CompleteBarter(kBarterLoseItem, success, status, nullptr);
}

// Removes each item the service lists, then sets the new balance. The ids come from the answer
// because the request names just an item type.
void cItemServerLuaProxy::BarterLoseDuplicateItemsComplete(const WebAnswer& answer) {
    bool success = false;
    const char* status = kFailedToContact;
    JsonDocument json(answer.body);
    switch (Classify(answer, json)) {
        case Branch::kFailed:
            break;
        case Branch::kError:
            status = BarterErrorStatus(json);
            break;
        case Branch::kSuccess: {
            cInventoryManager& inventory = *GetInventoryManager();
            json_t* removed = json.Get("RemovedItems");
            // Without an array the result is false and the loop below does nothing, since jansson
            // gives a null array the size 0.
            success = json_is_array(removed);
            size_t index;
            json_t* id;
            json_array_foreach(removed, index, id) {
                if (json_is_integer(id))
                    inventory.RemoveItem(static_cast<uint64_t>(json_integer_value(id)));
                else
                    success = false;
            }
            // The status follows the balance, while the flag also needs a well-formed list. For
            // RemovedItems [5, "x"] and a NewCurrency of 40, item 5 is removed, the balance
            // becomes 40 and the script gets false with ACCEPTED.
            if (ApplyNewCurrency(inventory, json)) {
                status = kAccepted;
            } else {
                success = false;
            }
            break;
        }
    }
    CompleteBarter(kBarterLoseDuplicateItems, success, status, nullptr);
}

// Called by the purchase object when a purchase ends. A failure, or a success outside a network
// game, goes to the script directly.
void cItemServerLuaProxy::OnPurchaseComplete(bool success, const std::string& message,
                                             const std::vector<InventoryItem>& items) {
    if (success && GetOnlineNetwork().IsInNetworkGame()) {
        // The host checks the items first; OnClientInventoryAppended reports to the script.
        if (cInventoryManager* inventory = GetInventoryManager()) inventory->SendAppendedInventory(items);
        // The completion is not taken here, so StartPurchase stays pending until the host's
        // answer.
        return;
    }
    if (!TakeCompletion(kStartPurchase)) return;
    lua_pushboolean(mLuaState, success);
    PushString(mLuaState, message);
    CallCompletion(2);
}

// A static function because the inventory manager takes a plain function pointer and a context;
// the context is the object that asked. The destructor clears this callback, so the pointer is not
// used after the object is gone.
void cItemServerLuaProxy::OnEventStatus(void* self, bool success) {
    auto* items = static_cast<cItemServerLuaProxy*>(self);
    if (!items->TakeCompletion(kGetEventStatus)) return;
    lua_pushboolean(items->mLuaState, success);
    items->CallCompletion(1);
}

// The host's answer does not say which request it belongs to, so it is matched by what is pending,
// the barter before the purchase. With neither pending it is ignored.
void cItemServerLuaProxy::OnClientInventoryAppended(bool confirmed) {
    if (IsPending(kBarterGainItem)) {
        INV_LOG("cItemServerLuaProxy::OnClientInventoryAppended for barter. %d", confirmed ? 1 : 0);
        if (!confirmed) INV_LOG("ERROR!: In-game barter failed to be confirmed by the host.");
        // The item service granted the item already: the barter succeeded whatever the host says.
        const std::string itemType = mPendingBarterItemType.GetString();
        // Cleared after its text was copied and before the script runs, as the script's function
        // may begin another barter.
        mPendingBarterItemType = HashedString();
        CompleteBarter(kBarterGainItem, true, kAccepted, &itemType);
    } else if (IsPending(kStartPurchase)) {
        INV_LOG("cItemServerLuaProxy::OnClientInventoryAppended for purchase. %d", confirmed ? 1 : 0);
        if (!confirmed) INV_LOG("ERROR!: In-game purchase failed to be confirmed by the host.");
        if (!TakeCompletion(kStartPurchase)) return;
        // Unlike a barter, a purchase passes the host's verdict on. The text is the same in both
        // cases, so the script has to go by the flag.
        lua_pushboolean(mLuaState, confirmed);
        lua_pushstring(mLuaState, "Purchase Completed");
        CallCompletion(2);
    }
}

// ---------------------------------------------------------------------------------------------
// The WXP curve

namespace {
// Below 2^57 for every 32-bit level.
uint64_t Threshold(uint32_t level) {
    // 2200 times the level to the power 1.447, with the fraction cut off: 0 for level 0, 2200 for
    // level 1 and 5998 for level 2.
    return static_cast<uint64_t>(2200.0 * std::pow(static_cast<double>(level), 1.447));
}
}  // namespace

// Keeps the low 32 bits. Thresholds outgrow them at about level 22250, and from there on the
// result wraps.
uint32_t cItemServerLuaProxy::GetWXPForLevel(uint32_t level) { return static_cast<uint32_t>(Threshold(level)); }

// Counts upwards until a threshold is no longer below the total, then steps back one. A total that
// just equals a threshold still belongs to the level before: 2200 gives 0, 2201 gives 1, 5998
// gives 1 and 5999 gives 2. The largest 32-bit total takes some 22250 steps.
uint32_t cItemServerLuaProxy::GetLevelForWXP(uint32_t wxp) {
    uint32_t level = 1;
    // Compared unwrapped: a threshold cut to 32 bits would fall back below the total and the
    // search would never end.
    while (wxp > Threshold(level)) ++level;
    return level - 1;
}

// ---------------------------------------------------------------------------------------------
// Methods

struct ItemServerMethods {
    using Self = cItemServerLuaProxy;

    // TheItems:RedeemCode(code, fn) -> sent
    static int RedeemCode(Self& self, lua_State* L) {
        // The order is the same in the other requests: refuse while busy, keep the function, build
        // the body, send. The script's arguments count from 1, without the object itself.
        if (!self.CheckIdle(Self::kRedeemCode)) return PushSent(L, false);
        self.KeepCompletion(Self::kRedeemCode, 2);
        json_t* body = json_object();
        // A code that is no text (or no UTF-8) leaves the member out.
        size_t size = 0;
        // lua_isstring accepts numbers too, so a code given as 1234 is sent as "1234". The request
        // goes out even when the member is left out.
        if (const char* code = lua_isstring(L, 1) ? lua_tolstring(L, 1, &size) : nullptr)
            if (json_t* value = json_stringn(code, size)) json_object_set_new(body, "Code", value);
        self.Send(Self::kRedeemCode, body);
        return PushSent(L, true);
    }

    // TheItems:ReportRooklingGame(score, steps, fn) -> sent
    static int ReportRooklingGame(Self& self, lua_State* L) {
        // The names become the body's members in argument order: "Score" takes argument 1 and
        // "Steps" argument 2, which puts the function at 3.
        return ReportMission(self, L, Self::kReportRooklingGame, {"Score", "Steps"});
    }
    // TheItems:ReportRookGame(score, moves, fn) -> sent
    static int ReportRookGame(Self& self, lua_State* L) {
        return ReportMission(self, L, Self::kReportRookGame, {"Score", "Moves"});
    }
    // TheItems:ReportFrostwingGame(score, fn) -> sent
    static int ReportFrostwingGame(Self& self, lua_State* L) {
        return ReportMission(self, L, Self::kReportFrostwingGame, {"Score"});
    }
    // TheItems:ReportEmberwingGame(score, eggs, rotten, fn) -> sent (false for implausible data)
    static int ReportEmberwingGame(Self& self, lua_State* L) {
        // Checked here, ahead of the data, so that a busy kind is refused before its counters are
        // judged. ReportMission skips its own check for this kind.
        if (!self.CheckIdle(Self::kReportEmberwingGame)) return PushSent(L, false);
        // Fewer than 6 eggs with no rotten one is refused: 5 and 0 fail, while 5 and 1 or 6 and 0
        // are sent. The function has not been kept at this point, so it is not called.
        if (Counter(L, 2) < 6 && Counter(L, 3) == 0) {
            INV_WARN("Someone is trying to cheat with bad data :)");
            return PushSent(L, false);
        }
        return ReportMission(self, L, Self::kReportEmberwingGame, {"Score", "Eggs", "Rotten"});
    }

    // TheItems:OpenBox(itemId, fn) -> sent
    static int OpenBox(Self& self, lua_State* L) {
        if (!self.CheckIdle(Self::kOpenBox)) return PushSent(L, false);
        // Ids travel as text because a Lua number is a double and holds whole numbers exactly only
        // up to 2^53. A wrong argument raises its error here, before anything is kept.
        const char* id = luaL_checkstring(L, 1);
        self.mOpenBoxItemId = StringToUInt64(id);
        self.KeepCompletion(Self::kOpenBox, 2);
        json_t* body = json_object();
        // Jansson takes signed integers, so an id above 2^63 - 1 is written as a negative number
        // with the same bits. IntegerId undoes this for ids that come back.
        json_object_set_new(body, "ItemID", json_integer(static_cast<json_int_t>(self.mOpenBoxItemId)));
        self.Send(Self::kOpenBox, body);
        return PushSent(L, true);
    }

    // TheItems:SwapItems(swapType, itemIds, fn) -> sent
    static int SwapItems(Self& self, lua_State* L) {
        // Checks, then stores, then sends. The ids are kept in the object as well as in the body,
        // because SwapItemsComplete has to remove those items later.
        if (!self.CheckIdle(Self::kSwapItems)) return PushSent(L, false);
        CheckText(L, 1);
        // Anything other than a table counts as an empty list, and the request is still sent.
        const bool table = lua_istable(L, 2);
        if (table) {
            // Every entry is checked before anything is kept.
            lua_pushnil(L);
            while (lua_next(L, 2) != 0) {
                // lua_next leaves the key at -2 and the value at -1. The key must be a number; the
                // value may be a text or a number, which luaL_checkstring turns into text on the
                // stack.
                if (lua_type(L, -2) != LUA_TNUMBER)
                    luaL_argerror(L, 2, lua_pushfstring(L, "number expected, got %s", luaL_typename(L, -2)));
                luaL_checkstring(L, lua_gettop(L));
                // Pops the value alone, since lua_next needs the key to find the next entry.
                lua_pop(L, 1);
            }
        }
        // Nothing in the object changes before this point, so an error raised by the checks above
        // leaves the kind idle and the list as it was.
        self.mSwapItemIds.clear();
        if (table) {
            lua_pushnil(L);
            while (lua_next(L, 2) != 0) {
                // The entries come in whatever order lua_next visits them, which Lua does not
                // define.
                self.mSwapItemIds.push_back(StringToUInt64(lua_tostring(L, -1)));
                lua_pop(L, 1);
            }
        }
        self.KeepCompletion(Self::kSwapItems, 3);
        json_t* body = json_object();
        const std::string_view swapType = CheckText(L, 1);
        if (json_t* value = json_stringn(swapType.data(), swapType.size())) json_object_set_new(body, "SwapType", value);
        json_t* ids = json_array();
        for (uint64_t id : self.mSwapItemIds) json_array_append_new(ids, json_integer(static_cast<json_int_t>(id)));
        json_object_set_new(body, "Items", ids);
        self.Send(Self::kSwapItems, body);
        return PushSent(L, true);
    }

    // The server sells nothing: its prices are 0, it has no store definitions, and purchases and
    // event status are refused without a request.
    static int PushBarterPrice(lua_State* L, bool buy) {
        if (IsDedicatedServer()) {
            lua_pushnumber(L, 0);
            return 1;
        }
        // A type without a barter definition costs 0, and so does every type while there is no
        // purchase manager.
        const HashedString type(CheckText(L, 1));
        const ItemPurchaseManager* purchases = ItemPurchaseManager::Get();
        const ItemPurchaseManager::BarterPrices* prices = purchases ? purchases->GetBarterPrices(type) : nullptr;
        const int32_t price = prices ? (buy ? prices->buy : prices->sell) : 0;
        // Goes out as unsigned, so a stored -1 would reach the script as 4294967295.
        lua_pushnumber(L, static_cast<uint32_t>(price));
        return 1;
    }
    // TheItems:GetBarterBuyPrice(itemType) -> price (0 when none)
    static int GetBarterBuyPrice(Self&, lua_State* L) { return PushBarterPrice(L, true); }
    // TheItems:GetBarterSellPrice(itemType) -> price (0 when none)
    static int GetBarterSellPrice(Self&, lua_State* L) { return PushBarterPrice(L, false); }

    // TheItems:BarterGainItem(itemType, expectedPrice, fn) -> sent
    static int BarterGainItem(Self& self, lua_State* L) {
        if (!self.CheckIdle(Self::kBarterGainItem)) return PushSent(L, false);
        // Called for its check alone; the text is read again below. Raising the error after
        // KeepCompletion would leave the kind pending with no request to end it.
        CheckText(L, 1);
        self.KeepCompletion(Self::kBarterGainItem, 3);
        json_t* body = json_object();
        SetUpperText(body, "ItemType", CheckText(L, 1));
        AddPrices(body, L);
        json_object_set_new(body, "TransID", JsonString(NewTransactionId()));
        json_object_set_new(body, "CurrencyName", json_string(kSkeins));
        self.Send(Self::kBarterGainItem, body);
        return PushSent(L, true);
    }

    // TheItems:BarterLoseItem(itemId, expectedPrice, fn) -> sent
    static int BarterLoseItem(Self& self, lua_State* L) {
        if (!self.CheckIdle(Self::kBarterLoseItem)) return PushSent(L, false);
        const char* id = luaL_checkstring(L, 1);
        // Remembered for BarterLoseItemComplete, as the answer is not read for the id of the sold
        // item.
        self.mBarterLoseItemId = StringToUInt64(id);
        self.KeepCompletion(Self::kBarterLoseItem, 3);
        json_t* body = json_object();
        json_object_set_new(body, "ItemID", json_integer(static_cast<json_int_t>(self.mBarterLoseItemId)));
        AddPrices(body, L);
        json_object_set_new(body, "TransID", JsonString(NewTransactionId()));
        json_object_set_new(body, "CurrencyName", json_string(kSkeins));
        self.Send(Self::kBarterLoseItem, body);
        return PushSent(L, true);
    }

    // TheItems:BarterLoseDuplicateItems(itemType, expectedPrice, fn) -> sent
    static int BarterLoseDuplicateItems(Self& self, lua_State* L) {
        if (!self.CheckIdle(Self::kBarterLoseDuplicateItems)) return PushSent(L, false);
        // Checked ahead of KeepCompletion for the same reason as in BarterGainItem: an error must
        // not leave the kind pending.
        CheckText(L, 1);
        self.KeepCompletion(Self::kBarterLoseDuplicateItems, 3);
        json_t* body = json_object();
        SetUpperText(body, "ItemType", CheckText(L, 1));
        AddPrices(body, L);
        json_object_set_new(body, "CurrencyName", json_string(kSkeins));
        self.Send(Self::kBarterLoseDuplicateItems, body);
        return PushSent(L, true);
    }

    // TheItems:GetIAPDefs() -> {{iap_type, item_type, sale_percent, sale_end, currency_code, cents, sale_cents}}
    static int GetIAPDefs(Self&, lua_State* L) {
        // Returns no value at all on a server, which the script sees as nil, whereas a missing
        // purchase manager gives an empty table.
        if (IsDedicatedServer()) return 0;
        const ItemPurchaseManager* purchases = ItemPurchaseManager::Get();
        // A lasting empty list lets the reference below bind to either side without copying the
        // definitions.
        static const std::vector<ItemPurchaseManager::IAPDefinition> kNone;
        const auto& definitions = purchases ? purchases->GetIAPDefinitions() : kNone;
        lua_createtable(L, static_cast<int>(definitions.size()), 0);
        for (size_t i = 0; i < definitions.size(); ++i) {
            const ItemPurchaseManager::IAPDefinition& definition = definitions[i];
            lua_createtable(L, 0, 7);
            lua_pushnumber(L, definition.kind);
            lua_setfield(L, -2, "iap_type");
            lua_pushstring(L, definition.itemType.GetString());
            lua_setfield(L, -2, "item_type");
            lua_pushnumber(L, static_cast<uint32_t>(definition.salePercent));
            lua_setfield(L, -2, "sale_percent");
            lua_pushnumber(L, static_cast<uint32_t>(definition.saleEnd));
            lua_setfield(L, -2, "sale_end");
            PushString(L, definition.currency);
            lua_setfield(L, -2, "currency_code");
            lua_pushnumber(L, definition.cents);
            lua_setfield(L, -2, "cents");
            lua_pushnumber(L, definition.saleCents);
            lua_setfield(L, -2, "sale_cents");
            // Stores the finished entry in the outer table and pops it, so the stack is the same
            // at the start of each round.
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
        return 1;
    }

    // TheItems:StartPurchase(itemType, salePercent, fn) -> started
    static int StartPurchase(Self& self, lua_State* L) {
        if (IsDedicatedServer()) return PushSent(L, false);
        if (!self.CheckIdle(Self::kStartPurchase)) return PushSent(L, false);
        const HashedString type(CheckText(L, 1));
        // A percent that is not a number counts as 0.
        const int32_t salePercent = lua_isnumber(L, 2) ? ToInt32(L, 2) : 0;
        // Kept before the purchase starts, because the purchase manager may call back at once, for
        // instance when the type has no definition. The script's function can therefore have run
        // by the time this returns true.
        self.KeepCompletion(Self::kStartPurchase, 3);
        ItemPurchaseManager* purchases = ItemPurchaseManager::Get();
        if (purchases) {
            // The callback refers to this object without owning it; the destructor's ClearCallback
            // takes it away in time.
            purchases->StartPurchase(type, salePercent,
                                     [&self](bool success, const std::string& message,
                                             const std::vector<InventoryItem>& items) {
                                         self.OnPurchaseComplete(success, message, items);
                                     });
        }
        return PushSent(L, true);
    }

    // TheItems:GetWXPForLevel(level) -> wxp
    static int GetWXPForLevel(Self&, lua_State* L) {
        lua_pushnumber(L, Self::GetWXPForLevel(ToBits32(luaL_checknumber(L, 1))));
        return 1;
    }
    // TheItems:GetLevelForWXP(wxp) -> level
    static int GetLevelForWXP(Self&, lua_State* L) {
        // The total is reduced to 32 unsigned bits first, so a negative one counts from the top:
        // -1 is read as 4294967295.
        lua_pushnumber(L, Self::GetLevelForWXP(ToBits32(luaL_checknumber(L, 1))));
        return 1;
    }

    // TheItems:GetEventStatus(eventName, fn) -> asked (fn may have run already)
    static int GetEventStatus(Self& self, lua_State* L) {
        if (IsDedicatedServer()) return PushSent(L, false);
        if (!self.CheckIdle(Self::kGetEventStatus)) return PushSent(L, false);
        CheckText(L, 1);
        // Kept before asking, since the answer may come during the call below and would otherwise
        // find no function.
        self.KeepCompletion(Self::kGetEventStatus, 2);
        if (cInventoryManager* inventory = GetInventoryManager())
            inventory->GetEventStatus(std::string(CheckText(L, 1)), &Self::OnEventStatus, &self);
        return PushSent(L, true);
    }

private:
    // Pushes the single result of a request method and returns 1, the number of results Lua is to
    // expect.
    static int PushSent(lua_State* L, bool sent) {
        lua_pushboolean(L, sent);
        return 1;
    }

    // Sends a game's result: one counter for each name given, read from argument 1 upwards,
    // followed by the function.
    static int ReportMission(Self& self, lua_State* L, Self::Kind kind, std::initializer_list<const char*> counters) {
        if (kind != Self::kReportEmberwingGame && !self.CheckIdle(kind)) return PushSent(L, false);
        // The function stands right after the counters: two names put it at argument 3, three at
        // argument 4.
        const int completion = static_cast<int>(counters.size()) + 1;
        self.KeepCompletion(kind, completion);
        json_t* body = json_object();
        int index = 1;
        for (const char* key : counters) json_object_set_new(body, key, json_integer(Counter(L, index++)));
        self.Send(kind, body);
        return PushSent(L, true);
    }

    // "ExpectedPrice" (argument 2) and "ExpectedBalance" (the SKEINS balance).
    static void AddPrices(json_t* body, lua_State* L) {
        // Tells the service what the player was shown. A mismatch it reports back reaches the
        // script as UNEXPECTED_PRICE through BarterErrorStatus.
        json_object_set_new(body, "ExpectedPrice", json_integer(Counter(L, 2)));
        const cInventoryManager* inventory = GetInventoryManager();
        // Without an inventory manager the balance is sent as 0.
        const uint32_t balance = inventory ? static_cast<uint32_t>(inventory->GetCurrencyAmount()) : 0;
        json_object_set_new(body, "ExpectedBalance", json_integer(balance));
    }
};

namespace {
// The names scripts call on TheItems, each with its handler. A handler that is not entered here
// cannot be called from Lua.
constexpr LuaBinderMethod<cItemServerLuaProxy> kMethods[] = {
    {"RedeemCode", &ItemServerMethods::RedeemCode},
    {"ReportRooklingGame", &ItemServerMethods::ReportRooklingGame},
    {"ReportRookGame", &ItemServerMethods::ReportRookGame},
    {"ReportFrostwingGame", &ItemServerMethods::ReportFrostwingGame},
    {"ReportEmberwingGame", &ItemServerMethods::ReportEmberwingGame},
    {"OpenBox", &ItemServerMethods::OpenBox},
    {"SwapItems", &ItemServerMethods::SwapItems},
    {"GetBarterBuyPrice", &ItemServerMethods::GetBarterBuyPrice},
    {"GetBarterSellPrice", &ItemServerMethods::GetBarterSellPrice},
    {"BarterGainItem", &ItemServerMethods::BarterGainItem},
    {"BarterLoseItem", &ItemServerMethods::BarterLoseItem},
    {"BarterLoseDuplicateItems", &ItemServerMethods::BarterLoseDuplicateItems},
    {"GetIAPDefs", &ItemServerMethods::GetIAPDefs},
    {"StartPurchase", &ItemServerMethods::StartPurchase},
    {"GetWXPForLevel", &ItemServerMethods::GetWXPForLevel},
    {"GetLevelForWXP", &ItemServerMethods::GetLevelForWXP},
    {"GetEventStatus", &ItemServerMethods::GetEventStatus},
};
// Guards the table against a lost or stray entry; the number has to be changed along with the
// table.
static_assert(std::size(kMethods) == 17);
}  // namespace

// The span refers to a constant table that lasts as long as the program, so it may be kept.
std::span<const LuaBinderMethod<cItemServerLuaProxy>> cItemServerLuaProxy::Methods() { return kMethods; }

// ---------------------------------------------------------------------------------------------
// TheLeaderboards

namespace {
std::atomic<cEventLeaderboardProxy*> gLeaderboards{nullptr};
}  // namespace

// Publishes the new object for Instance(). The release store pairs with the acquire load there, so
// whoever sees the pointer also sees the object's construction.
cEventLeaderboardProxy::cEventLeaderboardProxy() { gLeaderboards.store(this, std::memory_order_release); }

cEventLeaderboardProxy::~cEventLeaderboardProxy() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_LIFETIME, "~cEventLeaderboardProxy()");
    // As for TheItems, the global is cleared only if it still names this object, so a successor
    // already in place is kept.
    cEventLeaderboardProxy* self = this;
    gLeaderboards.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

cEventLeaderboardProxy* cEventLeaderboardProxy::Instance() { return gLeaderboards.load(std::memory_order_acquire); }

void cEventLeaderboardProxy::RegisterLuaGlobal(lua_State* L) {
    RegisterLuaGlobalObject(L, new cEventLeaderboardProxy, "TheLeaderboards");
}

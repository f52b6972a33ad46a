#pragma once
// The scripts' TheItems: requests to the item service that change the player's items (codes,
// mini-game missions, mystery boxes, swaps, barter for SKEINS), each kept with its script
// completion until the answer arrives, applied to the local inventory and reported back with a
// status word; and the store purchases and event status, whose requests belong to the purchase
// and inventory managers. One request of each kind is in flight at a time.
//
// Completions run on the main thread from the HTTP client's update (or at once, from the
// managers), on the script state the object was registered into.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "networklib/inventory/inventoryitem.h"
#include "simlib/luabinder.h"
#include "util/hashedstring.h"

class ItemService;
class JsonDocument;
class cInventoryManager;
class Simulation;
struct WebAnswer;

class cItemServerLuaProxy {
public:
    static constexpr const char* className = "ItemServerProxy";
    static std::span<const LuaBinderMethod<cItemServerLuaProxy>> Methods();

    // The request kinds, in the order of the scripts' methods; the first ten send requests of
    // their own.
    enum Kind : int {
        kRedeemCode,
        kReportRooklingGame,
        kReportRookGame,
        kReportFrostwingGame,
        kReportEmberwingGame,
        kOpenBox,
        kSwapItems,
        kBarterGainItem,
        kBarterLoseItem,
        kBarterLoseDuplicateItems,
        kRequestKindCount,
        kStartPurchase = kRequestKindCount,
        kGetEventStatus,
        kKindCount
    };
    // The WXP needed for a level, and the level a WXP total reaches.
    static uint32_t GetWXPForLevel(uint32_t level);
    static uint32_t GetLevelForWXP(uint32_t wxp);

    explicit cItemServerLuaProxy(lua_State* L);
    ~cItemServerLuaProxy();
    cItemServerLuaProxy(const cItemServerLuaProxy&) = delete;
    cItemServerLuaProxy& operator=(const cItemServerLuaProxy&) = delete;

    // Registers the class without a script constructor and stores a new object as the global
    // "TheItems".
    static void RegisterLuaGlobal(lua_State* L);
    // The object of the current script state; null while none lives.
    static cItemServerLuaProxy* Instance();

    // The host accepted (or refused) the items a barter or purchase appended to this client's
    // inventory, or they could not be sent: the waiting barter hears it first, else the purchase.
    void OnClientInventoryAppended(bool confirmed);

    bool IsPending(Kind kind) const;

private:
    friend struct ItemServerMethods;

    // The busy test of step 1: false (and the warning) while the kind waits.
    bool CheckIdle(Kind kind) const;
    // Keeps the completion argument at position index in the kind's slot.
    void KeepCompletion(Kind kind, int index);
    // Logs the body, adds the token and posts it on the kind's endpoint.
    void Send(Kind kind, struct json_t* body);
    // Pushes the kind's completion and frees its slot; false (logged) when none is kept.
    bool TakeCompletion(Kind kind);
    // Calls what TakeCompletion pushed, below its arguments.
    void CallCompletion(int arguments);
    // A barter's completion: success, status and, for a gained item, its type.
    void CompleteBarter(Kind kind, bool success, const char* status, const std::string* itemType);
    // A barter answer's "NewCurrency", when it is a number: derived items rebuilt, the balance set.
    static bool ApplyNewCurrency(cInventoryManager& inventory, const JsonDocument& json);
    void OnAnswer(Kind kind, const WebAnswer& answer);
    // The item joins the local inventory as an opened one, newer than every owned item.
    InventoryItem GrantItem(uint64_t itemId, const std::string& itemType);
    void OnPurchaseComplete(bool success, const std::string& message, const std::vector<InventoryItem>& items);
    static void OnEventStatus(void* self, bool success);

    void RedeemCodeComplete(const WebAnswer& answer);
    void ReportMissionComplete(Kind kind, const WebAnswer& answer);
    void OpenBoxComplete(const WebAnswer& answer);
    void SwapItemsComplete(const WebAnswer& answer);
    void BarterGainItemComplete(const WebAnswer& answer);
    void BarterLoseItemComplete(const WebAnswer& answer);
    void BarterLoseDuplicateItemsComplete(const WebAnswer& answer);

    lua_State* mLuaState;
    Simulation* mSimulation;
    // Script-registry references of the kinds' completions; LUA_NOREF while a kind is idle.
    std::array<int, kKindCount> mCompletions;
    // The endpoints of the ten request kinds.
    std::array<std::unique_ptr<ItemService>, kRequestKindCount> mEndpoints;
    uint64_t mOpenBoxItemId = 0;
    std::vector<uint64_t> mSwapItemIds;
    // A gained barter item waiting for the host's confirmation.
    HashedString mPendingBarterItemType;
    uint64_t mBarterLoseItemId = 0;
};


#pragma once
// A purchase for real money through the platform store: the item service opens an order, the
// store asks the user to authorize the payment and reports the answer (callback 152), the item
// service finishes the order and grants the items, which join the local inventory.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "networklib/inventory/inventoryitem.h"
#include "util/hashedstring.h"

class ItemService;
struct StoreMicroTxnAuthorization;
struct WebAnswer;

// What the purchase manager asks of the platform's purchase object.
class PlatformItemPurchase {
public:
    // (success, status text, the items granted).
    using Completion = std::function<void(bool success, const std::string& status, const std::vector<InventoryItem>& items)>;

    virtual ~PlatformItemPurchase() = default;
    // Forgets the pending completion; the purchase's late answers are reported to no one.
    virtual void ClearCallback() = 0;
    virtual void StartPurchase(HashedString itemType, int32_t salePercent, Completion completion) = 0;
};

class SteamItemPurchase : public PlatformItemPurchase {
public:
    SteamItemPurchase();
    // The item service goes first, cancelling its requests in flight, so no completion runs
    // afterwards; then the store's authorization answers stop, when they were registered. The
    // waiting caller hears nothing.
    ~SteamItemPurchase() override;
    SteamItemPurchase(const SteamItemPurchase&) = delete;
    SteamItemPurchase& operator=(const SteamItemPurchase&) = delete;

    // Only the completion goes: a request in flight and the store registration stay, and the
    // purchase's end is logged as usual and told to no one.
    void ClearCallback() override { mCompletion = nullptr; }
    void StartPurchase(HashedString itemType, int32_t salePercent, Completion completion) override;
    bool IsAuthorizationRegistered() const { return mAuthorizationMark != 0; }
    // Requests to the item service not answered yet.
    size_t GetPendingRequests() const;

    // The store's answer to the user's authorization; null when it came without its data.
    void OnAuthorizationResponse(const StoreMicroTxnAuthorization* answer);
    // Reports the end of a purchase to the pending completion, if any.
    void CompleteCallback(bool success, const std::string& status, const std::vector<InventoryItem>& items);

    // Failed purchases are logged until the first success of the run; start-up sets the switch.
    static void EnableCompletionLog();

private:
    void FinishPurchase(uint64_t orderId);
    void StartPurchaseRequestComplete(const WebAnswer& answer);
    void FinishPurchaseRequestComplete(const WebAnswer& answer);

    Completion mCompletion;
    std::unique_ptr<ItemService> mItemService;
    // The store's mark of the authorization registration; 0 when it was not registered.
    uint64_t mAuthorizationMark = 0;
};

#pragma once
// What the store sells: the purchase definitions (items sold for real money, kept sorted by item
// type hash, equal hashes in the order they came) and the barter definitions (buy and sell values
// of item types in the in-game currency), both filled from the item service's pricing answer.
// The application makes the one instance at start-up and deletes it at shutdown. Purchases run
// through the platform's purchase object, made with the manager.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "networklib/inventory/steamitempurchase.h"

#include "util/hashedstring.h"
#include "util/publishedinstance.h"

// Published while it lives (Get is null without one).
class ItemPurchaseManager : public PublishedInstance<ItemPurchaseManager> {
public:
    struct IAPDefinition {
        // 0: a store purchase, the only kind made.
        int32_t kind = 0;
        HashedString itemType;
        int32_t salePercent = 0;
        int32_t saleEnd = 0;
        std::string currency;
        int32_t cents = 0;
        int32_t saleCents = 0;
    };
    struct BarterPrices {
        int32_t buy = 0;
        int32_t sell = 0;
    };

    ItemPurchaseManager();
    ~ItemPurchaseManager();
    ItemPurchaseManager(const ItemPurchaseManager&) = delete;
    ItemPurchaseManager& operator=(const ItemPurchaseManager&) = delete;

    void AddIAPDefinition(HashedString itemType, const std::string& currency, int32_t cents, int32_t saleCents,
                          int32_t salePercent, int32_t saleEnd);
    // A type keeps its first pair; a second one is logged and dropped.
    void AddBarterDefinition(HashedString itemType, int32_t buy, int32_t sell);
    // Null when the type has none.
    const BarterPrices* GetBarterPrices(HashedString itemType) const;
    // Empties both definition sets.
    void ClearDefinitions();
    // In list order: ascending item type hash.
    const std::vector<IAPDefinition>& GetIAPDefinitions() const { return mIAPDefinitions; }

    // Buys the item type by its first definition. Without one the completion hears failure
    // ("FAILED_DEFAULT") at once.
    void StartPurchase(HashedString itemType, int32_t salePercent, PlatformItemPurchase::Completion completion);
    // The running purchase's completion is forgotten (TheItems, when it goes): the purchase
    // object's ClearCallback, when there is one.
    void ClearCallback();
    // Null only when none could be made.
    SteamItemPurchase* GetPlatformPurchase() { return mPurchase.get(); }

private:
    std::unique_ptr<SteamItemPurchase> mPurchase;
    std::vector<IAPDefinition> mIAPDefinitions;
    std::map<HashedString, BarterPrices> mBarterDefinitions;
};

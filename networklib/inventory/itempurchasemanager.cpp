/*
 * Keeps the store's price definitions and starts purchases from them. Both sets are filled through
 * the two Add methods; StartPurchase looks an item type up in the purchase list and hands the sale
 * to the platform's purchase object. The barter map serves price lookups alone and takes no part
 * in a purchase.
 */
#include "networklib/inventory/itempurchasemanager.h"

#include <algorithm>

#include "systemlib/logger.h"

ItemPurchaseManager::ItemPurchaseManager() : mPurchase(std::make_unique<SteamItemPurchase>()) {
    SteamItemPurchase::EnableCompletionLog();
}

ItemPurchaseManager::~ItemPurchaseManager() = default;

void ItemPurchaseManager::StartPurchase(HashedString itemType, int32_t salePercent,
                                        PlatformItemPurchase::Completion completion) {
    if (!mPurchase) return;
    // The first match decides. With two definitions of one type, the one added earlier is used,
    // and the percent passed on is the caller's, not the definition's.
    auto definition = std::find_if(mIAPDefinitions.begin(), mIAPDefinitions.end(),
                                   [&](const IAPDefinition& held) { return held.itemType == itemType; });
    if (definition != mIAPDefinitions.end() && definition->kind == 0) {
        mPurchase->StartPurchase(itemType, salePercent, std::move(completion));
        return;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "ERROR! IAP wasn't found, or has invalid type. %s", itemType.GetString());
    // The caller is busy until it hears the purchase ended.
    if (completion) completion(false, "FAILED_DEFAULT", {});
}

void ItemPurchaseManager::ClearCallback() {
    if (mPurchase) mPurchase->ClearCallback();
}

void ItemPurchaseManager::AddIAPDefinition(HashedString itemType, const std::string& currency, int32_t cents,
                                           int32_t saleCents, int32_t salePercent, int32_t saleEnd) {
    // The order here is the struct's, not the parameters': the sale percent and end stand before
    // the currency and the prices.
    IAPDefinition definition{0, itemType, salePercent, saleEnd, currency, cents, saleCents};
    // After the last of equal hash: the first added stays first.
    auto at =
        std::upper_bound(mIAPDefinitions.begin(), mIAPDefinitions.end(), itemType,
                         [](const HashedString& type, const IAPDefinition& held) { return type < held.itemType; });
    mIAPDefinitions.insert(at, std::move(definition));
}

void ItemPurchaseManager::AddBarterDefinition(HashedString itemType, int32_t buy, int32_t sell) {
    if (!mBarterDefinitions.try_emplace(itemType, BarterPrices{buy, sell}).second)
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Found barter definition already for %s", itemType.GetString());
}

// The pointer leads into the map. Adding other types leaves it valid, while ClearDefinitions ends
// it.
const ItemPurchaseManager::BarterPrices* ItemPurchaseManager::GetBarterPrices(HashedString itemType) const {
    auto prices = mBarterDefinitions.find(itemType);
    return prices == mBarterDefinitions.end() ? nullptr : &prices->second;
}

void ItemPurchaseManager::ClearDefinitions() {
    mIAPDefinitions.clear();
    mBarterDefinitions.clear();
}

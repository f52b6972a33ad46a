// Prices and currencies: the pricing step of the download with its cache, the pricing answer into
// the purchase manager's definitions, and the currency balances of an answer.
#include <utility>

#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorylog.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/itempurchasemanager.h"
#include "networklib/inventory/skinhash.h"
#include "networklib/web/onlinenetwork.h"

// The cached answer goes through the same parser as a fresh one, so its definitions are in place
// before the request leaves. Its hash tells the service what is held; if the service answers
// "Unchanged", the cached definitions simply stay.
void cInventoryManager::StartPricing() {
    int64_t hash = 0;
    std::string cached;
    // The hash is set to 0 again on failure because the parser stores it before it reads the
    // definitions. A cache that breaks off later would otherwise send a hash for prices that were
    // only partly loaded.
    if (!ReadClientFile(kPricingCacheFile, cached) || !ParsePricingInfo(cached, &hash)) hash = 0;
    json_t* body = json_object();
    json_object_set_new(body, "ClientToken", JsonString(GetAccountClient().GetClientToken()));
    json_object_set_new(body, "PricingHash", json_integer(hash));
    PostForFlow(*mItemService, "iap/GLR/GetPricingInfo", body, &cInventoryManager::OnPricingInfoReceived);
}

void cInventoryManager::OnPricingInfoReceived(const WebAnswer& answer) {
    // The parser returns false for an unchanged answer as well, so the file is rewritten only with
    // a full new set of prices.
    if (answer.Arrived() && ParsePricingInfo(answer.body, nullptr)) WriteClientFile(kPricingCacheFile, answer.body);
    const std::string event = GetOnlineNetwork().GetActiveFestivalEventName();
    // Pricing that fails does not end the flow: the event status is asked for in either case.
    mFlowOwnsEventStatus = true;
    mProgress = kEventStatus;
    RequestEventStatus(event);
}

bool cInventoryManager::ParsePricingInfo(const std::string& text, int64_t* hash) {
    JsonDocument json(text);
    if (!json.Parsed()) return false;
    if (!json_is_false(json.Get("Error"))) {
        INV_WARN("[Warning] The connection to the inventory server has failed. Error received.");
        return false;
    }
    // Returns before anything is cleared, so an unchanged answer, or one without this member,
    // leaves the present definitions alone.
    if (!json_is_false(json.Get("Unchanged"))) return false;
    const json_t* pricingHash = json.Get("PricingHash");
    if (!json_is_integer(pricingHash)) {
        INV_LOG("Malformed iap def entry received from item server. pricing_hash_json");
        return false;
    }
    if (hash) *hash = json_integer_value(pricingHash);
    ItemPurchaseManager* purchases = ItemPurchaseManager::Get();
    // From here on the old definitions are gone. A later failure leaves just those added up to
    // that point.
    if (purchases) purchases->ClearDefinitions();
    const json_t* definitions = json.Get("IAPDefs");
    if (!json_is_array(definitions)) {
        INV_WARN("[Warning] The connection to the inventory server has failed. Missing IAPDefs.");
        return false;
    }
    size_t index;
    const json_t* entry;
    json_array_foreach(definitions, index, entry) {
        const json_t* currency = json_object_get(entry, "Currency");
        const json_t* cents = json_object_get(entry, "Cents");
        if (!json_is_string(currency) || !json_is_integer(cents)) {
            INV_LOG("Malformed iap def entry received from item server, currency && cents");
            // A malformed currency or price ends the whole parse, whereas an item type this build
            // does not know is only passed over.
            return false;
        }
        const HashedString itemType(JsonText(entry, "ItemType"));
        if (!IsKnownItemType(itemType) || !purchases) continue;
        // Integers, as the service writes them: a real number reads as 0.
        auto integer = [entry](const char* key) {
            const json_t* value = json_object_get(entry, key);
            return json_is_integer(value) ? JsonNumberToInt32(value) : 0;
        };
        purchases->AddIAPDefinition(itemType, json_string_value(currency), JsonNumberToInt32(cents),
                                    integer("SaleCents"), integer("SalePercent"), integer("SaleEnd"));
    }
    const char* key;
    const json_t* prices;
    // A missing "BarterDefs" gives no rounds and is no error; an entry without both integer prices
    // is skipped.
    json_object_foreach(json.Get("BarterDefs"), key, prices) {
        const json_t* buy = json_object_get(prices, "Buy");
        const json_t* sell = json_object_get(prices, "Sell");
        if (purchases && json_is_integer(buy) && json_is_integer(sell))
            purchases->AddBarterDefinition(HashedString(key), JsonNumberToInt32(buy), JsonNumberToInt32(sell));
    }
    return true;
}

bool cInventoryManager::ParseCurrencyMap(const json_t* answer) {
    // Zeroed first, so a currency the answer leaves out ends at 0 instead of keeping its old
    // balance.
    mSkeins = mRivets = mPoints = 0;
    const json_t* currencies = json_object_get(answer, "CurrencyMap");
    // An answer without a currency map is well formed and means three zero balances.
    if (!json_is_object(currencies)) return true;
    bool wellFormed = true;
    const std::pair<const char*, int32_t*> balances[] = {
        {"SKEINS", &mSkeins}, {"RIVETS", &mRivets}, {"ORVU_POINTS", &mPoints}};
    for (auto [key, balance] : balances) {
        const json_t* value = json_object_get(currencies, key);
        if (json_is_number(value))
            *balance = JsonNumberToInt32(value);
        else if (value)
            wellFormed = false;
    }
    return wellFormed;
}

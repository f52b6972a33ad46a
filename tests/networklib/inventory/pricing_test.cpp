// Pricing answers into the purchase manager's definitions, and the pricing step's cache.
#include "inventory_fixture.h"

namespace invtest {
namespace {

using InventoryPricing = InventoryTest;

// Each case starts with one cape definition, so the final count shows how far parsing went. 1
// after an early refusal means the old list was untouched, and 0 for the missing IAPDefs means it
// was already cleared. The malformed answer also ends at 1, but that is the hat: the old list is
// cleared, the hat added, and the scarf's 1.5 cents stop the loop before the boots.
TEST_F(InventoryPricing, AnswersAreCheckedInOrderAndDefinitionsAddedUpToAFault) {
    struct Case {
        const char* name;
        std::string text;
        bool result;
        const char* line;  // logged, or null
        size_t definitions;
    } cases[] = {
        {"not JSON", "{", false, nullptr, 1},
        {"Error", R"({"Error": true})", false,
         "[Warning] The connection to the inventory server has failed. Error received.", 1},
        {"Unchanged missing", R"({"Error": false, "PricingHash": 1, "IAPDefs": []})", false, nullptr, 1},
        {"Unchanged true", R"({"Error": false, "Unchanged": true, "PricingHash": 1, "IAPDefs": []})", false, nullptr,
         1},
        {"hash not an integer", R"({"Error": false, "Unchanged": false, "PricingHash": "1", "IAPDefs": []})", false,
         "Malformed iap def entry received from item server. pricing_hash_json", 1},
        {"no IAPDefs", R"({"Error": false, "Unchanged": false, "PricingHash": 1})", false,
         "[Warning] The connection to the inventory server has failed. Missing IAPDefs.", 0},
        {"malformed definition", R"({"Error": false, "Unchanged": false, "PricingHash": 1, "IAPDefs": [
            {"ItemType": "hat", "Currency": "USD", "Cents": 100}, {"ItemType": "scarf", "Currency": "USD", "Cents": 1.5},
            {"ItemType": "boots", "Currency": "USD", "Cents": 100}]})",
         false, "Malformed iap def entry received from item server, currency && cents", 1},
        {"unknown type skipped", R"({"Error": false, "Unchanged": false, "PricingHash": 1, "IAPDefs": [
            {"ItemType": "glowcap", "Currency": "USD", "Cents": 100}, {"Currency": "USD", "Cents": 100}]})",
         true, nullptr, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The previous case may have left its own definitions or none, so the starting count of 1
        // is set up again.
        purchases.ClearDefinitions();
        purchases.AddIAPDefinition(Type("cape"), "EUR", 1, 0, 0, 0);
        log.Clear();
        int64_t hash = -5;
        EXPECT_EQ(inventory->ParsePricingInfo(test.text, &hash), test.result);
        EXPECT_EQ(purchases.GetIAPDefinitions().size(), test.definitions);
        if (test.line) {
            EXPECT_TRUE(log.Contains(test.line));
        } else {
            // A null line means the answer must end without either kind of server message, so the
            // silent refusals are checked too.
            EXPECT_FALSE(log.Contains("item server") || log.Contains("inventory server"));
        }
    }
}

// One answer covers fields given, missing and of the wrong kind. In the definitions a missing or
// unsuitable sale value reads as 0, while a barter entry is dropped unless both its values are
// integers.
TEST_F(InventoryPricing, DefinitionsCarryTheirSaleAndBarterValuesNeedTwoIntegers) {
    int64_t hash = 0;
    ASSERT_TRUE(inventory->ParsePricingInfo(R"({"Error": false, "Unchanged": false, "PricingHash": 4294967296,
        "IAPDefs": [{"ItemType": "hat", "Currency": "USD", "Cents": 250, "SaleCents": 199, "SalePercent": 20,
                     "SaleEnd": 1.5},
                    {"ItemType": "scarf", "Currency": "EUR", "Cents": 300, "SaleEnd": 1700000000}],
        "BarterDefs": {"hat": {"Buy": 30, "Sell": 6}, "scarf": {"Buy": 3.5, "Sell": 1}, "boots": 7,
                       "cape": {"Buy": 10}}})",
                                            &hash));
    // The value is 2 to the power 32, one more than 32 bits can hold; stored in a narrower integer
    // it would become 0.
    EXPECT_EQ(hash, 4294967296);
    const auto& definitions = purchases.GetIAPDefinitions();
    ASSERT_EQ(definitions.size(), 2u);
    // The order of the definitions is not relied on: the hat is looked for, and the scarf is the
    // other of the two.
    const auto& hat = definitions[0].itemType == Type("hat") ? definitions[0] : definitions[1];
    const auto& scarf = definitions[0].itemType == Type("hat") ? definitions[1] : definitions[0];
    EXPECT_EQ(hat.currency, "USD");
    EXPECT_EQ(hat.cents, 250);
    EXPECT_EQ(hat.saleCents, 199);
    EXPECT_EQ(hat.salePercent, 20);
    EXPECT_EQ(hat.saleEnd, 0);  // a real number reads as 0
    EXPECT_EQ(scarf.saleEnd, 1700000000);
    EXPECT_EQ(scarf.saleCents, 0);
    ASSERT_NE(purchases.GetBarterPrices(Type("hat")), nullptr);
    EXPECT_EQ(purchases.GetBarterPrices(Type("hat"))->sell, 6);
    // The scarf has a real number for Buy, the boots are not an object, and the cape lacks Sell.
    // Each is skipped by itself, so the answer still succeeds and the hat keeps its prices.
    for (const char* skipped : {"scarf", "boots", "cape"}) EXPECT_EQ(purchases.GetBarterPrices(Type(skipped)), nullptr);
}

// The cached answer supplies both the hash sent, 31, and the definitions used. An answer with
// Unchanged true brings no definitions of its own, and ParsePricingInfo returns false for one, so
// the hat found at the end can only come from the cache.
TEST_F(InventoryPricing, AnUnchangedListKeepsTheCachedDefinitionsAndTheCache) {
    const std::string cached = R"({"Error": false, "Unchanged": false, "PricingHash": 31, "IAPDefs": [
        {"ItemType": "hat", "Currency": "USD", "Cents": 100}]})";
    WriteClientFile("pricing_cache", cached);
    AcceptSkins();
    Answers({{"/iap/GLR/GetPricingInfo", {Reply(R"({"Error": false, "Unchanged": true})")}}});
    inventory->StartGetAllItems();
    ASSERT_TRUE(Pump([&] { return !inventory->IsDownloadingAllItems(); }));
    EXPECT_EQ(webtest::Service().Requests().front().body, R"({"ClientToken": "token-hero", "PricingHash": 31})");
    ASSERT_EQ(purchases.GetIAPDefinitions().size(), 1u);
    EXPECT_EQ(purchases.GetIAPDefinitions()[0].itemType, Type("hat"));
    // The short "unchanged" answer must not be written over the cache, or the next start would
    // have neither definitions nor hash.
    EXPECT_EQ(ClientFile("pricing_cache"), cached);
    EXPECT_FALSE(log.Contains("saved pricing_cache"));

    // A cache that does not parse as a pricing answer sends hash 0.
    WriteClientFile("pricing_cache", "{}");
    // Without this, front() below would still be the request of the first download, with hash 31.
    webtest::Service().ClearRequests();
    inventory->StartGetAllItems();
    ASSERT_TRUE(Pump([&] { return !inventory->IsDownloadingAllItems(); }));
    EXPECT_EQ(webtest::Service().Requests().front().body, R"({"ClientToken": "token-hero", "PricingHash": 0})");
}

}  // namespace
}  // namespace invtest

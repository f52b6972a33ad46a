// A purchase for real money on the fake item service and the local store: the order opened, the
// store's authorization (or another application's, or a refusal), the order finished and the
// granted items added, every end reported to the caller.
#include <optional>

#include "inventory_fixture.h"
#include "platform/store/storeclient.h"

namespace invtest {
namespace {

constexpr const char* kCreate = "/iap/GLR/PurchaseCreate";
constexpr const char* kComplete = "/iap/GLR/PurchaseComplete";

// Holds a copy of what the callback was given. Kept in an optional, it tells a purchase that has
// not ended from one that ended in failure.
struct Report {
    bool success = false;
    std::string status;
    std::vector<InventoryItem> items;
};

// Installs the fixture's manager for the life of each test and defines a price for cape alone, so
// any other type counts as not for sale. The destructor body runs before the base class is
// destroyed, so the installed pointer is reset while the manager still exists.
class Purchases : public InventoryTest {
protected:
    Purchases() {
        InstallInventoryManager(inventory.get());
        purchases.AddIAPDefinition(Type("cape"), "USD", 199, 99, 50, 0);
    }
    ~Purchases() override { InstallInventoryManager(nullptr); }

    void Start(const char* type = "cape") {
        // The old report is dropped before the purchase starts, because a refusal can call back
        // inside StartPurchase itself, and resetting afterwards would lose it.
        report.reset();
        purchases.StartPurchase(Type(type), 50, [this](bool success, const std::string& status,
                                                       const std::vector<InventoryItem>& items) {
            report = Report{success, status, items};
        });
    }
    bool Reported() {
        return Pump([&] { return report.has_value(); });
    }
    // Posting and running the callbacks together means the purchase has seen the store's answer on
    // return. Only what needs another web request still has to be pumped. The order number 4711
    // comes back in the body of the finishing request.
    void Authorize(uint32_t appId, bool authorized) {
        StoreClient::Process().PostMicroTxnAuthorization({appId, 4711, authorized});
        StoreClient::Process().RunCallbacks();
    }
    // Until the started order is open at the service.
    void Opened() {
        ASSERT_TRUE(Pump([&] { return purchases.GetPlatformPurchase()->GetPendingRequests() == 0; }));
        ASSERT_FALSE(report.has_value());
    }

    std::optional<Report> report;
    const std::string kStarted = Reply(R"({"Error": false, "Message": "Started Purchase"})");
};

// Two error codes are passed on with their own status, E_IAP_RATE_LIMITED becoming
// FAILED_IAP_RATE_LIMITED for example. An unknown code, an unexpected message, a body that does
// not parse and an HTTP error all end as FAILED_DEFAULT. The store is never involved.
TEST_F(Purchases, TheStartAnswerEndsAPurchaseUnlessTheOrderIsOpen) {
    struct Case {
        const char* name;
        std::string answer;
        const char* status;
    };
    const Case cases[] = {
        {"rate limited", Reply(R"({"Error": true, "ErrorCode": "E_IAP_RATE_LIMITED"})"), "FAILED_IAP_RATE_LIMITED"},
        {"pending", Reply(R"({"Error": true, "ErrorCode": "E_MULTIPLE_PENDING_PURCHASES"})"),
         "FAILED_MULTIPLE_PENDING_PURCHASES"},
        {"another code", Reply(R"({"Error": true, "ErrorCode": "E_SOMETHING"})"), "FAILED_DEFAULT"},
        {"another message", Reply(R"({"Error": false, "Message": "Maybe"})"), "FAILED_DEFAULT"},
        {"not JSON", Reply("started"), "FAILED_DEFAULT"},
        {"status 500", Reply("{}", 500), "FAILED_DEFAULT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answers({{kCreate, {c.answer}}});
        Start();
        ASSERT_TRUE(Reported());
        EXPECT_FALSE(report->success);
        EXPECT_EQ(report->status, c.status);
    }
    EXPECT_TRUE(log.Contains("Error parsing StartPurchaseRequestComplete JSON"));
    // The type goes in upper case; the token travels but is not logged.
    EXPECT_EQ(webtest::Service().Requests()[0].body,
              R"({"ItemType": "CAPE", "SalePercent": 50, "ClientToken": "token-hero"})");
    EXPECT_TRUE(log.Contains(R"(StartPurchase post body {"ItemType": "CAPE", "SalePercent": 50})"));
    EXPECT_FALSE(log.Contains("token-hero"));
}

// Four items come back and two are kept. 61 is complete, and 62 lacks a context and is taken as
// opened. 63 has its ID as a string and is malformed, and 64 has an unknown type; neither stops
// the others from being added.
TEST_F(Purchases, AnAuthorizedOrderIsFinishedAndItsItemsAdded) {
    Answers({{kCreate, {kStarted}},
             {kComplete, {Reply(R"({"Error": false, "Message": "Purchase Completed", "Items": [
                 {"ItemID": 61, "ItemType": "cape", "Context": 1, "Modified": 5.5},
                 {"ItemID": 62, "ItemType": "boots"},
                 {"ItemID": "63", "ItemType": "hat"},
                 {"ItemID": 64, "ItemType": "unknown_thing"}]})")}}});
    Start();
    Opened();
    Authorize(kStoreAppId + 1, true);  // another application's
    // An authorization for another application sends no finishing request and leaves the purchase
    // waiting, so the right one can still complete it.
    EXPECT_EQ(purchases.GetPlatformPurchase()->GetPendingRequests(), 0u);
    EXPECT_FALSE(report.has_value());
    Authorize(kStoreAppId, true);
    ASSERT_TRUE(Reported());
    EXPECT_TRUE(report->success);
    EXPECT_EQ(report->status, "");
    ASSERT_EQ(report->items.size(), 2u);
    EXPECT_EQ(report->items[1].context, InventoryItem::kOpened);
    EXPECT_EQ(webtest::Service().Requests()[1].body, R"({"OrderID": 4711, "ClientToken": "token-hero"})");
    EXPECT_EQ(Listed(), (std::vector<std::string>{"cape:1", "boots:1"}));
    EXPECT_TRUE(log.Contains("Malformed item entry received from item server"));
    EXPECT_TRUE(log.Contains("Unknown item type?"));
}

// The granted items are handled apart from the message, so the caller hears of a failure while the
// cape is in the inventory. The status stays empty here, unlike the FAILED_DEFAULT of the starting
// step.
TEST_F(Purchases, AnotherFinishMessageFailsButTheItemsAreStillAdded) {
    Answers({{kCreate, {kStarted}},
             {kComplete, {Reply(R"({"Error": false, "Message": "Try later", "Items": [{"ItemID": 61, "ItemType": "cape"}]})")}}});
    Start();
    Opened();
    Authorize(kStoreAppId, true);
    ASSERT_TRUE(Reported());
    EXPECT_FALSE(report->success);
    EXPECT_EQ(report->status, "");
    EXPECT_EQ(Listed(), std::vector<std::string>{"cape:1"});
}

TEST_F(Purchases, ADeclinedPaymentIsCancelled) {
    Answers({{kCreate, {kStarted}}});
    Start();
    Opened();
    Authorize(kStoreAppId, false);
    // No pumping is needed, since a refusal is reported from within the store's callback. The
    // request count of 1 below shows that the finishing request was not sent.
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->status, "CANCELLED");
    EXPECT_EQ(webtest::Service().Requests().size(), 1u);
}

// The missing definition is found before any request is made, so the report is there as soon as
// Start returns.
TEST_F(Purchases, ATypeWithoutDefinitionFailsAtOnce) {
    Start("hat");
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(report->success);
    EXPECT_EQ(report->status, "FAILED_DEFAULT");
    EXPECT_TRUE(log.Contains("ERROR! IAP wasn't found, or has invalid type. hat"));
    EXPECT_TRUE(webtest::Service().Requests().empty());
}

TEST_F(Purchases, ACancelledPurchaseReportsToNoOne) {
    Answers({{kCreate, {kStarted}}});
    Start();
    Opened();
    purchases.ClearCallback();
    // Clearing a callback that is already empty must do no harm.
    purchases.ClearCallback();
    // Cancelling removes only the caller's callback. The purchase still listens to the store, so
    // the refusal below arrives, finds nobody to tell and is logged as empty.
    EXPECT_TRUE(StoreClient::Process().IsMicroTxnAuthorizationRegistered());
    Authorize(kStoreAppId, false);
    EXPECT_FALSE(report.has_value());
    EXPECT_TRUE(log.Contains("SteamItemPurchase::CompleteCallback (failure, CANCELLED) empty"));
}

TEST_F(Purchases, APurchaseDestroyedWhileItsOrderWaitsIsNeverCompleted) {
    std::string late = kStarted;
    // Position 1 is just after the opening brace of the reply, so the delay becomes the first
    // field of that JSON object.
    late.insert(1, R"("delay_ms": 300, )");
    Answers({{kCreate, {late}}});
    bool called = false;
    auto purchase = std::make_unique<SteamItemPurchase>();
    purchase->StartPurchase(Type("cape"), 50, [&](bool, const std::string&, const std::vector<InventoryItem>&) {
        called = true;
    });
    // The request must still be under way here, or destroying the purchase would not test the late
    // answer.
    ASSERT_EQ(purchase->GetPendingRequests(), 1u);
    purchase.reset();
    // 500 ms outlasts the reply's delay of 300 ms, so the answer comes due after the purchase is
    // gone.
    PumpFor(std::chrono::milliseconds(500));
    Authorize(kStoreAppId, true);
    EXPECT_FALSE(called);
    EXPECT_FALSE(log.Contains("SteamItemPurchase::CompleteCallback"));
}

// The store keeps one listener, and creating the second purchase takes the place over from the
// first. Destroying the first must therefore leave the registration alone, and destroying the
// second must remove it.
TEST_F(Purchases, OnlyTheRegisteredPurchaseIsUnregistered) {
    auto first = std::make_unique<SteamItemPurchase>();
    auto second = std::make_unique<SteamItemPurchase>();  // the store's one listener now
    EXPECT_TRUE(second->IsAuthorizationRegistered());
    first.reset();
    EXPECT_TRUE(StoreClient::Process().IsMicroTxnAuthorizationRegistered());
    Authorize(kStoreAppId, false);  // reaches the second, which has nobody to tell
    EXPECT_TRUE(log.Contains("SteamItemPurchase::CompleteCallback (failure, CANCELLED) empty"));
    second.reset();
    EXPECT_FALSE(StoreClient::Process().IsMicroTxnAuthorizationRegistered());
}

// The callback is called directly with nobody registered, so each logged line ends in "empty". The
// first failure is logged, then a success; the failure after it is not, and the count stays at 1.
TEST_F(Purchases, FailuresAreLoggedUntilTheFirstSuccess) {
    SteamItemPurchase& purchase = *purchases.GetPlatformPurchase();
    purchase.CompleteCallback(false, "FAILED_DEFAULT", {});
    EXPECT_EQ(log.Count("SteamItemPurchase::CompleteCallback (failure"), 1u);
    purchase.CompleteCallback(true, "", {});
    purchase.CompleteCallback(false, "CANCELLED", {});
    EXPECT_EQ(log.Count("SteamItemPurchase::CompleteCallback (failure"), 1u);
    EXPECT_EQ(log.Count("SteamItemPurchase::CompleteCallback (success, ) empty"), 1u);
}

}  // namespace
}  // namespace invtest

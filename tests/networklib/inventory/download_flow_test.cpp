// The item-list download on the fake item service: its requests in order, its progress, its
// cancelling and the offline copy of the item list.
#include <algorithm>

#include "inventory_fixture.h"
#include "support/flavour_scope.h"

namespace invtest {
namespace {

// The item list of these tests and what it is cached as.
constexpr const char* kAnswer =
    R"({"Error": false, "UserID": "QU_hero", "InventoryStateToken": "state-1", "EventHash": "ev-1", )"
    R"("Items": [{"ItemID": 11, "ItemType": "hat", "Context": 1, "Modified": 3}], "CurrencyMap": {"SKEINS": 12}})";
// kAnswer with the offline user id inserted before its last brace; all other bytes are the same.
// The tests compare the written file with this text exactly.
constexpr const char* kCached =
    R"({"Error": false, "UserID": "QU_hero", "InventoryStateToken": "state-1", "EventHash": "ev-1", )"
    R"("Items": [{"ItemID": 11, "ItemType": "hat", "Context": 1, "Modified": 3}], "CurrencyMap": {"SKEINS": 12})"
    R"(,"OfflineUserID":"OU_76561198000000077"})";
// The content of the check file that belongs to kCached. It fits that exact text, so a change to
// kAnswer or kCached needs a new value here, or the cache is no longer accepted.
constexpr const char* kCachedCheck = "217824539";
// Its hash 88 differs from the 77 that a test puts into the old cache, and its single IAP
// definition is what the tests count.
constexpr const char* kPricing =
    R"({"Error": false, "Unchanged": false, "PricingHash": 88, "IAPDefs": [{"ItemType": "cape", "Currency": "USD", "Cents": 199}], "BarterDefs": {"hat": {"Buy": 30, "Sell": 6}}})";

class InventoryDownload : public InventoryTest {
protected:
    // The status step asks for the level of this event, so one has to be active.
    InventoryDownload() { network.activeEvent = "festival_winter"; }

    // Every step answered as the service would when all goes well, GetAllItems with the answer.
    void AnswerAll(const std::string& allItems) {
        // The endpoints stand in the order in which the download asks them. A test that wants
        // another end changes the last reply or scripts fewer steps.
        Answers(
            {{"/clientitems/GLR/ValidateSignature", {Reply(R"({"Error": false, "IsValid": true})")}},
             {"/iap/GLR/GetPricingInfo", {Reply(kPricing)}},
             {"/gameevents/GLR/GetStatus",
              {Reply(R"({"KU": "k", "Experience": 120, "Level": 3, "UnlockedAchievements": []})")}},
             {"/clientitems/GLR/DailyGift", {Reply(R"({"Error": false, "GiftReceived": true, "ItemType": "cape"})")}},
             {"/gameevents/Gloamreach/KeyValuesGetMulti", {Reply(R"({"Events": {}})")}},
             {"/clientitems/GLR/GetAllItems", {allItems}}});
    }
    // Runs the download to its end; the progress values it went through.
    std::vector<int32_t> Download() {
        // Paths and BodyOf then see the requests of this run alone.
        webtest::Service().ClearRequests();
        inventory->StartGetAllItems();
        // The first value is read right after the start, before any answer can have been handled,
        // so it is the 1 that the lists begin with.
        std::vector<int32_t> seen{inventory->GetProgress()};
        EXPECT_TRUE(Pump([&] {
            // Sampled once per turn of the pump and noted when it has changed. A value that is set
            // and left again within one turn does not show up.
            if (inventory->GetProgress() != seen.back()) seen.push_back(inventory->GetProgress());
            return !inventory->IsDownloadingAllItems();
        }));
        return seen;
    }
    // The first request to the path. The text for a missing one differs from any body, so a failed
    // comparison shows that the step was left out and not that it was sent empty.
    std::string BodyOf(const std::string& path) const {
        for (const auto& request : webtest::Service().Requests())
            if (request.path == path) return request.body;
        return "(not sent)";
    }
};

TEST_F(InventoryDownload, StepsFollowEachOtherAndTheItemListIsCached) {
    // An older price list: its hash 77 must go out with the pricing request, and the file must
    // hold the new list afterwards.
    WriteClientFile("pricing_cache", R"({"Error": false, "Unchanged": false, "PricingHash": 77, "IAPDefs": []})");
    // The link and the signature come before the start, because the first step sends the signature
    // with the digest of the dataset.
    inventory->AddSkinLinkInput("cape", "scarf");
    inventory->ValidateWithSignature("sig-1");
    AnswerAll(Reply(kAnswer));
    // The end is 0 again, as before a download, so progress alone does not tell success from
    // failure; HasDownloaded does.
    EXPECT_EQ(Download(), (std::vector<int32_t>{1, 2, 4, 6, 7, 0}));

    EXPECT_EQ(Paths(), (std::vector<std::string>{"/clientitems/GLR/ValidateSignature", "/iap/GLR/GetPricingInfo",
                                                 "/gameevents/GLR/GetStatus", "/clientitems/GLR/DailyGift",
                                                 "/gameevents/Gloamreach/KeyValuesGetMulti",
                                                 "/clientitems/GLR/GetAllItems"}));
    // The digest is read after the run, which works because an accepted dataset keeps it; a
    // refused one is cleared.
    EXPECT_EQ(BodyOf("/clientitems/GLR/ValidateSignature"), R"({"Version": "1", "Signature": "sig-1", "Digest": ")" +
                                                                inventory->GetSkinsDataset().GetDigest() + "\"}");
    EXPECT_EQ(BodyOf("/iap/GLR/GetPricingInfo"), R"({"ClientToken": "token-hero", "PricingHash": 77})");
    EXPECT_EQ(BodyOf("/gameevents/GLR/GetStatus"), R"({"Token": "token-hero", "Event": "festival_winter"})");
    EXPECT_EQ(BodyOf("/clientitems/GLR/DailyGift"), R"({"ClientToken": "token-hero"})");
    // No inventory cache exists yet, so both tokens are empty and the service sends the full list.
    EXPECT_EQ(
        BodyOf("/clientitems/GLR/GetAllItems"),
        R"({"ClientToken": "token-hero", "InventoryStateToken": "", "EventHash": "", "CheckTwitchEntitlements": true})");
    for (const auto& request : webtest::Service().Requests()) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.Header("content-type"), "application/json");
    }

    EXPECT_TRUE(inventory->GetSkinsDataset().IsAccepted());
    EXPECT_TRUE(inventory->HasDownloaded());
    EXPECT_EQ(Listed(), std::vector<std::string>{"hat:1"});
    EXPECT_EQ(inventory->GetCurrencyAmount(), 12);
    EXPECT_EQ(inventory->GetEventLevel(Type("festival_winter")), 3);
    // The type from the DailyGift answer is handed on to the script side.
    EXPECT_EQ(network.scriptCalls, (std::vector<std::pair<std::string, std::string>>{{"SetDailyGiftItem", "cape"}}));
    EXPECT_EQ(purchases.GetIAPDefinitions().size(), 1u);
    // The pricing answer is stored as it came, unlike the item list, which gains the offline user
    // id.
    EXPECT_EQ(ClientFile("pricing_cache"), kPricing);
    EXPECT_EQ(ClientFile("inventory_cache_prod"), kCached);
    EXPECT_EQ(ClientFile("inventory_cache_prod_sig"), kCachedCheck);
    EXPECT_TRUE(log.Contains("saved inventory_cache_prod"));
    EXPECT_TRUE(log.Contains("saved inventory_cache_prod_sig"));
}

TEST_F(InventoryDownload, TheNextDownloadSendsTheCachedTokenAndTakesTheCacheWhenUnchanged) {
    // The file and its check value are both in place, so the tokens state-1 and ev-1 inside it may
    // be sent.
    WriteClientFile("inventory_cache_prod", kCached);
    WriteClientFile("inventory_cache_prod_sig", kCachedCheck);
    // This answer has no items at all; the hat listed below can only come from the cached file.
    AnswerAll(Reply(R"({"Error": false, "Unchanged": true})"));
    EXPECT_EQ(Download(), (std::vector<int32_t>{1, 2, 4, 6, 7, 0}));
    EXPECT_EQ(
        BodyOf("/clientitems/GLR/GetAllItems"),
        R"({"ClientToken": "token-hero", "InventoryStateToken": "state-1", "EventHash": "ev-1", "CheckTwitchEntitlements": true})");
    EXPECT_TRUE(log.Contains("using inventory state token from cached file"));
    EXPECT_TRUE(log.Contains("loaded and processing items inventory_cache_prod"));
    EXPECT_TRUE(inventory->HasDownloaded());
    EXPECT_EQ(Listed(), std::vector<std::string>{"hat:1"});
    EXPECT_EQ(ClientFile("inventory_cache_prod"), kCached);  // not written again

    // An accepted dataset is not checked again: the next download starts with the prices.
    webtest::Service().ClearRequests();
    EXPECT_EQ(Download(), (std::vector<int32_t>{1, 2, 4, 6, 7, 0}));
    EXPECT_EQ(Paths().front(), "/iap/GLR/GetPricingInfo");
}

TEST_F(InventoryDownload, ACacheThatFailsItsChecksSendsEmptyTokens) {
    struct Case {
        const char* name;
        std::string cached;
        std::string check;
        std::string user;
    } cases[] = {
        {"edited", std::string(kCached).replace(std::string(kCached).find("hat"), 3, "cap"), kCachedCheck, kUser},
        {"no check file", kCached, "", kUser},
        {"another user", kCached, kCachedCheck, "QU_scout"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Only the user changes. The token stays, so the request expected below is the same for
        // all three cases.
        GetAccountClient().SetLoggedIn(test.user, kToken);
        WriteClientFile("inventory_cache_prod", test.cached);
        if (test.check.empty())
            std::filesystem::remove(PersistentStorage::GetClientSavePath() + "inventory_cache_prod_sig");
        else
            WriteClientFile("inventory_cache_prod_sig", test.check);
        // A failed status keeps this round's answer from being taken as a new item list.
        AnswerAll(Reply("{}", 500));
        Download();
        EXPECT_EQ(
            BodyOf("/clientitems/GLR/GetAllItems"),
            R"({"ClientToken": "token-hero", "InventoryStateToken": "", "EventHash": "", "CheckTwitchEntitlements": true})");
    }
}

TEST_F(InventoryDownload, UnchangedWithoutACacheLeavesTheInventoryEmpty) {
    AnswerAll(Reply(R"({"Error": false, "Unchanged": true})"));
    Download();
    EXPECT_EQ(log.Count("could not load inventory_cache_prod"), 2u);  // before the request and after it
    // The answer itself was a success, but with neither items nor a cache to take them from it
    // does not count as a download.
    EXPECT_FALSE(inventory->HasDownloaded());
    EXPECT_TRUE(inventory->GetItems().empty());
}

TEST_F(InventoryDownload, AnAnswerThatDoesNotCountLeavesTheCacheAsItWas) {
    WriteClientFile("inventory_cache_prod", "kept");
    WriteClientFile("inventory_cache_prod_sig", "1");
    // A good body with a bad status, an error flag with a good status, and a body that is not
    // JSON.
    for (const std::string& failing :
         {Reply(kAnswer, 500), Reply(R"({"Error": true, "UserID": "QU_hero"})"), Reply("not json")}) {
        AnswerAll(failing);
        Download();
        EXPECT_FALSE(inventory->HasDownloaded());
        // "kept" is no usable cache either, so it shows plainly whether anything was written.
        EXPECT_EQ(ClientFile("inventory_cache_prod"), "kept");
        EXPECT_EQ(ClientFile("inventory_cache_prod_sig"), "1");
    }
    // The retrying endpoint tries a failed status three times.
    AnswerAll(Reply(kAnswer, 500));
    Download();
    const std::vector<std::string> paths = Paths();
    // Counts the requests of one download: Download clears the record before it starts.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/clientitems/GLR/GetAllItems"), 3);
}

TEST_F(InventoryDownload, TheOfflineIdGoesBeforeTheLastBrace) {
    // Neither the inner brace nor the blank at the end may mislead it: the id goes before the
    // outer closing brace, and what follows that brace is kept.
    EXPECT_EQ(cInventoryManager::WithOfflineUserId(R"({"a": {"b": 1}} )", "OU_7"),
              R"({"a": {"b": 1},"OfflineUserID":"OU_7"} )");
    // Without a brace there is no place for the id, and the text comes back unchanged.
    EXPECT_EQ(cInventoryManager::WithOfflineUserId("no brace", "OU_7"), "no brace");
    EXPECT_EQ(cInventoryManager::WithOfflineUserId(R"({"a": 1})", "OU_\"7"), R"({"a": 1,"OfflineUserID":"OU_\"7"})");
}

TEST_F(InventoryDownload, ASecondStartIsRefusedWhileOneRuns) {
    AnswerAll(Reply(kAnswer));
    inventory->StartGetAllItems();
    // The first download has been started but not pumped, so it is surely still running.
    inventory->StartGetAllItems();
    EXPECT_TRUE(log.Contains("[Warning] Duplicate GetAllItems"));
    EXPECT_EQ(inventory->GetProgress(), 1);
    ASSERT_TRUE(Pump([&] { return !inventory->IsDownloadingAllItems(); }));
    const std::vector<std::string> paths = Paths();
    // The refused start must not send a second signature request, nor may it disturb the first,
    // which runs to its end.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/clientitems/GLR/ValidateSignature"), 1);
}

TEST_F(InventoryDownload, ACancelledDownloadIgnoresItsLateAnswers) {
    AnswerAll(Reply(kAnswer));
    // An item from before, to show that the list is empty after the cancelled download.
    inventory->AddItem(Item(5, "boots", 1));
    inventory->StartGetAllItems();
    // Progress 2 means that the prices are in and the status request is on its way, so there is an
    // answer left to come late.
    ASSERT_TRUE(Pump([&] { return inventory->GetProgress() == 2; }));
    ASSERT_EQ(purchases.GetIAPDefinitions().size(), 1u);  // from the pricing answer
    // Undoes what the download had already brought in: the price definitions go and the progress
    // returns to 0.
    inventory->CancelGetAllItems();
    EXPECT_TRUE(log.Contains("Cancelling Get All Items flow. Current progress at 2"));
    EXPECT_TRUE(purchases.GetIAPDefinitions().empty());
    EXPECT_EQ(inventory->GetProgress(), 0);
    EXPECT_FALSE(inventory->IsDownloadingAllItems());

    // Signature, prices and status. The third has to reach the service before its late answer can
    // be tested.
    ASSERT_TRUE(webtest::Service().WaitForRequests(3));
    PumpFor(std::chrono::milliseconds(300));  // the status answer arrives and is dropped
    // The daily gift would have been the fourth request; a dropped answer starts no further step.
    EXPECT_EQ(Paths().size(), 3u);
    // The late answer carried level 3, so 0 shows that it was not used.
    EXPECT_EQ(inventory->GetEventLevel(Type("festival_winter")), 0);
    EXPECT_EQ(inventory->GetProgress(), 0);
    EXPECT_TRUE(inventory->GetItems().empty());

    // A new download is not disturbed by answers of the old one.
    webtest::Service().ClearRequests();
    EXPECT_EQ(Download(), (std::vector<int32_t>{1, 2, 4, 6, 7, 0}));
    EXPECT_TRUE(inventory->HasDownloaded());
}

TEST_F(InventoryDownload, ARefusedSignatureClearsTheDatasetAndEndsTheDownload) {
    struct Case {
        std::string reply;
        std::string line;
    } cases[] = {
        {Reply("{}", 500), "Error retrieving validating skins data."},
        {R"({"status": 200, "body": "{", "delay_ms": 0})", "Communication error trying to validate skins data."},
        {Reply(R"({"Error": true, "IsValid": true})"), "Error validating skins signature"},
        {Reply(R"({"Error": false, "IsValid": false})"), "Skins signature was deemed to be invalid. Signature(sig-3)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        // Filled again in each round, because the refusal before has cleared the links, the emoji
        // and the digest.
        inventory->AddSkinLinkInput("cape", "scarf");
        inventory->AddEmoji("hat", "smile", ":-)");
        inventory->ValidateWithSignature("sig-3");
        Answers({{"/clientitems/GLR/ValidateSignature", {test.reply}}});
        // From the first step straight back to 0. No other endpoint is scripted, and the paths
        // below show that none is asked.
        EXPECT_EQ(Download(), (std::vector<int32_t>{1, 0}));
        EXPECT_TRUE(log.Contains(test.line));
        EXPECT_EQ(Paths(), std::vector<std::string>{"/clientitems/GLR/ValidateSignature"});
        EXPECT_FALSE(inventory->GetSkinsDataset().IsAccepted());
        EXPECT_EQ(inventory->GetSkinsDataset().GetDigest(), "");
        EXPECT_EQ(inventory->GetSkinsDataset().GetLinkCount(), 0u);
        EXPECT_TRUE(inventory->GetEmojiTable().GetEntries().empty());
        // Keeps a line of this round from satisfying the next one.
        log.Clear();
    }
}

// The dedicated server reads no answer of the signature check: its dataset is cleared, the
// download ends there, and the next one asks again; no price is ever asked for.
TEST_F(InventoryDownload, TheServerChecksTheSignatureEveryTimeAndStopsThere) {
    testsupport::FlavourScope server(ProcessFlavour::DedicatedServer);
    // The signature is answered as valid and the later steps would work too, so the early end
    // comes from the server flavour and not from a missing answer.
    AnswerAll(Reply(kAnswer));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // The round before has cleared the dataset, so the second has to fill it again to show
        // that it is cleared once more.
        inventory->AddSkinLinkInput("cape", "scarf");
        inventory->AddEmoji("hat", "smile", ":-)");
        inventory->ValidateWithSignature("sig-4");
        webtest::Service().ClearRequests();
        inventory->StartGetAllItems();
        inventory->StartGetAllItems();
        // The log is not cleared between the rounds, so the count grows by one in each.
        EXPECT_EQ(log.Count("[Warning] Duplicate GetAllItems"), static_cast<size_t>(round));
        EXPECT_EQ(inventory->GetProgress(), 1);
        ASSERT_TRUE(Pump([&] { return !inventory->IsDownloadingAllItems(); }));
        EXPECT_EQ(inventory->GetProgress(), 0);
        // Asked in both rounds: the first leaves the dataset unaccepted, so the second cannot skip
        // the check as an accepted one would.
        EXPECT_EQ(Paths(), std::vector<std::string>{"/clientitems/GLR/ValidateSignature"});
        EXPECT_FALSE(inventory->GetSkinsDataset().IsAccepted());
        EXPECT_EQ(inventory->GetSkinsDataset().GetLinkCount(), 0u);
        EXPECT_TRUE(inventory->GetEmojiTable().GetEntries().empty());
        EXPECT_TRUE(purchases.GetIAPDefinitions().empty());
    }
    // Neither verdict on the signature is logged, which fits an answer that is not read.
    EXPECT_FALSE(log.Contains("Skins signature"));
}

TEST_F(InventoryDownload, TheOfflineCacheLoadsForItsOwnOfflineUserOnly) {
    network.online = false;
    // No check file is written here: the offline load goes by the offline user id inside the file.
    WriteClientFile("inventory_cache_prod", kCached);
    inventory->ForceLoadOfflineCache();
    EXPECT_TRUE(inventory->HasDownloaded());
    EXPECT_EQ(Listed(), std::vector<std::string>{"hat:1"});

    // A fresh manager, since the first already holds the hat and counts as downloaded.
    auto other = std::make_unique<cInventoryManager>();
    // The same items and the same UserID with another offline id, so that id alone makes the
    // difference.
    WriteClientFile("inventory_cache_prod", cInventoryManager::WithOfflineUserId(kAnswer, "OU_1"));
    other->ForceLoadOfflineCache();
    EXPECT_FALSE(other->HasDownloaded());
    EXPECT_TRUE(other->GetItems().empty());
}

}  // namespace
}  // namespace invtest

// The account's key-value stores on the fake item service: single writes one at a time per store,
// writes kept in the signed pending file while logged out and uploaded by the next download, and
// the stores rebuilt from their caches and the service's news.
#include <cstring>

#include "inventory_fixture.h"

namespace invtest {
namespace {

// A single write goes to the first path, the pending values of all events go up together through
// the second, and the third fetches the stores' news.
constexpr const char* kSet = "/gameevents/Gloamreach/KeyValuesSet";
constexpr const char* kSetMulti = "/gameevents/Gloamreach/KeyValuesSetMulti";
constexpr const char* kGetMulti = "/gameevents/Gloamreach/KeyValuesGetMulti";
// The signature lives in a file of its own and covers the pending text together with the account's
// offline id, so both files have to be written and erased as a pair.
constexpr const char* kPending = "pending_keyvalues_prod";
constexpr const char* kPendingSig = "pending_keyvalues_prod_sig";

using Store = cInventoryManager::KeyValueStore;

class KeyValues : public InventoryTest {
protected:
    // Keys have to be registered before SetUp accepts the skins, because from then on the
    // registrations are frozen and a write to a new key is refused.
    KeyValues() {
        inventory->MarkKeyUnlocked("recipe");
        inventory->MarkKeyUnlocked("perk");
    }
    void SetUp() override { AcceptSkins(); }

    // Filters the recorded requests by path. A body therefore keeps its place relative to the
    // others of the same path, but not to requests for other paths.
    std::vector<std::string> BodiesOf(const std::string& path) const {
        std::vector<std::string> bodies;
        for (const auto& request : webtest::Service().Requests())
            if (request.path == path) bodies.push_back(request.body);
        return bodies;
    }
    // Writes a pending file with its signature for the account.
    void WritePending(const std::string& text, const std::string& offlineId = kOfflineUser) {
        WriteClientFile(kPending, text);
        // The signature is stored as decimal text. A test passes another offlineId to get a file
        // that is whole and consistent but signed for a different account.
        WriteClientFile(kPendingSig, std::to_string(cInventoryManager::PendingKeyValuesSignature(text, offlineId)));
    }
    // The download to its end with these key-value answers; the item list answers empty.
    void Download(std::map<std::string, std::vector<std::string>> answers) {
        // The item list is the last step of the download, so it needs an answer in all of these
        // tests.
        answers["/clientitems/GLR/GetAllItems"] = {Reply(ItemListAnswer("[]"))};
        Answers(answers);
        // Paths and BodiesOf then show this download alone, even when a test runs several in a
        // row.
        webtest::Service().ClearRequests();
        inventory->StartGetAllItems();
        ASSERT_TRUE(Pump([&] { return !inventory->IsDownloadingAllItems(); }));
    }
    const std::map<std::string, std::string>& Values(Store store) const { return inventory->GetStoreValues(store); }

    // The OfflineID in the text has to match the fixture's account, since it is checked separately
    // from the signature.
    const std::string kPendingText =
        R"({"OfflineID": "OU_76561198000000077", "Events": {"COOKBOOK": {"recipe": "stew"}, "GENERIC_KV": {"perk": "7"}}})";
};

// The limit of 2048 bytes is inclusive: 2048 is written and 2049 is refused. Both refusals happen
// before anything is sent, so the three attempts lead to one request.
TEST_F(KeyValues, AValueIsCheckedBeforeItIsWritten) {
    struct Case {
        const char* name;
        const char* key;
        size_t length;
        const char* line;
    };
    Answers({{kSet, {Reply("{}")}}});
    const Case cases[] = {
        {"unregistered key", "nope", 1, "ERROR: Unsupported Storage key nope"},
        {"2049 bytes", "recipe", 2049, "ERROR: Value for Key recipe is too long. Received 2049 of a max 2048"},
        {"2048 bytes", "recipe", 2048, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inventory->SetCookBookValue(c.key, std::string(c.length, 'v'));
        if (c.line) { EXPECT_TRUE(log.Contains(c.line)); }
        // An accepted value can be read back at once, before the service has answered. A refused
        // one leaves no entry for its key.
        EXPECT_EQ(Values(cInventoryManager::kCookBook).count(c.key), c.line ? 0u : 1u);
    }
    ASSERT_TRUE(Pump([&] { return webtest::Service().Requests().size() == 1; }));
    EXPECT_EQ(Paths(), std::vector<std::string>{kSet});
}

TEST_F(KeyValues, OneWritePerStoreIsOnTheWireTheRestWaitInOrder) {
    // The service fails every write: each queued one goes out all the same.
    Answers({{kSet, {Reply("{}", 500)}}});
    inventory->SetCookBookValue("recipe", "stew");
    inventory->SetCookBookValue("perk", "fast");  // a key of any store's registration
    inventory->SetSkillTreeValue("perk", "tall");
    // The second cookbook value is not visible yet: a queued write enters the store only when its
    // turn comes. The skill tree has its own queue and is not held up by the cookbook's.
    EXPECT_EQ(Values(cInventoryManager::kCookBook), (std::map<std::string, std::string>{{"recipe", "stew"}}));
    EXPECT_EQ(Values(cInventoryManager::kSkillTree).at("perk"), "tall");
    // Seven answers with the client's retry pauses between them: a bound wider than the usual one,
    // for slow sanitizer runs on a busy machine.
    constexpr std::chrono::seconds kRetriesBound{60};
    ASSERT_TRUE(webtest::PumpUntil([] { GetHttpClient().Update(); },
                                   [&] { return Values(cInventoryManager::kCookBook).count("perk") != 0; },
                                   kRetriesBound));
    // Three attempts of each failed write; the queue sends its next write as it hears the last
    // answer, so the client is pumped until all are on the wire.
    ASSERT_TRUE(webtest::PumpUntil([] { GetHttpClient().Update(); },
                                   [] { return webtest::Service().Requests().size() >= 2 * 3 + 1; }, kRetriesBound));
    // At least seven requests are in by now: three attempts for each of the two cookbook writes
    // and one for the skill tree.
    const std::vector<std::string> bodies = BodiesOf(kSet);
    EXPECT_EQ(bodies.front(), R"({"Token": "token-hero", "Event": "COOKBOOK", "Key": "recipe", "Value": "stew"})");
    // Searched for rather than taken by position, since the skill tree's write and the retries use
    // the same path and can lie in between.
    EXPECT_NE(std::find(bodies.begin(), bodies.end(),
                        R"({"Token": "token-hero", "Event": "COOKBOOK", "Key": "perk", "Value": "fast"})"),
              bodies.end());
}

// While logged out the value goes to the pending file instead of the store, and nothing is sent.
// The file records the offline id, so that a later login can tell whose values they are.
TEST_F(KeyValues, AValueSetWhileLoggedOutWaitsInTheSignedPendingFile) {
    GetAccountClient().SetLoggedIn(kUser, "");
    inventory->SetGenericKVValue("perk", "7");
    EXPECT_TRUE(log.Contains("Key-Value key perk is pending to be synchronised to the server during next login."));
    // Reading the store gives no hint of the pending value until a later download has uploaded it
    // and fetched the news.
    EXPECT_TRUE(Values(cInventoryManager::kGenericKV).empty());
    const std::string text = ClientFile(kPending);
    EXPECT_EQ(text, R"({"OfflineID": "OU_76561198000000077", "Events": {"GENERIC_KV": {"perk": "7"}}})");
    // The signature is taken over the exact bytes of the file, so any change in how the text is
    // written out, even in its spacing, changes it too.
    EXPECT_EQ(ClientFile(kPendingSig), std::to_string(cInventoryManager::PendingKeyValuesSignature(text, kOfflineUser)));
    EXPECT_GE(cInventoryManager::PendingKeyValuesSignature(text, kOfflineUser), 0);
    // A short wait, so that a request sent by mistake would have arrived before the check for
    // none.
    PumpFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(webtest::Service().Requests().empty());
}

// The upload comes before the fetch of the stores, so the news that is read afterwards can already
// contain the pending values. The whole order of the download's steps is checked here and has to
// be kept.
TEST_F(KeyValues, TheDownloadUploadsPendingValuesAndKeepsOnlyTheFailedEvents) {
    WritePending(kPendingText);
    Download({{kSetMulti, {Reply(R"({"FailedEvents": ["GENERIC_KV"]})")}}, {kGetMulti, {Reply(R"({"Events": {}})")}}});
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/iap/GLR/GetPricingInfo", "/clientitems/GLR/DailyGift", kSetMulti,
                                                 kGetMulti, "/clientitems/GLR/GetAllItems"}));
    // The upload carries the session token in place of the OfflineID; the Events object is the
    // same as in the file.
    EXPECT_EQ(BodiesOf(kSetMulti).at(0),
              R"({"Token": "token-hero", "Events": {"COOKBOOK": {"recipe": "stew"}, "GENERIC_KV": {"perk": "7"}}})");
    // The service named GENERIC_KV as failed, so COOKBOOK counts as stored and is dropped. What is
    // left is held in memory and also written back to the file for the next download.
    EXPECT_EQ(inventory->GetPendingKeyValues(),
              (cInventoryManager::PendingKeyValues{{"GENERIC_KV", {{"perk", "7"}}}}));
    EXPECT_EQ(ClientFile(kPending), R"({"OfflineID": "OU_76561198000000077", "Events": {"GENERIC_KV": {"perk": "7"}}})");

    // An answer without failed events empties the pending values and erases the files.
    Download({{kSetMulti, {Reply("{}")}}, {kGetMulti, {Reply(R"({"Events": {}})")}}});
    EXPECT_TRUE(inventory->GetPendingKeyValues().empty());
    EXPECT_FALSE(HasClientFile(kPending));
    EXPECT_FALSE(HasClientFile(kPendingSig));
}

// The checks run one after the other: first the signature, then the JSON, the offline id and the
// shape of Events. A wrong signature is passed over without an expected log line, while the later
// failures have one. In none of the cases is anything uploaded or the file touched.
TEST_F(KeyValues, APendingFileThatIsNotTheAccountsIsIgnoredAndKept) {
    struct Case {
        const char* name;
        std::function<void()> write;
        const char* line;
    };
    const Case cases[] = {
        {"edited",
         [&] {
             WritePending(kPendingText);
             std::string edited = kPendingText;
             // One changed byte, "stew" to "Stew", leaves valid JSON that no longer fits the
             // signature written a moment before.
             edited[edited.find("stew")] = 'S';
             WriteClientFile(kPending, edited);
         },
         nullptr},
        {"another account", [&] { WritePending(kPendingText, "OU_1"); }, nullptr},
        {"signed for us, naming another",
         [&] {
             std::string text = kPendingText;
             text.replace(text.find(kOfflineUser), strlen(kOfflineUser), "OU_1");
             // Signed again with the account's own id, so the signature fits and the mismatch is
             // found only in the OfflineID inside.
             WritePending(text);
         },
         "OfflineID mismatch (OU_1)v(OU_76561198000000077)."},
        {"not JSON", [&] { WritePending("stew"); }, "Failed to parse pending KVs JSON."},
        {"events not an object", [&] { WritePending(R"({"OfflineID": "OU_76561198000000077", "Events": 4})"); },
         "PendingKVs is malformed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        c.write();
        // Read back before the download, so that the check below also notices a file that was
        // rewritten in place.
        const std::string written = ClientFile(kPending);
        Download({{kGetMulti, {Reply(R"({"Events": {}})")}}});
        EXPECT_TRUE(BodiesOf(kSetMulti).empty());
        EXPECT_EQ(ClientFile(kPending), written);
        if (c.line) { EXPECT_TRUE(log.Contains(c.line)); }
    }
}

// Two ways to have nothing to upload. A file whose single key is unregistered is kept as it is,
// while a valid file with an empty Events object is erased. In both cases the upload request is
// left out and the download has to reach its last step by itself.
TEST_F(KeyValues, TheDownloadGoesOnWhenNoPendingEntrySurvivesTheChecks) {
    const std::string text = R"({"OfflineID": "OU_76561198000000077", "Events": {"COOKBOOK": {"unknown": "x"}}})";
    WritePending(text);
    Download({{kGetMulti, {Reply(R"({"Events": {}})")}}});
    EXPECT_TRUE(log.Contains("ERROR: Unsupported Storage Multi key unknown"));
    EXPECT_EQ(Paths().back(), "/clientitems/GLR/GetAllItems");
    EXPECT_TRUE(BodiesOf(kSetMulti).empty());
    EXPECT_EQ(ClientFile(kPending), text);

    // Valid but empty: the files go.
    WritePending(R"({"OfflineID": "OU_76561198000000077", "Events": {}})");
    Download({{kGetMulti, {Reply(R"({"Events": {}})")}}});
    EXPECT_TRUE(log.Contains("PendingKVs is empty, attempting file cleanup."));
    EXPECT_FALSE(HasClientFile(kPending));
}

// A cached store tells the service its revision, and the service answers either that it is
// unchanged or with new values. Here the cookbook comes from its cache at revision 3, and the
// generic store, which has none, is filled from the news at revision 9.
TEST_F(KeyValues, StoresAreRebuiltFromTheirCachesAndTheServicesNews) {
    const std::string cookbook =
        R"({"Events": {"COOKBOOK": {"Unchanged": false, "Revision": 3, "KeyValues": {"recipe": "stew"}}}})";
    WriteClientFile("keyvalue_cookbook_prod", cookbook);
    const std::string news = R"({"Events": {"COOKBOOK": {"Unchanged": true},
        "GENERIC_KV": {"Revision": 9, "KeyValues": {"perk": "7", "count": 5}}}})";
    Download({{kGetMulti, {Reply(news)}}});
    // Stores without a cache ask with revision 0. The four stores are listed in a fixed order.
    EXPECT_EQ(BodiesOf(kGetMulti).at(0),
              R"({"Token": "token-hero", "Events": [{"Event": "COOKBOOK", "Revision": 3}, {"Event": "PLANTREGISTRY", "Revision": 0}, )"
              R"({"Event": "GENERIC_KV", "Revision": 0}, {"Event": "SKILLTREE", "Revision": 0}]})");
    EXPECT_EQ(Values(cInventoryManager::kCookBook).at("recipe"), "stew");
    EXPECT_EQ(inventory->GetStoreRevision(cInventoryManager::kCookBook), 3);
    // An event marked Unchanged leaves both the values and the cache file as they were.
    EXPECT_EQ(ClientFile("keyvalue_cookbook_prod"), cookbook);
    // The entry "count" is the number 5 and not text, so it is left out; "perk" beside it is still
    // taken.
    EXPECT_EQ(Values(cInventoryManager::kGenericKV), (std::map<std::string, std::string>{{"perk", "7"}}));
    EXPECT_EQ(inventory->GetStoreRevision(cInventoryManager::kGenericKV), 9);
    // The cache holds the whole answer with all its events, not just this store's part.
    EXPECT_EQ(ClientFile("keyvalue_generic_prod"), news);
    // The news did not mention the skill tree, so no cache is written for it.
    EXPECT_FALSE(HasClientFile("keyvalue_skilltree_prod"));

    EXPECT_FALSE(inventory->ProcessStorageData(R"({"Error": "down", "Events": {}})", cInventoryManager::kCookBook));
    EXPECT_TRUE(log.Contains("ProcessStorageData error in json:"));
    EXPECT_TRUE(log.Contains("down"));
    // An Error of any kind fails the call, but its text can be logged only when it is a string;
    // the number 5 gets a line of its own.
    EXPECT_FALSE(inventory->ProcessStorageData(R"({"Error": 5})", cInventoryManager::kCookBook));
    EXPECT_TRUE(log.Contains("non string error?"));
}

// The registered keys are part of the dataset's digest. A key added after acceptance must not
// count, and the write to it is refused like one to an unknown key.
TEST_F(KeyValues, KeysAreFrozenWithTheAcceptedDataset) {
    inventory->MarkKeyUnlocked("late");
    inventory->SetCookBookValue("late", "x");
    EXPECT_TRUE(log.Contains("ERROR: Unsupported Storage key late"));

    // This manager has not accepted a dataset, so the same registration still takes effect and
    // shows in the digest.
    cInventoryManager fresh;
    const std::string before = fresh.GetSkinsDataset().GetDigest();
    fresh.MarkKeyUnlocked("late");
    EXPECT_NE(fresh.GetSkinsDataset().GetDigest(), before);
}

}  // namespace
}  // namespace invtest

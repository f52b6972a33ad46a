// The dedicated server's own mod download over the store stand-in's game server: what it names,
// what it asks, what it downloads and unpacks, and how it ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "networklib/workshop_fixture.h"
#include "systemlib/servermodworkshop.h"

namespace {

using namespace workshoptest;

// Runs the dedicated server's mod download against a local game server and checks the log, the
// folders and the queries it leaves. A test writes the store's settings, starts the game server,
// makes a workshop with Workshop() and names mods or collections, and only then calls
// DownloadServerMods, whose results are checked as soon as it returns. The sleep and finish hooks
// write into the fixture, so waits cost no real time and both waits and endings can be counted.
// The version check instead returns at once and gets its answer from a later RunCallbacks.
class ServerWorkshopTest : public GameServerWorld {
protected:
    // A download over the game server that sleeps without waiting and counts its finishes.
    std::unique_ptr<ServerModWorkshop> Workshop() {
        auto workshop = std::make_unique<ServerModWorkshop>(&server);
        // The hooks hold the fixture's address. That holds because the workshop is local to a test
        // body and is gone before the fixture and its members are.
        workshop->SetSleep([this](uint32_t ms) { sleeps.push_back(ms); });
        workshop->SetFinish([this] { ++finished; });
        return workshop;
    }

    // The milliseconds of each requested wait, in order. The size tells how many times the
    // download waited.
    std::vector<uint32_t> sleeps;
    int finished = 0;
};

TEST_F(ServerWorkshopTest, ItemsAreNamedByIdOrModNameAndCollectionsById) {
    Settings("");
    StartGameServer();
    auto workshop = Workshop();
    // The first two name the same id. The next three hold no number, and the last has twenty
    // digits, more than the 18446744073709551615 that a uint64_t can hold, so it is dropped and
    // not wrapped to some other id.
    for (const char* mod : {"123", "workshop-123", "abc", "workshop-abc", "", "99999999999999999999"})
        workshop->ServerModSetup(mod);
    // The id appears twice because naming does not remove duplicates.
    EXPECT_EQ(workshop->GetItems(), (std::vector<uint64_t>{123, 123}));
    for (const char* collection : {"55", "workshop-55", "x"}) workshop->ServerModCollectionSetup(collection);
    EXPECT_EQ(workshop->GetCollections(), std::vector<uint64_t>{55});
}

TEST_F(ServerWorkshopTest, NothingNamedFinishesAtOnceAndASecondDownloadDoesNothing) {
    Settings("");
    StartGameServer();
    auto workshop = Workshop();
    workshop->DownloadServerMods();
    EXPECT_TRUE(workshop->IsDone());
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(sleeps.empty());
    // The list is looked at only after both calls, so the test fixes the outcome, an empty list,
    // and not which of the two calls drops the item.
    workshop->ServerModSetup("123");
    workshop->DownloadServerMods();
    EXPECT_TRUE(workshop->GetItems().empty()) << "done is final";
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(server.GetUGC()->GetSentQueries().empty());
}

TEST_F(ServerWorkshopTest, ItemsTheServerHasAreKeptTheOthersDownloadedAndUnpacked) {
    // Each item takes a path of its own: 123 matches the installed version, 124 gets a scripted
    // download result and must still be unpacked after a retry, 125 is installed by the store
    // itself, and 126 is banned.
    Settings(LegacyItem(123, "one two three", "tags = version:1.0\n") +
             LegacyItem(124, "new", "tags = version:2.0\ndownload_results = 33\n") + CurrentItem(125) +
             "[ITEM.126]\nbanned = true\n");
    // Gives the run something to delete. Without this folder the line about 1 pending deletion
    // would have no cause.
    Write("mods/workshop-125/modmain.lua", "an old unpacked copy");
    StartGameServer();
    auto workshop = Workshop();
    // Answers for the mods already installed. For 123 it returns 1.0, equal to the store's version
    // tag, so that item is kept. The empty answer for the others means no installed version, so
    // they are fetched.
    workshop->SetModVersionQuery([](const std::string& folder, const std::string& key) {
        EXPECT_EQ(key, "use_existing_mod_info");
        return folder == "workshop-123" ? std::string("1.0") : std::string();
    });
    for (const char* mod : {"123", "124", "125", "126"}) workshop->ServerModSetup(mod);
    workshop->DownloadServerMods();
    EXPECT_TRUE(workshop->IsDone());
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(log.Contains("[Workshop] ModQuery queued to download IDs: 124 125"));
    EXPECT_TRUE(log.Contains("[Workshop] ModQuery already have IDs: {1.0,123}"));
    EXPECT_TRUE(log.Contains("[Workshop] ModQuery skipping a banned mod with ID: 126"));
    EXPECT_TRUE(log.Contains("[Workshop] ODPF failed to get a lock, retrying"));
    // The version query only claimed that 123 was installed, and no folder was ever written. One
    // found here would mean the item had been downloaded after all.
    EXPECT_FALSE(Exists("mods/workshop-123"));
    EXPECT_EQ(Read("mods/workshop-124/modmain.lua"), "new");
    EXPECT_FALSE(Exists("cached_mods")) << "the server keeps no download cache";
    // The store installs 125 itself: the unpacked copy goes.
    EXPECT_FALSE(Exists("mods/workshop-125"));
    // The path starts with the folder given to the game server as its workshop, and the text is
    // what CurrentItem wrote to the source folder.
    EXPECT_EQ(Read("ugc" + kContent + "/125/modmain.lua"), "current 125");
    EXPECT_TRUE(log.Contains("[Workshop] ItemQuery deleting 1 pending mods marked to delete"));
    EXPECT_LT(sleeps.size(), 10u) << "it ended when the last download arrived";
    EXPECT_EQ(server.GetUGC()->GetOpenQueryCount(), 0u);
}

TEST_F(ServerWorkshopTest, ACollectionsChildrenAreFetched) {
    // Only 500 has children. 600 is a plain item named as a collection, and it must be logged
    // without keeping the children of 500 from being fetched.
    Settings("[ITEM.500]\ntitle = Pack\nchildren = 501, 502, 503\n" + LegacyItem(501, "a") + LegacyItem(502, "b") +
             LegacyItem(503, "c") + "[ITEM.600]\ntitle = Not a collection\n");
    StartGameServer();
    auto workshop = Workshop();
    workshop->ServerModCollectionSetup("500");
    workshop->ServerModCollectionSetup("600");
    workshop->DownloadServerMods();
    EXPECT_TRUE(log.Contains("[Workshop] CollectionQuery queued IDs: 501 502 503"));
    // The index counts from zero, so 600, named second, is at index 1.
    EXPECT_TRUE(log.Contains(
        "[Workshop] CollectionQuery found a non-collection item in the list at index: 1, of type: 0, of ID: 600"));
    for (const char* mod : {"workshop-501", "workshop-502", "workshop-503"})
        EXPECT_TRUE(Exists(std::string("mods/") + mod + "/modmain.lua")) << mod;
    EXPECT_TRUE(workshop->IsDone());
}

TEST_F(ServerWorkshopTest, HundredAndTwentyItemsAreAskedInPagesOfFifty) {
    Settings("");
    StartGameServer();
    auto workshop = Workshop();
    // None of these ids has a section in the settings. The test needs only the sizes of the
    // queries, and the run still has to finish with nothing to download.
    for (int id = 1; id <= 120; ++id) workshop->ServerModSetup(std::to_string(id));
    workshop->DownloadServerMods();
    EXPECT_EQ(DetailsQuerySizes(*server.GetUGC()), (std::vector<size_t>{50, 50, 20}));
    // The log counts pages from zero: page 2 is the third and holds 120 - 2 * 50 = 20 ids.
    EXPECT_TRUE(log.Contains("[Workshop] Item query page 2, size: 20, total size: 120"));
    EXPECT_TRUE(log.Contains("[Workshop] ItemQuery finished downloading everything"));
}

TEST_F(ServerWorkshopTest, ASilentStoreEndsAtTheWatchdog) {
    Settings(LegacyItem(123, "x"));
    StartGameServer();
    server.RunCallbacks();  // logged on
    // No query is answered from here on, so the watchdog is what has to end the download.
    server.GetUGC()->SetAnswering(false);
    auto workshop = Workshop();
    workshop->ServerModSetup("123");
    workshop->DownloadServerMods();
    EXPECT_EQ(finished, 1);
    // The limit is passed, not just reached, before the download gives up: a limit of 3 would give
    // 4 recorded sleeps.
    EXPECT_EQ(sleeps.size(), ServerModWorkshop::kWatchdogLimit + 1u);
    EXPECT_EQ(sleeps.back(), ServerModWorkshop::kWatchdogStepMs);
    EXPECT_FALSE(Exists("mods/workshop-123"));
}

TEST_F(ServerWorkshopTest, TheVersionCheckRunsOnceAtATime) {
    Settings("[ITEM.4]\ntags = version:2.0\n");
    StartGameServer();
    auto workshop = Workshop();
    std::vector<std::string> reported;
    const auto report = [&](const std::string& mod) { reported.push_back(mod); };
    workshop->VerifyModVersions(this, {}, report);
    EXPECT_FALSE(workshop->IsCheckingVersions()) << "an empty check is over at once";
    // Installed 1.0 against the store's 2.0, with no tag that declares an older version
    // compatible, so the mod is due to be reported.
    workshop->VerifyModVersions(this, {{"workshop-4", "1.0", ""}}, report);
    EXPECT_TRUE(workshop->IsCheckingVersions());
    // Dropped because the first check is still waiting. Version 0.1 is outdated too, so if this
    // check ran, the mod would be reported twice.
    workshop->VerifyModVersions(this, {{"workshop-4", "0.1", ""}}, report);
    server.RunCallbacks();
    EXPECT_EQ(reported, std::vector<std::string>{"workshop-4"});
    EXPECT_FALSE(workshop->IsCheckingVersions());

    // The reloaded settings reach the store that is already running, and its next query fails.
    Settings("[UGC]\nquery_result = 2\n[ITEM.4]\ntags = version:2.0\n");
    workshop->VerifyModVersions(this, {{"workshop-4", "1.0", ""}}, report);
    server.RunCallbacks();
    EXPECT_TRUE(log.Contains("Failed getting version check details"));
    EXPECT_FALSE(workshop->IsCheckingVersions()) << "a failed check is over too";
    // Still the one entry from the first check: a failed query says nothing about the mod, so it
    // is not reported.
    EXPECT_EQ(reported.size(), 1u);
}

}  // namespace

// The client's workshop keeping "../mods" in step with the user's subscriptions, over the store
// stand-in: what is deleted, what is downloaded and unpacked, and when the synchronisation ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "networklib/workshop_fixture.h"
#include "systemlib/steammodworkshop.h"

namespace {

using namespace workshoptest;

// Checks how the client's workshop brings the mods folder in line with the subscriptions. The
// settings come first, then the store made from them, then the workshop over that store.
// StartWorkshopQuery only sends a query; the answers and download results arrive in RunCallbacks,
// and from there the workshop deletes folders, asks for the next page or starts downloads. Legacy
// archives are unpacked into the mods folder by a thread that needs the folder's lock, and Update
// clears away threads that are through, while items the store installs stay in its own content
// folder.
class WorkshopSyncTest : public WorkshopWorld {
protected:
    // Pumps the store until the workshop is idle (bounded).
    void Settle(SteamModWorkshop& workshop, LocalStoreUGC& ugc) {
        // The bound turns a synchronisation that never ends into a failed check instead of a hang.
        // Unpack threads may still be running afterwards, as they do not count as busy.
        for (int i = 0; i < 20 && workshop.IsBusy(); ++i) ugc.RunCallbacks();
        EXPECT_FALSE(workshop.IsBusy());
    }
};

TEST_F(WorkshopSyncTest, WithoutSubscriptionsEveryWorkshopFolderGoes) {
    // There is no subscriptions entry, so both numbered workshop folders below are surplus. The
    // folder mymod lacks the workshop- prefix and is left alone as a local mod.
    Settings("[UGC]\n");
    Write("mods/workshop-5/modmain.lua", "old");
    Write("mods/workshop-6/modmain.lua", "old");
    Write("mods/mymod/modmain.lua", "local");
    LocalStoreUGC ugc(&world, Sub("store"));
    SteamModWorkshop workshop(&ugc);
    workshop.StartWorkshopQuery();
    EXPECT_TRUE(workshop.IsBusy());
    // One round is enough: the empty answer, both deletions and the end of the synchronisation
    // happen inside this call.
    ugc.RunCallbacks();
    EXPECT_FALSE(workshop.IsBusy()) << "right after the deletions";
    EXPECT_FALSE(Exists("mods/workshop-5"));
    EXPECT_FALSE(Exists("mods/workshop-6"));
    EXPECT_TRUE(Exists("mods/mymod/modmain.lua"));
    EXPECT_TRUE(log.Contains("[Workshop] ItemQuery pending to delete mod from /mods/ folder due to it being no longer "
                             "subscribed with ID: 5"));
    EXPECT_TRUE(log.Contains("[Workshop] ItemQuery deleting 2 pending mods marked to delete"));
    EXPECT_TRUE(log.Contains("[Workshop] Deleting directory: ../mods/workshop-6"));
    EXPECT_TRUE(log.Contains("[Workshop] ItemQuery finished downloading everything"));
    EXPECT_EQ(ugc.GetOpenQueryCount(), 0u);
}

TEST_F(WorkshopSyncTest, ASubscribedLegacyItemIsUnpackedByAThreadUnderTheLock) {
    // The client_only_mod tag decides which list the download shows up in: the client's and not
    // the server's.
    Settings("[UGC]\nsubscriptions = 7\n" + LegacyItem(7, "seven", "tags = version:1.5,client_only_mod\n"));
    LocalStoreUGC ugc(&world, Sub("store"));
    SteamModWorkshop workshop(&ugc);
    workshop.StartWorkshopQuery();
    // This round brings the item's description and requests the download. The result comes only
    // with the next round, so the download can be seen under way in between.
    ugc.RunCallbacks();
    ASSERT_TRUE(log.Contains("[Workshop] ItemQuery downloading 1 pending mods marked to download"));
    const std::vector<ModDownloadRecord> downloading = workshop.GetClientModsDownloading();
    ASSERT_EQ(downloading.size(), 1u);
    EXPECT_EQ(downloading[0].modname, "workshop-7");
    EXPECT_EQ(downloading[0].fancyName, "Item 7");
    EXPECT_TRUE(workshop.GetServerModsDownloading().empty());
    // The version is the part of the tag after "version:", known from the description before
    // anything is downloaded.
    EXPECT_EQ(workshop.GetVersion("workshop-7"), "1.5");

    // The scripts hold the mods folder: the unpack thread waits for it.
    workshop.LockModDir();
    // The download result arrives here and starts the unpack thread. The lock has to be taken
    // before this call, or the thread could finish before the checks below look at it.
    ugc.RunCallbacks();
    // The synchronisation is over once the download has arrived, even though its unpacking has not
    // begun.
    EXPECT_FALSE(workshop.IsBusy());
    EXPECT_TRUE(workshop.GetClientModsDownloading().empty());
    ASSERT_EQ(workshop.GetUnpackThreadCount(), 1u);
    // The lock is refused even to the thread that already holds it.
    EXPECT_FALSE(workshop.TryLockModDir());
    workshop.Update();
    EXPECT_EQ(workshop.GetUnpackThreadCount(), 1u) << "a waiting thread is not deleted";
    EXPECT_FALSE(Exists("mods/workshop-7"));
    workshop.UnlockModDir();
    // Update has to be part of the condition, since the count drops only when it clears the
    // finished thread. The files are read after that, so the reads cannot race with the unpacking.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            workshop.Update();
            return workshop.GetUnpackThreadCount() == 0;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(Read("mods/workshop-7/modmain.lua"), "seven");
    EXPECT_EQ(Read("cached_mods/7_0/version.txt"), "1.5");
    EXPECT_TRUE(workshop.TryLockModDir()) << "the thread let the lock go";
}

TEST_F(WorkshopSyncTest, AnInstalledCopyOfAStoreInstalledItemIsReplacedByTheStoresOwn) {
    // 8 starts with an old unpacked copy and 9 with nothing, so one run covers both the
    // replacement and a first install.
    Settings("[UGC]\nsubscriptions = 8, 9\n" + CurrentItem(8) + CurrentItem(9));
    Write("mods/workshop-8/modmain.lua", "an unpacked copy");
    LocalStoreUGC ugc(&world, Sub("store"));
    SteamModWorkshop workshop(&ugc);
    workshop.StartWorkshopQuery();
    Settle(workshop, ugc);
    EXPECT_TRUE(log.Contains("[Workshop] ItemQuery pending to delete mod from /mods/ folder due to it being UGC and "
                             "not RemoteStorage with ID: 8"));
    EXPECT_FALSE(Exists("mods/workshop-8"));
    EXPECT_EQ(Read("store" + kContent + "/8/modmain.lua"), "current 8");
    EXPECT_EQ(Read("store" + kContent + "/9/modmain.lua"), "current 9") << "subscribed and not installed";
    // The store names its folders by bare id, as in the paths above, while the workshop reports
    // them with the workshop- prefix.
    EXPECT_EQ(workshop.GetInstalledItemFolders(), (std::vector<std::string>{"workshop-8", "workshop-9"}));
    EXPECT_TRUE(log.Contains("[Workshop] ODPUF subscribed mods completed"));
    // The store's content folder, as local dedicated servers are given it.
    EXPECT_EQ(workshop.GetUGCContentDirectory(), Sub("store"));
}

TEST_F(WorkshopSyncTest, DownloadsAlreadyUnderWayAreNotRequestedAgain) {
    Settings("[UGC]\nsubscriptions = 7\n" + LegacyItem(7, "seven") + LegacyItem(12, "twelve", "app = 99\n"));
    LocalStoreUGC ugc(&world, Sub("store"));
    SteamModWorkshop workshop(&ugc);
    workshop.UpdateMod("workshop-7");
    workshop.UpdateMod("workshop-7");
    // The first request is accepted. The second finds the download pending and logs the error.
    EXPECT_EQ(log.Count("[Workshop] Error downloading mod with ID: 7"), 1u);
    // The synchronisation finds it pending: nothing is requested, and nothing keeps it busy.
    workshop.StartWorkshopQuery();
    ugc.RunCallbacks();
    // Both UpdateMod calls log this line, so a request from the synchronisation would make it
    // three.
    EXPECT_EQ(log.Count("[Workshop] DownloadPublishedFile [35] 7"), 2u);
    EXPECT_FALSE(workshop.IsBusy());
    EXPECT_EQ(workshop.GetUnpackThreadCount(), 1u);
    // No Update runs before the thread count is expected to be zero, so the test relies on this
    // call to clear the thread that unpacks 7.
    workshop.CancelPendingDownloads();

    // Another application's result changes nothing.
    workshop.UpdateMod("workshop-12");
    ugc.RunCallbacks();
    EXPECT_TRUE(log.Contains("[Workshop] ODPUF noticed this content is not for the current game: 99"));
    EXPECT_EQ(workshop.GetUnpackThreadCount(), 0u);
    EXPECT_FALSE(Exists("mods/workshop-12"));
    EXPECT_EQ(workshop.GetServerModsDownloading().size(), 0u) << "no record: the store never described it";
}

TEST_F(WorkshopSyncTest, OneSynchronisationAtATimeAndSubscriptionsInPagesOfFifty) {
    std::string items;
    // 101 to 220 inclusive is 120 items, the same range that Ids(101, 120) lists as subscriptions.
    for (uint64_t id = 101; id <= 220; ++id) items += "[ITEM." + std::to_string(id) + "]\ntitle = i\n";
    Settings("[UGC]\nsubscriptions = " + Ids(101, 120) + "\n" + items);
    LocalStoreUGC ugc(&world, Sub("store"));
    SteamModWorkshop workshop(&ugc);
    workshop.StartWorkshopQuery();
    // Ignored while the first is waiting for its answer; otherwise a second query would already
    // have been sent.
    workshop.StartWorkshopQuery();
    EXPECT_EQ(ugc.GetSentQueries().size(), 1u);
    // Later pages are asked for only as the earlier answers arrive, so it takes several rounds to
    // get through them.
    Settle(workshop, ugc);
    std::vector<uint32_t> pages;
    for (const auto& query : ugc.GetSentQueries()) {
        EXPECT_EQ(query.kind, LocalStoreUGC::QueryKind::kUser);
        EXPECT_EQ(query.language, "english");
        EXPECT_TRUE(query.metadata);
        pages.push_back(query.page);
    }
    // The store's user queries count pages from one. The 120 subscriptions fill pages of 50, 50
    // and 20.
    EXPECT_EQ(pages, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(log.Count("[Workshop] ModQuery got 50 results"), 2u);
    EXPECT_EQ(log.Count("[Workshop] ModQuery got 20 results"), 1u);
    EXPECT_EQ(workshop.GetRecords().size(), 120u);
}

TEST_F(WorkshopSyncTest, StoreFailuresEndTheSynchronisation) {
    // Two kinds of failure are tried: here the call itself fails, and further down it succeeds but
    // carries an error status. Each has its own log line.
    Settings("[UGC]\nio_failure = true\nsubscriptions = 7\n");
    LocalStoreUGC ugc(&world, Sub("store"));
    SteamModWorkshop workshop(&ugc);
    workshop.StartWorkshopQuery();
    ugc.RunCallbacks();
    EXPECT_FALSE(workshop.IsBusy());
    EXPECT_TRUE(log.Contains("[Workshop] ItemQuery failed entirely, unrecoverable."));
    EXPECT_TRUE(log.Contains("ModWorkshop::OnError: Steam IO error getting mod details."));

    Settings("[UGC]\nquery_result = 2\nsubscriptions = 7\n");
    // The same workshop is used again, so this query goes out only if the first failure cleared
    // the busy state.
    workshop.StartWorkshopQuery();
    ugc.RunCallbacks();
    EXPECT_TRUE(log.Contains("[Workshop] ItemQuery failed with status: 2"));
    EXPECT_FALSE(workshop.IsBusy()) << "the next synchronisation may start";
    // Failed queries must be released like answered ones.
    EXPECT_EQ(ugc.GetOpenQueryCount(), 0u);
}

}  // namespace

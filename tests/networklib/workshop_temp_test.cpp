// The client's workshop for the temporary mods of a joined server, the version check and the two
// lookups, over the store stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "networklib/workshop_fixture.h"
#include "systemlib/steammodworkshop.h"

namespace {

using namespace workshoptest;

// Covers what a client does for the mods of a server it joins: queue them, fetch them and report
// once. QueueTempDownload collects ids, StartTempDownloads asks the store to describe them and
// keeps the completion, one RunCallbacks brings the descriptions and the next the downloads, and
// then the completion fires. Reports turns each completion into one line of text, so both its
// content and the number of calls can be compared. The version check and the two lookups also
// answer through RunCallbacks, under an owner pointer with which ForgetCallbacks can silence them.
struct Reports {
    std::vector<std::string> lines;
    ModWorkshop::DownloadsComplete Completion() {
        return [this](bool ok, const std::string& text, bool cancelled) {
            lines.push_back(std::string(ok ? "ok" : "failed") + ":" + text + (cancelled ? ":cancelled" : ""));
        };
    }
};

using WorkshopTempTest = WorkshopWorld;

TEST_F(WorkshopTempTest, AnEmptyQueueIsReportedBeforeTheStartReturns) {
    Settings("");
    LocalStoreUGC ugc(&world, Sub("store"));
    SteamModWorkshop workshop(&ugc);
    Reports reports;
    // The name carries no workshop id, so it is refused and the queue stays empty.
    EXPECT_FALSE(workshop.QueueTempDownload("mymod", ""));
    // The completion runs inside this call, so a caller must have everything it touches ready
    // before starting.
    EXPECT_TRUE(workshop.StartTempDownloads(this, reports.Completion()));
    EXPECT_EQ(reports.lines, std::vector<std::string>{"ok:Temp mods were updated from the cache."});
    EXPECT_TRUE(ugc.GetSentQueries().empty());
}

TEST_F(WorkshopTempTest, QueuedItemsAreDescribedDownloadedAndUnpackedAtOnce) {
    // One item of each kind: 12 is an archive to unpack, 13 a folder the store installs. Both have
    // to arrive before the single report.
    Settings(LegacyItem(12, "twelve", "tags = version:2.0\n") + CurrentItem(13));
    LocalStoreUGC ugc(&world, Sub("store"));
    SteamModWorkshop workshop(&ugc);
    Reports reports;
    EXPECT_TRUE(workshop.QueueTempDownload("workshop-12", "ignored"));
    EXPECT_TRUE(workshop.QueueTempDownload("workshop-13", ""));
    workshop.StartTempDownloads(this, reports.Completion());
    EXPECT_TRUE(log.Contains("DownloadTempMods(2)"));
    // Brings the descriptions and requests the downloads. Nothing is reported yet, since the
    // completion waits for the files and not for the listing.
    ugc.RunCallbacks();
    EXPECT_TRUE(log.Contains("Temp mod listing complete."));
    EXPECT_TRUE(reports.lines.empty());
    ugc.RunCallbacks();
    EXPECT_EQ(reports.lines, std::vector<std::string>{"ok:Temp mods were updated."});
    // Unpacked on this thread, without the lock.
    EXPECT_EQ(workshop.GetUnpackThreadCount(), 0u);
    // Read without waiting, which works only because the unpacking was done inside RunCallbacks
    // before it returned.
    EXPECT_EQ(Read("mods/workshop-12/modmain.lua"), "twelve");
    EXPECT_EQ(Read("cached_mods/12_0/version.txt"), "2.0");
    EXPECT_EQ(Read("store" + kContent + "/13/modmain.lua"), "current 13");
    EXPECT_TRUE(log.Contains("[Workshop] ODPUF temp mods completed"));
    EXPECT_TRUE(log.Contains("ModWorkshop::CompleteCallback (success, Temp mods were updated.) set"));
}

TEST_F(WorkshopTempTest, HundredAndTwentyQueuedItemsAreDescribedInThreePages) {
    Settings("");
    LocalStoreUGC ugc(&world, Sub("store"));
    SteamModWorkshop workshop(&ugc);
    Reports reports;
    for (int id = 1; id <= 120; ++id) workshop.QueueTempDownload("workshop-" + std::to_string(id), "");
    workshop.StartTempDownloads(this, reports.Completion());
    // However the answers are spread over these rounds, a single report is expected, not one for
    // each page.
    for (int i = 0; i < 4; ++i) ugc.RunCallbacks();
    // 120 ids at no more than 50 a query make 50, 50 and 20.
    EXPECT_EQ(DetailsQuerySizes(ugc), (std::vector<size_t>{50, 50, 20}));
    for (const auto& query : ugc.GetSentQueries()) EXPECT_TRUE(query.metadata && query.language == "english");
    // None of them is known to the store: nothing to download, and the wait ends with a failure.
    EXPECT_EQ(reports.lines, std::vector<std::string>{"failed:Failed getting temp mod details"});
    EXPECT_EQ(ugc.GetOpenQueryCount(), 0u);
}

TEST_F(WorkshopTempTest, StoreFailuresAndCancellationReachTheCompletion) {
    // In the first three cases the query as a whole fails, and result 15 has a text of its own
    // while 2 gets the general one. In the last the query is answered, but its only item is
    // banned, which leaves nothing to download and counts as a failure too.
    const struct {
        const char* settings;
        const char* report;
    } cases[] = {
        {"[UGC]\nio_failure = true\n", "failed:Steam IO error getting temp mod details."},
        {"[UGC]\nquery_result = 15\n", "failed:Access to mod denied"},
        {"[UGC]\nquery_result = 2\n", "failed:Failed getting temp mod details"},
        {"[ITEM.12]\nbanned = true\n", "failed:Failed getting temp mod details"},
    };
    for (const auto& c : cases) {
        Settings(c.settings);
        // A fresh store and workshop for each case, so no queue or failure carries over from the
        // one before.
        LocalStoreUGC ugc(&world, Sub("store"));
        SteamModWorkshop workshop(&ugc);
        Reports reports;
        workshop.QueueTempDownload("workshop-12", "");
        workshop.StartTempDownloads(this, reports.Completion());
        ugc.RunCallbacks();
        // Comparing the whole list also proves that the failure was reported exactly once.
        EXPECT_EQ(reports.lines, std::vector<std::string>{c.report}) << c.settings;
        // The queue went with the failure.
        workshop.StartTempDownloads(this, reports.Completion());
        // This text is the answer for an empty queue. Had item 12 still been queued, a query would
        // have gone out and no new line would be here yet.
        EXPECT_EQ(reports.lines.back(), "ok:Temp mods were updated from the cache.") << c.settings;
    }
    Settings(LegacyItem(12, "twelve"));
    LocalStoreUGC ugc(&world, Sub("store"));
    SteamModWorkshop workshop(&ugc);
    Reports reports;
    workshop.QueueTempDownload("workshop-12", "");
    workshop.StartTempDownloads(this, reports.Completion());
    // Cancelling calls the completion at once, with the cancelled flag set, while the store's
    // answer is still outstanding.
    workshop.CancelPendingDownloads();
    EXPECT_EQ(reports.lines, std::vector<std::string>{"failed:Just clear callback:cancelled"});
    // Two rounds, as many as a full download needs for description and file, so a download that
    // went on regardless would show up.
    ugc.RunCallbacks();
    ugc.RunCallbacks();
    EXPECT_EQ(reports.lines.size(), 1u) << "a late answer reaches nobody";
    EXPECT_FALSE(Exists("mods/workshop-12"));
}

TEST_F(WorkshopTempTest, VersionCheckReportsWhatTheStoreNoLongerAllows) {
    // A mod passes when its version equals the store's, or is not below version_compatible. Row 1
    // has 1.0 below 1.1 and is reported, row 2 has 1.0 against 1.0 and passes. Without
    // version_compatible a difference is enough, as in row 4, and without a version tag, as in row
    // 6, there is nothing to compare. In row 5 a numeric comparison would let 10 pass against 9,
    // but as text "1" sorts before "9".
    const struct {
        uint64_t id;
        const char* installed;
        const char* tags;
        bool reported;
    } cases[] = {
        {1, "1.0", "version:1.2,version_compatible:1.1", true},
        {2, "1.0", "version:1.2,version_compatible:1.0", false},
        {3, "1.0", "version:1.0", false},
        {4, "1.0", "version:2.0", true},
        {5, "10", "version:11,version_compatible:9", true},  // text order: "10" is below "9"
        {6, "1.0", "client_only_mod", false},
    };
    std::string settings;
    std::vector<ModVersionRecord> records;
    for (const auto& c : cases) {
        settings += "[ITEM." + std::to_string(c.id) + "]\ntags = " + c.tags + "\n";
        records.push_back({"workshop-" + std::to_string(c.id), c.installed, ""});
    }
    Settings(settings);
    LocalStoreUGC ugc(&world, Sub("store"));
    SteamModWorkshop workshop(&ugc);
    std::vector<std::string> reported;
    workshop.VerifyModVersions(this, records, [&](const std::string& mod) { reported.push_back(mod); });
    ugc.RunCallbacks();
    std::vector<std::string> expected;
    for (const auto& c : cases)
        if (c.reported) expected.push_back("workshop-" + std::to_string(c.id));
    // The order matters here: mods are reported in the order of the records, so the workshops 1, 4
    // and 5.
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(ugc.GetOpenQueryCount(), 0u);

    // An owner that went away hears nothing.
    workshop.VerifyModVersions(this, records, [&](const std::string& mod) { reported.push_back(mod); });
    // The check is already sent, so only its callback can be dropped. Without this call the answer
    // would add the same three names again.
    workshop.ForgetCallbacks(this);
    ugc.RunCallbacks();
    EXPECT_EQ(reported, expected);
}

TEST_F(WorkshopTempTest, TopModsAreOneJsonDocumentWithoutTitlesThatAreNotUtf8) {
    // By votes the order is Set 99, Bows 9, Bad 7, Axes 5. Set has children and is a collection,
    // and the title of Bad holds bytes that are not valid UTF-8, so Bows and Axes remain, in that
    // order.
    Settings("[ITEM.1]\ntitle = Axes\nvotes = 5\n[ITEM.2]\ntitle = Bows \"long\"\nvotes = 9\n"
             "[ITEM.3]\ntitle = Bad \xff\xfe title\nvotes = 7\n[ITEM.4]\ntitle = Set\nchildren = 1\nvotes = 99\n");
    LocalStoreUGC ugc(&world, Sub("store"));
    SteamModWorkshop workshop(&ugc);
    std::vector<std::string> answers;
    workshop.QueryTopMods(this, [&](bool ok, const std::string& json) { answers.push_back(ok ? json : "failed"); });
    EXPECT_TRUE(log.Contains("Getting top mod details..."));
    ugc.RunCallbacks();
    const std::string page = SteamModWorkshop::kItemPageLink;
    ASSERT_EQ(answers.size(), 1u);
    // The quotes in the title are escaped both in the name list and where the title is a key of
    // modlinks. Each link is the page address followed by the item's id.
    EXPECT_EQ(answers[0], "{\"modnames\": [\"Bows \\\"long\\\"\", \"Axes\"], \"modlinks\": {\"Bows \\\"long\\\"\": \"" +
                              page + "2\", \"Axes\": \"" + page + "1\"}}");
    // Three, though the document names two: the item with the unreadable title is counted as a
    // result, the collection is not.
    EXPECT_TRUE(log.Contains("GOT top mod details...3"));

    // A query whose owner went away is only released.
    workshop.QueryTopMods(this, [&](bool, const std::string&) { answers.push_back("late"); });
    workshop.ForgetCallbacks(this);
    ugc.RunCallbacks();
    EXPECT_EQ(answers.size(), 1u);
    // Forgetting the owner silences the answer, but the query must still be released when it
    // arrives.
    EXPECT_EQ(ugc.GetOpenQueryCount(), 0u);
}

TEST_F(WorkshopTempTest, TheModNameLookup) {
    Settings("[ITEM.77]\ntitle = Lanterns\n");
    LocalStoreUGC ugc(&world, Sub("store"));
    SteamModWorkshop workshop(&ugc);
    std::vector<std::string> answers;
    const auto keep = [&](bool ok, uint64_t id, const std::string& title) {
        // to_string turns the bool into a number, so a successful lookup starts with 1.
        answers.push_back(std::to_string(ok) + ":" + std::to_string(id) + ":" + title);
    };
    workshop.QueryModName(this, 77, keep);
    ugc.RunCallbacks();
    EXPECT_EQ(answers, std::vector<std::string>{"1:77:Lanterns"});
    // A second lookup replaces the first, whose answer is dropped.
    workshop.QueryModName(this, 77, keep);
    // 78 has no section in the settings.
    workshop.QueryModName(this, 78, keep);
    ugc.RunCallbacks();
    // The lookup of 78 counts as successful and has an empty title, so a caller has to check the
    // title as well as the flag. An answer from the replaced lookup would show as a second line
    // for 77.
    EXPECT_EQ(answers, (std::vector<std::string>{"1:77:Lanterns", "1:78:"}));
    EXPECT_EQ(ugc.GetOpenQueryCount(), 0u) << "the dropped query was released";
}

}  // namespace

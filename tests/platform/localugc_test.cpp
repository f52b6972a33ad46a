// The store stand-in's workshop: installed folders serve workshop paths, queries answer page by
// page with what the settings say, downloads install items before their results arrive, and the
// injected outcomes come back as the store would give them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/store/gameserver.h"
#include "platform/store/localugc.h"
#include "platform/store/storeworld.h"
#include "support/file_layer_fixture.h"
#include "support/zip_builder.h"
#include "systemlib/orvufile.h"
#include "systemlib/storeplatform.h"

namespace {

using LocalStoreUGCTest = testsupport::FileLayerTest;

// An item's folder is this path below the store folder, followed by its id, as in
// "/content/<app>/42".
const std::string kContent = "/content/" + std::to_string(kStoreAppId);

// The call count tells an answer that never came from one that left the default values, and shows
// when an answer came twice.
struct Answer {
    StoreUGCQueryCompleted completed;
    bool ioFailure = false;
    int calls = 0;
};

// Sends the query and binds its answer into the record; the call.
StoreAPICall Send(LocalStoreUGC& ugc, StoreUGCQueryHandle query, Answer& answer) {
    // These are EXPECTs because gtest's ASSERT macros return without a value and cannot be used in
    // a function that returns one.
    EXPECT_NE(query, kInvalidUGCQueryHandle);
    const StoreAPICall call = ugc.SendQueryUGCRequest(query);
    EXPECT_NE(call, kInvalidStoreAPICall);
    // Binding after sending loses nothing, because answers are delivered only by RunCallbacks. The
    // lambda keeps a reference to the record, so the record must outlive the pump or the call must
    // be cancelled.
    ugc.SetQueryCallResult(call, [&answer](const StoreUGCQueryCompleted& completed, bool ioFailure) {
        answer.completed = completed;
        answer.ioFailure = ioFailure;
        ++answer.calls;
    });
    return call;
}

// There are no settings here (the world is null), so an item's folder on disk is all that makes it
// count as subscribed and installed. The store folder is given with a trailing slash, which must
// not show up doubled in the content folder.
TEST_F(LocalStoreUGCTest, InstalledItemFoldersServeWorkshopPaths) {
    LocalStoreUGC ugc(nullptr, Sub("store") + "/");
    EXPECT_EQ(ugc.GetContentFolder(), Sub("store") + kContent);
    Write("store" + kContent + "/42/modmain.lua", "installed 42");
    EXPECT_EQ(ugc.GetItemState(42), kStoreItemStateSubscribed | kStoreItemStateInstalled);
    EXPECT_EQ(ugc.GetItemState(43), kStoreItemStateNone);
    // The "/content/" part alone is nine characters, so no install path can fit into eight bytes.
    char folder[8];
    EXPECT_FALSE(ugc.GetItemInstallInfo(42, nullptr, folder, sizeof folder, nullptr));  // does not fit

    // From here the file layer finds "../mods/workshop-42/" in the item's installed folder. Item
    // 43 has none, so opening its file ends in not found.
    SetStoreUGC(&ugc);
    FileHandle* handle = OrvuFile::Open("../mods/workshop-42/modmain.lua", kFileModeBinary);
    ASSERT_EQ(OrvuFile::WaitForFile(handle), kFileStatusReady);
    EXPECT_EQ(testsupport::Data(handle), "installed 42");
    OrvuFile::Close(handle);
    handle = OrvuFile::Open("../mods/workshop-43/modmain.lua", kFileModeBinary);
    EXPECT_EQ(OrvuFile::WaitForFile(handle), kFileStatusNotFound);
    OrvuFile::Close(handle);
    // Cleared before the local workshop object goes out of scope.
    SetStoreUGC(nullptr);
}

// Covers the three kinds of query. Sixty subscriptions need two pages, while only items 1 to 3 are
// described: two plain items with votes, and item 3, which its children make a collection.
TEST_F(LocalStoreUGCTest, QueriesAnswerPageByPageWithWhatTheSettingsSay) {
    StoreWorld world;
    std::string settings = "[UGC]\nsubscriptions =";
    for (int id = 1; id <= 60; ++id) settings += " " + std::to_string(id);
    settings += "\n[ITEM.1]\ntitle = Axes\ntags = version:1.0\nmetadata = {\"ugc\": true}\nvotes = 2\n"
                "[ITEM.2]\ntitle = Bows\nvotes = 9\n[ITEM.3]\ntitle = Set\nchildren = 1, 2\n";
    ASSERT_TRUE(world.LoadText(settings));
    LocalStoreUGC ugc(&world, Sub("store"));

    Answer second;
    const StoreUGCQueryHandle user = ugc.CreateQueryUserUGCRequest(
        0, StoreUserUGCList::kSubscribed, StoreUGCMatchingType::kItemsReadyToUse,
        StoreUserUGCListSortOrder::kCreationOrderDesc, kStoreCreatorAppId, kStoreAppId, 2);
    Send(ugc, user, second);
    EXPECT_EQ(second.calls, 0) << "answers come with the pump";
    ugc.RunCallbacks();
    ASSERT_EQ(second.calls, 1);
    EXPECT_EQ(second.completed.result, kStoreResultOK);
    // A page holds 50 results, so the second of 60 has ten, ids 51 to 60. Index 0 is therefore
    // item 51 and index 10 is out of range, while the total still counts all pages.
    EXPECT_EQ(second.completed.numResultsReturned, 10u);
    EXPECT_EQ(second.completed.totalMatchingResults, 60u);
    StoreUGCDetails details;
    ASSERT_TRUE(ugc.GetQueryUGCResult(user, 0, details));
    EXPECT_EQ(details.itemId, 51u);
    EXPECT_EQ(details.result, kStoreResultFileNotFound);  // subscribed, unknown to the store
    EXPECT_FALSE(ugc.GetQueryUGCResult(user, 10, details));

    // Results keep the order of the ids asked for, so index 1 below is item 3.
    const uint64_t ids[] = {1, 3};
    const StoreUGCQueryHandle detailsQuery = ugc.CreateQueryUGCDetailsRequest(ids, 2);
    // What a query should return has to be set before it is sent; the same kind of call after
    // sending is refused.
    EXPECT_TRUE(ugc.SetReturnMetadata(detailsQuery, true));
    Answer described;
    Send(ugc, detailsQuery, described);
    EXPECT_FALSE(ugc.SetReturnChildren(detailsQuery, true)) << "a sent query keeps its settings";
    ugc.RunCallbacks();
    // Eight bytes leave room for seven characters and the terminator, which is just the text
    // expected below.
    char metadata[8];
    ASSERT_TRUE(ugc.GetQueryUGCMetadata(detailsQuery, 0, metadata, sizeof metadata));
    EXPECT_STREQ(metadata, "{\"ugc\":") << "cut to the buffer";
    uint64_t children[2] = {};
    EXPECT_FALSE(ugc.GetQueryUGCChildren(detailsQuery, 1, children, 2)) << "children were not asked for";
    ASSERT_TRUE(ugc.GetQueryUGCResult(detailsQuery, 1, details));
    EXPECT_EQ(details.fileType, kStoreWorkshopFileTypeCollection);
    // The number of children is part of the details and is filled in even though the list itself
    // was not requested.
    EXPECT_EQ(details.numChildren, 2u);

    Answer ranked;
    const StoreUGCQueryHandle all = ugc.CreateQueryAllUGCRequest(
        StoreUGCQueryType::kRankedByVote, StoreUGCMatchingType::kItemsReadyToUse, kStoreCreatorAppId, kStoreAppId, 1);
    Send(ugc, all, ranked);
    ugc.RunCallbacks();
    // Of the three described items the collection drops out, and ids that are merely subscribed do
    // not appear. Bows leads with 9 votes against 2.
    ASSERT_EQ(ranked.completed.numResultsReturned, 2u) << "collections are not ranked";
    ASSERT_TRUE(ugc.GetQueryUGCResult(all, 0, details));
    EXPECT_EQ(details.title, "Bows");

    // An answered query stays open until it is released, so all three still count.
    EXPECT_EQ(ugc.GetOpenQueryCount(), 3u);
    for (StoreUGCQueryHandle query : {user, detailsQuery, all}) EXPECT_TRUE(ugc.ReleaseQueryUGCRequest(query));
    EXPECT_EQ(ugc.GetOpenQueryCount(), 0u);
    EXPECT_EQ(ugc.CreateQueryUGCDetailsRequest(ids, 0), kInvalidUGCQueryHandle);
    // One id more than a page holds is refused outright and not split up, just as an empty list
    // is.
    std::vector<uint64_t> tooMany(kStoreUGCResultsPerPage + 1, 1);
    EXPECT_EQ(ugc.CreateQueryUGCDetailsRequest(tooMany.data(), static_cast<uint32_t>(tooMany.size())),
              kInvalidUGCQueryHandle);
}

// A failed transfer and a refusal by the store reach the caller differently: the first sets the
// ioFailure flag, the second arrives as a normal answer whose result is an error. The number 15 in
// the settings comes back as kStoreResultAccessDenied. Neither carries any results.
TEST_F(LocalStoreUGCTest, InjectedQueryOutcomesAndACancelledCall) {
    for (const char* line : {"io_failure = true", "query_result = 15"}) {
        StoreWorld world;
        ASSERT_TRUE(world.LoadText(std::string("[UGC]\n") + line + "\n[ITEM.1]\ntitle = Axes\n"));
        LocalStoreUGC ugc(&world, Sub("store"));
        const uint64_t id = 1;
        Answer answer;
        Send(ugc, ugc.CreateQueryUGCDetailsRequest(&id, 1), answer);
        ugc.RunCallbacks();
        ASSERT_EQ(answer.calls, 1) << line;
        EXPECT_EQ(answer.ioFailure, std::string(line) == "io_failure = true") << line;
        EXPECT_EQ(answer.completed.numResultsReturned, 0u) << line;
        if (!answer.ioFailure) { EXPECT_EQ(answer.completed.result, kStoreResultAccessDenied); }
    }
    StoreWorld world;
    LocalStoreUGC ugc(&world, Sub("store"));
    const uint64_t id = 1;
    const StoreUGCQueryHandle query = ugc.CreateQueryUGCDetailsRequest(&id, 1);
    Answer answer;
    // The call is bound and then cancelled before the pump, so the callback never runs. Cancelling
    // does not close the query, which still has to be released.
    ugc.CancelCallResult(Send(ugc, query, answer));
    ugc.RunCallbacks();
    EXPECT_EQ(answer.calls, 0);
    EXPECT_TRUE(ugc.ReleaseQueryUGCRequest(query));
}

// Each item takes its own route: 5 is a zip archive, 6 a folder of files, 7 has a failure
// injected, and 8 belongs to another application.
TEST_F(LocalStoreUGCTest, DownloadsInstallTheItemBeforeTheResultArrives) {
    const std::string archive = Sub("legacy.zip");
    testzip::WriteArchive(archive, {{"modmain.lua", "legacy"}});
    Write("source/modmain.lua", "current");
    StoreWorld world;
    ASSERT_TRUE(world.LoadText("[ITEM.5]\narchive = " + archive + "\n[ITEM.6]\ncontent = " + Sub("source") +
                               "\n[ITEM.7]\ndownload_results = 33\n[ITEM.8]\napp = 99\n"));
    LocalStoreUGC ugc(&world, Sub("store"));
    std::vector<StoreDownloadItemResult> results;
    // The pointer serves as the key under which the callback is removed again further down.
    ugc.RegisterDownloadItemResult(this, [&](const StoreDownloadItemResult& result) { results.push_back(result); });

    EXPECT_EQ(ugc.GetItemState(5), kStoreItemStateLegacyItem);
    EXPECT_EQ(ugc.GetItemState(6), kStoreItemStateNeedsUpdate);
    // A true return means that the request was accepted, not that it will succeed: item 7 is
    // accepted here and fails in the pump.
    for (uint64_t id : {5, 6, 7, 8}) EXPECT_TRUE(ugc.DownloadItem(id, false)) << id;
    EXPECT_FALSE(ugc.DownloadItem(9, false)) << "unknown to the store";
    EXPECT_EQ(ugc.GetItemState(6), kStoreItemStateNeedsUpdate | kStoreItemStateDownloadPending);
    ugc.RunCallbacks();
    ASSERT_EQ(results.size(), 4u);
    // Results arrive in the order of the requests, so indexes 0, 2 and 3 belong to items 5, 7 and
    // 8.
    EXPECT_EQ(results[0].result, kStoreResultOK);
    EXPECT_EQ(results[2].result, kStoreResultLockingFailed);
    EXPECT_EQ(results[3].appId, 99u);
    // The legacy flag describes the kind of item and remains after installing, whereas the update
    // and pending flags of item 6 are gone.
    EXPECT_EQ(ugc.GetItemState(5), kStoreItemStateLegacyItem | kStoreItemStateInstalled);
    EXPECT_EQ(ugc.GetItemState(6), kStoreItemStateInstalled);
    char location[260];
    uint64_t size = 0;
    ASSERT_TRUE(ugc.GetItemInstallInfo(5, &size, location, sizeof location, nullptr));
    // For a legacy item the location is the archive file itself and not the item's folder, and the
    // size is that of the zip.
    EXPECT_EQ(std::string(location), Sub("store") + kContent + "/5/" + LocalStoreUGC::kLegacyArchiveName);
    EXPECT_EQ(size, testsupport::ReadFile(archive).size());
    EXPECT_EQ(testsupport::ReadFile(Sub("store") + kContent + "/6/modmain.lua"), "current");

    // The injected failure was once: the next download of the item succeeds.
    ASSERT_TRUE(ugc.DownloadItem(7, false));
    ugc.RunCallbacks();
    EXPECT_EQ(results.back().result, kStoreResultOK);
    ugc.UnregisterDownloadItemResult(this);
    ASSERT_TRUE(ugc.DownloadItem(6, false));
    ugc.RunCallbacks();
    // Four results from the first round and one from the retry; the last download ran after the
    // callback was removed and adds nothing.
    EXPECT_EQ(results.size(), 5u);
}

// The game server's workshop is its own instance, pumped with its callbacks and installing into
// the folder the server gave it.
TEST_F(LocalStoreUGCTest, TheGameServerHasAWorkshopOfItsOwn) {
    // The settings file and the variable naming it have to be in place before Init.
    Write("gameserver.ini", "[GAMESERVER]\nregistry = " + Sub("registry") + "\n");
    std::filesystem::create_directories(Sub("registry"));
    ::setenv(StoreGameServer::kSettingsVariable, Sub("gameserver.ini").c_str(), 1);
    StoreWorld world;
    ASSERT_TRUE(world.LoadText("[ITEM.6]\ntitle = Axes\n"));
    StoreGameServer server;
    server.SetWorld(&world);
    ASSERT_TRUE(server.Init(0, 0, 10999, 41000, 2, "1"));
    // Init alone brings no workshop; it exists only after the call below, which also sets its
    // folder.
    EXPECT_EQ(server.GetUGC(), nullptr);
    ASSERT_TRUE(server.BInitWorkshopForGameServer(kStoreAppId, Sub("ugc")));
    ASSERT_NE(server.GetUGC(), nullptr);
    EXPECT_FALSE(server.HasLogOnAnswer());
    server.LogOnAnonymous();
    ASSERT_TRUE(server.GetUGC()->DownloadItem(6, false));
    // A single pump delivers both the answer to the log-on and the finished download.
    server.RunCallbacks();
    EXPECT_TRUE(server.HasLogOnAnswer());
    // Item 6 has a title but no content, and installing it still creates its folder.
    EXPECT_EQ(server.GetUGC()->GetItemState(6), kStoreItemStateInstalled);
    EXPECT_TRUE(std::filesystem::is_directory(Sub("ugc") + kContent + "/6"));
    server.Shutdown();
    ::unsetenv(StoreGameServer::kSettingsVariable);
}

}  // namespace

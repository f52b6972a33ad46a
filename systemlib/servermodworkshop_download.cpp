// ServerModWorkshop: the download's steps, run nested in DownloadServerMods as the game server's
// callbacks come: collection pages (their children join the items), item pages, deleting, the
// downloads and their results. Every refusal ends the download; a failed download result leaves
// the end to the watchdog.
#include <cinttypes>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "systemlib/logger.h"
#include "systemlib/modunpack.h"
#include "systemlib/servermodworkshop.h"
#include "systemlib/storeplatform.h"
#include "systemlib/workshopnames.h"

namespace {
// Bytes for an install folder's path, its final zero included.
constexpr uint32_t kServerInstallFolderSize = 260;

std::string IdList(const std::vector<uint64_t>& ids) {
    std::string text;
    // A space goes before each id, so the log formats put "%s" straight after their colon and an
    // empty list adds nothing.
    for (uint64_t id : ids) text += " " + FormatWorkshopModId(id);
    return text;
}
}  // namespace

// Here ids serves the log; SendDetailsPage gets the whole list and the page number and selects the
// page itself.
void ServerModWorkshop::QueryCollectionPage(uint32_t page) {
    const std::vector<uint64_t> ids = WorkshopPageIds(mCollections, page);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] Collection query page %u, size: %u, total size: %u", page,
        static_cast<unsigned>(ids.size()), static_cast<unsigned>(mCollections.size()));
    for (uint64_t id : ids)
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] Collection query queued to get details from ID: %" PRIu64,
            id);
    // The answer comes later, from RunCallbacks, so page is captured by value. The destructor
    // cancels mCollectionCall, which keeps the handler from running on a destroyed object.
    SendDetailsPage("Collection", mCollections, page, {.english = true, .children = true}, mCollectionCall,
                    [this, page](const StoreUGCQueryCompleted& completed, bool ioFailure) {
                        OnCollectionPage(page, completed, ioFailure);
                    });
}

void ServerModWorkshop::SendDetailsPage(const char* name, const std::vector<uint64_t>& ids, uint32_t page,
                                        WorkshopQueryOptions options, UGCQueryCallResult& holder,
                                        StoreUGC::QueryHandler handler) {
    // Needs a started game server: DownloadServerMods checks UGC() for null before it sends the
    // first page, and the later pages follow from that one.
    StoreUGC& ugc = *UGC();
    const StoreUGCQueryHandle query = CreateWorkshopDetailsQuery(ugc, ids, page);
    if (query == kInvalidUGCQueryHandle) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] %s query failed to obtain a handle to get the mod details",
            name);
        // Setting mDone is enough to stop: the loop in DownloadServerMods sees it and calls
        // FinishDownload itself, so mFinish does not run from inside a store callback.
        mDone = true;
        return;
    }
    if (!SendWorkshopQuery(ugc, query, options, holder, std::move(handler))) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] %s query failed to send the handle to get the mod details",
            name);
        mDone = true;
        return;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] %s query sent", name);
}

// An I/O failure ends the whole download, but a page answered with a bad status just adds no
// children: the remaining pages are still asked for, and the items the scripts named directly are
// still fetched.
void ServerModWorkshop::OnCollectionPage(uint32_t page, const StoreUGCQueryCompleted& completed, bool ioFailure) {
    StoreUGC& ugc = *UGC();
    mWatchdog = 0;
    if (ioFailure) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] CollectionQuery failed entirely, unrecoverable.");
        mDone = true;
        ugc.ReleaseQueryUGCRequest(completed.handle);
        return;
    }
    if (completed.result == kStoreResultOK)
        QueueCollectionChildren(ugc, completed);
    else
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] CollectionQuery failed with status: %d", completed.result);
    // The children are read through this handle, so it is released after QueueCollectionChildren
    // and before the next query is made.
    ugc.ReleaseQueryUGCRequest(completed.handle);
    if (HasWorkshopPageAfter(page, mCollections.size())) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] CollectionQuery page: %" PRIu64,
            static_cast<uint64_t>(page) + 1);
        // One page is in flight at a time. The return keeps the item phase from starting before
        // the last collection page has added its children to mItems.
        QueryCollectionPage(page + 1);
        return;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] CollectionQuery finished, downloading mods.");
    // With no items at all mDownloads is still empty, and StartDownloads then ends the download at
    // once.
    if (!mItems.empty())
        QueryItemPage(0);
    else
        StartDownloads();
}

// Appends the children of every usable collection on the page to mItems. An entry that cannot be
// read, is no collection or is banned is skipped by itself, so the others still count.
void ServerModWorkshop::QueueCollectionChildren(StoreUGC& ugc, const StoreUGCQueryCompleted& completed) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] CollectionQuery got this many results: %u",
        completed.numResultsReturned);
    for (uint32_t i = 0; i < completed.numResultsReturned; ++i) {
        StoreUGCDetails details;
        if (!ugc.GetQueryUGCResult(completed.handle, i, details)) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] CollectionQuery failed to obtain details on index: %u",
                i);
            continue;
        }
        if (details.fileType != kStoreWorkshopFileTypeCollection) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                "[Workshop] CollectionQuery found a non-collection item in the list at index: %u, of type: %u, of ID: "
                "%" PRIu64,
                i, static_cast<unsigned>(details.fileType), details.itemId);
            continue;
        }
        if (details.banned) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                "[Workshop] CollectionQuery found a banned collection at index: %u, of ID: %" PRIu64, i,
                details.itemId);
            continue;
        }
        std::vector<uint64_t> children;
        try {
            // The count comes from the store's answer; when memory for it cannot be had, this
            // collection is passed over instead of the exception leaving the callback.
            children.resize(details.numChildren);
        } catch (const std::bad_alloc&) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                "[Workshop] CollectionQuery failed to allocate a buffer to store results into at index: %u", i);
            continue;
        }
        // The buffer was sized to numChildren above, and the same count is passed as its capacity.
        // A failed call leaves mItems untouched.
        if (!ugc.GetQueryUGCChildren(completed.handle, i, children.data(), details.numChildren)) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                "[Workshop] CollectionQuery failed to obtain the mods in the collection at index: %u", i);
            continue;
        }
        mItems.insert(mItems.end(), children.begin(), children.end());
        if (!children.empty())
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] CollectionQuery queued IDs:%s",
                IdList(children).c_str());
    }
}

// Pages are slices of mItems by position, so the list must not change between the first item page
// and the last. That is why all collection pages come first and DecideDownloads does the clearing.
void ServerModWorkshop::QueryItemPage(uint32_t page) {
    const std::vector<uint64_t> ids = WorkshopPageIds(mItems, page);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] Item query page %u, size: %u, total size: %u", page,
        static_cast<unsigned>(ids.size()), static_cast<unsigned>(mItems.size()));
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] Item query queued IDs:%s", IdList(ids).c_str());
    SendDetailsPage("Item", mItems, page, {.english = true, .metadata = true}, mItemCall,
                    [this, page](const StoreUGCQueryCompleted& completed, bool ioFailure) {
                        OnItemPage(page, completed, ioFailure);
                    });
}

// Stricter than the collection step: a bad status on any page ends the download here, because the
// decision about what to delete and fetch needs the records of every page.
void ServerModWorkshop::OnItemPage(uint32_t page, const StoreUGCQueryCompleted& completed, bool ioFailure) {
    StoreUGC& ugc = *UGC();
    mWatchdog = 0;
    if (ioFailure || completed.result != kStoreResultOK) {
        if (ioFailure)
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ItemQuery failed entirely, unrecoverable.");
        else
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ItemQuery failed with status: %d", completed.result);
        mDone = true;
        ugc.ReleaseQueryUGCRequest(completed.handle);
        return;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ItemQuery got this many results: %u, matching: %u",
        completed.numResultsReturned, completed.totalMatchingResults);
    // Adds this page's answers to mRecords and the items to fetch to mDownloads, using the
    // scripts' version query. Both build up over the pages, and the handle must still be open for
    // it.
    RecordWorkshopQueryResults(ugc, completed, mRecords, mDownloads, &mVersionQuery);
    ugc.ReleaseQueryUGCRequest(completed.handle);
    if (HasWorkshopPageAfter(page, mItems.size()))
        QueryItemPage(page + 1);
    else
        DecideDownloads();
}

void ServerModWorkshop::DecideDownloads() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ItemQuery finished all queries, moving to download phase");
    // The queries are over; from here on mRecords, mDeletes and mDownloads carry the work.
    mItems.clear();
    // mInstalled was taken before the first query. An installed mod whose record has ugc set is
    // marked for deletion and download; one the store gave no record for is left as it is.
    for (uint64_t id : mInstalled) {
        auto record = mRecords.find(id);
        if (record != mRecords.end() && record->second.ugc) MarkForStoreInstall(id, mDeletes, mDownloads);
    }
    // When this answers false there is nothing to start, and mDone ends the wait.
    if (BeginWorkshopDownloads(mDeletes, mDownloads))
        StartDownloads();
    else
        mDone = true;
}

void ServerModWorkshop::StartDownloads() {
    // Goes through a copy, because a refused id is removed from mDownloads inside the loop. With 5
    // and 7 queued and 5 refused, 7 is still tried and mDownloads is left holding 7.
    for (uint64_t id : std::vector<uint64_t>(mDownloads)) {
        if (!DownloadPublishedFile(id)) RemoveFirstItem(mDownloads, id);
    }
    // No result comes for a download that never started: nothing is left to wait for.
    if (mDownloads.empty()) mDone = true;
}

// True means that a result can be expected: the item was already downloading or pending, or the
// store accepted the request. The caller takes false as a sign to stop waiting for the item.
bool ServerModWorkshop::DownloadPublishedFile(uint64_t itemId) {
    StoreUGC& ugc = *UGC();
    const uint32_t state = ugc.GetItemState(itemId);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] DownloadPublishedFile [%u] %" PRIu64, state, itemId);
    if (state & (kStoreItemStateDownloading | kStoreItemStateDownloadPending)) return true;
    if (ugc.DownloadItem(itemId, false)) return true;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] FAILED: DownloadPublishedFile [%u] %" PRIu64, state, itemId);
    return false;
}

// Runs for each result the store reports to this listener, including ones for items this download
// did not ask for. mDownloads holds the ids still awaited, and the wait ends when a result takes
// the last one out.
void ServerModWorkshop::OnDownloadPublishedFile(const StoreDownloadItemResult& result) {
    const uint64_t id = result.itemId;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] OnDownloadPublishedFile [%u] %" PRIu64,
        static_cast<unsigned>(result.result), id);
    // Results for another application neither set the watchdog back nor touch mDownloads.
    if (result.appId != kStoreAppId) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ODPF noticed this content is not for the current game: %u",
            result.appId);
        return;
    }
    // Unlike the query steps, this listener can be called outside the download, so UGC() may be
    // null here and is checked before each use.
    StoreUGC* ugc = UGC();
    if (result.result == kStoreResultLockingFailed) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ODPF failed to get a lock, retrying");
        // A retry counts as progress. The id stays in mDownloads, since its result is still to
        // come.
        mWatchdog = 0;
        if (ugc) DownloadPublishedFile(id);
        return;
    }
    // The id stays in mDownloads and the watchdog runs on. Unless a later result for it succeeds,
    // the list cannot become empty, and the wait lasts until about 30 s have passed without
    // progress.
    if (result.result != kStoreResultOK) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ODPF failed entirely: %d", result.result);
        return;
    }
    mWatchdog = 0;
    // Legacy items need unpacking into the mods folder; for other items the store's own install is
    // enough. This happens before the id is removed below, so the wait cannot end with the last
    // item still packed.
    if (ugc && (ugc->GetItemState(id) & kStoreItemStateLegacyItem)) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ODPF noticed this is a legacy item");
        char location[kServerInstallFolderSize] = {};
        if (ugc->GetItemInstallInfo(id, nullptr, location, sizeof location, nullptr)) {
            // Ends the text even if the store filled the whole buffer.
            location[sizeof location - 1] = '\0';
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ODPF is trying to unpack the mod into folder: %s",
                location);
            UnpackModFromDisk(FormatWorkshopModId(id), FormatWorkshopModFolder(id), std::string(), location, false);
        } else {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                "[Workshop] ODPF failed to find the item's install location information");
        }
    }
    // The removal is tested first, so a result for an id not awaited cannot end the download, even
    // while the queries are running and mDownloads is still empty. With 5 and 7 awaited, the
    // result for 7 leaves 5, and the result for 5 then sets mDone.
    if (RemoveFirstItem(mDownloads, id) && mDownloads.empty()) mDone = true;
}

// SteamModWorkshop: the synchronisation of the user's subscriptions with "../mods" and the
// download results.
#include <cinttypes>

#include "systemlib/logger.h"
#include "systemlib/steammodworkshop.h"
#include "systemlib/storeplatform.h"
#include "systemlib/workshopnames.h"

namespace {
// Longest install folder text read for unpacking, terminator included.
constexpr uint32_t kSyncInstallFolderSize = 260;
}  // namespace

// Runs one synchronisation at a time; a call during another is ignored. The mods folder is listed
// once, before the first page is asked for, and compared with the subscriptions when the last page
// is in.
void SteamModWorkshop::StartWorkshopQuery() {
    if (mBusy || !mUGC) return;
    mBusy = true;
    mDeletes.clear();
    mSubscribed.clear();
    mInstalled = FindInstalledWorkshopMods();
    mSubscribedPage = 1;
    QuerySubscribedPage();
}

void SteamModWorkshop::QuerySubscribedPage() {
    // Without a store user the query goes out with account id 0.
    StoreUser* user = GetStoreUser();
    const StoreUGCQueryHandle query = mUGC->CreateQueryUserUGCRequest(
        user ? user->GetAccountId() : 0, StoreUserUGCList::kSubscribed, StoreUGCMatchingType::kItemsReadyToUse,
        StoreUserUGCListSortOrder::kCreationOrderDesc, kStoreCreatorAppId, kStoreAppId, mSubscribedPage);
    // An invalid handle is never sent. Either failure goes to OnError, which also clears mBusy, so
    // a later synchronisation can start.
    if (query == kInvalidUGCQueryHandle ||
        !SendWorkshopQuery(*mUGC, query, {.english = true, .metadata = true}, mSubscribedCall,
                           [this](const StoreUGCQueryCompleted& completed, bool ioFailure) {
                               OnSubscribedPage(completed, ioFailure);
                           }))
        OnError("Error updating mod list!");
}

void SteamModWorkshop::OnSubscribedPage(const StoreUGCQueryCompleted& completed, bool ioFailure) {
    // The synchronisation was ended while the answer was on its way. The lists are not touched,
    // but the handle still has to be released.
    if (!mBusy) {
        mUGC->ReleaseQueryUGCRequest(completed.handle);
        return;
    }
    if (ioFailure) {
        mUGC->ReleaseQueryUGCRequest(completed.handle);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ItemQuery failed entirely, unrecoverable.");
        // OnError also ends a temporary download that is running, whereas the bad status below
        // ends only the synchronisation.
        OnError("Steam IO error getting mod details.");
        return;
    }
    if (completed.result != kStoreResultOK) {
        mUGC->ReleaseQueryUGCRequest(completed.handle);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ItemQuery failed with status: %d", completed.result);
        // Nothing more comes for this synchronisation: the next one may start.
        mBusy = false;
        return;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ItemQuery got this many results: %u, matching: %u",
        completed.numResultsReturned, completed.totalMatchingResults);
    // Pages add up in mSubscribed. The results must be read before the handle is released.
    RecordWorkshopQueryResults(*mUGC, completed, mRecords, mSubscribed, nullptr);
    mUGC->ReleaseQueryUGCRequest(completed.handle);
    // If a page held 50 results and 120 matched, pages 1 and 2 would reach 50 and 100, so a third
    // is asked for; 150 then ends the loop. The product is taken in 64 bits so it cannot wrap.
    // With no matches the first page is the last, and every installed mod is then marked for
    // deletion.
    if (static_cast<uint64_t>(mSubscribedPage) * kStoreUGCResultsPerPage < completed.totalMatchingResults) {
        ++mSubscribedPage;
        QuerySubscribedPage();
        return;
    }
    DecideSubscribedDownloads();
}

// Compares the two lists. With 1 and 2 installed and 2 and 3 subscribed, 1 is marked for deletion,
// 2 is looked at only if its record has ugc set, and 3 is requested if its state calls for it.
// Needs the complete subscription list: an item from a page not yet read would look unsubscribed
// and be deleted.
void SteamModWorkshop::DecideSubscribedDownloads() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ItemQuery finished all queries, moving to download phase");
    for (uint64_t id : mInstalled) {
        if (!ContainsItem(mSubscribed, id)) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                "[Workshop] ItemQuery pending to delete mod from /mods/ folder due to it being no longer subscribed "
                "with ID: %" PRIu64,
                id);
            mDeletes.push_back(id);
            continue;
        }
        auto record = mRecords.find(id);
        if (record != mRecords.end() && record->second.ugc) MarkForStoreInstall(id, mDeletes, mSubscribedDownloads);
    }
    for (uint64_t id : mSubscribed) {
        if (ContainsItem(mInstalled, id)) continue;
        const uint32_t state = mUGC->GetItemState(id);
        // A legacy item absent from the mods folder is requested whatever else its state says,
        // because it must be unpacked there. Other items are requested only when outdated and not
        // already pending.
        if ((state & kStoreItemStateLegacyItem) ||
            ((state & kStoreItemStateNeedsUpdate) && !(state & kStoreItemStateDownloadPending)))
            mSubscribedDownloads.push_back(id);
    }
    if (!BeginWorkshopDownloads(mDeletes, mSubscribedDownloads)) {
        mBusy = false;
        return;
    }
    // Walks a copy, because refused ids are removed from the list inside the loop.
    for (uint64_t id : std::vector<uint64_t>(mSubscribedDownloads)) {
        if (DownloadPublishedFile(id))
            mDownloading.push_back(id);
        else
            RemoveFirstItem(mSubscribedDownloads, id);
    }
    // No result comes for a download that never started.
    if (mSubscribedDownloads.empty()) mBusy = false;
}

// Serves temporary, subscribed and single downloads alike; the lists tell which run was waiting
// for the id. A failed download is logged and then taken off the lists like a good one, since a
// run ends only when its list is empty.
void SteamModWorkshop::OnDownloadPublishedUGCFile(const StoreDownloadItemResult& result) {
    const uint64_t id = result.itemId;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] OnDownloadPublishedUGCFile [%u] %" PRIu64,
        static_cast<unsigned>(result.result), id);
    if (result.appId != kStoreAppId) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "[Workshop] ODPUF noticed this content is not for the current game: %u", result.appId);
        return;
    }
    // Both are looked up before anything changes the lists, and one id may be in both.
    const bool temporary = ContainsItem(mTempDownloads, id);
    const bool subscribed = ContainsItem(mSubscribedDownloads, id);
    if (result.result == kStoreResultOK) {
        // Items that are not legacy need no unpacking here.
        if (mUGC->GetItemState(id) & kStoreItemStateLegacyItem) UnpackDownloaded(id, temporary);
    } else {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ODPUF failed entirely: %d", result.result);
    }
    // Comes after the unpack call above, so that the completion is not told before the last item
    // has been handled.
    if (temporary) {
        RemoveFirstItem(mTempDownloads, id);
        if (mTempDownloads.empty()) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ODPUF temp mods completed");
            CompleteCallback(true, "Temp mods were updated.");
        }
    }
    if (subscribed) {
        RemoveFirstItem(mSubscribedDownloads, id);
        if (mSubscribedDownloads.empty()) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ODPUF subscribed mods completed");
            // Only the store's results are waited for: unpack threads may still be at work when
            // the next synchronisation is allowed.
            mBusy = false;
        }
    }
    RemoveFirstItem(mDownloading, id);
}

// Temporary mods are unpacked by a direct call, others on a thread of their own. An item both
// temporary and subscribed takes the direct way only. Without an install location nothing is
// unpacked, and the caller still counts the item as done.
void SteamModWorkshop::UnpackDownloaded(uint64_t itemId, bool temporary) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ODPUF noticed this is a legacy item");
    char location[kSyncInstallFolderSize] = {};
    if (!mUGC->GetItemInstallInfo(itemId, nullptr, location, sizeof location, nullptr)) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "[Workshop] ODPUF failed to find the item's install location information");
        return;
    }
    // The store's text is used as a C string from here on, so its end is made certain.
    location[sizeof location - 1] = '\0';
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] ODPUF is trying to unpack the mod into folder: %s", location);
    auto record = mRecords.find(itemId);
    // An item the store was never asked about has no record and is unpacked with an empty version.
    std::string version = record == mRecords.end() ? std::string() : record->second.version;
    if (temporary) {
        UnpackModFromDisk(FormatWorkshopModId(itemId), FormatWorkshopModFolder(itemId), version, location, true);
        return;
    }
    // The thread is given this workshop for its folder lock, so it must not outlive it. The list
    // owns the thread until Update finds it ended or a cancel clears the list.
    mUnpackThreads.push_back(std::make_unique<cUnpackModThread>(*this, itemId, std::move(version), location));
    mUnpackThreads.back()->Start();
}

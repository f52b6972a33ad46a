// SteamModWorkshop: the temporary mods, items the user is not subscribed to (the mods of a server
// being joined): queued by name, described by the store, downloaded and, legacy items, unpacked at
// once. One completion report ends them all.
#include <cinttypes>

#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "systemlib/steammodworkshop.h"
#include "systemlib/workshopnames.h"

bool SteamModWorkshop::QueueTempDownload(const std::string& mod, const std::string&) {
    const uint64_t id = ParseWorkshopModId(mod);
    if (id == 0) return false;
    mTempQueue.push_back(id);
    return true;
}

bool SteamModWorkshop::StartTempDownloads(const void* owner, DownloadsComplete completion) {
    ORVU_ASSERT_TEXT(!mCompletion.callback, "!mCallback");
    mCompletion = {owner, std::move(completion)};
    if (mTempQueue.empty()) {
        CompleteCallback(true, "Temp mods were updated from the cache.");
        return true;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "DownloadTempMods(%" PRIu64 ")", static_cast<uint64_t>(mTempQueue.size()));
    QueryTempDetailsPage(0);
    return true;
}

void SteamModWorkshop::QueryTempDetailsPage(uint32_t page) {
    const StoreUGCQueryHandle query =
        mUGC ? CreateWorkshopDetailsQuery(*mUGC, mTempQueue, page) : kInvalidUGCQueryHandle;
    // Without a query nothing would ever end the download the scripts wait for.
    if (query == kInvalidUGCQueryHandle ||
        !SendWorkshopQuery(*mUGC, query, {.english = true, .metadata = true}, mTempDetailsCall,
                           [this, page](const StoreUGCQueryCompleted& completed, bool ioFailure) {
                               OnTempDetailsPage(page, completed, ioFailure);
                           }))
        OnError("Failed getting temp mod details");
}

void SteamModWorkshop::OnTempDetailsPage(uint32_t page, const StoreUGCQueryCompleted& completed, bool ioFailure) {
    if (ioFailure || completed.result != kStoreResultOK) {
        mUGC->ReleaseQueryUGCRequest(completed.handle);
        OnError(ioFailure                                        ? "Steam IO error getting temp mod details."
                : completed.result == kStoreResultAccessDenied ? "Access to mod denied"
                                                                 : "Failed getting temp mod details");
        return;
    }
    RecordWorkshopQueryResults(*mUGC, completed, mRecords, mTempDownloads, nullptr);
    mUGC->ReleaseQueryUGCRequest(completed.handle);
    if (HasWorkshopPageAfter(page, mTempQueue.size())) {
        QueryTempDetailsPage(page + 1);
        return;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Temp mod listing complete.");
    // Banned items and bad results leave nothing to download, and so nothing to end the wait.
    if (mTempDownloads.empty()) {
        OnError("Failed getting temp mod details");
        return;
    }
    RequestTempDownloads();
}

void SteamModWorkshop::RequestTempDownloads() {
    for (uint64_t id : std::vector<uint64_t>(mTempDownloads)) {
        if (mUGC->GetItemState(id) & (kStoreItemStateDownloading | kStoreItemStateDownloadPending)) continue;
        if (!mUGC->DownloadItem(id, false)) {
            OnError("Error downloading mod.");
            return;
        }
    }
}

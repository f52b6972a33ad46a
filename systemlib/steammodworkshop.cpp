/*
 * Holds the workshop's shared state and the work around the queries: setup and teardown,
 * cancelling, item requests, record lookups, the mods-folder lock and the ways a run ends. Store
 * answers fill the id lists and mRecords, and the getters here read them. CancelPendingDownloads,
 * OnError and CompleteCallback each empty the completion slot before calling what was in it, so
 * one completion is not called twice. mBusy marks a synchronisation that still waits for the
 * store; cancelling or an error clears it.
 */
#include "systemlib/steammodworkshop.h"

#include <cinttypes>
#include <cstring>
#include <utility>

#include "systemlib/assert.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/storeplatform.h"
#include "systemlib/thread.h"
#include "systemlib/workshopnames.h"

namespace {
constexpr uint32_t kModDirLockRetryMs = 10;
// The store's folder texts: longer ones are not read whole.
constexpr uint32_t kInstallFolderSize = 260;
}  // namespace

// Messages the version check passes to its first handler go to OnError, so they also end a running
// synchronisation and temporary download. The handlers capture this, so the object must not move
// while they are registered.
SteamModWorkshop::SteamModWorkshop(StoreUGC* ugc)
    : mUGC(ugc), mVersionCheck([this](const char* message) { OnError(message); }, [] {}) {
    if (mUGC) {
        mUGC->RegisterDownloadItemResult(
            this, [this](const StoreDownloadItemResult& result) { OnDownloadPublishedUGCFile(result); });
    }
}

SteamModWorkshop::~SteamModWorkshop() {
    // The registered handler captures this, so it has to go before the members it uses do.
    if (mUGC) mUGC->UnregisterDownloadItemResult(this);
    // An unpack thread uses this workshop's lock until it ends.
    mUnpackThreads.clear();
}

void SteamModWorkshop::Update() {
    // Drops the threads that have ended. Without this call their objects would pile up until a
    // cancel or the destructor.
    std::erase_if(mUnpackThreads, [](const std::unique_ptr<cUnpackModThread>& thread) { return !thread->IsRunning(); });
}

// Forgets which ids are waited for, but keeps mRecords, so versions and titles can still be asked
// for. Downloads already requested from the store are not stopped here; their results then find
// their id in no list and complete nothing.
void SteamModWorkshop::ClearIdLists() {
    mTempQueue.clear();
    mTempDownloads.clear();
    mInstalled.clear();
    mSubscribed.clear();
    mDeletes.clear();
    mSubscribedDownloads.clear();
    mDownloading.clear();
}

void SteamModWorkshop::CancelPendingDownloads() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] CancelDownloads for all pending downloads");
    // An answer still on its way would start downloads nobody waits for any more.
    mTempDetailsCall.Cancel();
    mSubscribedCall.Cancel();
    ClearIdLists();
    // Every thread is told to stop before the first one is destroyed.
    for (auto& thread : mUnpackThreads) thread->Stop();
    mUnpackThreads.clear();
    DownloadsComplete completion = std::move(mCompletion.callback);
    mCompletion = {};
    // The top mods request itself is not cancelled: its answer finds no callback and only releases
    // the query.
    mTopMods = {};
    mBusy = false;
    // Called last, when the lists, the slot and mBusy are already reset, so a callback that starts
    // new work does not have it wiped. The last argument is true here and false in OnError and
    // CompleteCallback.
    if (completion) completion(false, "Just clear callback", true);
}

void SteamModWorkshop::Subscribe(const std::string& mod) {
    const uint64_t id = ParseWorkshopModId(mod);
    // An id of 0 stands for text that gave no usable id.
    if (id == 0 || !mUGC) return;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "SubscribeItem [%" PRIu64 "]", id);
    mUGC->SubscribeItem(id);
}

void SteamModWorkshop::VerifyModVersions(const void* owner, const std::vector<ModVersionRecord>& mods,
                                         VersionMismatch mismatch) {
    mVersionCheck.Start(mUGC, owner, mods, std::move(mismatch));
}

void SteamModWorkshop::CleanAllMods() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] DeleteSubscribedFiles of folder: %s", kWorkshopModsFolder);
    std::vector<std::string> folders;
    // The pattern limits the deletion to folders with the workshop prefix; other folders in the
    // mods folder stay.
    FileUtil::ListSubfolders(std::string(kWorkshopModsFolder) + "/" + kWorkshopModPrefix + "*", folders);
    for (const std::string& folder : folders) FileUtil::DeleteDirectory(std::string(kWorkshopModsFolder) + "/" + folder);
    FileUtil::DeleteDirectory("../cached_mods");
    FileUtil::DeleteDirectory("../cached_mod_manifests");
    if (PersistentStorage* storage = GetPersistentStorage()) storage->ResetModConfigData();
}

void SteamModWorkshop::UpdateMod(const std::string& mod) {
    const uint64_t id = ParseWorkshopModId(mod);
    // The id is listed only once the store has accepted the request, and
    // OnDownloadPublishedUGCFile takes it off again.
    if (DownloadPublishedFile(id))
        mDownloading.push_back(id);
    else
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] Error downloading mod with ID: %" PRIu64, id);
}

bool SteamModWorkshop::DownloadPublishedFile(uint64_t itemId) {
    if (!mUGC) return false;
    const uint32_t state = mUGC->GetItemState(itemId);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] DownloadPublishedFile [%u] %" PRIu64, state, itemId);
    // Either bit means a request is already under way. False then tells the caller that no new
    // download was started, not that the item is unavailable.
    if (state & (kStoreItemStateDownloading | kStoreItemStateDownloadPending)) return false;
    if (mUGC->DownloadItem(itemId, false)) return true;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[Workshop] Error downloading mod with ID: %" PRIu64, itemId);
    return false;
}

// Gives an empty string for an id without a record, which callers cannot tell from a record whose
// version is empty.
std::string SteamModWorkshop::RecordVersion(const std::string& mod, bool compatible) const {
    auto found = mRecords.find(ParseWorkshopModId(mod));
    if (found == mRecords.end()) return std::string();
    return compatible ? found->second.version_compatible : found->second.version;
}

std::string SteamModWorkshop::GetVersion(const std::string& mod) { return RecordVersion(mod, false); }

std::string SteamModWorkshop::GetVersionCompatible(const std::string& mod) { return RecordVersion(mod, true); }

std::vector<ModDownloadRecord> SteamModWorkshop::ModsDownloading(bool clientOnly) const {
    std::vector<ModDownloadRecord> mods;
    for (uint64_t id : mDownloading) {
        auto found = mRecords.find(id);
        // An id without a record has no title or client flag, so it appears in neither the client
        // nor the server list.
        if (found != mRecords.end() && found->second.client_only == clientOnly)
            mods.push_back({FormatWorkshopModFolder(id), found->second.title});
    }
    return mods;
}

std::vector<ModDownloadRecord> SteamModWorkshop::GetClientModsDownloading() { return ModsDownloading(true); }

std::vector<ModDownloadRecord> SteamModWorkshop::GetServerModsDownloading() { return ModsDownloading(false); }

// mLockMutex guards only the flag, not the folder work, so the folder can stay locked for long
// without blocking a thread that merely tries. The lock does not nest: a holder that tries again
// gets false, and one that calls LockModDir again waits on itself.
bool SteamModWorkshop::TryLockModDir() {
    std::lock_guard<Mutex> guard(mLockMutex);
    if (mLocked) return false;
    mLocked = true;
    return true;
}

void SteamModWorkshop::LockModDir() {
    while (!TryLockModDir()) Thread::Sleep(kModDirLockRetryMs);
}

// No owner is recorded, so only the code that took the lock may call this.
void SteamModWorkshop::UnlockModDir() {
    std::lock_guard<Mutex> guard(mLockMutex);
    mLocked = false;
}

// Callbacks are dropped but requests go on; their answers find an empty slot. Owners are compared
// by address only.
void SteamModWorkshop::ForgetCallbacks(const void* owner) {
    if (mTopMods.owner == owner) mTopMods = {};
    if (mModName.owner == owner) mModName = {};
    if (mCompletion.owner == owner) mCompletion = {};
    mVersionCheck.Forget(owner);
}

std::vector<std::pair<uint64_t, uint32_t>> SteamModWorkshop::StoreInstalledSubscriptions() const {
    std::vector<std::pair<uint64_t, uint32_t>> items;
    if (!mUGC) return items;
    std::vector<uint64_t> subscribed(mUGC->GetNumSubscribedItems());
    // The list is cut to what the store really wrote: with 5 announced and 3 written, 3 ids remain
    // and no zero ids follow them.
    subscribed.resize(mUGC->GetSubscribedItems(subscribed.data(), static_cast<uint32_t>(subscribed.size())));
    for (uint64_t id : subscribed) {
        const uint32_t state = mUGC->GetItemState(id);
        // Legacy items are left out because this class unpacks them into the mods folder itself.
        if ((state & kStoreItemStateInstalled) && !(state & kStoreItemStateLegacyItem)) items.emplace_back(id, state);
    }
    return items;
}

std::vector<std::string> SteamModWorkshop::GetInstalledItemFolders() {
    std::vector<std::string> folders;
    for (const auto& [id, state] : StoreInstalledSubscriptions()) {
        char folder[kInstallFolderSize] = {};
        uint64_t size = 0;
        uint32_t stamp = 0;
        if (!mUGC->GetItemInstallInfo(id, &size, folder, sizeof folder, &stamp)) {
            // The text is logged even after a failed call, so it is terminated first.
            folder[sizeof folder - 1] = '\0';
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                "state: %u success: false, nPublishedFileID: %" PRIu64 ", punSizeOnDisk: %" PRIu64
                ", pchFolder: %s, cchFolderSize: %u, punTimeStamp: %u",
                state, id, size, folder, kInstallFolderSize, stamp);
        }
        // The name is built from the id alone, so a failed install lookup is logged but does not
        // drop the item.
        folders.push_back(FormatWorkshopModFolder(id));
    }
    return folders;
}

std::string SteamModWorkshop::GetUGCContentDirectory() {
    // With an app id of 123, "D:/lib/workshop/content/123/456" is cut at position 15 and gives
    // "D:/lib/workshop". An item whose path lacks the marker is passed over for the next one.
    const std::string marker = "/content/" + std::to_string(kStoreAppId);
    for (const auto& [id, state] : StoreInstalledSubscriptions()) {
        char folder[kInstallFolderSize] = {};
        if (!mUGC->GetItemInstallInfo(id, nullptr, folder, sizeof folder, nullptr)) continue;
        folder[sizeof folder - 1] = '\0';
        const std::string path = folder;
        const size_t at = path.find(marker);
        if (at != std::string::npos) return path.substr(0, at);
    }
    return std::string();
}

void SteamModWorkshop::OnError(const std::string& message) {
    if (mReportErrors) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "ModWorkshop::OnError: %s", message.c_str());
        mReportErrors = false;
    }
    ClearIdLists();
    mBusy = false;
    // The slot is emptied before the call, so the callback can set up a new download without
    // losing its completion.
    DownloadsComplete completion = std::move(mCompletion.callback);
    mCompletion = {};
    if (mBeforeFirstSuccess) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "ModWorkshop::CompleteCallback (%s, %s) %s", "failure", message.c_str(),
            completion ? "set" : "empty");
    }
    if (completion) completion(false, message, false);
}

// Leaves the id lists and mBusy alone, unlike OnError, because a synchronisation may still be
// running when the temporary download ends.
void SteamModWorkshop::CompleteCallback(bool ok, const std::string& message) {
    mBeforeFirstSuccess = false;
    DownloadsComplete completion = std::move(mCompletion.callback);
    mCompletion = {};
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "ModWorkshop::CompleteCallback (%s, %s) %s", ok ? "success" : "failure",
        message.c_str(), completion ? "set" : "empty");
    if (completion) completion(ok, message, false);
}

#include "platform/store/localugc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/store/storeworld.h"
#include "systemlib/fileutil.h"
#include "systemlib/storeplatform.h"

LocalStoreUGC::LocalStoreUGC(const StoreWorld* world, std::string root) : mWorld(world) {
    SetRoot(std::move(root));
    if (mWorld) mSubscriptions = mWorld->GetUGC().subscriptions;
}

void LocalStoreUGC::SetRoot(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::lock_guard lock(mMutex);
    mRoot = std::move(root);
}

std::string LocalStoreUGC::GetContentFolder() const {
    std::lock_guard lock(mMutex);
    return mRoot.empty() ? std::string() : mRoot + "/content/" + std::to_string(kStoreAppId);
}

void LocalStoreUGC::SetAnswering(bool answering) {
    std::lock_guard lock(mMutex);
    mAnswering = answering;
}

const LocalUGCItem* LocalStoreUGC::Item(uint64_t itemId) const {
    if (!mWorld) return nullptr;
    const auto& items = mWorld->GetUGC().items;
    auto found = items.find(itemId);
    return found == items.end() ? nullptr : &found->second;
}

std::string LocalStoreUGC::ItemFolder(uint64_t itemId) const {
    return mRoot + "/content/" + std::to_string(kStoreAppId) + "/" + std::to_string(itemId);
}

std::string LocalStoreUGC::InstallLocation(uint64_t itemId) const {
    if (itemId == 0 || mRoot.empty()) return std::string();
    const LocalUGCItem* item = Item(itemId);
    const std::string folder = ItemFolder(itemId);
    if (item && !item->archive.empty()) {
        const std::string archive = folder + "/" + kLegacyArchiveName;
        return FileUtil::FileExists(archive) ? archive : std::string();
    }
    return FileUtil::DirectoryExists(folder) ? folder : std::string();
}

uint32_t LocalStoreUGC::GetItemState(uint64_t itemId) {
    std::lock_guard lock(mMutex);
    const LocalUGCItem* item = Item(itemId);
    const bool installed = !InstallLocation(itemId).empty();
    uint32_t state = kStoreItemStateNone;
    if (!item) return installed ? kStoreItemStateSubscribed | kStoreItemStateInstalled : state;
    if (std::find(mSubscriptions.begin(), mSubscriptions.end(), itemId) != mSubscriptions.end())
        state |= kStoreItemStateSubscribed;
    if (!item->archive.empty()) state |= kStoreItemStateLegacyItem;
    if (installed)
        state |= kStoreItemStateInstalled;
    else if (item->archive.empty())
        state |= kStoreItemStateNeedsUpdate;
    if (std::find(mPendingDownloads.begin(), mPendingDownloads.end(), itemId) != mPendingDownloads.end())
        state |= kStoreItemStateDownloadPending;
    return state;
}

bool LocalStoreUGC::GetItemInstallInfo(uint64_t itemId, uint64_t* sizeOnDisk, char* folder, uint32_t folderSize,
                                       uint32_t* timeStamp) {
    if (!folder || folderSize == 0) return false;
    std::string location;
    {
        std::lock_guard lock(mMutex);
        location = InstallLocation(itemId);
    }
    struct stat st;
    if (location.empty() || ::stat(FileUtil::ToDiskPath(location).c_str(), &st) != 0) return false;
    if (location.size() + 1 > folderSize) return false;
    std::memcpy(folder, location.c_str(), location.size() + 1);
    if (sizeOnDisk) *sizeOnDisk = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    if (timeStamp) *timeStamp = static_cast<uint32_t>(st.st_mtime);
    return true;
}

bool LocalStoreUGC::DownloadItem(uint64_t itemId, bool) {
    std::lock_guard lock(mMutex);
    if (mRoot.empty() || !Item(itemId)) return false;
    if (std::find(mPendingDownloads.begin(), mPendingDownloads.end(), itemId) == mPendingDownloads.end())
        mPendingDownloads.push_back(itemId);
    return true;
}

StoreAPICall LocalStoreUGC::SubscribeItem(uint64_t itemId) {
    std::lock_guard lock(mMutex);
    if (itemId == 0) return kInvalidStoreAPICall;
    if (std::find(mSubscriptions.begin(), mSubscriptions.end(), itemId) == mSubscriptions.end())
        mSubscriptions.push_back(itemId);
    return mNextCall++;
}

uint32_t LocalStoreUGC::GetNumSubscribedItems() {
    std::lock_guard lock(mMutex);
    return static_cast<uint32_t>(mSubscriptions.size());
}

uint32_t LocalStoreUGC::GetSubscribedItems(uint64_t* itemIds, uint32_t count) {
    std::lock_guard lock(mMutex);
    const uint32_t filled = std::min<uint32_t>(count, static_cast<uint32_t>(mSubscriptions.size()));
    if (filled) std::copy_n(mSubscriptions.begin(), filled, itemIds);
    return filled;
}

// Installs the item as the store would and gives the download's result.
int32_t LocalStoreUGC::FinishDownload(uint64_t itemId) {
    const LocalUGCItem* item = Item(itemId);
    if (!item) return kStoreResultFileNotFound;
    const size_t done = mDownloadsDone[itemId]++;
    if (done < item->downloadResults.size() && item->downloadResults[done] != kStoreResultOK)
        return item->downloadResults[done];
    const std::string folder = ItemFolder(itemId);
    FileUtil::DeleteDirectory(folder);
    if (!FileUtil::MakeDirectoryTree(folder)) return kStoreResultFail;
    if (!item->archive.empty())
        return FileUtil::CopyFile(item->archive, folder + "/" + kLegacyArchiveName) ? kStoreResultOK : kStoreResultFail;
    if (!item->content.empty() && !FileUtil::CopyDirectory(item->content, folder, false)) return kStoreResultFail;
    return kStoreResultOK;
}

void LocalStoreUGC::RunCallbacks() {
    std::vector<Answer> answers;
    size_t downloads = 0;
    {
        std::lock_guard lock(mMutex);
        if (!mAnswering) return;
        for (StoreUGCQueryHandle handle : std::exchange(mSent, {})) {
            if (Query* query = FindQuery(handle)) answers.push_back(Complete(handle, *query));
        }
        downloads = mPendingDownloads.size();
    }
    for (const Answer& answer : answers) {
        QueryHandler handler;
        {
            std::lock_guard lock(mMutex);
            auto bound = mCallResults.find(answer.call);
            if (bound == mCallResults.end()) continue;
            handler = std::move(bound->second);
            mCallResults.erase(bound);
        }
        handler(answer.completed, answer.ioFailure);
    }
    // The downloads requested before this pump, in order; later ones wait for the next.
    for (; downloads > 0; --downloads) {
        StoreDownloadItemResult result;
        std::vector<std::pair<const void*, DownloadHandler>> handlers;
        {
            std::lock_guard lock(mMutex);
            if (mPendingDownloads.empty()) break;
            const uint64_t id = mPendingDownloads.front();
            const LocalUGCItem* item = Item(id);
            result = {item ? item->appId : kStoreAppId, id, FinishDownload(id)};
            mPendingDownloads.erase(mPendingDownloads.begin());
            handlers = mDownloadHandlers;
        }
        for (const auto& [owner, handler] : handlers) {
            // A handler may unregister another one (its object ended meanwhile).
            bool registered;
            {
                std::lock_guard lock(mMutex);
                registered = std::any_of(mDownloadHandlers.begin(), mDownloadHandlers.end(),
                                         [key = owner](const auto& entry) { return entry.first == key; });
            }
            if (registered) handler(result);
        }
    }
}

void LocalStoreUGC::SetQueryCallResult(StoreAPICall call, QueryHandler handler) {
    std::lock_guard lock(mMutex);
    if (call != kInvalidStoreAPICall) mCallResults[call] = std::move(handler);
}

void LocalStoreUGC::CancelCallResult(StoreAPICall call) {
    std::lock_guard lock(mMutex);
    mCallResults.erase(call);
}

void LocalStoreUGC::RegisterDownloadItemResult(const void* owner, DownloadHandler handler) {
    std::lock_guard lock(mMutex);
    mDownloadHandlers.emplace_back(owner, std::move(handler));
}

void LocalStoreUGC::UnregisterDownloadItemResult(const void* owner) {
    std::lock_guard lock(mMutex);
    std::erase_if(mDownloadHandlers, [owner](const auto& entry) { return entry.first == owner; });
}

#pragma once
// The client's workshop on the store's user-generated-content interface. It keeps "../mods" in
// step with the user's subscriptions (StartWorkshopQuery), requests item downloads, remembers what
// the store said about each item, unpacks downloaded legacy items (one zip archive each) on unpack
// threads under the mods-folder lock, downloads the temporary mods a joined server needs, checks
// installed versions and looks up the most voted items and single titles
// (steammodworkshop_sync.cpp, steammodworkshop_temp.cpp, steammodworkshop_lookups.cpp).
//
// Everything but the lock runs on the main thread, store answers included (the store's callback
// pump). Without the store's interface (a null StoreUGC) nothing is asked of the store.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "systemlib/modunpack.h"
#include "systemlib/modversioncheck.h"
#include "systemlib/modworkshop.h"
#include "systemlib/mutex.h"
#include "systemlib/storeugc.h"
#include "systemlib/workshopitems.h"

class SteamModWorkshop : public ModWorkshop {
public:
    // The store page of an item: this and its decimal id.
    static constexpr const char* kItemPageLink = "https://community.gloamreach.example/sharedfiles/filedetails/?id=";

    explicit SteamModWorkshop(StoreUGC* ugc);
    // Ends the unpack threads still there (RurIze's end cancels them before, as a rule).
    ~SteamModWorkshop() override;

    void Update() override;
    void CancelPendingDownloads() override;
    void Subscribe(const std::string& mod) override;
    void VerifyModVersions(const void* owner, const std::vector<ModVersionRecord>& mods,
                           VersionMismatch mismatch) override;
    void CleanAllMods() override;
    void StartWorkshopQuery() override;
    void UpdateMod(const std::string& mod) override;
    bool QueueTempDownload(const std::string& mod, const std::string& unused) override;
    bool StartTempDownloads(const void* owner, DownloadsComplete completion) override;
    std::string GetVersion(const std::string& mod) override;
    std::string GetVersionCompatible(const std::string& mod) override;
    std::vector<ModDownloadRecord> GetClientModsDownloading() override;
    std::vector<ModDownloadRecord> GetServerModsDownloading() override;
    bool TryLockModDir() override;
    void LockModDir() override;
    void UnlockModDir() override;
    void QueryTopMods(const void* owner, TopModsComplete completion) override;
    void QueryModName(const void* owner, uint64_t itemId, ModNameComplete completion) override;
    void ForgetCallbacks(const void* owner) override;
    std::vector<std::string> GetInstalledItemFolders() override;
    // The client has no server mod download.
    void SetModVersionQuery(ModVersionQuery query) override {}
    void ServerModSetup(const std::string& mod) override {}
    void ServerModCollectionSetup(const std::string& collection) override {}
    void DownloadServerMods() override {}

    // The folder the store installs items under: the install folder of the first installed
    // subscribed item, cut before "/content/<app id>"; empty when there is none. Local dedicated
    // servers get it as their "-ugc_directory".
    std::string GetUGCContentDirectory();

    // The failure report: ends a synchronisation and the temporary download, empties every id
    // list, and tells the completion callback.
    void OnError(const std::string& message);
    // The success report of the temporary download.
    void CompleteCallback(bool ok, const std::string& message);
    // Requests one download; false when it is already downloading or the store refuses.
    bool DownloadPublishedFile(uint64_t itemId);
    void OnDownloadPublishedUGCFile(const StoreDownloadItemResult& result);

    bool IsBusy() const { return mBusy; }
    size_t GetUnpackThreadCount() const { return mUnpackThreads.size(); }
    const WorkshopItemRecords& GetRecords() const { return mRecords; }

private:
    template <typename Callback>
    struct Owned {
        const void* owner = nullptr;
        Callback callback;
    };

    // steammodworkshop_sync.cpp
    void QuerySubscribedPage();
    void OnSubscribedPage(const StoreUGCQueryCompleted& completed, bool ioFailure);
    void DecideSubscribedDownloads();
    void UnpackDownloaded(uint64_t itemId, bool temporary);
    // steammodworkshop_temp.cpp
    void QueryTempDetailsPage(uint32_t page);
    void OnTempDetailsPage(uint32_t page, const StoreUGCQueryCompleted& completed, bool ioFailure);
    void RequestTempDownloads();
    // steammodworkshop_lookups.cpp
    void OnTopMods(const StoreUGCQueryCompleted& completed, bool ioFailure);
    void OnModName(const StoreUGCQueryCompleted& completed, bool ioFailure);

    void ClearIdLists();
    // Subscribed items the store installed itself, with their states.
    std::vector<std::pair<uint64_t, uint32_t>> StoreInstalledSubscriptions() const;
    std::vector<ModDownloadRecord> ModsDownloading(bool clientOnly) const;
    std::string RecordVersion(const std::string& mod, bool compatible) const;

    StoreUGC* mUGC;
    WorkshopItemRecords mRecords;
    std::vector<uint64_t> mTempQueue;
    std::vector<uint64_t> mTempDownloads;
    std::vector<uint64_t> mInstalled;
    std::vector<uint64_t> mSubscribed;
    std::vector<uint64_t> mDeletes;
    std::vector<uint64_t> mSubscribedDownloads;
    std::vector<uint64_t> mDownloading;
    bool mBusy = false;
    uint32_t mSubscribedPage = 1;

    Owned<DownloadsComplete> mCompletion;
    Owned<TopModsComplete> mTopMods;
    Owned<ModNameComplete> mModName;
    std::vector<std::unique_ptr<cUnpackModThread>> mUnpackThreads;
    // Only the first error of the workshop is logged, and failures are logged until the first
    // success.
    bool mReportErrors = true;
    bool mBeforeFirstSuccess = true;

    Mutex mLockMutex;
    bool mLocked = false;

    ModVersionCheck mVersionCheck;
    UGCQueryCallResult mTempDetailsCall;
    UGCQueryCallResult mSubscribedCall;
    UGCQueryCallResult mTopModsCall;
    UGCQueryCallResult mModNameCall;
};
